/*
 * Lists the per-user folders where Chrome and Chromium look for native messaging hosts, and finds
 * the manifest file for a host name. User folders are searched before the system-wide ones under
 * /etc, so a user's own manifest wins. Only the file's presence is tested, not its content.
 */
#include <vector>

#include "platform/folders.h"
#include "platform/native_host_registry.h"

namespace quillet::platform {

namespace fs = std::filesystem;

std::vector<fs::path> user_native_host_folders() {
  std::vector<fs::path> folders;
  for (const fs::path& user_data : browser_user_data_dirs()) folders.push_back(user_data / "NativeMessagingHosts");
  return folders;
}

std::optional<fs::path> registered_native_host_manifest(const std::string& host_name) {
  std::vector<fs::path> folders = user_native_host_folders();
  folders.emplace_back("/etc/opt/chrome/native-messaging-hosts");
  folders.emplace_back("/etc/chromium/native-messaging-hosts");
  for (const fs::path& folder : folders) {
    const fs::path candidate = folder / (host_name + ".json");
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillet::platform
