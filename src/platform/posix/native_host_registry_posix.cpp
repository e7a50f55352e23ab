#include <vector>

#include "platform/folders.h"
#include "platform/native_host_registry.h"

namespace quillet::platform {

namespace fs = std::filesystem;

std::optional<fs::path> registered_native_host_manifest(const std::string& host_name) {
  const std::string file = host_name + ".json";
  std::vector<fs::path> candidates;
  for (const fs::path& user_data : browser_user_data_dirs())
    candidates.push_back(user_data / "NativeMessagingHosts" / file);
  candidates.push_back(fs::path("/etc/opt/chrome/native-messaging-hosts") / file);
  candidates.push_back(fs::path("/etc/chromium/native-messaging-hosts") / file);
  for (const fs::path& candidate : candidates) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillet::platform
