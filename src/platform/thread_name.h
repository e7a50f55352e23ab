#pragma once
// Names the calling thread for debuggers and fault reports.
#include <string_view>

namespace quillet::platform {

/// @brief Best effort; a name longer than the OS allows is cut (15 bytes on Linux).
void set_current_thread_name(std::string_view name);

}  // namespace quillet::platform
