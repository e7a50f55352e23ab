#pragma once
// Where the browser finds a native-messaging host: the installer registers each edition's host under
// its host name, and that registration is how one edition finds another on this machine.
#include <filesystem>
#include <optional>
#include <string>

namespace quillet::platform {

/// @brief The host manifest registered for Chrome under `host_name`, when it names an existing file.
/// Windows: the default value of HKCU, then HKLM, `Software\Google\Chrome\NativeMessagingHosts\<name>`.
/// Linux: `<name>.json` in the per-user host folders of Chrome and Chromium (XDG_CONFIG_HOME or
/// ~/.config), then in the machine's (/etc/opt/chrome, /etc/chromium).
std::optional<std::filesystem::path> registered_native_host_manifest(const std::string& host_name);

}  // namespace quillet::platform
