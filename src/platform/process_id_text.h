#pragma once
// Internal to the OS layer: reading a process id written as a whole decimal number.
#include <optional>
#include <string_view>

#include "platform/processes.h"

namespace quillet::platform {

/// @brief The number when `text` is only decimal digits (at most 18) and not zero.
inline std::optional<ProcessId> parse_process_id(std::string_view text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  ProcessId value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value > 0 ? std::optional<ProcessId>(value) : std::nullopt;
}

}  // namespace quillet::platform
