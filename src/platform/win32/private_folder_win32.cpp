#ifdef _WIN32
#include <windows.h>

#include <string>

#include "common/env.h"
#include "common/text.h"
#include "platform/private_folder.h"
#include "platform/win32/system_program.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {
constexpr DWORD icacls_time_limit_ms = 5000;

// UTF-8 text of a path for messages; path::string() would throw for names outside the ANSI code page.
std::string path_text(const fs::path& path) { return win32::narrow(path.wstring()); }

// Runs icacls without a console window; the outcome of the tool itself is not checked.
bool run_icacls(const fs::path& dir, const std::string& user, std::string* error) {
  // A trailing backslash before the closing quote would escape it and glue the next argument on.
  std::wstring target = dir.wstring();
  while (target.size() > 3 && (target.back() == L'\\' || target.back() == L'/')) target.pop_back();
  std::wstring command = L"\"" + win32::system_program(L"icacls.exe") + L"\" \"" + target +
                         L"\" /inheritance:r /grant:r \"" + win32::widen(user) + L":(OI)(CI)(F)\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                      &process)) {
    if (error) *error = "cannot start icacls (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (WaitForSingleObject(process.hProcess, icacls_time_limit_ms) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 1);
    if (error) *error = "icacls timed out";
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}
}  // namespace

PrivateFolderResult ensure_private_folder(const fs::path& dir) {
  PrivateFolderResult result;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (!fs::is_directory(dir, ec)) {
    result.error = "cannot create " + path_text(dir);
    return result;
  }
  result.exists = true;
  const std::string user = trim(get_env("USERNAME").value_or(""));
  if (user.empty()) {
    result.restriction = AccessRestriction::skipped_no_user;
    return result;
  }
  // A quote in the name would end the argument early; such a name cannot be granted safely.
  if (user.find('"') != std::string::npos) {
    result.error = "user name holds a quote";
    return result;
  }
  result.restriction = run_icacls(dir, user, &result.error) ? AccessRestriction::applied : AccessRestriction::failed;
  return result;
}

bool make_private_subfolder(const fs::path& dir, std::string* error) {
  if (CreateDirectoryW(dir.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  if (error) *error = "cannot create " + path_text(dir);
  return false;
}

bool is_owned_private_folder(const fs::path& dir, std::string* error) {
  // The folder lives in the user's own profile (the temporary folder is per user); what remains to
  // refuse is a link or junction put in its place.
  const DWORD attributes = GetFileAttributesW(dir.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (error) *error = path_text(dir) + " is not a folder (a link?)";
    return false;
  }
  return true;
}

}  // namespace quillet::platform
#endif
