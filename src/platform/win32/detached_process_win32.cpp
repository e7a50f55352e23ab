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
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, L'\\');
  out.push_back(L'"');
  return out;
}

}  // namespace

bool start_detached_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const std::vector<std::pair<std::string, std::string>>& extra_env, std::string& error) {
  std::wstring command_line = quoted(program.wstring());
  for (const auto& a : args) command_line += L" " + quoted(win32::widen(a));
  // The child inherits this process's environment, so the extra values are set here first.
  for (const auto& [name, value] : extra_env)
    ::SetEnvironmentVariableW(win32::widen(name).c_str(), win32::widen(value).c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_NO_WINDOW | CREATE_BREAKAWAY_FROM_JOB;
  BOOL ok = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                             program.parent_path().wstring().c_str(), &startup, &info);
  if (!ok && ::GetLastError() == ERROR_ACCESS_DENIED)  // the browser's job may forbid breaking away
    ok = ::CreateProcessW(program.wstring().c_str(), command_line.data(), nullptr, nullptr, FALSE,
                          flags & ~CREATE_BREAKAWAY_FROM_JOB, nullptr, program.parent_path().wstring().c_str(),
                          &startup, &info);
  if (!ok) {
    error = "CreateProcess failed with error " + std::to_string(::GetLastError());
    return false;
  }
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return true;
}

void set_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace quillet::platform
#endif
