#pragma once

namespace quillet::platform {

/// @brief The id of the running process.
long current_process_id();

}  // namespace quillet::platform
