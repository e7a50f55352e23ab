#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "platform/large_buffers.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace quillet::platform {

namespace {

constexpr std::size_t mebibyte = std::size_t{1024} * 1024;
// Above the largest font table we know of, so such tables come from the heap, not from fresh mappings.
constexpr std::size_t heap_limit_for_one_buffer = 64 * mebibyte;
// Freed memory the heap keeps instead of returning it at once.
constexpr std::size_t heap_kept_free = 64 * mebibyte;
// Room for one font table and what the renderer holds beside it.
constexpr std::size_t reserved_span = 40 * mebibyte;
constexpr std::uintptr_t huge_page = 2 * mebibyte;

void keep_large_buffers_in_the_heap() {
#ifdef __GLIBC__
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(heap_limit_for_one_buffer));
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_kept_free));
  });
#endif
}

// Grows this thread's heap by the span once, marked for huge pages, and frees it: the heap keeps
// the span, so later large buffers land in memory that faults in 2 MB at a time.
void reserve_huge_page_span() {
  auto* block = static_cast<char*>(std::malloc(reserved_span));
  if (block == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + huge_page - 1) & ~(huge_page - 1);
  const std::uintptr_t last = (start + reserved_span) & ~(huge_page - 1);
#ifdef MADV_HUGEPAGE
  if (last > first) madvise(block + (first - start), last - first, MADV_HUGEPAGE);  // a hint only
#endif
  std::free(block);
}

}  // namespace

void prepare_heap_for_large_buffers() {
  thread_local bool prepared = false;
  if (prepared) return;
  prepared = true;
  keep_large_buffers_in_the_heap();
  reserve_huge_page_span();
}

}  // namespace quillet::platform
