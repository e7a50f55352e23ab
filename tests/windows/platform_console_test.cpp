// A console test of the OS layer's Windows branch: built with mingw-w64 and run under wine.
// No test framework exists for this target here, so a small table of checks prints its own
// closing line in the form CI reads ("N passed, N failed").
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/digest.h"
#include "platform/folders.h"
#include "platform/private_folder.h"
#include "platform/processes.h"
#include "platform/single_instance.h"
#include "platform/thread_name.h"

namespace fs = std::filesystem;
using namespace quillet;
using namespace quillet::platform;

namespace {

struct Check {
  const char* name;
  std::function<bool()> run;
};

fs::path scratch_folder() {
  const fs::path dir = fs::temp_directory_path() / ("quillet_wincheck_" + std::to_string(GetCurrentProcessId()));
  fs::create_directories(dir);
  return dir;
}

bool local_app_data_follows_the_environment() {
  const fs::path dir = scratch_folder() / "appdata";
  fs::create_directories(dir);
  _wputenv_s(L"LOCALAPPDATA", dir.wstring().c_str());
  const auto found = local_app_data_dir();
  return found && fs::equivalent(*found, dir);
}

bool temp_and_executable_folders_exist() {
  return fs::is_directory(temp_dir()) && fs::is_regular_file(executable_path()) && fs::is_directory(app_dir());
}

bool mutex_is_held_once() {
  const std::string name = "Local\\QuilletWindowsCheck_" + std::to_string(GetCurrentProcessId());
  return acquire_single_instance(name) == SingleInstanceResult::acquired &&
         acquire_single_instance(name) == SingleInstanceResult::held_elsewhere && !acquire_windows_mutex(name);
}

bool private_folder_is_created() {
  const fs::path dir = scratch_folder() / "private" / "journal";
  const auto result = ensure_private_folder(dir);
  // icacls may be missing (wine); the folder must exist all the same.
  return result.exists && fs::is_directory(dir) && make_private_subfolder(dir / "child") &&
         fs::is_directory(dir / "child");
}

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll && GetProcAddress(ntdll, "wine_get_version");
}

bool this_process_is_alive_and_a_stranger_is_not() {
  // Liveness is asked of PowerShell; wine's stand-in answers nothing useful, so there only the
  // answers that need no PowerShell are checked, and the query must come back (no hang, no throw).
  const ProcessId self = static_cast<ProcessId>(GetCurrentProcessId());
  const bool self_alive = query_any_process_alive({self});
  const bool stranger_alive = query_any_process_alive({0x7ffffff0});
  const bool empty_alive = query_any_process_alive({});
  std::printf("  self %d, stranger %d, empty %d, wine %d\n", self_alive, stranger_alive, empty_alive,
              running_under_wine());
  return !empty_alive && (running_under_wine() || (self_alive && !stranger_alive));
}

bool chrome_query_answers_within_its_limit() {
  // No Chrome runs here; PowerShell may be missing too. Either way: empty, and within the 2.5 s limit plus start-up.
  const auto start = std::chrono::steady_clock::now();
  const auto pids = query_chrome_pids_by_user_data_dir("C:\\Users\\nobody\\Chrome's \u2019profile");
  return pids.empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(30);
}

bool sha256_matches_known_digests() {
  return sha256_hex("") == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855" &&
         sha256_hex("abc") == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
         sha256_hex(std::string(1000000, 'a')) == "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
}

bool random_bytes_differ() {
  const std::string a = random_bytes(24), b = random_bytes(24);
  return a.size() == 24 && b.size() == 24 && a != b && random_hex(7).size() == 7;
}

bool thread_name_is_harmless() {
  set_current_thread_name("quillet-check");
  return true;
}

}  // namespace

int main() {
  const std::vector<Check> checks = {
      {"local app data follows the environment", local_app_data_follows_the_environment},
      {"temporary and executable folders exist", temp_and_executable_folders_exist},
      {"named mutex is held once", mutex_is_held_once},
      {"private folder is created", private_folder_is_created},
      {"process liveness", this_process_is_alive_and_a_stranger_is_not},
      {"Chrome query answers within its limit", chrome_query_answers_within_its_limit},
      {"SHA-256 known digests", sha256_matches_known_digests},
      {"random bytes differ", random_bytes_differ},
      {"thread name", thread_name_is_harmless},
  };
  int passed = 0, failed = 0;
  for (const auto& check : checks) {
    bool ok = false;
    try {
      ok = check.run();
    } catch (const std::exception& e) {
      std::printf("  exception: %s\n", e.what());
    }
    std::printf("%s %s\n", ok ? "PASS" : "FAIL", check.name);
    (ok ? passed : failed)++;
  }
  std::error_code ignored;
  fs::remove_all(scratch_folder(), ignored);
  std::printf("windows: %d passed, %d failed\n", passed, failed);
  return failed == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}
