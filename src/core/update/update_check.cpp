/*
 * Runs the start-up check as a chain of gates, where the first that does not pass ends the run.
 * run_startup_update_check tests the setting and the interval, fetches the document and records
 * the attempt; announce_if_newer then picks this edition's version, validates it, compares it with
 * the installed and the dismissed one, and shows the notice. What must last between runs, the last
 * attempt and the dismissed version, lives in the settings store. The summary and link functions
 * read display data from the same kind of document, passing over fields that are blank or not
 * text.
 */
#include "core/update/update_check.h"

#include <algorithm>

#include "common/env.h"
#include "common/iso_time.h"
#include "common/text.h"
#include "common/time_text.h"
#include "common/wall_clock.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "core/update/local_version.h"

namespace quillet::update {

namespace {

constexpr const char* kEnabledKey = "UPDATE_CHECK_ENABLED";
constexpr const char* kLastCheckedKey = "UPDATE_CHECK_LAST_CHECKED_AT";
constexpr const char* kDismissedKey = "UPDATE_NOTICE_DISMISSED_VERSION";

// One piece of a version as a whole number without leading zeros ("" is zero), so numbers of any
// length compare without overflow.
std::string number_of_piece(std::string_view piece) {
  const std::string trimmed = trim(piece);
  // A piece such as "3b" or "-1" becomes zero like an empty one, so "1.3b" compares equal to
  // "1.0".
  if (trimmed.empty() || !std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return {};
  const std::size_t first = trimmed.find_first_not_of('0');
  // "007" becomes "7" and "000" becomes the empty text, the one form of zero that compare_numbers
  // expects.
  return first == std::string::npos ? std::string() : trimmed.substr(first);
}

std::vector<std::string> version_numbers(std::string_view text) {
  std::vector<std::string> numbers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // The last piece runs to the end of the text. "1..2" gives "1", "" and "2", and an empty text
    // still gives one piece.
    numbers.push_back(number_of_piece(text.substr(start, dot == std::string_view::npos ? dot : dot - start)));
    if (dot == std::string_view::npos) return numbers;
    start = dot + 1;
  }
}

// -1, 0 or 1 for two whole numbers written without leading zeros.
int compare_numbers(const std::string& a, const std::string& b) {
  // Without leading zeros the longer number is the larger, so "10" beats "9"; at equal length text
  // order is also numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::string text_field(const Json& document, const std::string& key) {
  const auto it = document.find(key);
  return it != document.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
}

std::string sorted_keys(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  std::sort(keys.begin(), keys.end());
  std::string joined;
  for (const auto& key : keys) joined += (joined.empty() ? "" : ", ") + key;
  // The joined keys go into log entries, so a document with very many keys is cut short.
  return utf8_truncate(joined, 300);
}

// This edition's entry of `latest_version`; empty (after logging why, where it is a fault of the
// document) when there is none.
std::string edition_latest_version(const Json& document) {
  const auto it = document.find("latest_version");
  // A plain text serves every edition alike; an object is looked up by tool id further down.
  if (it != document.end() && it->is_string()) return trim(it->get<std::string>());
  if (it == document.end() || !it->is_object()) {
    log_info("update check: version document without latest_version text or object");
    return {};
  }
  std::string id;
  try {
    id = tool_id();
  } catch (...) {
    log_error("update check: edition name unavailable", {{"error", "tool id unavailable"}, {"keys", sorted_keys(*it)}},
              false);
    return {};
  }
  const auto entry = it->find(id);
  if (entry == it->end() || !entry->is_string() || trim(entry->get<std::string>()).empty()) {
    log_error("update check: no entry for this edition in version.json", {{"tool_id", id}, {"keys", sorted_keys(*it)}},
              false);
    return {};
  }
  return trim(entry->get<std::string>());
}

// A setting that cannot be stored is logged and the check goes on, so a failed write of the check
// time does not suppress the notice.
void store_setting_quietly(const char* key, const std::string& value) {
  try {
    update_settings(Json{{key, value}});
  } catch (...) {
    log_swallowed_exception("update check: setting not stored", {{"key", key}});
  }
}

// The steps after the fetch: which version, whether to announce it, and the user's answer.
void announce_if_newer(const Json& document, const UpdateCheckOperations& ops) {
  const std::string latest = edition_latest_version(document);
  if (latest.empty()) return;
  // Comparison alone would let "2.x" through as newer than "1.9", since an unreadable piece counts
  // as zero there; this test stops such text first.
  if (!is_dotted_version(latest)) {
    log_info("update check: latest version is not a version number", {{"latest", utf8_truncate(latest, 80)}});
    return;
  }
  const std::string installed = ops.installed_version ? ops.installed_version() : local_version();
  // An unknown installed version is empty and so never leads to a notice.
  if (!is_newer_version(installed, latest)) return;
  const auto dismissed = read_text_setting(load_settings(), kDismissedKey);
  // Dismissal matches by text, not by number: having dismissed "1.2" does not silence "1.2.0", nor
  // any later version.
  if (dismissed && trim(*dismissed) == latest) return;

  Json shown = document;
  // The notice gets this edition's version as plain text even where the document holds an object;
  // the change is made on a copy.
  shown["latest_version"] = latest;
  std::optional<bool> dismiss;
  try {
    if (ops.show_notice) dismiss = ops.show_notice(shown, installed);
  } catch (...) {
    // A notice that throws is treated like one that answered nothing: logged as failed, with no
    // dismissal stored.
    dismiss.reset();
  }
  if (!dismiss) {
    log_error("update check: notice dialog failed to open", {{"latest", latest}, {"local", installed}}, false);
    return;
  }
  // Without the tick nothing is stored, so the next due check announces the same version again.
  if (*dismiss) store_setting_quietly(kDismissedKey, latest);
}

}  // namespace

bool is_newer_version(std::string_view installed, std::string_view latest) {
  if (trim(installed).empty() || trim(latest).empty()) return false;
  std::vector<std::string> a = version_numbers(installed);
  std::vector<std::string> b = version_numbers(latest);
  const std::size_t n = std::max(a.size(), b.size());
  a.resize(n);
  b.resize(n);
  // The first differing piece decides: "2.0" is newer than "1.9" although its second piece is
  // smaller. Pieces added by resize are empty and count as zero.
  for (std::size_t i = 0; i < n; ++i)
    if (const int c = compare_numbers(b[i], a[i]); c != 0) return c > 0;
  return false;
}

bool is_dotted_version(std::string_view text) {
  if (text.empty() || text.size() > kMaxVersionLength) return false;
  bool after_digit = false;
  for (char c : text) {
    if (c == '.') {
      // A dot needs a digit right before it, which rejects ".5" and "1..2"; the final return
      // rejects "1.". Spaces are rejected too, so callers trim first.
      if (!after_digit) return false;
      after_digit = false;
    } else if (c >= '0' && c <= '9') {
      after_digit = true;
    } else {
      return false;
    }
  }
  return after_digit;
}

bool update_check_due(const std::string& last_checked, std::chrono::system_clock::time_point now) {
  const auto parsed = parse_iso_datetime(trim(last_checked));
  if (!parsed) return true;
  // A time exactly 24 hours back is already due.
  const auto last = std::chrono::system_clock::time_point(parsed->instant());
  return last > now || now - last >= kUpdateCheckInterval;
}

std::string iso_with_offset(std::chrono::system_clock::time_point now) {
  std::string text = utc_iso(now);
  // Only a trailing Z is rewritten; text in another form is returned as it came.
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, "+00:00");
  return text;
}

std::string update_summary(const Json& document, const std::string& lang) {
  for (const std::string& key :
       {"summary_" + language_part(lang), std::string("summary_ja"), std::string("summary_en")})
    if (std::string text = text_field(document, key); !text.empty()) return text;
  return {};
}

std::vector<StoreLink> store_links(const Json& document) {
  static constexpr std::pair<const char*, const char*> kStores[] = {{"stallo_url", "update.notice.stallo"},
                                                                    {"korvane_url", "update.notice.korvane"},
                                                                    {"github_url", "update.notice.github"}};
  std::vector<StoreLink> links;
  for (const auto& [field, text_key] : kStores) {
    const std::string url = text_field(document, field);
    if (url.empty()) continue;
    if (!starts_with(ascii_lower(url), "https://")) {
      log_info("update notice: link that is not https left out", {{"field", field}});
      continue;
    }
    links.push_back({text_key, url});
  }
  return links;
}

void run_startup_update_check(const UpdateCheckOperations& ops) {
  try {
    const Json settings = load_settings();
    // A setting that is absent counts as off, which keeps the check opt-in.
    if (!read_bool_setting(settings, kEnabledKey).value_or(false)) return;
    const auto now = wall_clock_now();
    if (!update_check_due(read_text_setting(settings, kLastCheckedKey).value_or(""), now)) return;

    const VersionFetchResult fetched = ops.fetch ? ops.fetch() : fetch_version_document(startup_fetch_options());
    // Stored before the result is examined, so a fetch that returned no document also waits out
    // the interval instead of being repeated at every start. The time is the one taken before the
    // fetch.
    store_setting_quietly(kLastCheckedKey, iso_with_offset(now));
    if (!fetched.document) {
      log_info("update check: no version document", {{"reason", utf8_truncate(fetched.error, 300)}});
      return;
    }
    announce_if_newer(*fetched.document, ops);
  } catch (...) {
    log_swallowed_exception("update check failed");
  }
}

VersionFetchOptions startup_fetch_options() {
  VersionFetchOptions options;
  if (!is_test_mode()) return options;
  // A blank variable leaves the default in place.
  if (auto url = get_env("QUILLET_TEST_UPDATE_URL"); url && !trim(*url).empty()) options.url = trim(*url);
  if (auto ca = get_env("QUILLET_TEST_UPDATE_CA_FILE"); ca && !trim(*ca).empty()) options.ca_file = trim(*ca);
  return options;
}

}  // namespace quillet::update
