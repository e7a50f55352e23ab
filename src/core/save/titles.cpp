/*
 * Builds file base names, document titles and tag strings from a page title, the settings and the
 * clock. Text is decoded to UTF-32 for trimming, replacing and cutting, so a limit never splits a
 * code point. `build_basename` arranges date, time, project and title, and
 * `resolve_project_and_basename` chooses between that and a name the person confirmed.
 * `apply_tags_to_basename` comes last: it adds the tags to an unconfirmed name, or takes them out
 * of a confirmed one with the help of `compute_confirm_clean_title`. Nothing is kept between
 * calls; the settings are passed in, with environment variables as a further source for some keys.
 */
#include "core/save/titles.h"

#include <algorithm>
#include <array>

#include "common/env.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/log/logger.h"
#include "core/registry/invalid_chars.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

// The white space a user's title may be padded with, including the ideographic space of Japanese input.
bool is_unicode_space(char32_t c) {
  // The range from U+2000 ends at U+200A, so the zero-width space U+200B does not count and stays
  // in a title.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Windows does not keep a dot or space at the end of a file name, and a leading dot hides a file
// on Unix-like systems. The low line is included because replaced characters turn into it:
// "?Plan?" becomes "_Plan_" and then "Plan".
bool is_name_end_char(char32_t c) { return c == U'.' || c == U'_' || c == U' '; }

// The second loop stops at `begin`, so a text made up only of matching characters gives an empty
// string.
template <typename Pred>
std::u32string strip_u32(std::u32string_view text, Pred pred) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && pred(text[begin])) ++begin;
  while (end > begin && pred(text[end - 1])) --end;
  return std::u32string(text.substr(begin, end - begin));
}

std::u32string trim_u32(std::u32string_view text) { return strip_u32(text, is_unicode_space); }
std::u32string strip_name_ends_u32(std::u32string_view text) { return strip_u32(text, is_name_end_char); }

// Direction controls vanish while forbidden characters keep their place as a low line, so the
// result is never longer than the input.
std::u32string replace_invalid_u32(std::u32string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (char32_t c : text)
    if (!is_bidi_control(c)) out.push_back(is_invalid_filename_char(c) ? U'_' : c);
  return out;
}

std::u32string cut(std::u32string text, std::size_t max_chars) {
  // The test is needed because `resize` would otherwise pad a shorter text with null characters.
  if (text.size() > max_chars) text.resize(max_chars);
  return text;
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

// A string value of the settings; absent for any other shape.
std::optional<std::string> string_setting(const Json& settings, const std::string& key) {
  if (!settings.is_object()) return std::nullopt;
  auto it = settings.find(key);
  if (it == settings.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The truth of a JSON value as a script would judge it: null, false, 0, "" and empty containers are false.
bool loosely_true(const Json& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number_integer()) return value.get<long long>() != 0;
  if (value.is_number()) return value.get<double>() != 0.0;
  // Only the empty string is false, so the texts "0" and "false" count as true.
  if (value.is_string()) return !value.get<std::string>().empty();
  return !value.empty();
}

// The text of a list item: strings as they are, numbers and booleans in their usual text; others absent.
std::optional<std::string> item_text(const Json& item) {
  if (item.is_string()) return item.get<std::string>();
  // Tag lists, enabled lists and selection orders all go through this conversion, so a boolean or
  // number in one still matches its counterpart in another.
  if (item.is_boolean()) return std::string(item.get<bool>() ? "True" : "False");
  if (item.is_number()) return item.dump();
  return std::nullopt;
}

std::string read_tag_position(const Json& settings) {
  const auto raw = string_setting(settings, "TAG_POSITION");
  const std::string position = raw ? ascii_lower(trim(*raw)) : "";
  // Anything other than "head", in any letter case and with spaces around it, means the tail,
  // including a missing or non-string value.
  return position == "head" ? "head" : "tail";
}

std::vector<std::string> read_tag_list(const Json& settings) {
  std::vector<std::string> tags;
  // Trimming also removes the carriage return that a CRLF text leaves at the end of each line.
  // Duplicates are kept here; `order_tags` drops them.
  auto add = [&](const std::string& raw) {
    std::string tag = trim_unicode(raw);
    if (!tag.empty()) tags.push_back(std::move(tag));
  };
  if (!settings.is_object() || !settings.contains("TAG_LIST")) return tags;
  const Json& list = settings.at("TAG_LIST");
  // Array items are not split: ["a,b"] is the one tag "a,b", while the plain text "a,b" gives the
  // tags "a" and "b".
  if (list.is_array()) {
    for (const Json& item : list)
      if (auto text = item_text(item)) add(*text);
  } else if (list.is_string()) {
    for (const std::string& line : split(list.get<std::string>(), '\n'))
      for (const std::string& piece : split(line, ',')) add(piece);
  }
  return tags;
}

std::vector<std::string> enabled_tags(const std::vector<std::string>& tags, const Json& settings) {
  const Json enabled = settings.is_object() && settings.contains("TAG_ENABLED") ? settings.at("TAG_ENABLED") : Json();
  // An array names the tags that are on, so an empty array turns all of them off. Its items are
  // trimmed because the registered tags they are compared with are trimmed too.
  if (enabled.is_array()) {
    std::set<std::string> named;
    for (const Json& item : enabled)
      if (auto text = item_text(item)) named.insert(trim_unicode(*text));
    std::vector<std::string> out;
    std::copy_if(tags.begin(), tags.end(), std::back_inserter(out),
                 [&](const std::string& t) { return named.count(t); });
    return out;
  }
  // An object works the other way round: a tag it does not mention stays on. With the tags "a" and
  // "b", {"a": false} leaves "b".
  if (enabled.is_object()) {
    std::vector<std::string> out;
    std::copy_if(tags.begin(), tags.end(), std::back_inserter(out),
                 [&](const std::string& t) { return !enabled.contains(t) || loosely_true(enabled.at(t)); });
    return out;
  }
  return tags;  // null, absent or any other shape: every tag
}

std::vector<std::string> order_tags(const std::vector<std::string>& enabled, const Json& settings) {
  std::vector<std::string> ordered;
  // Ignores names that are not enabled and names already taken, so an outdated selection order can
  // neither bring a tag back nor repeat one. With "a", "b", "c" enabled, the order "c", "x", "a",
  // "c" gives "c", "a", "b".
  auto take = [&](const std::string& tag) {
    if (std::find(enabled.begin(), enabled.end(), tag) == enabled.end()) return;
    if (std::find(ordered.begin(), ordered.end(), tag) != ordered.end()) return;
    ordered.push_back(tag);
  };
  if (settings.is_object() && settings.contains("SELECTION_ORDER") && settings.at("SELECTION_ORDER").is_array())
    for (const Json& item : settings.at("SELECTION_ORDER"))
      if (auto text = item_text(item)) take(trim_unicode(*text));
  for (const std::string& tag : enabled) take(tag);
  return ordered;
}

// The text without the tag string at its head or tail, together with the separator that joins them.
std::string replace_prefix_if(const std::string& text, const std::string& tags, const std::string& position,
                              const std::string& separator) {
  const bool head = position == "head";
  // The form with the separator is tried first, since removing the tags alone would leave the
  // separator behind: "Plan_T1" without "T1" at the tail is "Plan". The bare form below covers a
  // text that is nothing but the tags. At most one occurrence is removed, and only at the chosen
  // end.
  if (!separator.empty()) {
    const std::string joined = head ? tags + separator : separator + tags;
    if (head && starts_with(text, joined)) return text.substr(joined.size());
    if (!head && ends_with(text, joined)) return text.substr(0, text.size() - joined.size());
  }
  if (head && starts_with(text, tags)) return text.substr(tags.size());
  if (!head && ends_with(text, tags)) return text.substr(0, text.size() - tags.size());
  return text;
}

// The tags at the head or tail of a name, joined to it by the separator (no separator beside an
// empty name).
std::string attach_tags(const std::string& name, const std::string& tags, bool head, const std::string& separator) {
  if (name.empty()) return tags;
  return head ? tags + separator + name : name + separator + tags;
}

// Length of a leading run of white space in `text` from `pos`.
std::size_t skip_spaces(std::u32string_view text, std::size_t pos) {
  while (pos < text.size() && is_unicode_space(text[pos])) ++pos;
  return pos;
}

bool is_prefix_delimiter(char32_t c) { return c == U'-' || c == U':' || c == U'|'; }

// "[project]" with spaces around and an optional - : | after it, at the start of `text`; the position
// after the match, or absent.
std::optional<std::size_t> match_bracketed_project(std::u32string_view text, std::u32string_view project) {
  std::size_t pos = skip_spaces(text, 0);
  if (pos >= text.size() || text[pos] != U'[') return std::nullopt;
  pos = skip_spaces(text, pos + 1);
  // `pos` is at most the length of the text here, so `substr` cannot throw, and a text that is too
  // short gives a shorter piece that fails the comparison.
  if (text.substr(pos, project.size()) != project) return std::nullopt;
  pos = skip_spaces(text, pos + project.size());
  if (pos >= text.size() || text[pos] != U']') return std::nullopt;
  pos = skip_spaces(text, pos + 1);
  // The delimiter is optional after the brackets. For "[Alpha] - Notes" the closing bracket is at
  // 6 and the hyphen at 8, and the result is 10, where "Notes" starts.
  if (pos < text.size() && is_prefix_delimiter(text[pos])) ++pos;
  return skip_spaces(text, pos);
}

// "project" followed by - : | (spaces around) at the start of `text`.
std::optional<std::size_t> match_bare_project(std::u32string_view text, std::u32string_view project) {
  std::size_t pos = skip_spaces(text, 0);
  if (text.substr(pos, project.size()) != project) return std::nullopt;
  pos = skip_spaces(text, pos + project.size());
  // Without brackets the delimiter is required; otherwise the project "Alpha" would also match the
  // start of "Alphabet". "Alpha: Notes" gives 7.
  if (pos >= text.size() || !is_prefix_delimiter(text[pos])) return std::nullopt;
  return skip_spaces(text, pos + 1);
}

std::string time_text(const std::string& pattern, SaveClock::time_point now, const std::string& fallback_pattern) {
  // The pattern is checked first because an unknown conversion is undefined behaviour in
  // `strftime`. An empty result, as from a conversion the locale has no text for, also leads to
  // the fallback.
  std::string text = is_valid_time_pattern(pattern) ? local_strftime(pattern, now) : std::string();
  if (text.empty()) text = local_strftime(fallback_pattern, now);
  // A pattern such as "%H:%M" yields a colon, which file names on Windows cannot hold, so it is
  // mapped here.
  return translate_fs_chars(text);
}

}  // namespace

// ---- Name text helpers ----

std::string trim_unicode(std::string_view text) { return u32_to_utf8(trim_u32(utf8_to_u32(text))); }

std::string replace_invalid_chars(std::string_view text) { return u32_to_utf8(replace_invalid_u32(utf8_to_u32(text))); }

std::string strip_name_ends(std::string_view text) { return u32_to_utf8(strip_name_ends_u32(utf8_to_u32(text))); }

std::string replace_low_line_variants(std::string_view text) {
  std::u32string out;
  for (char32_t c : utf8_to_u32(text)) {
    // U+0332 combines with the character before it and has no place of its own, so it is dropped
    // rather than turned into a low line.
    if (c == 0x0332) continue;
    out.push_back(c == 0x2017 || c == 0xFF3F || (c >= 0xFE4D && c <= 0xFE4F) ? U'_' : c);
  }
  return u32_to_utf8(out);
}

std::string make_filename_safe(std::string_view text) {
  // The round trip through UTF-32 replaces ill-formed bytes before the mapping sees them. The
  // look-alikes must come before the replacement, which would otherwise turn a slash into "_" and
  // leave nothing to map.
  return replace_invalid_chars(translate_fs_chars(u32_to_utf8(utf8_to_u32(text))));
}

std::string default_chat_title() {
  const Json config = tool_config();
  if (config.is_object() && config.contains("default_title") && config["default_title"].is_string()) {
    std::string title = config["default_title"].get<std::string>();
    // A blank configured title is passed over; any other is returned as written, with spaces
    // around it kept.
    if (!is_blank(title)) return title;
  }
  return "Conversation";
}

// ---- Titles ----

std::string sanitize_title(std::string_view title, std::string_view default_title) {
  std::u32string text = trim_u32(utf8_to_u32(title));
  // A default used for a blank title goes through the same cleaning as a real one, while the early
  // return below gives it back unchanged.
  if (text.empty()) text = utf8_to_u32(default_title);
  text = strip_name_ends_u32(replace_invalid_u32(std::move(text)));
  if (text.empty()) return std::string(default_title);
  return u32_to_utf8(cut(std::move(text), TITLE_MAX_CHARS));
}

bool is_generic_chat_title(std::string_view title, const std::set<std::string>& generic_titles) {
  // Only ASCII letters are folded, and the entries of `generic_titles` must be lower-case already
  // to match.
  return generic_titles.count(ascii_lower(trim_unicode(title))) > 0;
}

std::optional<std::string> choose_title_from_messages(const std::vector<Message>& messages,
                                                      const std::string& default_title) {
  for (const Message& message : messages) {
    if (message.role != "user") continue;
    // The whole message is trimmed before the first line is taken, so blank lines at its start do
    // not give an empty title.
    const std::u32string text = trim_u32(utf8_to_u32(message.text));
    if (text.empty()) continue;
    std::u32string line = trim_u32(text.substr(0, text.find_first_of(U"\r\n")));
    // The cut comes before the cleaning here, so the result can be shorter than the limit even for
    // a long line.
    line = strip_name_ends_u32(replace_invalid_u32(cut(std::move(line), TITLE_MAX_CHARS)));
    // The first user message with text decides: if its first line cleans to nothing the default is
    // used, and later messages are not tried.
    return line.empty() ? default_title : u32_to_utf8(line);
  }
  return std::nullopt;
}

// ---- Base name ----

std::string read_name_setting(const Json& settings, const std::string& key, const std::string& fallback) {
  // Blank is only a test; the value is returned untrimmed, so spaces inside or around a pattern
  // survive.
  if (auto value = string_setting(settings, key); value && !is_blank(*value)) return *value;
  if (auto value = get_env(key); value && !is_blank(*value)) return *value;
  return fallback;
}

std::string resolve_title_separator(const Json& settings) {
  std::optional<std::string> raw = string_setting(settings, "TITLE_SEPARATOR");
  // The environment is asked only when the setting is absent or not a string. An empty string in
  // the settings is a valid choice that joins the parts directly, unlike in `read_name_setting`,
  // where blank means unset.
  if (!raw) raw = get_env("TITLE_SEPARATOR");
  const std::u32string sep = utf8_to_u32(replace_low_line_variants(translate_fs_chars(raw ? *raw : "_")));
  if (sep.empty()) return {};
  if (sep != U"_" && trim_u32(sep).empty()) return " ";
  return u32_to_utf8(cut(sep, SEPARATOR_MAX_CHARS));
}

bool is_valid_time_pattern(std::string_view pattern) {
  static constexpr std::string_view kConversions = "aAbBcCdDeFgGhHIjmMnprRStTuUVwWxXyYzZ%";
  static constexpr std::string_view kEModified = "cCxXyY";
  static constexpr std::string_view kOModified = "deHImMSuUVwWy";
#ifdef _WIN32
  // Flags differ by C library: "%-d" passes elsewhere but fails on Windows, where "-" is neither a
  // flag nor a conversion. Field widths are likewise accepted only outside Windows.
  static constexpr std::string_view kFlags = "#";
#else
  static constexpr std::string_view kFlags = "_-0^#";
#endif
  // The inner steps leave `i` on the conversion letter and the loop moves past it. "%%" is
  // therefore consumed as a pair, and its second sign does not open a new conversion.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    if (++i >= pattern.size()) return false;
    while (i < pattern.size() && kFlags.find(pattern[i]) != std::string_view::npos) ++i;
#ifndef _WIN32
    while (i < pattern.size() && pattern[i] >= '0' && pattern[i] <= '9') ++i;
#endif
    // Flags or digits with no letter after them, as in "%#" at the end, are incomplete.
    if (i >= pattern.size()) return false;
    const char c = pattern[i];
    // E and O are modifiers and need a letter from their own list: "%Ey" passes, "%Ed" does not.
    if (c == 'E' || c == 'O') {
      if (++i >= pattern.size()) return false;
      if ((c == 'E' ? kEModified : kOModified).find(pattern[i]) == std::string_view::npos) return false;
    } else if (kConversions.find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

std::string format_date_text(const std::string& pattern, SaveClock::time_point now) {
  // This fallback serves an unusable pattern and uses hyphens; the default for a missing setting
  // is the low-line form given in `build_basename`.
  return time_text(pattern, now, "%Y-%m-%d");
}

std::string format_time_text(const std::string& pattern, SaveClock::time_point now) {
  return time_text(pattern, now, "%H%M%S");
}

std::vector<std::string> parse_title_parts(std::string_view parts_text) {
  static constexpr std::array<std::string_view, 4> kWords = {"date", "time", "title", "project"};
  const std::string lower = ascii_lower(parts_text);
  std::vector<std::string> parts;
  for (std::size_t pos = 0; pos < lower.size();) {
    // No separator is expected between words and unknown text is skipped a byte at a time, so
    // "Title+date/TITLE" gives title, date, and even "updated" gives date. No word is the start of
    // another, so the order of `kWords` does not affect the match.
    auto word = std::find_if(kWords.begin(), kWords.end(),
                             [&](std::string_view w) { return lower.compare(pos, w.size(), w) == 0; });
    if (word == kWords.end()) {
      ++pos;
      continue;
    }
    if (std::find(parts.begin(), parts.end(), *word) == parts.end()) parts.emplace_back(*word);
    pos += word->size();
  }
  return parts;
}

std::string strip_project_prefix(std::string_view title, std::string_view project) {
  std::u32string text = utf8_to_u32(title);
  const std::u32string name = utf8_to_u32(project);
  // An empty project would match a bare "[]" or a leading hyphen and take it off the title.
  if (name.empty()) return trim_unicode(title);
  // Both forms are tried in turn, so "[Alpha] Alpha: Notes" is reduced to "Notes". The project
  // must match in exact letter case.
  if (auto end = match_bracketed_project(text, name)) text.erase(0, *end);
  if (auto end = match_bare_project(text, name)) text.erase(0, *end);
  return u32_to_utf8(trim_u32(text));
}

std::string build_basename(const std::string& title, const std::optional<std::string>& project, const Json& settings,
                           SaveClock::time_point now) {
  const std::string date = format_date_text(read_name_setting(settings, "DATE_FORMAT", "%Y_%m_%d"), now);
  const std::string time = format_time_text(read_name_setting(settings, "TIME_FORMAT", "%H%M%S"), now);
  const std::string parts_text = read_name_setting(settings, "TITLE_PARTS", "date,time,project,title");
  const bool has_project = project && !project->empty();
  // The prefix goes whenever there is a project, even if TITLE_PARTS leaves the project out of the
  // name.
  const std::string effective_title = has_project ? strip_project_prefix(title, *project) : title;

  std::vector<std::string> values;
  for (const std::string& part : parse_title_parts(parts_text)) {
    // The last branch makes a new string, so the whole expression is a temporary copy, which the
    // reference keeps alive until the end of the iteration.
    const std::string& value = part == "date"    ? date
                               : part == "time"  ? time
                               : part == "title" ? effective_title
                                                 : (has_project ? *project : std::string());
    // Skipping empty values avoids two separators in a row where a project or title is missing.
    if (!value.empty()) values.push_back(value);
  }
  // Reached when TITLE_PARTS holds no known word, or when all its values are empty, as with only
  // "title" chosen and the title "[Alpha]" in the project "Alpha". The title is then used with its
  // prefix.
  if (values.empty()) values = {date, time, title};

  const std::string separator = resolve_title_separator(settings);
  std::string joined;
  for (std::size_t i = 0; i < values.size(); ++i) joined += (i ? separator : "") + values[i];
  std::u32string name = utf8_to_u32(replace_low_line_variants(joined));
  // Cleaning runs on the joined text, so it covers the separator, project and title together. A
  // slash in the title becomes "_" here, not its full-width look-alike as in a confirmed name.
  name = strip_name_ends_u32(replace_invalid_u32(std::move(name)));
  return u32_to_utf8(cut(std::move(name), BASENAME_MAX_CHARS));
}

std::string confirmed_document_title(const std::string& confirmed, const std::string& preview, const std::string& title,
                                     const std::optional<std::string>& project, const Json& settings) {
  Json title_only = settings.is_object() ? settings : Json::object();
  title_only["TITLE_PARTS"] = "title";
  // Building a name from the title alone gives the title in the cleaned form it has inside the
  // preview, which is what can be searched for.
  const std::string title_part = build_basename(title, project, title_only);
  // The last occurrence is taken, so a short title such as "2" is not found in a date or time that
  // stands before it.
  const std::size_t in_preview = title_part.empty() ? std::string::npos : preview.rfind(title_part);
  const std::size_t in_confirmed = title_part.empty() ? std::string::npos : confirmed.rfind(title_part);
  // The title part was edited (or the name has none): the person's text is the title.
  if (in_preview == std::string::npos || in_confirmed == std::string::npos) return confirmed;
  // With the preview "D_T_a_b", the page title "a/b" and the confirmed text "D_T_a_b_x", the title
  // part is "a_b", `before` is "D_T_" and `after` is empty. The head loses "D_T_", the tail "_x"
  // stays, and the result is "a/b_x".
  const std::string before = preview.substr(0, in_preview);
  const std::string after = preview.substr(in_preview + title_part.size());
  std::string head = confirmed.substr(0, in_confirmed);
  std::string tail = confirmed.substr(in_confirmed + title_part.size());
  // The preview's text is searched for anywhere in the head, so a tag put in front of it is kept.
  // If the person changed that text it is not found, and the head stays whole.
  if (const std::size_t at = before.empty() ? std::string::npos : head.find(before); at != std::string::npos)
    head.erase(at, before.size());
  if (const std::size_t at = after.empty() ? std::string::npos : tail.find(after); at != std::string::npos)
    tail.erase(at, after.size());
  return head + title + tail;
}

std::string build_basename(const std::string& title, const std::optional<std::string>& project) {
  return build_basename(title, project, load_settings());
}

// ---- Tags ----

std::optional<std::string> build_tag_string(const Json& settings) {
  try {
    const std::vector<std::string> tags = order_tags(enabled_tags(read_tag_list(settings), settings), settings);
    if (tags.empty()) return std::nullopt;
    std::string pattern = string_setting(settings, "TAG_PATTERN").value_or("");
    // A pattern without the placeholder would repeat the same text for each tag, so it is
    // discarded as a whole. "#{tag}" with the tags "a" and "b" and the separator "_" gives
    // "#a_#b".
    if (pattern.find("{tag}") == std::string::npos) pattern = "{tag}";
    // Tags are kept apart by the title separator, as the parts of the base name are.
    const std::string separator = resolve_title_separator(settings);
    std::string result;
    for (std::size_t i = 0; i < tags.size(); ++i)
      result += (i ? separator : "") + replace_all(pattern, "{tag}", tags[i]);
    if (result.empty()) return std::nullopt;
    return result;
  } catch (...) {
    // A failure is logged and treated as having no tags, so it does not stop the naming.
    log_swallowed_exception("tag string could not be built");
    return std::nullopt;
  }
}

std::vector<std::string> registered_tags(const Json& settings) { return read_tag_list(settings); }

std::vector<std::string> selected_tags_in_order(const Json& settings) {
  // The same chain as in `build_tag_string`, without the pattern and without its catch.
  return order_tags(enabled_tags(read_tag_list(settings), settings), settings);
}

TagSettings read_tag_settings(const Json& settings) {
  TagSettings out;
  out.position = read_tag_position(settings);
  // These defaults are repeated in `TagSettings` and `compute_confirm_clean_title`; a change to
  // one has to be made in all.
  out.apply_to_filename = read_bool_setting(settings, "TAG_APPLY_TO_FILENAME").value_or(true);
  out.apply_to_body_title = read_bool_setting(settings, "TAG_APPLY_TO_BODY_TITLE").value_or(false);
  out.tag_string = build_tag_string(settings);
  out.separator = resolve_title_separator(settings);
  return out;
}

std::optional<std::string> resolve_body_tags(const std::optional<std::string>& last_selected_tags_formatted,
                                             const Json& settings) {
  // Tags chosen in the dialog are used even when BODY_INCLUDE_TAGS is off.
  if (last_selected_tags_formatted && !last_selected_tags_formatted->empty()) return last_selected_tags_formatted;
  bool wanted = false;
  // The environment comes first here, the reverse of `read_name_setting`: a variable that does not
  // read as true turns the tags off whatever the settings say.
  if (auto env = get_env("BODY_INCLUDE_TAGS")) {
    wanted = text_truthy(*env);
  } else {
    wanted = read_bool_setting(settings, "BODY_INCLUDE_TAGS").value_or(false);
  }
  return wanted ? build_tag_string(settings) : std::nullopt;
}

ConfirmCleanTitle compute_confirm_clean_title(const std::string& title, const std::optional<std::string>& body_tags,
                                              bool title_confirm_used_full, const Json& settings) {
  ConfirmCleanTitle out;
  // An absent `clean_title` tells `apply_tags_to_basename` that there is nothing to take out.
  if (!title_confirm_used_full || !body_tags || body_tags->empty()) return out;
  out.position = read_tag_position(settings);
  out.apply_to_filename = read_bool_setting(settings, "TAG_APPLY_TO_FILENAME").value_or(true);
  out.apply_to_body_title = read_bool_setting(settings, "TAG_APPLY_TO_BODY_TITLE").value_or(false);
  out.separator = resolve_title_separator(settings);
  // When the tags belong in both the file name and the document title, the confirmed text is
  // already right and no clean title is made.
  if (!out.apply_to_filename || !out.apply_to_body_title)
    out.clean_title = replace_prefix_if(title, *body_tags, out.position, out.separator);
  return out;
}

ProjectAndBasename resolve_project_and_basename(const std::optional<std::string>& snapshot_project,
                                                const std::string& title, bool title_confirm_used_full,
                                                const Json& settings, SaveClock::time_point now) {
  ProjectAndBasename out;
  if (snapshot_project && !is_blank(*snapshot_project)) out.project = trim_unicode(*snapshot_project);
  if (title_confirm_used_full) {
    // A confirmed name is taken as typed, with no date, project or title parts added. Low-line
    // variants are unified first so that those at the ends are stripped with the other low lines.
    std::u32string name = utf8_to_u32(make_filename_safe(replace_low_line_variants(title)));
    name = cut(strip_name_ends_u32(name), BASENAME_MAX_CHARS);
    // A confirmed text of only dots or low lines leaves nothing to name a file with.
    out.basename = name.empty() ? build_basename(title, out.project, settings, now) : u32_to_utf8(name);
  } else {
    out.basename = build_basename(title, out.project, settings, now);
  }
  return out;
}

NamingResult apply_tags_to_basename(const std::string& basename, const std::string& title, const TagSettings& pending,
                                    bool title_confirm_used_full, const std::optional<std::string>& body_tags,
                                    const ConfirmCleanTitle& confirm) {
  NamingResult out{basename, title};
  if (pending.tag_string && !pending.tag_string->empty()) {
    const std::string& tags = *pending.tag_string;
    // Only the copy for the file name is made safe; the document title gets the tags as they were
    // built.
    const std::string file_tags = make_filename_safe(tags);
    const bool head = pending.position == "head";
    if (pending.apply_to_filename) out.basename = attach_tags(out.basename, file_tags, head, pending.separator);
    if (pending.apply_to_body_title) out.document_title = attach_tags(title, tags, head, pending.separator);
  }
  if (title_confirm_used_full && body_tags && !body_tags->empty() && confirm.clean_title) {
    if (!confirm.apply_to_filename) {
      // The tags are taken from the base name itself, not from `clean_title`, because the base
      // name has already been made safe and cut. Stripping the ends then removes what the tags
      // leave at the edge.
      const std::string shortened =
          strip_name_ends(replace_prefix_if(out.basename, *body_tags, confirm.position, confirm.separator));
      // A name made up only of tags would become empty, so it keeps them and the file still has a
      // name.
      if (!shortened.empty()) out.basename = shortened;
    }
    if (!confirm.apply_to_body_title) out.document_title = *confirm.clean_title;
  }
  return out;
}

}  // namespace quillet
