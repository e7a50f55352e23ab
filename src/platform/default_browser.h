#pragma once
// Opening a web address in the user's default browser, and a folder in the file manager: xdg-open on
// Linux, the shell on Windows. An opener that fails is reported, not taken for a success.
#include <filesystem>
#include <functional>
#include <string>

namespace quillet::platform {

/// @brief Opens `url` in the default browser. Only `http://` and `https://` addresses are opened
/// (anything else could name a file or a program); returns false with `error` set otherwise, or
/// when the opener cannot be started. Does not wait for the browser.
bool open_in_default_browser(const std::string& url, std::string& error);

/// @brief Opens `folder` (an existing folder) in the file manager; false with `error` set when it is
/// not a folder or the file manager cannot be started.
bool open_folder(const std::filesystem::path& folder, std::string& error);

/// @brief Replaces the opener (tests record the addresses instead of starting a browser); an
/// empty function restores the system's.
void set_browser_opener(std::function<bool(const std::string& url, std::string& error)> opener);

}  // namespace quillet::platform
