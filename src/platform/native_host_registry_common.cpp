/*
 * Derives a Chrome extension id from the extension's public key, renders a native messaging host
 * manifest as JSON, and writes it into the folders user_native_host_folders returns. Registration
 * builds the text once, so each folder gets the same bytes, and stops at the first folder that
 * fails.
 */
#include <string>

#include "common/base64.h"
#include "common/digest.h"
#include "common/file_io.h"
#include "common/json.h"
#include "platform/native_host_registry.h"

namespace quillet::platform {

namespace fs = std::filesystem;

std::optional<std::string> extension_id_from_key(const std::string& key_base64) {
  const std::optional<std::string> key = base64_decode(key_base64);
  if (!key || key->empty()) return std::nullopt;
  std::string id = sha256_hex(*key).substr(0, 32);
  // Shifts hex digits to the letters a to p that Chrome uses for ids: '0' becomes 'a', '9' becomes
  // 'j', 'a' becomes 'k' and 'f' becomes 'p'.
  for (char& c : id) c = static_cast<char>(c <= '9' ? 'a' + (c - '0') : 'a' + 10 + (c - 'a'));
  return id;
}

std::string native_host_manifest_text(const NativeHostManifest& manifest) {
  const Json document{{"name", manifest.name},
                      {"description", manifest.description},
                      {"path", manifest.host_program.string()},
                      {"type", "stdio"},
                      {"allowed_origins", Json::array({"chrome-extension://" + manifest.extension_id + "/"})}};
  return document.dump(2) + "\n";
}

// On failure the result still lists the files written before it, and those stay in place; error is
// touched only then.
std::vector<fs::path> register_native_host_for_user(const NativeHostManifest& manifest, std::string& error) {
  std::vector<fs::path> written;
  const std::string text = native_host_manifest_text(manifest);
  for (const fs::path& folder : user_native_host_folders()) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    const fs::path file = folder / (manifest.name + ".json");
    std::string write_error;
    if (ec || !write_file_atomic(file, text, &write_error, manifest.name + ".tmp")) {
      error = file.string() + ": " + (ec ? ec.message() : write_error);
      return written;
    }
    written.push_back(file);
  }
  return written;
}

}  // namespace quillet::platform
