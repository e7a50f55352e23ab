#include "platform/large_buffers.h"

namespace quillet::platform {

// The settings are glibc's; the Windows heap is left as the system sets it.
void prepare_heap_for_large_buffers() {}

}  // namespace quillet::platform
