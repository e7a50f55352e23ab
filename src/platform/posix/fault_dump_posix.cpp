// Fatal-signal dump. Everything reached from the signal handlers is async-signal-safe: raw
// write(2) on a descriptor opened beforehand, hand-made number formatting, backtrace() primed
// at install time (its first call loads libgcc, which is not safe inside a handler) and
// backtrace_symbols_fd(), which does not allocate.
#include <cxxabi.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/fault_dump.h"

namespace quillet::platform {

namespace {

constexpr std::array<int, 5> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
// Upper bound on frames per stack; it keeps the buffers on the stack, so a handler need not
// allocate.
constexpr int kMaxFrames = 64;
// How long the faulting thread waits for another thread to write its stack.
constexpr long kThreadDumpWaitMs = 500;

// The handlers read this when a signal arrives, so a new descriptor takes effect without
// reinstalling them; -1 means there is nowhere to write.
std::atomic<int> g_fd{-1};
// Set by the first thread that dumps and not cleared afterwards, so a further fault, even one
// inside the dump, goes straight to handing the signal on.
std::atomic<bool> g_dumping{false};
// Handshake with the thread being asked: the asker clears it before signalling, and the asked
// thread sets it once its stack is written.
std::atomic<int> g_peer_done{0};
// Guards installing and removing the handlers. The handlers themselves use only the atomics, as
// locking a mutex is not async-signal-safe.
std::mutex g_install_mutex;
bool g_installed = false;
// Slot i holds the earlier action of kFatalSignals[i], so both arrays must keep the same order.
std::array<struct sigaction, kFatalSignals.size()> g_previous{};
struct sigaction g_previous_dump_request {};

// A real-time signal nobody else in the program uses: it asks a thread to write its own stack.
int dump_request_signal() { return SIGRTMIN + 3; }

// write may take only part of the text, so this loops over the rest. Errors other than EINTR end
// it silently, since a signal handler has nobody to tell.
void write_all(int fd, const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Fills the buffer from its end because the remainder yields the lowest digit first: 407 stores
// '7', '0', '4' at 23, 22 and 21, then writes from 21. The do-while makes 0 print one digit.
void write_number(int fd, unsigned long value) {
  char digits[24];
  std::size_t pos = sizeof(digits);
  do {
    digits[--pos] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && pos > 0);
  write_all(fd, digits + pos, sizeof(digits) - pos);
}

const char* signal_title(int sig) {
  switch (sig) {
    case SIGSEGV:
      return "Segmentation fault (SIGSEGV)";
    case SIGBUS:
      return "Bus error (SIGBUS)";
    case SIGILL:
      return "Illegal instruction (SIGILL)";
    case SIGFPE:
      return "Floating-point exception (SIGFPE)";
    case SIGABRT:
      return "Aborted (SIGABRT)";
    default:
      return "Fatal signal";
  }
}

// The kernel's thread id, the same number that names the entries of /proc/self/task, which lets
// dump_other_threads skip the calling thread.
unsigned long current_tid() { return static_cast<unsigned long>(::syscall(SYS_gettid)); }

void write_thread_stack(int fd, const char* heading) {
  write_text(fd, heading);
  write_number(fd, current_tid());
  write_text(fd, " (most recent call first):\n");
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  ::backtrace_symbols_fd(frames, count, fd);
}

// Runs on the asked thread in the middle of whatever it was doing, so errno is restored for the
// interrupted code. The done flag is set last, after the stack is written, and also when nothing
// was written, so the asker does not wait in vain.
void on_dump_request(int, siginfo_t*, void*) {
  const int saved_errno = errno;
  const int fd = g_fd.load();
  if (fd >= 0 && g_dumping.load()) write_thread_stack(fd, "\nThread ");
  g_peer_done.store(1);
  errno = saved_errno;
}

// nanosleep stores the remaining time back into pause, so an interrupted sleep continues instead
// of starting over. ms must stay below 1000, because all of it goes into the nanoseconds field.
void sleep_ms(long ms) {
  timespec pause{0, ms * 1000000L};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Record layout that the getdents64 system call fills in. The raw call is used because opendir
// allocates memory, which a signal handler must not do. d_name runs past its declared single
// character up to its terminating zero.
struct LinuxDirent64 {
  std::uint64_t d_ino;
  std::int64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
  char d_name[1];
};

// Gives -1 unless the whole name is digits, which filters out "." and "..".
long parse_tid(const char* name) {
  long value = 0;
  if (*name == '\0') return -1;
  for (; *name; ++name) {
    if (*name < '0' || *name > '9') return -1;
    value = value * 10 + (*name - '0');
  }
  return value;
}

// A failed tgkill, for instance because the thread has just ended, returns without waiting.
// Otherwise the flag is polled every 5 ms for at most 100 rounds, so a thread that blocks the
// signal delays the dump by about half a second, not forever.
void ask_thread_for_its_stack(long tid) {
  g_peer_done.store(0);
  if (::syscall(SYS_tgkill, ::getpid(), tid, dump_request_signal()) != 0) return;
  for (long waited = 0; waited < kThreadDumpWaitMs && g_peer_done.load() == 0; waited += 5) sleep_ms(5);
}

// One thread at a time, so that their stacks never interleave in the file.
void dump_other_threads() {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  const long self = static_cast<long>(current_tid());
  alignas(8) char buffer[4096];
  for (;;) {
    // One call returns as many records as fit in the buffer; 0 marks the end of the folder and a
    // negative value an error.
    const long size = ::syscall(SYS_getdents64, dir, buffer, sizeof(buffer));
    if (size <= 0) break;
    for (long offset = 0; offset < size;) {
      const auto* entry = reinterpret_cast<const LinuxDirent64*>(buffer + offset);
      // Records differ in length, so only d_reclen leads to the next one.
      offset += entry->d_reclen;
      const long tid = parse_tid(entry->d_name);
      if (tid > 0 && tid != self) ask_thread_for_its_stack(tid);
    }
  }
  ::close(dir);
}

int fatal_index(int sig) {
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
    if (kFatalSignals[i] == sig) return static_cast<int>(i);
  return -1;
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  const int fd = g_fd.load();
  bool expected = false;
  // The descriptor is tested first, so a fault without a target leaves g_dumping clear. Of several
  // threads faulting together, one wins the exchange and writes.
  if (fd >= 0 && g_dumping.compare_exchange_strong(expected, true)) {
    write_text(fd, "Fatal fault: ");
    write_text(fd, signal_title(sig));
    write_text(fd, "\n\n");
    write_thread_stack(fd, "Current thread ");
    dump_other_threads();
    write_text(fd, "\n");
  }
  // Hand the signal to whoever handled it before us (the default: end the process). The signal
  // stays blocked until this handler returns, so the re-raised one is delivered right after.
  const int index = fatal_index(sig);
  if (index >= 0) ::sigaction(sig, &g_previous[static_cast<std::size_t>(index)], nullptr);
  ::raise(sig);
}

// Stack overflows need an alternate stack to run the handler on; keep one that already exists.
void ensure_alternate_stack() {
  stack_t current{};
  if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;
  // Static because the kernel goes on using this memory after the function has returned.
  static std::vector<char> storage(std::size_t{64} * 1024);
  stack_t alt{};
  alt.ss_sp = storage.data();
  alt.ss_size = storage.size();
  ::sigaltstack(&alt, nullptr);
}

// Returns the symbol unchanged if it is not a mangled C++ name. __cxa_demangle allocates its
// result with malloc, hence the free deleter.
std::string demangle(const std::string& symbol) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> out(abi::__cxa_demangle(symbol.c_str(), nullptr, nullptr, &status),
                                                  &std::free);
  return status == 0 && out ? std::string(out.get()) : symbol;
}

// "binary(mangled+0x1f) [0x4011d2]" -> "demangled+0x1f (binary)"; "binary(+0x1f) [..]" stays raw.
std::string describe_frame(const char* raw) {
  std::string line(raw);
  const auto open = line.find('(');
  const auto plus = line.find('+', open == std::string::npos ? 0 : open);
  const auto close = line.find(')', open == std::string::npos ? 0 : open);
  if (open == std::string::npos || close == std::string::npos || plus == std::string::npos || plus > close ||
      plus == open + 1)
    return line;
  // For "app(_Z3foov+0x1f) [0x4011d2]", open is 3, plus 11 and close 16, which gives "app",
  // "_Z3foov" and "+0x1f", and so "foo()+0x1f (app)".
  const std::string binary = line.substr(0, open);
  const std::string symbol = line.substr(open + 1, plus - open - 1);
  const std::string offset = line.substr(plus, close - plus);
  return demangle(symbol) + offset + " (" + binary + ")";
}

}  // namespace

// Lists the outermost caller first and the most recent frame last, as number 0. With 10 frames and
// skip 1, first is 2 and the lines run from #7 down to #0. A negative skip counts as 0, and the
// result is empty if the symbols cannot be allocated.
std::string stack_trace_text(int skip) {
  void* frames[kMaxFrames];
  const int count = ::backtrace(frames, kMaxFrames);
  // The array and its strings are one malloc block, so a single free releases them all.
  std::unique_ptr<char*, decltype(&std::free)> symbols(::backtrace_symbols(frames, count), &std::free);
  if (!symbols) return {};
  const int first = 1 + (skip > 0 ? skip : 0);  // frame 0 is this function
  std::string text;
  for (int i = count - 1; i >= first; --i) {
    text += "  #" + std::to_string(i - first) + " " + describe_frame(symbols.get()[i]) + "\n";
  }
  return text;
}

// A repeated call only swaps the descriptor. It is never closed here: the caller owns it and must
// keep it open while dumps are enabled.
bool enable_fault_dump(int fd) {
  if (fd < 0) return false;
  std::lock_guard lock(g_install_mutex);
  void* prime[1];
  ::backtrace(prime, 1);
  g_fd.store(fd);
  if (g_installed) return true;
  ensure_alternate_stack();

  struct sigaction request {};
  request.sa_sigaction = &on_dump_request;
  // SA_RESTART lets system calls in healthy threads resume after they were interrupted just to
  // write a stack.
  request.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
  sigemptyset(&request.sa_mask);
  if (::sigaction(dump_request_signal(), &request, &g_previous_dump_request) != 0) return false;

  struct sigaction fatal {};
  fatal.sa_sigaction = &on_fatal_signal;
  fatal.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&fatal.sa_mask);
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
    if (::sigaction(kFatalSignals[i], &fatal, &g_previous[i]) != 0) {
      // Puts back the handlers already replaced, so a failed install leaves none of them behind.
      for (std::size_t j = 0; j < i; ++j) ::sigaction(kFatalSignals[j], &g_previous[j], nullptr);
      ::sigaction(dump_request_signal(), &g_previous_dump_request, nullptr);
      return false;
    }
  }
  g_installed = true;
  return true;
}

void disable_fault_dump() {
  std::lock_guard lock(g_install_mutex);
  // Cleared before the handlers are restored, so a fault in between writes nothing and is only
  // passed on.
  g_fd.store(-1);
  if (!g_installed) return;
  for (std::size_t i = 0; i < kFatalSignals.size(); ++i) ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  ::sigaction(dump_request_signal(), &g_previous_dump_request, nullptr);
  g_installed = false;
}

}  // namespace quillet::platform
