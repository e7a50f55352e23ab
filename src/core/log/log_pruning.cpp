/*
 * Reads integer limits from the environment and deletes old `.log` files from one folder in two
 * passes: first by age, then by count among names starting with `error_`. Each pass lists the
 * folder afresh, so the count pass sees only what the age pass left. A file whose type, time or
 * removal fails is passed over.
 */
#include "core/log/log_pruning.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <utility>
#include <vector>

#include "common/env.h"
#include "common/text.h"
#include "core/log/log_format.h"

namespace quillet {

namespace fs = std::filesystem;

namespace {

struct LogFile {
  fs::path path;
  fs::file_time_type modified;
};

std::vector<LogFile> log_files(const fs::path& folder, std::string_view prefix) {
  std::vector<LogFile> files;
  std::error_code ec;
  // A folder that cannot be opened gives an empty list; an error while stepping ends the listing
  // with what was found so far.
  for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code entry_ec;
    if (!it->is_regular_file(entry_ec)) continue;
    const std::string name = it->path().filename().string();
    if (!starts_with(name, prefix) || !ends_with(name, ".log")) continue;
    const auto modified = it->last_write_time(entry_ec);
    if (!entry_ec) files.push_back({it->path(), modified});
  }
  return files;
}

bool remove_file(const fs::path& path) {
  std::error_code ec;
  return fs::remove(path, ec) && !ec;
}

}  // namespace

int log_retention_setting(const std::string& variable, int fallback) {
  const auto text = get_env(variable);
  if (!text) return fallback;
  const auto value = parse_whole_number(*text);
  if (!value) return fallback;
  // Clamping as long long keeps the narrowing cast in range: 3000000000 becomes INT_MAX.
  return static_cast<int>(std::clamp<long long>(*value, INT_MIN, INT_MAX));
}

int prune_log_folder(const fs::path& folder, int retention_days, int max_error_files, fs::file_time_type now) {
  int deleted = 0;
  if (retention_days > 0) {
    // Beyond a century the cut-off would overflow the file clock; nothing is that old anyway.
    const long long days = std::min(retention_days, 36500);
    const auto cutoff = now - std::chrono::hours(24) * days;
    for (const auto& file : log_files(folder, "")) {
      if (file.modified < cutoff && remove_file(file.path)) ++deleted;
    }
  }
  if (max_error_files > 0) {
    auto errors = log_files(folder, "error_");
    // Newest first, so the surplus sits at the end: with a cap of 10 and 12 files, indexes 10 and
    // 11 go.
    std::sort(errors.begin(), errors.end(), [](const LogFile& a, const LogFile& b) { return a.modified > b.modified; });
    for (std::size_t i = static_cast<std::size_t>(max_error_files); i < errors.size(); ++i) {
      if (remove_file(errors[i].path)) ++deleted;
    }
  }
  return deleted;
}

}  // namespace quillet
