#pragma once
// Reading ISO 8601 times: those the extension and the receiver write, and those of export files.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

struct IsoDateTime {
  std::chrono::sys_seconds wall;               // the written date and time read as if UTC (fraction dropped)
  std::optional<std::chrono::seconds> offset;  // absent for a time without zone
  std::chrono::microseconds fraction{0};       // the written fraction of the second (beyond 6 digits dropped)
  /// @brief The instant: the wall time minus the offset; a time without zone counts as UTC.
  std::chrono::sys_seconds instant() const { return wall - offset.value_or(std::chrono::seconds(0)); }
  /// @brief The instant with its fraction, in seconds since the epoch.
  double epoch_seconds() const {
    return static_cast<double>(instant().time_since_epoch().count()) + std::chrono::duration<double>(fraction).count();
  }
};

/// @brief "YYYY-MM-DDTHH:MM[:SS[.fraction]][Z|±HH[:MM]]" (a space may stand for the T); absent when unreadable.
std::optional<IsoDateTime> parse_iso_datetime(std::string_view text);

}  // namespace quillet
