#pragma once
// The program's command line: only two maintenance switches mean anything.
#include <string>
#include <vector>

namespace quillet {

inline constexpr const char* kResetProfileSwitch = "--reset-profile";
inline constexpr const char* kResetDialogGeometrySwitch = "--reset-dialog-geometry";

/// @brief The arguments after the program name, trimmed, blank ones dropped.
std::vector<std::string> parse_argv(int argc, const char* const* argv);
/// @brief Whether either maintenance switch is present as a whole argument.
bool is_maintenance_argv(const std::vector<std::string>& argv);
bool has_switch(const std::vector<std::string>& argv, const std::string& name);

}  // namespace quillet
