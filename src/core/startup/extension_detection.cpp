/*
 * Decides whether the program works with an external browser's extension, and finds the
 * extension's folder on disk. The mode decision tries environment variables first, then a local
 * folder, then a caller-supplied check that can be costly. The profile check takes the extension's
 * identity from its manifest and compares it with the preference files of the configured profile
 * and of the user's browsers, stopping at the first match. Files that are missing, damaged or of
 * an unexpected shape count as no match, and exceptions in the check are logged instead of passed
 * on.
 */
#include "core/startup/extension_detection.h"

#include <set>

#include "common/env.h"
#include "common/file_io.h"
#include "common/json.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "core/log/logger.h"
#include "platform/folders.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

bool has_manifest(const fs::path& dir) {
  std::error_code ec;
  return !dir.empty() && fs::is_directory(dir, ec) && fs::is_regular_file(dir / "manifest.json", ec);
}

// Drops bytes that are not UTF-8 so the JSON reader sees well-formed text.
std::string drop_undecodable(const std::string& bytes) {
  // Well-formed text is returned as it is, so a genuine U+FFFD survives there. In damaged text it
  // is dropped together with the bad bytes, because both look the same after decoding.
  if (is_valid_utf8(bytes)) return bytes;
  std::string out;
  for (char32_t cp : utf8_to_u32(bytes))
    if (cp != 0xFFFD) append_utf8(out, cp);
  return out;
}

Json parse_or_null(const std::string& text) {
  return read_json_bounded(text).value;  // null when broken or beyond the caps
}

// A missing key, a value that is not a string and a blank string all give "", so callers need a
// single emptiness test.
std::string trimmed_string(const Json& obj, const char* key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

// Entries that are not strings or are blank are skipped one by one; the rest of the list still
// counts.
std::set<std::string> permission_set(const Json& obj) {
  std::set<std::string> out;
  if (!obj.is_object()) return out;
  auto it = obj.find("host_permissions");
  if (it == obj.end() || !it->is_array()) return out;
  for (const Json& entry : *it) {
    if (!entry.is_string()) continue;
    std::string value = trim(entry.get<std::string>());
    if (!value.empty()) out.insert(std::move(value));
  }
  return out;
}

struct BridgeIdentity {
  std::string name;
  std::set<std::string> host_permissions;
  std::string path_in_json;  // absolute path with backslashes doubled, as JSON text writes it
};

// An empty small set is a subset of everything, so callers must rule that case out first.
bool is_subset(const std::set<std::string>& small, const std::set<std::string>& big) {
  for (const auto& item : small)
    if (!big.count(item)) return false;
  return true;
}

// The folder must still exist with a manifest on disk, so an entry left behind by a deleted folder
// does not count. After that one of three signs is enough: folder name, manifest name or host
// permissions. Name and permissions come from the manifest copy inside the preferences, not from
// the disk.
bool unpacked_entry_matches(const Json& entry, const BridgeIdentity& bridge, const std::string& folder_name) {
  const std::string path = trimmed_string(entry, "path");
  if (path.empty()) return false;
  const fs::path folder = platform::expand_user(path);
  if (!has_manifest(folder)) return false;
  const Json manifest = entry.contains("manifest") ? entry["manifest"] : Json();
  const std::string name = trimmed_string(manifest, "name");
  const auto permissions = permission_set(manifest);
  fs::path leaf = folder;
  // A path ending in a separator has no file name: "ext/bridge/" is first cut to "ext/bridge", so
  // that the leaf is "bridge".
  if (!leaf.has_filename()) leaf = leaf.parent_path();
  if (ascii_lower(leaf.filename().string()) == ascii_lower(folder_name)) return true;
  if (!bridge.name.empty() && bridge.name == name) return true;
  // The entry may ask for more than the bridge does, but not for less: a bridge with hosts X and Y
  // matches an entry with X, Y and Z, not one with X alone. Both sets must be non-empty, or a
  // manifest without hosts would match every entry.
  return !bridge.host_permissions.empty() && !permissions.empty() && is_subset(bridge.host_permissions, permissions);
}

bool preferences_list_bridge(const fs::path& file, const BridgeIdentity& bridge, const ExtensionContext& ctx,
                             const std::string& folder_name) {
  auto bytes = read_file(file);
  if (!bytes) return false;
  const std::string text = drop_undecodable(*bytes);
  // The plain text search comes before parsing, so a path match counts even when the JSON is
  // broken or too large to parse.
  if (!bridge.path_in_json.empty() && text.find(bridge.path_in_json) != std::string::npos) return true;
  const Json prefs = parse_or_null(text);
  if (!prefs.is_object() || !prefs.contains("extensions") || !prefs["extensions"].is_object()) return false;
  const Json& extensions = prefs["extensions"];
  if (!extensions.contains("settings") || !extensions["settings"].is_object()) return false;
  for (auto it = extensions["settings"].begin(); it != extensions["settings"].end(); ++it) {
    const Json& entry = it.value();
    // The type is checked first because reading a non-number as an integer would throw and end the
    // search of this file.
    if (!entry.is_object() || !entry.contains("location") || !entry["location"].is_number_integer()) continue;
    const auto location = entry["location"].get<long long>();
    // Entries with location 1 are matched by their key, the extension id, and only when an id is
    // configured. Those with location 4 are matched by their folder and manifest, and other values
    // are passed over.
    if (location == 1) {
      if (!ctx.bridge_store_extension_id.empty() && it.key() == ctx.bridge_store_extension_id) return true;
    } else if (location == 4) {
      if (unpacked_entry_matches(entry, bridge, folder_name)) return true;
    }
  }
  return false;
}

/// The configured profile first, then every profile folder of the user's browsers.
std::vector<fs::path> profiles_to_read(const ExtensionContext& ctx) {
  // The configured profile is added without checking that it exists; a file that cannot be read
  // there simply gives no match.
  std::vector<fs::path> profiles{fs::path(ctx.user_data_dir) / ctx.profile_dir};
  for (const fs::path& user_data : ctx.browser_user_data_dirs) {
    std::error_code ec;
    // An error while listing ends the scan of this browser folder only. Probing an entry uses its
    // own error code, so one inaccessible entry does not stop the loop.
    for (fs::directory_iterator it(user_data, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code kind;
      if (it->is_directory(kind) && fs::is_regular_file(it->path() / "Preferences", kind))
        profiles.push_back(it->path());
    }
  }
  return profiles;
}

}  // namespace

ExtensionModeDecision resolve_external_extension_mode(const std::optional<fs::path>& local_extension_dir,
                                                      const std::function<bool()>& profile_check) {
  if (env_truthy("QUILLET_SPAWNED_BY_NMH")) return {true, "nmh_spawn"};
  // Once set, this variable settles the matter both ways: a value that is not truthy gives off
  // with reason "env", even when a local folder exists.
  if (auto value = get_env("QUILLET_USE_EXTERNAL_CHROME_FOR_EXTENSION")) return {text_truthy(*value), "env"};
  if (local_extension_dir) return {true, "local_extension_dir"};
  bool installed = false;
  try {
    // An empty function is skipped, since calling it would throw. A check that throws counts as
    // not installed.
    installed = profile_check && profile_check();
  } catch (...) {
    log_swallowed_exception("Extension profile check failed");
  }
  if (installed) return {true, "installed_bridge_extension"};
  return {false, "default"};
}

std::optional<fs::path> find_extension_dir_near(const fs::path& app_dir, const std::string& folder_name) {
  // The program's own folder wins when both places hold the extension.
  for (const fs::path& candidate : {app_dir / folder_name, app_dir.parent_path() / folder_name})
    if (has_manifest(candidate)) return candidate;
  return std::nullopt;
}

std::optional<fs::path> resolve_local_extension_dir(const ExtensionNames& names,
                                                    const std::optional<fs::path>& default_dir) {
  if (!env_truthy(names.load_local_env)) return std::nullopt;
  const std::string explicit_dir = trim(get_env_or(names.local_dir_env, ""));
  // An explicit folder replaces the default completely: if it has no manifest, the result is
  // absent and default_dir is not tried.
  std::optional<fs::path> folder =
      explicit_dir.empty() ? default_dir : std::optional<fs::path>(platform::expand_user(explicit_dir));
  if (folder && has_manifest(*folder)) return folder;
  return std::nullopt;
}

bool profile_has_installed_bridge_extension(const ExtensionContext& ctx, const std::optional<fs::path>& bridge_dir,
                                            const std::string& folder_name) {
  try {
    if (!bridge_dir || !has_manifest(*bridge_dir)) return false;
    BridgeIdentity bridge;
    // A manifest that cannot be parsed leaves name and permissions empty; the path and folder name
    // can still match.
    const Json manifest = parse_or_null(drop_undecodable(read_file(*bridge_dir / "manifest.json").value_or("")));
    bridge.name = trimmed_string(manifest, "name");
    bridge.host_permissions = permission_set(manifest);
    std::error_code ec;
    fs::path absolute = fs::absolute(*bridge_dir, ec);
    // Preferences are searched as raw JSON text, where a backslash is written twice, so C:\ext is
    // looked for as C:\\ext. If the absolute path cannot be formed, the given one is used.
    bridge.path_in_json = replace_all((ec ? *bridge_dir : absolute).string(), "\\", "\\\\");
    for (const fs::path& profile : profiles_to_read(ctx)) {
      for (const char* name : {"Secure Preferences", "Preferences"}) {
        // Caught per file, so one bad preferences file does not end the search through the
        // remaining profiles.
        try {
          if (preferences_list_bridge(profile / name, bridge, ctx, folder_name)) return true;
        } catch (...) {
          log_swallowed_exception("Chrome preferences unreadable", {{"file", name}});
        }
      }
    }
  } catch (...) {
    log_swallowed_exception("Extension profile check failed");
  }
  return false;
}

}  // namespace quillet
