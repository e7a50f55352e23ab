#pragma once
// Stack traces of the running program and the low-level dump written when the process dies
// of a fatal fault (segmentation fault, abort, illegal instruction and the like).
#include <string>

namespace quillet::platform {

/// @brief The calling thread's stack, one frame per line, outermost call first and the caller of
/// this function last; `skip` drops that many innermost frames besides this function's own.
/// Each line is "  #N symbol" with C++ names demangled where the symbol is known.
std::string stack_trace_text(int skip = 0);

/// @brief From now on a fatal fault writes the stacks of all threads to the open descriptor `fd`
/// (which must stay open for the life of the process), then lets the process die as it would
/// have. A later call moves the dump to the new descriptor. False when it could not be enabled.
bool enable_fault_dump(int fd);

/// @brief Stops writing fault dumps; the fatal faults get their default handling again.
void disable_fault_dump();

}  // namespace quillet::platform
