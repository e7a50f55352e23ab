#pragma once
// Facts about the running process and its system, for diagnostics.
#include <string>

namespace quillet::platform {

/// @brief The id of the running process.
long process_id();
/// @brief The operating system as "name release build" (e.g. "Linux 6.1.0-13-amd64 #1 SMP ...").
std::string os_description();
/// @brief The compiler and C++ runtime the program was built with.
std::string runtime_description();
/// @brief True when standard output is an interactive terminal.
bool stdout_is_terminal();

}  // namespace quillet::platform
