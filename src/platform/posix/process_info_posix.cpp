/*
 * Reports the process id, the kernel's name, release and version in one line, or "unknown" if
 * uname fails, and whether standard output is a terminal.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <string>

#include "platform/process_info.h"

namespace quillet::platform {

long process_id() { return static_cast<long>(::getpid()); }

std::string os_description() {
  utsname info{};
  if (::uname(&info) != 0) return "unknown";
  return std::string(info.sysname) + " " + info.release + " " + info.version;
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

}  // namespace quillet::platform
