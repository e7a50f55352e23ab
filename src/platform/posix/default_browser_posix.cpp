#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/default_browser.h"
#include "platform/detached_process.h"

namespace quillet::platform {

namespace {

std::filesystem::path find_on_path(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path ? path : "/usr/bin:/bin");
  std::string folder;
  while (std::getline(folders, folder, ':')) {
    if (folder.empty()) continue;
    std::error_code ec;
    const auto candidate = std::filesystem::path(folder) / name;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
  }
  return {};
}

}  // namespace

bool open_with_system_browser(const std::string& url, std::string& error) {
  const auto opener = find_on_path("xdg-open");
  if (opener.empty()) {
    error = "xdg-open not found";
    return false;
  }
  return start_detached_process(opener, {url}, {}, error);
}

}  // namespace quillet::platform
