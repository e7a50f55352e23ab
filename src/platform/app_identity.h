#pragma once
// The identity under which the desktop groups the program's windows and notifications.
#include <string>

namespace quillet::platform {

/// @brief Windows: the process's explicit application user model id. Elsewhere nothing (the
/// desktop file names the program). Failures are ignored.
void set_app_user_model_id(const std::string& id);

}  // namespace quillet::platform
