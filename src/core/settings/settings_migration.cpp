// Take-over of the settings of an older layout that kept one data folder per install
// (<shared>/installs/<install>/settings.json): merged once into the shared settings.json.
#include <optional>

#include "common/file_io.h"
#include "core/log/logger.h"
#include "core/settings/settings_internal.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

// take_over tests only that this file exists; its content is not read back.
constexpr const char* kMarkerName = ".settings_migrated";
constexpr const char* kMarkerText = "PL-131\n";

// Compares spelling after normalising, without touching the disk, so a link to the folder counts
// as another folder.
bool same_folder(const fs::path& a, const fs::path& b) { return a.lexically_normal() == b.lexically_normal(); }

// Looks one level down, at <install>/settings.json. On equal times the one met first stays; an
// error while walking ends the loop and the newest found so far is returned.
std::optional<fs::path> newest_legacy_settings(const fs::path& installs) {
  std::error_code ec;
  if (!fs::is_directory(installs, ec)) return std::nullopt;
  std::optional<fs::path> newest;
  fs::file_time_type newest_time{};
  for (fs::directory_iterator it(installs, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path candidate = it->path() / "settings.json";
    std::error_code time_ec;
    if (!fs::is_regular_file(candidate, time_ec)) continue;
    const auto modified = fs::last_write_time(candidate, time_ec);
    if (time_ec) continue;
    if (!newest || modified > newest_time) {
      newest = candidate;
      newest_time = modified;
    }
  }
  return newest;
}

/// Lays `current` over `legacy`: every key the current file holds wins.
Json merged(Json legacy, const Json& current) {
  // Shallow: legacy {"A":1,"B":2} under current {"B":3} gives {"A":1,"B":3}, and a nested object
  // is replaced whole, not merged.
  for (auto it = current.begin(); it != current.end(); ++it) legacy[it.key()] = it.value();
  return legacy;
}

// The caller holds write_mutex. The marker is written last, so an early return leaves it absent
// and a later call tries again.
void take_over(const fs::path& shared) {
  if (fs::exists(shared / kMarkerName)) return;
  const auto legacy_file = newest_legacy_settings(shared / "installs");
  fs::create_directories(shared);
  if (legacy_file) {
    const Json legacy = settings_detail::read_json_object(*legacy_file).value_or(Json::object());
    const fs::path target = shared / "settings.json";
    // A missing target starts as an empty object, so an absent value after the next line can only
    // mean a file that exists but did not parse.
    std::optional<Json> current = Json::object();
    if (fs::exists(target)) current = settings_detail::read_json_object(target);
    if (!current) {
      // Replacing a file we cannot read would lose it; try again once it is readable.
      log_swallowed_exception_once("settings.migrate_unreadable", "Legacy settings take-over postponed",
                                   {{"path", target.string()}});
      return;
    }
    if (!legacy.empty()) {
      std::string error;
      const std::string text = settings_detail::to_settings_json_text(merged(legacy, *current));
      if (!write_file_atomic(target, text, &error, "settings.json.migrating")) {
        log_swallowed_exception("Legacy settings take-over failed", {{"error", error}});
        return;
      }
      log_info("Legacy settings taken over", {{"from", legacy_file->string()}});
    }
  }
  std::string error;
  // A failure here is only logged: the next call merges again, and the current values still win.
  if (!write_file_atomic(shared / kMarkerName, kMarkerText, &error)) {
    log_swallowed_exception("Legacy settings marker not written", {{"error", error}});
  }
}

}  // namespace

void migrate_legacy_settings_if_needed() {
  try {
    if (is_test_mode()) return;
    const fs::path shared = shared_data_root();
    // With an override or in portable mode the data folder lies elsewhere, and the shared settings
    // are left alone.
    if (!same_folder(data_dir(), shared)) return;
    // Taken before the target is read and held until it is written, so another writer's update
    // cannot fall in between and be lost.
    std::lock_guard lock(settings_detail::write_mutex());
    take_over(shared);
  } catch (...) {
    log_swallowed_exception("Legacy settings take-over failed");
  }
}

}  // namespace quillet
