#pragma once
// Opening a web address in the user's default browser: xdg-open on Linux, the shell on Windows.
#include <functional>
#include <string>

namespace quillet::platform {

/// @brief Opens `url` in the default browser. Only `http://` and `https://` addresses are opened
/// (anything else could name a file or a program); returns false with `error` set otherwise, or
/// when the opener cannot be started. Does not wait for the browser.
bool open_in_default_browser(const std::string& url, std::string& error);

/// @brief Replaces the opener (tests record the addresses instead of starting a browser); an
/// empty function restores the system's.
void set_browser_opener(std::function<bool(const std::string& url, std::string& error)> opener);

}  // namespace quillet::platform
