/*
 * Starts a program that runs apart from this process, without its console or handles, and switches
 * standard input and output to binary. The arguments are joined into one quoted command line, as
 * Windows passes a single string, and the environment is copied from this process with the
 * caller's changes. A start outside the caller's job is tried first, then one inside it.
 */
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "platform/detached_process.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

// One argument quoted the way CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring& arg) {
  // An empty argument needs quotes too, or it would vanish from the command line.
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes are special only before a quote: there they are doubled and one more escapes the
    // quote, so one backslash and a quote become three and a quote. Elsewhere they stay as they
    // are.
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

/// Whether `entry` ("NAME=value") sets `name`; Windows names compare without regard to case.
bool sets(const std::wstring& entry, const std::string& name) {
  // The "=" keeps PATH from matching PATHEXT=.
  const std::wstring wide = win32::widen(name) + L"=";
  return entry.size() >= wide.size() && ::_wcsnicmp(entry.c_str(), wide.c_str(), wide.size()) == 0;
}

/// This process's environment with the changes applied, as the double-NUL-terminated block
/// CreateProcessW takes.
std::wstring environment_block(const std::vector<std::pair<std::string, std::string>>& extra_env,
                               const std::vector<std::string>& removed_env) {
  std::wstring block;
  if (wchar_t* strings = ::GetEnvironmentStringsW()) {
    for (const wchar_t* p = strings; *p; p += wcslen(p) + 1) {
      const std::wstring entry(p);
      bool dropped = false;
      // An inherited entry that the caller sets anew is left out, so the name does not appear
      // twice.
      for (const auto& [name, value] : extra_env) dropped = dropped || sets(entry, name);
      for (const auto& name : removed_env) dropped = dropped || sets(entry, name);
      if (!dropped) block += entry + L'\0';
    }
    ::FreeEnvironmentStringsW(strings);
  }
  // Added after the filtering, so a name in both lists ends up set, not removed.
  for (const auto& [name, value] : extra_env) block += win32::widen(name) + L"=" + win32::widen(value) + L'\0';
  block += L'\0';
  return block;
}

}  // namespace

bool start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& extra_env, std::string& error,
                            const std::vector<std::string>& removed_env) {
  std::wstring command_line = quoted(program.wstring());
  for (const auto& a : args) command_line += L" " + quoted(win32::widen(a));
  std::wstring environment = environment_block(extra_env, removed_env);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
  // CreateProcessW may write to the command line, hence the mutable buffer. The child starts in
  // the program's own folder.
  BOOL ok = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                             flags | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                             program.parent_path().wstring().c_str(), &startup, &info);
  if (!ok && ::GetLastError() == ERROR_ACCESS_DENIED)  // the browser's job may forbid breaking away
    ok = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          (flags & ~CREATE_BREAKAWAY_FROM_JOB) | CREATE_UNICODE_ENVIRONMENT, environment.data(),
                          program.parent_path().wstring().c_str(), &startup, &info);
  if (!ok) {
    // Holds the error of the last attempt made.
    error = "CreateProcess failed with error " + std::to_string(::GetLastError());
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  // True means only that the process was created; nothing here waits for it.
  return true;
}

void set_binary_stdio() {
  // Text mode would turn "\n" into "\r\n" on output and take Ctrl-Z as the end of input.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace quillet::platform
#endif
