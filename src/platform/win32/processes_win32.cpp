/*
 * Answers questions about other processes by running a short PowerShell command and reading
 * process ids from its output. Both queries build the command text, pass it to one runner that
 * collects output through a pipe under a time limit, and parse each line. Failure, time-out and no
 * match all look the same to the caller: an empty set or false.
 */
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

#include "common/text.h"
#include "platform/process_id_text.h"
#include "platform/processes.h"
#include "platform/win32/system_program.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace fs = std::filesystem;

namespace {

constexpr DWORD kQueryTimeoutMs = 2500;

// Runs powershell.exe without a window and without input; the trimmed non-blank output lines,
// or none on failure or time-out.
std::vector<std::string> run_powershell_lines(const std::string& query) {
  // TRUE makes the handles inheritable, which the child needs to use them as its standard streams.
  SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &sa, 0)) return {};
  // The reading end stays with this process; only the writing end is for the child.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE null_in =
      CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  si.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  si.hStdInput = null_in;
  si.hStdOutput = write_end;
  // Error text shares the pipe; the callers drop it because it does not parse as a process id.
  si.hStdError = write_end;
  // Double quotes in the query are escaped so that it stays one -Command argument.
  std::wstring command = L"\"" + win32::system_program(L"WindowsPowerShell\\v1.0\\powershell.exe") +
                         L"\" -NoLogo -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command \"" +
                         win32::widen(replace_all(query, "\"", "\\\"")) + L"\"";
  PROCESS_INFORMATION pi{};
  const BOOL started =
      CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
  // The child has its own copies by now, so these are closed whether or not it started.
  CloseHandle(write_end);
  if (null_in != INVALID_HANDLE_VALUE) CloseHandle(null_in);
  if (!started) {
    CloseHandle(read_end);
    return {};
  }
  std::string output;
  const ULONGLONG deadline = GetTickCount64() + kQueryTimeoutMs;
  bool timed_out = false;
  for (;;) {
    DWORD available = 0;
    // Peeking first matters: ReadFile on an empty pipe would block past the deadline. Reading as
    // output arrives also keeps the child from stalling on a full pipe.
    if (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
      std::string chunk(available, '\0');
      DWORD got = 0;
      if (ReadFile(read_end, chunk.data(), available, &got, nullptr)) output.append(chunk.data(), got);
      continue;
    }
    // The 20 ms wait also paces the polling.
    if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
      DWORD got = 0;
      char buf[4096];
      // Output written between the last peek and the exit is still in the pipe.
      while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
             ReadFile(read_end, buf, sizeof(buf), &got, nullptr) && got > 0)
        output.append(buf, got);
      break;
    }
    if (GetTickCount64() > deadline) {
      TerminateProcess(pi.hProcess, 1);
      timed_out = true;
      break;
    }
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(read_end);
  // Partial output is dropped, since a shortened list would look complete.
  if (timed_out) return {};
  std::vector<std::string> lines;
  for (const auto& line : split(output, '\n')) {
    std::string trimmed = trim(line);
    if (!trimmed.empty()) lines.push_back(trimmed);
  }
  return lines;
}

// PowerShell ends a single-quoted string at the typographic single quotes too; doubling each of
// them keeps a folder name inside its string literal.
std::string quote_for_single_quoted_literal(std::string text) {
  // O'Brien becomes O''Brien. The five quotes differ, so no pass doubles the result of another.
  for (const char* q : {"'", "\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"}) {
    const std::string quote = q;
    text = replace_all(text, quote, quote + quote);
  }
  return text;
}

}  // namespace

// There is no /proc here, so the setter does nothing and the getter returns an empty path.
void set_proc_root(const fs::path&) {}
fs::path proc_root() { return {}; }

std::set<ProcessId> query_chrome_pids_by_user_data_dir(const std::string& folder) {
  // The filter narrows the list to chrome.exe first; the bare CommandLine test then skips
  // processes whose command line cannot be read.
  const std::string query =
      "Get-CimInstance Win32_Process -Filter \"Name='chrome.exe'\" | Where-Object { $_.CommandLine -and "
      "$_.CommandLine -like '*--user-data-dir*' -and $_.CommandLine -like '*" +
      quote_for_single_quoted_literal(folder) + "*' } | Select-Object -ExpandProperty ProcessId";
  std::set<ProcessId> out;
  for (const auto& line : run_powershell_lines(query))
    if (auto pid = parse_process_id(line)) out.insert(*pid);
  return out;
}

bool query_any_process_alive(const std::vector<ProcessId>& pids) {
  // Without ids the command would lack the value -Id needs.
  if (pids.empty()) return false;
  std::string ids;
  // Ids 12 and 34 become "12,34".
  for (ProcessId pid : pids) ids += (ids.empty() ? "" : ",") + std::to_string(pid);
  // SilentlyContinue keeps ended processes from printing errors, so only live ids come back.
  const std::string query =
      "Get-Process -Id " + ids + " -ErrorAction SilentlyContinue | Select-Object -ExpandProperty Id";
  // One valid id settles the answer.
  for (const auto& line : run_powershell_lines(query))
    if (parse_process_id(line)) return true;
  return false;
}

}  // namespace quillet::platform
#endif
