#pragma once
// Buffers of tens of megabytes that live briefly and come back again: the PDF library copies a CJK
// font's whole outline table (16 MB for Noto Sans CJK) a few times per document. Mapped anew each
// time, such a buffer costs far more in page faults than in copying.

namespace quillet::platform {

/// @brief Lets the calling thread's heap keep freed buffers of that size for reuse and back them with
/// huge pages where the system offers them. Cheap after the first call on a thread; does nothing where
/// the allocator has no such settings.
void prepare_heap_for_large_buffers();

}  // namespace quillet::platform
