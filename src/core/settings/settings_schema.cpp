/*
 * Holds the table of settings, one row per key with its default, its check and an optional action
 * on change, and turns stored JSON into typed values. Small factories build the checks and
 * actions; an action puts the value into an environment variable, then runs the hook registered
 * for the key. Reads pass the stored value through a form function for bool, number or text and
 * fall back on the row's default when the form does not fit. The table and its key set are built
 * once, in that order, at static initialisation and are constant afterwards. Output format lists
 * have their own clean-up, one for reading and one for updates.
 */
#include "core/settings/settings_schema.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <initializer_list>
#include <stdexcept>

#include "common/env.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/settings/settings_internal.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

// ---- Accepted values -------------------------------------------------------------------------

bool finite_number(const Json& v) {
  // Also true for unsigned integers; booleans are not numbers here and fail both tests.
  if (v.is_number_integer()) return true;
  return v.is_number_float() && std::isfinite(v.get<double>());
}

// The whole trimmed text must be a number: " +12.5 " gives 12.5, while "12mm" and "1,5" give
// nothing because parsing stops before the end. The decimal sign is a point whatever the locale.
std::optional<double> parse_number(std::string text) {
  text = trim(text);
  // from_chars takes no leading '+', which the usual number syntax allows once.
  if (!text.empty() && text.front() == '+') {
    text.erase(0, 1);
    // Without this, "+-3" would lose its plus and then parse as -3.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double parsed = 0;
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, parsed);
  // Infinity and NaN parse, but no reader can use them as a size or a margin.
  if (ec != std::errc() || ptr != end || !std::isfinite(parsed)) return std::nullopt;
  return parsed;
}

bool parses_as_number(const std::string& text) { return parse_number(text).has_value(); }

SettingValidator any_bool() {
  return [](const Json& v) { return v.is_boolean(); };
}

// Wider than any_bool: takes the integers 0 and 1 and the words true, false, 1 and 0 in either
// case, with blanks around them. The float 1.0 and the word "yes" fail.
SettingValidator boolish() {
  return [](const Json& v) {
    if (v.is_boolean()) return true;
    if (v.is_number_integer()) return v.get<long long>() == 0 || v.get<long long>() == 1;
    if (!v.is_string()) return false;
    const std::string s = ascii_lower(trim(v.get<std::string>()));
    return s == "true" || s == "false" || s == "1" || s == "0";
  };
}

SettingValidator number() {
  return [](const Json& v) { return finite_number(v); };
}

// Takes numeric text too, so both 20 and "20" pass for a margin.
SettingValidator numberish() {
  return [](const Json& v) { return finite_number(v) || (v.is_string() && parses_as_number(v.get<std::string>())); };
}

SettingValidator any_string() {
  return [](const Json& v) { return v.is_string(); };
}

// The limit counts code points, not bytes: a pin emoji of four UTF-8 bytes counts as one.
SettingValidator text_max(std::size_t max_code_points) {
  return [max_code_points](const Json& v) {
    return v.is_string() && utf8_length(v.get<std::string>()) <= max_code_points;
  };
}

// Trims for counting only; the value itself is not changed. With a minimum of 1, text made only of
// blanks has length 0 and fails.
SettingValidator trimmed_length(std::size_t min, std::size_t max) {
  return [min, max](const Json& v) {
    if (!v.is_string()) return false;
    const std::size_t n = utf8_length(trim(v.get<std::string>()));
    return n >= min && n <= max;
  };
}

SettingValidator one_of(std::initializer_list<std::string_view> allowed, bool any_case = false) {
  // Copied into owned strings because the returned check outlives the initializer list.
  std::vector<std::string> words(allowed.begin(), allowed.end());
  return [words, any_case](const Json& v) {
    if (!v.is_string()) return false;
    // Only the value is lowered, so with any_case the allowed words must be given in lower case.
    // "HEAD" passes for TAG_POSITION, while "Modern" fails for HTML_STYLE.
    const std::string s = any_case ? ascii_lower(v.get<std::string>()) : v.get<std::string>();
    return std::find(words.begin(), words.end(), s) != words.end();
  };
}

SettingValidator any_object() {
  return [](const Json& v) { return v.is_object(); };
}

SettingValidator any_list() {
  return [](const Json& v) { return v.is_array(); };
}

// An empty array passes, since there is no item to fail the test.
bool all_strings(const Json& v) {
  return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& item) { return item.is_string(); });
}

SettingValidator string_list() {
  return [](const Json& v) { return all_strings(v); };
}

SettingValidator null_or_string_list() {
  return [](const Json& v) { return v.is_null() || all_strings(v); };
}

SettingValidator null_or_positive_integer() {
  return [](const Json& v) {
    if (v.is_null()) return true;
    // Unsigned values are compared in their own type: one above the long long range could turn
    // negative in the signed test below. Zero and the float 7.0 are both refused.
    if (v.is_number_unsigned()) return v.get<unsigned long long>() > 0;
    return v.is_number_integer() && v.get<long long>() > 0;
  };
}

bool is_output_format(std::string_view name) {
  return std::find(OUTPUT_FORMAT_OPTIONS.begin(), OUTPUT_FORMAT_OPTIONS.end(), name) != OUTPUT_FORMAT_OPTIONS.end();
}

// Names must match exactly, capitals and blanks included; normalize_output_format_for_update trims
// and lowers them. An empty list passes.
SettingValidator output_format_list() {
  return [](const Json& v) {
    return v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& item) {
             return item.is_string() && is_output_format(item.get<std::string>());
           });
  };
}

bool topmost_word(const std::string& text) {
  static const std::set<std::string, std::less<>> words = {"on", "off", "yes", "no", "true", "false", "1", "0"};
  return words.count(ascii_lower(trim(text))) > 0;
}

// Accepts more words than boolish, such as "on" and "no", but not the bare numbers 0 and 1; as
// text, "1" passes.
SettingValidator topmost_switch() {
  return [](const Json& v) { return v.is_boolean() || (v.is_string() && topmost_word(v.get<std::string>())); };
}

SettingValidator language_code() {
  return [](const Json& v) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    // Without a '-' find returns npos and substr keeps the whole text. "en-US" gives "en" and
    // passes; "en_US" stays whole and fails.
    const std::string primary = ascii_lower(s.substr(0, s.find('-')));
    return primary == "ja" || primary == "en";
  };
}

SettingValidator tag_pattern() {
  return [](const Json& v) {
    if (!v.is_string()) return false;
    const std::string s = v.get<std::string>();
    // The placeholder must be present, or the tag would have no place in the result.
    return s.find("{tag}") != std::string::npos && utf8_length(s) <= 64;
  };
}

// ---- Change actions --------------------------------------------------------------------------

void set_env_or_throw(const std::string& name, const std::string& value) {
  // Turns a failed set into an exception, so the actions that call this directly stop before their
  // hook runs.
  if (!set_env(name, value)) throw std::runtime_error("cannot set environment variable " + name);
}

/// The variable of the key's own name takes the value's text.
SettingChangeAction env_text() {
  return [](const std::string& key, const Json& v) {
    // The variable is set before the hook runs, so a hook that reads the environment finds the new
    // value.
    set_env_or_throw(key, settings_env_text(v));
    settings_detail::run_change_hook(key, v);
  };
}

SettingChangeAction env_flag() {
  return [](const std::string& key, const Json& v) {
    // Anything but a true boolean becomes "0"; the rows that use this action accept booleans only.
    set_env_or_throw(key, v.is_boolean() && v.get<bool>() ? "1" : "0");
    settings_detail::run_change_hook(key, v);
  };
}

SettingChangeAction topmost_flag() {
  return [](const std::string& key, const Json& v) {
    // A boolean is taken as it is, text goes through text_truthy, and other types mean off. The
    // variable gets the resulting flag, but the hook still gets the value as it was passed in.
    const bool on = v.is_boolean() ? v.get<bool>() : v.is_string() && text_truthy(v.get<std::string>());
    set_env_or_throw(key, on ? "1" : "0");
    settings_detail::run_change_hook(key, v);
  };
}

SettingChangeAction output_formats_env() {
  return [](const std::string& key, const Json& v) {
    // The variable has a plural name, unlike the key OUTPUT_FORMAT, under which the hook is looked
    // up.
    set_env_or_throw("OUTPUT_FORMATS", settings_env_text(v));  // a list of names: joined by ","
    settings_detail::run_change_hook(key, v);
  };
}

// Lets the caller go on after a failed step: whatever the step throws is logged under `what` and
// goes no further.
void best_effort(const std::string& what, const std::function<void()>& step) {
  try {
    step();
  } catch (...) {
    log_swallowed_exception(what);
  }
}

SettingChangeAction theme_switch() {
  return [](const std::string& key, const Json& v) {
    std::string theme = v.is_string() ? trim(v.get<std::string>()) : std::string();
    // Blank text and values that are not strings fall back to the same theme as the row's default.
    if (theme.empty()) theme = "flatly";
    best_effort("theme env update failed", [&] { set_env_or_throw(key, theme); });
    // Wrapped apart from the step above, so the theme still switches when the variable could not
    // be set. The hook gets the trimmed or substituted name, not the raw value.
    best_effort("theme switch failed", [&] { settings_detail::run_change_hook(key, Json(theme)); });
  };
}

SettingChangeAction language_switch() {
  return [](const std::string& key, const Json& v) {
    const std::string code = settings_env_text(v);
    // Only this step may throw: if the variable cannot be set, the override and the hook are
    // skipped. Failures of the two steps after it are logged and do not reach the caller.
    set_env_or_throw(key, code);
    best_effort("language override failed", [&] { set_lang_override(code); });
    best_effort("language change hook failed", [&] { settings_detail::run_change_hook(key, v); });
  };
}

// Without on_change the row carries an empty action, so test it before calling.
SettingDefinition row(std::string key, Json default_value, SettingValidator validator,
                      SettingChangeAction on_change = {}) {
  return SettingDefinition{std::move(key), std::move(default_value), std::move(validator), std::move(on_change)};
}

// Keep keys unique: find_setting returns the first match, so a second row of the same name would
// not be reached, and the key set would hide the duplicate. The default also serves as the
// fallback of typed reads, so give it the type the readers ask for; a null default means such a
// read may come back absent.
std::vector<SettingDefinition> build_schema() {
  const Json empty_text("");
  return {
      row("QUILLET_TTK_THEME", "flatly", trimmed_length(1, 32), theme_switch()),
      row("QUILLET_ICON_FONT_FAMILY", empty_text, text_max(64), env_text()),
      row("QUILLET_ICON_TOPMOST_ON", "📌", trimmed_length(1, 8), env_text()),
      row("QUILLET_ICON_TOPMOST_OFF", "📍", trimmed_length(1, 8), env_text()),
      row("QUILLET_ICON_COMPACT", "⇲", trimmed_length(1, 8), env_text()),
      row("QUILLET_ICON_SETTINGS", "\uE115", trimmed_length(1, 8), env_text()),
      row("HTML_STYLE", "modern", one_of({"simple", "modern"}), env_text()),
      row("HTML_FONT_FAMILY", empty_text, text_max(256), env_text()),
      row("OUTPUT_FORMAT", Json::array({"html"}), output_format_list(), output_formats_env()),
      row("BATCH_SAVE", true, any_bool(), env_flag()),
      row("DIALOG_TOPMOST", true, topmost_switch(), topmost_flag()),
      row("LAST_URL", empty_text, any_string()),
      row("LAST_SCROLL_Y", 0, number()),
      row("WINDOW_GEOMETRIES", Json::object(), any_object()),
      row("LAST_WINDOW_GEOM", Json::object(), any_object()),
      row("WINDOW_STATES", Json::object(), any_object()),
      row("TITLE_CONFIRM", false, boolish()),
      row("USE_TEMPORARY_CHAT_SUBFOLDER", false, boolish()),
      row("USE_GROUP_CHAT_SUBFOLDER", false, boolish()),
      row("CRASH_BUFFER_ENABLED", false, any_bool()),
      row("CRASH_BUFFER_AUTO_DELETE_DAYS", nullptr, null_or_positive_integer()),
      row("USE_QUILLET_LOG_SUBFOLDER", true, any_bool()),
      row("TITLE_DEBUG", false, any_bool()),
      row("CANCEL_NOTIFY", false, any_bool()),
      row("SAVE_DIRECTORY", empty_text, any_string(), env_text()),
      row("HTML_SAVE_DIRECTORY", empty_text, any_string()),
      row("TXT_SAVE_DIRECTORY", empty_text, any_string()),
      row("MD_SAVE_DIRECTORY", empty_text, any_string()),
      row("PDF_SAVE_DIRECTORY", empty_text, any_string()),
      row("USE_HTML_SUBFOLDER", true, boolish()),
      row("USE_TXT_SUBFOLDER", true, boolish()),
      row("USE_MD_SUBFOLDER", true, boolish()),
      row("USE_PDF_SUBFOLDER", true, boolish()),
      row("OUTPUT_RETENTION_DAYS", 30, number()),
      row("OUTPUT_MAX_GB", 5, number()),
      row("CHROME_USER_DATA_DIR", empty_text, any_string()),
      row("CHROME_PROFILE", empty_text, any_string()),
      row("AUTO_CLEAN_CHROME_CACHE", true, any_bool()),
      row("CLEAN_CHROME_CACHE", false, any_bool()),
      row("CHROME_CACHE_WARN_GB", 0.3, number()),
      row("HEADLESS", false, any_bool()),
      row("USER_AGENT", empty_text, any_string()),
      row("CUSTOM_UA", empty_text, any_string()),
      row("PDF_PAGE_SIZE", "A4", any_string()),
      row("PDF_LANDSCAPE", false, boolish()),
      row("PDF_MARGIN_MM", 20.0, numberish()),
      row("PDF_BODY_FONT_SIZE", 10, numberish()),
      row("PDF_TITLE_FONT_SIZE", 14, numberish()),
      row("PDF_HEADER_FONT_SIZE", 11, numberish()),
      row("PDF_LINE_SPACING_MM", 5.0, numberish()),
      row("PDF_TTF_PATH", empty_text, any_string()),
      row("LANGUAGE", "ja", language_code(), language_switch()),
      row("USE_PROJECT_SUBFOLDER", false, boolish()),
      row("TITLE_PARTS", "date,time,project,title", text_max(512), env_text()),
      row("TITLE_SEPARATOR", "_", text_max(16), env_text()),
      row("DATE_FORMAT", "%Y_%m_%d", text_max(64), env_text()),
      row("TIME_FORMAT", "%H%M%S", text_max(32), env_text()),
      row("DATE_SEPARATOR", "_", text_max(8), env_text()),
      row("TIME_SEPARATOR", empty_text, text_max(8), env_text()),
      row("TAG_LIST", Json::array(), string_list()),
      row("TAG_ENABLED", nullptr, null_or_string_list()),
      row("TAG_PATTERN", "{tag}", tag_pattern()),
      row("TAG_JOINER", empty_text, text_max(16)),
      row("TAG_POSITION", "head", one_of({"head", "tail"}, true)),
      row("TAG_APPLY_TO_FILENAME", true, any_bool()),
      row("TAG_APPLY_TO_BODY_TITLE", false, any_bool()),
      row("SELECTION_ORDER", Json::array(), any_list()),
      row("BODY_INCLUDE_TIMESTAMP", false, any_bool(), env_flag()),
      row("BODY_INCLUDE_URL", false, any_bool(), env_flag()),
      row("BODY_INCLUDE_TAGS", false, any_bool(), env_flag()),
      row("SAVE_BATCH", true, any_bool()),
      row("MULTI_SAVE", true, any_bool()),
      row("UPDATE_CHECK_ENABLED", false, any_bool()),
      row("UPDATE_NOTICE_DISMISSED_VERSION", empty_text, any_string()),
      row("UPDATE_CHECK_LAST_CHECKED_AT", empty_text, any_string()),
      row("SHOW_FIRST_START_WINDOW", true, any_bool()),
  };
}

// std::less<> lets callers look up a string_view without first building a string.
std::set<std::string, std::less<>> collect_keys(const std::vector<SettingDefinition>& schema) {
  std::set<std::string, std::less<>> keys;
  for (const auto& setting : schema) keys.insert(setting.key);
  return keys;
}

}  // namespace

// Keep these two definitions in this order: objects in one source file are initialised from top to
// bottom, and the key set is collected from the finished table. Static initialisers in other
// source files cannot rely on either being ready.
const std::vector<SettingDefinition> SETTINGS_SCHEMA = build_schema();
const std::set<std::string, std::less<>> KNOWN_KEYS = collect_keys(SETTINGS_SCHEMA);

// Reads more spellings than boolish accepts: "on", "yes", "off" and "no" count as well. Values
// such as 2, 1.0 or "maybe" have no boolean form and give nothing, which lets the caller choose a
// fallback.
std::optional<bool> boolean_form(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) {
    if (value.is_number_unsigned()) {
      // Read as unsigned so that a very large number is compared at its true size and not after
      // conversion to a signed type.
      const auto n = value.get<unsigned long long>();
      return n <= 1 ? std::optional<bool>(n == 1) : std::nullopt;
    }
    const auto n = value.get<long long>();
    return n == 0 || n == 1 ? std::optional<bool>(n == 1) : std::nullopt;
  }
  if (!value.is_string()) return std::nullopt;
  const std::string word = ascii_lower(trim(value.get<std::string>()));
  if (word == "true" || word == "1" || word == "on" || word == "yes") return true;
  if (word == "false" || word == "0" || word == "off" || word == "no") return false;
  return std::nullopt;
}

// Text follows the rules of parse_number, so "14" reads as 14; booleans, null and non-finite
// floats give nothing.
std::optional<double> number_form(const Json& value) {
  if (value.is_number() && finite_number(value)) return value.get<double>();
  if (value.is_string()) return parse_number(value.get<std::string>());
  return std::nullopt;
}

// Numbers and booleans are not converted to text; they count as having another form.
std::optional<std::string> text_form(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

namespace {

// The result points into `settings`, so use it only while that object lives and is unchanged. A
// stored null counts as nothing stored, as does a document that is not an object.
const Json* stored_value(const Json& settings, const std::string& key) {
  if (!settings.is_object()) return nullptr;
  const auto it = settings.find(key);
  return it == settings.end() || it->is_null() ? nullptr : &*it;
}

// The stored value in `form`, the default's when the stored one has another form, absent when
// nothing is stored.
template <class Form>
auto read_in_form(const SettingDefinition& definition, const Json& settings, Form form) -> decltype(form(Json())) {
  // For OUTPUT_RETENTION_DAYS with default 30, a stored 7 or "7" reads as 7 and "soon" reads as
  // 30. With no entry the result is absent, not 30, so the caller can tell the two cases apart.
  const Json* value = stored_value(settings, definition.key);
  if (!value) return std::nullopt;
  if (auto read = form(*value)) return read;
  // The default may lack the form as well: with the null default of CRASH_BUFFER_AUTO_DELETE_DAYS,
  // a stored "soon" reads as absent.
  return form(definition.default_value);
}

}  // namespace

// No validator runs on a typed read: PDF_LANDSCAPE stored as "on" reads as true although its row's
// check refuses that word.
std::optional<bool> SettingDefinition::read_bool(const Json& settings) const {
  return read_in_form(*this, settings, boolean_form);
}

std::optional<double> SettingDefinition::read_number(const Json& settings) const {
  return read_in_form(*this, settings, number_form);
}

std::optional<std::string> SettingDefinition::read_text(const Json& settings) const {
  return read_in_form(*this, settings, text_form);
}

// For keys that must exist: throws where find_setting returns null. The reference stays valid as
// long as the constant table does.
const SettingDefinition& setting_definition(std::string_view key) {
  if (const SettingDefinition* definition = find_setting(key)) return *definition;
  throw std::out_of_range("not a settings key: " + std::string(key));
}

namespace {

template <class Form>
auto read_by_key(const Json& settings, std::string_view key, Form form) -> decltype(form(Json())) {
  // A known key follows its row, default included. An unknown one has no default to fall back on,
  // so a value of another form gives nothing.
  if (const SettingDefinition* definition = find_setting(key)) return read_in_form(*definition, settings, form);
  const Json* value = stored_value(settings, std::string(key));
  return value ? form(*value) : std::nullopt;
}

}  // namespace

std::optional<bool> read_bool_setting(const Json& settings, std::string_view key) {
  return read_by_key(settings, key, boolean_form);
}

std::optional<double> read_number_setting(const Json& settings, std::string_view key) {
  return read_by_key(settings, key, number_form);
}

std::optional<std::string> read_text_setting(const Json& settings, std::string_view key) {
  return read_by_key(settings, key, text_form);
}

// Searches the table from the start and returns a pointer into it, which the caller must not
// delete.
const SettingDefinition* find_setting(std::string_view key) {
  const auto it = std::find_if(SETTINGS_SCHEMA.begin(), SETTINGS_SCHEMA.end(),
                               [&](const SettingDefinition& setting) { return setting.key == key; });
  return it == SETTINGS_SCHEMA.end() ? nullptr : &*it;
}

// The result holds at least one name. Text is split at commas and each piece trimmed and lowered,
// so " HTML ,zzz" gives ["html"]. Array items are kept only when they already match an option
// exactly, and repeats stay in.
Json normalize_output_format_for_read(const Json& value) {
  Json formats = Json::array();
  if (value.is_string()) {
    for (const std::string& piece : split(value.get<std::string>(), ',')) {
      const std::string name = ascii_lower(trim(piece));
      if (is_output_format(name)) formats.push_back(name);
    }
  } else if (value.is_array()) {
    for (const Json& item : value) {
      if (item.is_string() && is_output_format(item.get<std::string>())) formats.push_back(item);
    }
  }
  // Covers empty input, input of another type and lists in which no name was recognised.
  if (formats.empty()) formats.push_back("html");
  return formats;
}

// Unlike the read variant it has no fallback, so the list may end up empty. Unknown names and
// items that are not strings are dropped, and a repeated name keeps its first place: ["html", 5, "
// HTML"] comes out as ["html"] when that is an option.
Json normalize_output_format_for_update(const Json& value) {
  // Passed on unchanged rather than turned into a list, so output_format_list can still refuse it.
  if (!value.is_array()) return value;
  Json formats = Json::array();
  for (const Json& item : value) {
    if (!item.is_string()) continue;
    const std::string name = ascii_lower(trim(item.get<std::string>()));
    // Compared after trimming and lowering, so two spellings of one name count as a repeat.
    if (is_output_format(name) && std::find(formats.begin(), formats.end(), Json(name)) == formats.end()) {
      formats.push_back(name);
    }
  }
  return formats;
}

}  // namespace quillet
