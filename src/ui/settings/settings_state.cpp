/*
 * Converts settings values between the forms they take in JSON, in environment variables and in
 * comparisons. At opening, take_env_snapshot settles one text per restore key and writes it out
 * through restore_env_snapshot; calling the latter again with the same map undoes later changes.
 * changed_entries decides what counts as an edit by passing both sides through comparable_value,
 * which picks a normal form by key. The remaining functions read the output details, with defaults
 * for missing or unusable values, and check the number fields.
 */
#include "ui/settings/settings_state.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/env.h"
#include "common/text.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"

namespace quillet::ui {

namespace {

std::string value_as_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  if (value.is_number_integer()) return std::to_string(value.get<long long>());
  // Fractions go through the JSON writer, so 4.5 becomes "4.5"; booleans, lists and objects fall
  // through to settings_env_text.
  if (value.is_number()) {
    return value.dump();
  }
  return settings_env_text(value);
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

// from_chars stops at the first character it cannot use, so the end pointer must reach the end of
// the text: "12" passes, "12mm" and "10.5" fail. A value too large for long long fails through ec.
bool parses_whole(const std::string& text, long long& out) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && ptr == t.data() + t.size();
}

bool parses_number(const std::string& text) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  double value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars also reads "inf" and "nan", which isfinite turns away. The decimal mark is a point
  // whatever the locale, so "4,5" stops at the comma and fails.
  return ec == std::errc() && ptr == t.data() + t.size() && std::isfinite(value);
}

}  // namespace

std::vector<std::string> restore_keys(const DialogConfig& config) {
  std::vector<std::string> keys = {"QUILLET_TTK_THEME", "LANGUAGE",          "OUTPUT_FORMAT",
                                   "OUTPUT_FORMATS",    "SAVE_DIRECTORY",    "TITLE_PARTS",
                                   "TITLE_SEPARATOR",   "DATE_FORMAT",       "TIME_FORMAT",
                                   "DATE_SEPARATOR",    "TIME_SEPARATOR",    "BODY_INCLUDE_TIMESTAMP",
                                   "BODY_INCLUDE_URL",  "BODY_INCLUDE_TAGS", "TITLE_CONFIRM"};
  // A sub-folder key joins only when the edition offers it; otherwise the snapshot lacks it and
  // cancel leaves that variable alone.
  if (config.include_project_subfolder) keys.push_back("USE_PROJECT_SUBFOLDER");
  if (config.include_group_chat_subfolder) keys.push_back("USE_GROUP_CHAT_SUBFOLDER");
  if (config.include_code_chat_subfolder) keys.push_back("USE_CODE_CHAT_SUBFOLDER");
  return keys;
}

std::optional<std::string> staged_env_text(const Json& value) {
  // Absent is not the same as empty: in a snapshot, absent unsets the variable, while "" sets it
  // to an empty text.
  if (value.is_null()) return std::nullopt;
  if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
  if (value.is_array()) {
    std::vector<std::string> items;
    // The list ["html", "pdf"] becomes "html,pdf", and an empty list becomes "".
    for (const Json& item : value) items.push_back(value_as_text(item));
    return joined(items);
  }
  return value_as_text(value);
}

std::map<std::string, std::optional<std::string>> take_env_snapshot(const Json& persisted,
                                                                    const std::vector<std::string>& keys) {
  std::map<std::string, std::optional<std::string>> snapshot;
  for (const std::string& key : keys) {
    std::optional<std::string> text;
    // A key stored with null still counts as stored, so its variable ends up unset instead of
    // keeping the environment's value.
    const bool stored = persisted.is_object() && persisted.contains(key);
    if (stored) {
      const Json& value = persisted[key];
      text = key == "TITLE_SEPARATOR" ? std::optional<std::string>(normalize_title_separator(value))
                                      : staged_env_text(value);
    } else if (key == "OUTPUT_FORMATS" && persisted.is_object() && persisted.contains("OUTPUT_FORMAT")) {
      // Settings that hold only OUTPUT_FORMAT supply both variables, so the two agree after
      // opening.
      text = staged_env_text(persisted["OUTPUT_FORMAT"]);
    } else {
      text = get_env(key);
    }
    snapshot[key] = text;
  }
  // From here on, the environment equals the snapshot, so putting the map back later returns to
  // exactly this state.
  restore_env_snapshot(snapshot);
  return snapshot;
}

void restore_env_snapshot(const std::map<std::string, std::optional<std::string>>& snapshot) {
  for (const auto& [key, value] : snapshot) {
    if (value) {
      set_env(key, *value);
    } else {
      unset_env(key);
    }
  }
}

bool normalized_bool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  if (value.is_string()) {
    // Case and outer blanks don't matter: " Yes " is true, while "off", "2" and "" are false.
    const std::string s = ascii_lower(trim(value.get<std::string>()));
    return s == "on" || s == "1" || s == "true" || s == "yes";
  }
  return false;
}

std::vector<std::string> normalized_formats(const Json& value) {
  std::vector<std::string> words;
  if (value.is_array()) {
    for (const Json& item : value)
      if (item.is_string()) words.push_back(ascii_lower(trim(item.get<std::string>())));
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    // Blanks become commas so that "PDF html" splits into two words; the empty words left by ", "
    // match no option.
    for (char& c : text)
      if (c == ',' || c == ' ' || c == '\t' || c == '\n') c = ',';
    for (const auto& part : split(text, ',')) words.push_back(ascii_lower(trim(part)));
  }
  std::vector<std::string> out;
  // Walking the options instead of the words fixes the order and drops duplicates and unknown
  // words: "pdf,html,pdf" gives html, pdf.
  for (std::string_view option : OUTPUT_FORMAT_OPTIONS)
    if (std::find(words.begin(), words.end(), option) != words.end()) out.emplace_back(option);
  return out;
}

// Order and duplicates are kept, so a reordered tag list compares as changed. Blanks don't
// separate here: "my tag, work" gives "my tag" and "work".
std::vector<std::string> normalized_list(const Json& value) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& item) {
    const std::string t = trim(item);
    if (!t.empty()) out.push_back(t);
  };
  if (value.is_array()) {
    for (const Json& item : value)
      if (item.is_string()) add(item.get<std::string>());
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    std::replace(text.begin(), text.end(), '\n', ',');
    for (const auto& part : split(text, ',')) add(part);
  }
  return out;
}

bool is_boolean_key(const std::string& key) {
  const SettingDefinition* row = find_setting(key);
  return row && row->default_value.is_boolean();
}

// The key is tested before the type of the value, so both sides of a comparison get the same form
// even when one was stored as a list and the other as text.
Json comparable_value(const std::string& key, const Json& value) {
  if (key == "OUTPUT_FORMAT" || key == "OUTPUT_FORMATS") return normalized_formats(value);
  if (key == "TAG_LIST" || key == "TAG_ENABLED" || key == "SELECTION_ORDER") return normalized_list(value);
  if (key == "TAG_PATTERN") {
    const std::string p = value.is_string() ? value.get<std::string>() : "";
    // Outer blanks are part of a pattern, so "{tag} " differs from "{tag}"; a pattern of blanks
    // alone compares equal to a missing one.
    return trim(p).empty() ? Json("") : Json(p);
  }
  // Separators are not trimmed, because a blank is a separator in its own right: trimming would
  // make " " and "" equal and lose that edit.
  if (key == "TITLE_SEPARATOR" || key == "DATE_SEPARATOR" || key == "TIME_SEPARATOR")
    return value.is_string() ? value : Json(value_as_text(value));
  // PDF_LANDSCAPE is edited as the text "1" or "0", so it is named here to make "1" equal to a
  // stored true.
  if (key == "PDF_LANDSCAPE" || is_boolean_key(key) || value.is_boolean()) return normalized_bool(value);
  if (value.is_null()) return "";
  return trim(value_as_text(value));
}

// Only the keys of `current` are visited; a key found just in the baseline or the persisted
// settings is never reported.
Json changed_entries(const Json& current, const Json& baseline, const Json& persisted) {
  Json changes = Json::object();
  for (auto it = current.begin(); it != current.end(); ++it) {
    const std::string& key = it.key();
    // Stays null when neither state nor the schema knows the key; it then compares as an empty
    // text, an empty list or false, depending on the key.
    Json before;
    if (baseline.contains(key)) {
      before = baseline[key];
    } else if (persisted.contains(key)) {
      before = persisted[key];
    } else if (const SettingDefinition* row = find_setting(key)) {
      before = row->default_value;
    }
    // The normal forms serve the comparison only, and the entry keeps its value from `current`.
    // With the baseline "html,pdf", the list ["pdf", "html"] is no change, while ["pdf"] is
    // returned as that list.
    if (comparable_value(key, it.value()) != comparable_value(key, before)) changes[key] = it.value();
  }
  return changes;
}

const std::vector<std::string>& output_detail_keys() {
  static const std::vector<std::string> keys = {
      "HTML_SAVE_DIRECTORY",  "USE_HTML_SUBFOLDER",  "TXT_SAVE_DIRECTORY", "USE_TXT_SUBFOLDER",  "MD_SAVE_DIRECTORY",
      "USE_MD_SUBFOLDER",     "PDF_SAVE_DIRECTORY",  "USE_PDF_SUBFOLDER",  "HTML_STYLE",         "HTML_FONT_FAMILY",
      "PDF_PAGE_SIZE",        "PDF_LANDSCAPE",       "PDF_MARGIN_MM",      "PDF_BODY_FONT_SIZE", "PDF_TITLE_FONT_SIZE",
      "PDF_HEADER_FONT_SIZE", "PDF_LINE_SPACING_MM", "PDF_TTF_PATH"};
  return keys;
}

Json read_output_details(const Json& settings) {
  // Numbers are accepted beside texts, so a stored 20 reads as "20". A blank text or a value of
  // another type gives the fallback.
  auto text = [&settings](const char* key, const std::string& fallback) {
    std::string value;
    if (settings.contains(key)) {
      const Json& v = settings[key];
      if (v.is_string() || v.is_number()) value = trim(value_as_text(v));
    }
    return value.empty() ? fallback : value;
  };
  // Sub-folder flags default to true: a missing, null or unreadable value counts as switched on.
  auto flag = [&settings](const char* key) {
    return settings.contains(key) && !settings[key].is_null() ? boolean_form(settings[key]).value_or(true) : true;
  };
  Json details = Json::object();
  for (const char* format : {"HTML", "TXT", "MD", "PDF"}) {
    const std::string folder_key = std::string(format) + "_SAVE_DIRECTORY";
    details[folder_key] = text(folder_key.c_str(), "");
    const std::string sub_key = std::string("USE_") + format + "_SUBFOLDER";
    details[sub_key] = flag(sub_key.c_str());
  }
  const std::string style = ascii_lower(text("HTML_STYLE", "modern"));
  // An unknown style falls back to "modern", as an unknown page size below falls back to "A4", so
  // the dialog gets only values from a fixed set.
  details["HTML_STYLE"] = style == "simple" ? "simple" : "modern";
  details["HTML_FONT_FAMILY"] = text("HTML_FONT_FAMILY", "");
  const std::string page = ascii_upper(text("PDF_PAGE_SIZE", "A4"));
  details["PDF_PAGE_SIZE"] = page == "LETTER" ? "LETTER" : "A4";
  details["PDF_LANDSCAPE"] =
      settings.contains("PDF_LANDSCAPE") && boolean_form(settings["PDF_LANDSCAPE"]).value_or(false) ? "1" : "0";
  details["PDF_MARGIN_MM"] = text("PDF_MARGIN_MM", "20");
  details["PDF_BODY_FONT_SIZE"] = text("PDF_BODY_FONT_SIZE", "10");
  details["PDF_TITLE_FONT_SIZE"] = text("PDF_TITLE_FONT_SIZE", "14");
  details["PDF_HEADER_FONT_SIZE"] = text("PDF_HEADER_FONT_SIZE", "11");
  details["PDF_LINE_SPACING_MM"] = text("PDF_LINE_SPACING_MM", "5");
  details["PDF_TTF_PATH"] = text("PDF_TTF_PATH", "");
  return details;
}

bool output_numbers_valid(const Json& details) {
  // A missing or non-text entry reads as "", which both parsers refuse, so incomplete details are
  // invalid.
  auto field = [&details](const char* key) {
    return details.contains(key) && details[key].is_string() ? details[key].get<std::string>() : std::string();
  };
  long long whole = 0;
  for (const char* key : {"PDF_MARGIN_MM", "PDF_LINE_SPACING_MM"})
    if (!parses_number(field(key))) return false;
  // Font sizes must be whole: "10.5" is refused here but would pass as a margin above.
  for (const char* key : {"PDF_BODY_FONT_SIZE", "PDF_TITLE_FONT_SIZE", "PDF_HEADER_FONT_SIZE"})
    if (!parses_whole(field(key), whole)) return false;
  return true;
}

std::optional<int> retention_days_from_field(const std::string& field) {
  long long days = 0;
  // The upper bound keeps the cast to int in range. "30" gives 30, while "0", "-3", "1.5" and
  // "1000000" all give absent, which means unlimited.
  if (!parses_whole(field, days) || days <= 0 || days > 999999) return std::nullopt;
  return static_cast<int>(days);
}

}  // namespace quillet::ui
