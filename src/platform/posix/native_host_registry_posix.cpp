#include "common/env.h"
#include "common/text.h"
#include "platform/folders.h"
#include "platform/native_host_registry.h"

namespace quillet::platform {

namespace fs = std::filesystem;

std::optional<fs::path> registered_native_host_manifest(const std::string& host_name) {
  const std::optional<std::string> xdg = get_env("XDG_CONFIG_HOME");
  const fs::path config = xdg && !trim(*xdg).empty() ? fs::path(*xdg) : home_dir() / ".config";
  const std::string file = host_name + ".json";
  for (const fs::path& candidate :
       {config / "google-chrome" / "NativeMessagingHosts" / file, config / "chromium" / "NativeMessagingHosts" / file,
        fs::path("/etc/opt/chrome/native-messaging-hosts") / file,
        fs::path("/etc/chromium/native-messaging-hosts") / file}) {
    std::error_code ec;
    if (fs::is_regular_file(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace quillet::platform
