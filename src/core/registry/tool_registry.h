#pragma once
// The edition's parameters, registered once at start-up and read everywhere.
#include <string>

#include "common/json.h"

namespace quillet {

/// @brief Registers the edition's parameters (`tool_id`, `app_url`, `default_title`,
/// `default_port`, `package_name`). A later call replaces the earlier map.
void register_tool(Json config);
/// @brief The registered tool id; "Quillet" when nothing was registered yet.
std::string tool_id();
/// @brief The tool id in lower case.
std::string tool_slug();
/// @brief The whole registered map (a copy; read only by design).
Json tool_config();

}  // namespace quillet
