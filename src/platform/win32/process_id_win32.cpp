/*
 * Casts the DWORD process id to long, equally wide here.
 */
#include <windows.h>

#include "platform/process_id.h"

namespace quillet::platform {

long current_process_id() { return static_cast<long>(GetCurrentProcessId()); }

}  // namespace quillet::platform
