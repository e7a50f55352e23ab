/*
 * Checks what is to be opened before handing it to the per-system opener or, for addresses, to an
 * installed replacement.
 */
#include <mutex>
#include <utility>

#include "platform/default_browser.h"

namespace quillet::platform {

bool open_with_system_browser(const std::string& url, std::string& error);              // posix/ or win32/
bool open_folder_with_system(const std::filesystem::path& folder, std::string& error);  // posix/ or win32/

namespace {

std::mutex opener_mutex;
// Built on first use, so it does not depend on the order of static initialization; callers hold
// opener_mutex while they touch it.
std::function<bool(const std::string&, std::string&)>& replaced_opener() {
  static std::function<bool(const std::string&, std::string&)> opener;
  return opener;
}

bool is_web_address(const std::string& url) { return url.rfind("https://", 0) == 0 || url.rfind("http://", 0) == 0; }

}  // namespace

bool open_in_default_browser(const std::string& url, std::string& error) {
  if (!is_web_address(url)) {
    error = "not an http or https address";
    return false;
  }
  // Copied under the lock but called after its release, so an opener may itself call
  // set_browser_opener without deadlock.
  std::function<bool(const std::string&, std::string&)> opener;
  {
    std::lock_guard lock(opener_mutex);
    opener = replaced_opener();
  }
  return opener ? opener(url, error) : open_with_system_browser(url, error);
}

bool open_folder(const std::filesystem::path& folder, std::string& error) {
  std::error_code ec;
  // With `ec` a missing or unreadable path gives false instead of an exception.
  if (!std::filesystem::is_directory(folder, ec)) {
    error = "not a folder";
    return false;
  }
  return open_folder_with_system(folder, error);
}

void set_browser_opener(std::function<bool(const std::string& url, std::string& error)> opener) {
  std::lock_guard lock(opener_mutex);
  replaced_opener() = std::move(opener);
}

}  // namespace quillet::platform
