#pragma once
// Reading JSON that came from outside (a request body, a file a user or another program may have
// written) in time linear in its size, with caps on nesting, keys per object and values in total.
// The plain `Json::parse` looks every key up linearly in the order-keeping object, so an object
// with n keys costs n² — a small file could stall the program for minutes.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet {

struct JsonReadLimits {
  std::size_t max_depth = 200;                // arrays and objects nested inside each other
  std::size_t max_keys_per_object = 100'000;  // distinct or repeated, counted as read
  std::size_t max_values = 2'000'000;         // every value, containers and scalars alike
};

enum class JsonReadError { none, syntax, too_deep, too_many_keys, too_many_values };

// The check reports the implicit members of any record that holds a Json value: it follows Json's own
// code into throwing paths those members never take.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct JsonReadResult {
  Json value;  // null unless `error` is none
  JsonReadError error = JsonReadError::none;
  /// Keys that appear more than once in the outermost object, each named once, in the order their
  /// second occurrence was read. As with `Json::parse`, the last value wins and the key keeps its first place.
  std::vector<std::string> repeated_top_level_keys;

  bool ok() const { return error == JsonReadError::none; }
};

/// @brief Parses one JSON document (surrounding white space allowed, nothing else after it).
/// Never throws; stops at the first cap exceeded without reading further.
JsonReadResult read_json_bounded(std::string_view text, const JsonReadLimits& limits = {});

/// @brief True when the JSON text never nests arrays and objects deeper than `max_depth`
/// (brackets inside strings do not count). Lets the caller refuse a text before the recursive parser sees it.
bool json_depth_within(std::string_view text, std::size_t max_depth);

/// @brief Parses outside JSON text into the unordered type (key order lost, any number of keys cheap);
/// absent when it is not JSON or nests deeper than `max_depth`. Never throws.
std::optional<RawJson> parse_outside_json(std::string_view text, std::size_t max_depth = 256);

}  // namespace quillet
