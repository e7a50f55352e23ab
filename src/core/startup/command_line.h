#pragma once
// The program's command line: two maintenance switches and the import launcher mean anything.
#include <string>
#include <vector>

namespace quillet {

inline constexpr const char* kResetProfileSwitch = "--reset-profile";
inline constexpr const char* kResetDialogGeometrySwitch = "--reset-dialog-geometry";
/// Opens the import page in the default browser (of a running instance, else of one started for it) and ends.
inline constexpr const char* kOpenImportSwitch = "--open-import";
/// Prints the program's name and installed version and ends (packages and support check it).
inline constexpr const char* kVersionSwitch = "--version";

/// @brief The arguments after the program name, trimmed, blank ones dropped.
std::vector<std::string> parse_argv(int argc, const char* const* argv);
/// @brief Whether either maintenance switch is present as a whole argument.
bool is_maintenance_argv(const std::vector<std::string>& argv);
bool has_switch(const std::vector<std::string>& argv, const std::string& name);

}  // namespace quillet
