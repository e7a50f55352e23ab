#include "common/env.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/native_host_registry.h"

namespace quillet::platform {

namespace fs = std::filesystem;

std::vector<fs::path> user_native_host_folders() {
  const std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME");
  const fs::path config = xdg && !trim(*xdg).empty() ? fs::path(*xdg) : home_dir() / ".config";
  return {config / "google-chrome" / "NativeMessagingHosts", config / "chromium" / "NativeMessagingHosts"};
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
