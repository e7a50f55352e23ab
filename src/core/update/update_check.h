#pragma once
// The opt-in update check at start-up: at most once a day, and only with UPDATE_CHECK_ENABLED on,
// the version document is fetched and compared with the installed version; a newer version that
// the user has not dismissed is announced by the notice the caller supplies.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "core/update/version_document.h"

namespace quillet::update {

inline constexpr std::chrono::hours kUpdateCheckInterval{24};
/// Longer texts are not version numbers; they would only stretch the notice.
inline constexpr std::size_t kMaxVersionLength = 64;

/// @brief Whether `latest` is a higher dotted number than `installed`. Empty texts are never
/// newer; pieces are compared as whole numbers of any length (a piece that is not one counts as
/// 0), the shorter list padded with zeros: 1.0.10 > 1.0.9, 1.2 == 1.2.0.
bool is_newer_version(std::string_view installed, std::string_view latest);
/// @brief Digits separated by single dots, at most `kMaxVersionLength` characters ("1.0.5.5").
bool is_dotted_version(std::string_view text);

/// @brief Whether a check is due at `now` after the attempt stored as `last_checked` (ISO 8601, a
/// time without offset counts as UTC): when it is empty or unreadable, 24 hours or more ago, or
/// later than `now` (the clock was set back; waiting for it would block checks for as long).
bool update_check_due(const std::string& last_checked, std::chrono::system_clock::time_point now);
/// @brief `now` as ISO 8601 with its UTC offset: "2026-12-15T11:00:00+00:00".
std::string iso_with_offset(std::chrono::system_clock::time_point now);

/// @brief The summary for the UI language `lang`: `summary_<lang>`, else `summary_ja`, else
/// `summary_en`, trimmed; empty when none.
std::string update_summary(const Json& document, const std::string& lang);

/// @brief A store button of the notice: its text key and the address it opens.
struct StoreLink {
  const char* text_key;
  std::string url;
};
/// @brief The non-empty `https` links of the document in the order Stallo, Korvane, GitHub.
/// Other addresses get no button: the document comes from outside, and only web pages are opened.
std::vector<StoreLink> store_links(const Json& document);

/// @brief What the check uses from outside; an empty member takes the program's own.
struct UpdateCheckOperations {
  /// Fetches the version document (`fetch_version_document` with `startup_fetch_options`).
  std::function<VersionFetchResult()> fetch;
  /// Shows the notice for the document (its `latest_version` this edition's version) and the
  /// installed version; true when the user ticked "don't notify"; absent when it could not open.
  /// Empty: no notice can be shown (logged as failed).
  std::function<std::optional<bool>(const Json& document, const std::string& current)> show_notice;
  /// The installed version (`local_version`).
  std::function<std::string()> installed_version;
};

/// @brief The start-up check. Never throws: every failure ends it, network and document faults
/// with an info line in the log, missing data for this edition and a notice that cannot open as
/// errors. Writes UPDATE_CHECK_LAST_CHECKED_AT once the fetch was attempted, and
/// UPDATE_NOTICE_DISMISSED_VERSION when the user ticked the box.
void run_startup_update_check(const UpdateCheckOperations& operations = {});

/// @brief The fetch options of this run: the fixed address and the system's trust store; in test
/// mode only, QUILLET_TEST_UPDATE_URL and QUILLET_TEST_UPDATE_CA_FILE replace them (still https only).
VersionFetchOptions startup_fetch_options();

}  // namespace quillet::update
