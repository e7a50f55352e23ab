#pragma once
// The one table of settings keys: default, accepted values and the change action of each key.
#include <array>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet {

using SettingValidator = std::function<bool(const Json& value)>;
/// @brief Makes a change take effect in the running process; may throw (reported, never fatal).
using SettingChangeAction = std::function<void(const std::string& key, const Json& value)>;

struct SettingDefinition {
  std::string key;
  Json default_value;
  SettingValidator validator;
  /// Empty for keys that take effect only through readers of the file.
  SettingChangeAction on_change;

  bool immediate_apply() const { return static_cast<bool>(on_change); }
};

/// @brief Every settings key in its canonical order. Use at run time only (not from static initialisers
/// of other files).
extern const std::vector<SettingDefinition> SETTINGS_SCHEMA;
extern const std::set<std::string, std::less<>> KNOWN_KEYS;
inline constexpr std::array<std::string_view, 4> OUTPUT_FORMAT_OPTIONS = {"html", "txt", "md", "pdf"};

/// @brief The row of `key`, or null for a key outside the table.
const SettingDefinition* find_setting(std::string_view key);

/// @brief A stored `OUTPUT_FORMAT` of any shape read leniently: a comma text or a list of option
/// names; anything else, or nothing left, gives ["html"].
Json normalize_output_format_for_read(const Json& value);
/// @brief A list given to `update_settings`: string items trimmed and lower-cased, options kept,
/// repeats and non-strings dropped. Other values are returned unchanged (validation refuses them).
Json normalize_output_format_for_update(const Json& value);

}  // namespace quillet
