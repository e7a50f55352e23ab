/*
 * Finds Chrome processes by their user data folder and tells whether given processes still run, by
 * reading text files below the proc root. That root sits behind a mutex and can be replaced
 * through set_proc_root; each query fetches a copy when it starts. Exceptions do not leave the
 * queries: they end in an empty set or false.
 */
#include <mutex>
#include <string>
#include <string_view>

#include "common/file_io.h"
#include "common/text.h"
#include "platform/process_id_text.h"
#include "platform/processes.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {

std::mutex g_root_mutex;
fs::path g_proc_root = "/proc";

// Chrome's own executable names; its helper processes keep the same argv[0] (sometimes with the
// arguments folded into it, separated by spaces).
bool is_chrome_program(std::string_view cmdline) {
  // Arguments are separated by zero bytes, so the first cut isolates the program and the second
  // drops folded arguments: "/opt/chrome --type=gpu" becomes "/opt/chrome", then "chrome".
  std::string first(cmdline.substr(0, cmdline.find('\0')));
  first = first.substr(0, first.find(' '));
  const auto slash = first.find_last_of('/');
  const std::string base = ascii_lower(slash == std::string::npos ? first : first.substr(slash + 1));
  return base == "chrome" || base == "chrome.exe" || base == "google-chrome" || base == "google-chrome-stable" ||
         base == "google-chrome-beta" || base == "chromium" || base == "chromium-browser";
}

// Field 3 of /proc/<pid>/stat (after the parenthesised command name).
char process_state(const fs::path& pid_dir) {
  auto stat = read_file(pid_dir / "stat");
  if (!stat) return '\0';
  // The command name may itself contain ")", so the last one is taken: "42 (a) b) S 1" gives 'S'.
  const auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return '\0';
  return (*stat)[close + 2];
}

}  // namespace

void set_proc_root(const fs::path& root) {
  std::lock_guard lock(g_root_mutex);
  g_proc_root = root;
}

fs::path proc_root() {
  std::lock_guard lock(g_root_mutex);
  return g_proc_root;
}

std::set<ProcessId> query_chrome_pids_by_user_data_dir(const std::string& folder) {
  std::set<ProcessId> out;
  // An empty text is found in any string, so it would match each Chrome process that has the
  // option.
  if (trim(folder).empty()) return out;
  try {
    std::error_code ec;
    for (fs::directory_iterator it(proc_root(), ec), end; !ec && it != end; it.increment(ec)) {
      const auto pid = parse_process_id(it->path().filename().string());
      if (!pid) continue;
      auto cmdline = read_file(it->path() / "cmdline");  // vanishes when the process ends: skipped
      if (!cmdline || cmdline->empty() || !is_chrome_program(*cmdline)) continue;
      if (cmdline->find("--user-data-dir") == std::string::npos) continue;
      if (cmdline->find(folder) == std::string::npos) continue;
      out.insert(*pid);
    }
  } catch (...) {
    return {};
  }
  return out;
}

bool query_any_process_alive(const std::vector<ProcessId>& pids) {
  try {
    const fs::path root = proc_root();
    for (ProcessId pid : pids) {
      if (pid <= 0) continue;
      const char state = process_state(root / std::to_string(pid));
      // A zombie ('Z') or dead ('X') process is still listed but has ended; '\0' means its stat
      // could not be read, which counts as gone.
      if (state != '\0' && state != 'Z' && state != 'X') return true;
    }
  } catch (...) {
  }
  return false;
}

}  // namespace quillet::platform
