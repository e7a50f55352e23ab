#pragma once
// Where the browser finds a native-messaging host: the installer registers each edition's host under
// its host name, and that registration is how one edition finds another on this machine.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {

/// @brief The host manifest registered for Chrome under `host_name`, when it names an existing file.
/// Windows: the default value of HKCU, then HKLM, `Software\Google\Chrome\NativeMessagingHosts\<name>`.
/// Linux: `<name>.json` in the per-user host folders of Chrome and Chromium (XDG_CONFIG_HOME or
/// ~/.config), then in the machine's (/etc/opt/chrome, /etc/chromium).
std::optional<std::filesystem::path> registered_native_host_manifest(const std::string& host_name);

/// @brief The extension id the browser gives an unpacked extension whose manifest carries `key`
/// (Base64 of its public key): the first 32 hex digits of the key's SHA-256, each written as a letter
/// from a to p. Absent when the key is not Base64.
std::optional<std::string> extension_id_from_key(const std::string& key_base64);

/// @brief What a host manifest says: the host's name, the program the browser starts, and the one
/// extension allowed to talk to it.
struct NativeHostManifest {
  std::string name;
  std::string description;
  std::filesystem::path host_program;
  std::string extension_id;
};
/// @brief The manifest as the browser reads it (JSON, indented by two spaces).
std::string native_host_manifest_text(const NativeHostManifest& manifest);

/// @brief This user's host-manifest folders of Chrome and Chromium (Linux: XDG_CONFIG_HOME or
/// ~/.config, then google-chrome/ and chromium/NativeMessagingHosts); empty where the installer
/// registers hosts instead (Windows).
std::vector<std::filesystem::path> user_native_host_folders();

/// @brief Writes `<name>.json` into every folder of `user_native_host_folders`, creating them.
/// Answers the files written; on the first failure stops with `error` set (files written before stay).
std::vector<std::filesystem::path> register_native_host_for_user(const NativeHostManifest& manifest,
                                                                 std::string& error);

}  // namespace quillet::platform
