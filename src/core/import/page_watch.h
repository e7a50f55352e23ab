#pragma once
// Which import pages are open, from their pings and their closing beacons: an instance started only
// for the import page ends once the page is gone for good, not when it is merely reloaded.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

namespace quillet {

/// A reloaded page says it closed and pings as a new page within about a second.
inline constexpr std::chrono::milliseconds IMPORT_RELOAD_GRACE{5000};
/// A page that neither pinged nor closed for this long (a killed browser) counts as gone.
inline constexpr std::chrono::milliseconds IMPORT_PAGE_SILENCE{90000};

class ImportPageWatch {
 public:
  /// @param now_ms steady milliseconds: the moment nothing has been heard from since.
  explicit ImportPageWatch(std::int64_t now_ms);

  /// @brief A sign of life: a ping of the page `page_id`, or any request (empty id).
  void seen(const std::string& page_id, std::int64_t now_ms);
  /// @brief The page `page_id` closed (or was reloaded: its next incarnation pings with another id).
  void closed(const std::string& page_id, std::int64_t now_ms);

  struct Verdict {
    bool gone = false;
    bool closed = false;        // a page said it closed
    std::int64_t quiet_ms = 0;  // since the last sign of life
  };
  /// @brief Gone when no page is open and none was heard of for the reload grace after the last one
  /// closed, or when nothing was heard for the silence limit.
  Verdict verdict(std::int64_t now_ms) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::int64_t> open_;  // page id -> last ping
  std::set<std::string> closed_ids_;          // a late ping of a closed page does not reopen it
  std::int64_t last_sign_ms_;
  std::int64_t last_closed_ms_ = -1;
};

}  // namespace quillet
