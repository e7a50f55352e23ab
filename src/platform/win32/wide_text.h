/*
 * Converts text with two calls each way, one to learn the length and one to fill a string of that
 * size.
 */
#pragma once
#ifdef _WIN32
// UTF-8 <-> UTF-16 for the Windows API calls of the OS layer.
#include <windows.h>

#include <string>

namespace quillet::platform::win32 {

inline std::wstring widen(const std::string& text) {
  // The Windows call fails for a length of 0, so empty text returns early.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  // With an explicit length n counts no terminating null: "é" is 2 bytes in UTF-8 and gives n = 1.
  // A failed count gives an empty string.
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

inline std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int n =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace quillet::platform::win32
#endif
