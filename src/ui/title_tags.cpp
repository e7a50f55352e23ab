/*
 * Keeps the text of a title entry in step with a list of chosen tags. The constructor, edits and
 * selection changes all end in update_preview, which takes the previously attached tag text off
 * the entry, keeps the rest as the base title and attaches the current tags again. For that it
 * remembers exactly what it attached last time. Each run also stores the chosen tags in a
 * process-wide record guarded by a mutex, where later code can read them. final_title works on a
 * copy of the entry and changes no state.
 */
#include "ui/title_tags.h"

#include <algorithm>
#include <mutex>

#include "common/env.h"
#include "common/text.h"
#include "core/save/titles.h"
#include "core/settings/settings_store.h"

namespace quillet::ui {

namespace {

constexpr std::string_view kForbidden = "\\/:*?\"<>|";

struct LastTags {
  std::mutex mutex;
  std::optional<std::vector<std::string>> raw;
  std::optional<std::string> formatted;
};

LastTags& last_tags() {
  static LastTags tags;
  return tags;
}

// A missing or null key, an array or an object gives the fallback. A string counts as true unless
// it is one of the four words below, so even an empty string is true.
bool flag(const Json& settings, const char* key, bool fallback) {
  if (!settings.is_object() || !settings.contains(key) || settings[key].is_null()) return fallback;
  const Json& v = settings[key];
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_string()) {
    const std::string text = ascii_lower(trim(v.get<std::string>()));
    return !(text == "false" || text == "0" || text == "off" || text == "no");
  }
  if (v.is_number()) return v.get<double>() != 0.0;
  return fallback;
}

std::string separator_for_matching(const std::string& raw) {
  std::string sep = normalize_low_lines(raw);
  // Empty and "_" pass unchanged; a separator made of white space shrinks to one space, so three
  // spaces become one.
  if (sep.empty() || sep == "_") return sep;
  return trim_unicode(sep).empty() ? " " : sep;
}

}  // namespace

std::string normalize_low_lines(std::string_view text) {
  std::u32string out;
  // Works on code points because U+0333 takes two bytes in UTF-8.
  for (char32_t c : utf8_to_u32(replace_low_line_variants(text))) out.push_back(c == 0x0333 ? U'_' : c);
  return u32_to_utf8(out);
}

std::string tag_label(const std::string& tag) {
  return utf8_length(tag) > kTagLabelChars ? utf8_truncate(tag, kTagLabelChars) + "…" : tag;
}

TitleTagOptions read_title_tag_options(const Json& settings, const std::optional<std::string>& separator_setting) {
  TitleTagOptions options;
  options.tags = registered_tags(settings);
  // The cut comes before the selection is filtered, so a selected tag that is 51st in the list is
  // dropped from the selection as well.
  if (options.tags.size() > kMaxOfferedTags) options.tags.resize(kMaxOfferedTags);
  for (const std::string& tag : selected_tags_in_order(settings))
    if (std::find(options.tags.begin(), options.tags.end(), tag) != options.tags.end()) options.selected.push_back(tag);
  const TagSettings tag_settings = read_tag_settings(settings);
  if (settings.is_object() && settings.contains("TAG_PATTERN") && settings["TAG_PATTERN"].is_string()) {
    const std::string pattern = settings["TAG_PATTERN"].get<std::string>();
    // A pattern without the placeholder would give the same text for every tag, so the default
    // stays.
    if (pattern.find("{tag}") != std::string::npos) options.pattern = pattern;
  }
  options.position = tag_settings.position;
  options.show_in_title =
      flag(settings, "TAG_APPLY_TO_FILENAME", true) || flag(settings, "TAG_APPLY_TO_BODY_TITLE", false);
  options.separator = separator_setting.value_or("_");
  return options;
}

TitleTagEditor::TitleTagEditor(TitleTagOptions options, const std::string& preview_title)
    : options_(std::move(options)), preview_title_(preview_title) {
  // tags_in_entry_ is still empty here, so the first update takes the whole preview title as the
  // base.
  entry_ = normalize_low_lines(preview_title);
  base_ = entry_;
  selection_ = options_.selected;
  update_preview();
}

std::string TitleTagEditor::tag_string() const {
  // Joined as the settings' tag string is, so the tags chosen here and there read the same.
  const std::string sep = separator_for_matching(options_.separator);
  // With the pattern "[{tag}]", the separator "_" and the tags a and b this gives "[a]_[b]".
  std::string out;
  for (std::size_t i = 0; i < selection_.size(); ++i)
    out += (i ? sep : "") + replace_all(options_.pattern, "{tag}", selection_[i]);
  return normalize_low_lines(out);
}

void TitleTagEditor::update_preview() {
  const std::string text = normalize_low_lines(entry_);
  if (tags_in_entry_.empty()) {
    base_ = text;
  } else {
    const std::string sep = separator_for_matching(options_.separator);
    const std::string& tags = tags_in_entry_;
    // If neither form matches, base_ keeps its former value, which is what undoes an edit inside
    // the tags. With "Report_a_b", tags "a_b" and "_" at the tail, 10 - 3 - 1 leaves "Report". The
    // match without a separator covers an entry that holds just the tags.
    if (options_.position == "head") {
      if (!sep.empty() && starts_with(text, tags + sep))
        base_ = text.substr(tags.size() + sep.size());
      else if (starts_with(text, tags))
        base_ = text.substr(tags.size());
    } else {
      if (!sep.empty() && ends_with(text, sep + tags))
        base_ = text.substr(0, text.size() - tags.size() - sep.size());
      else if (ends_with(text, tags))
        base_ = text.substr(0, text.size() - tags.size());
    }
  }
  const std::string tags = tag_string();
  std::string result = base_;
  if (!tags.empty() && options_.show_in_title) {
    const std::string sep = base_.empty() ? std::string() : separator_for_matching(options_.separator);
    result = options_.position == "head" ? tags + sep + base_ : base_ + sep + tags;
  }
  entry_ = normalize_low_lines(result);
  // Must equal what was really attached, or the next update could not find it; empty when the
  // title shows no tags.
  tags_in_entry_ = options_.show_in_title ? tags : std::string();
  set_last_selected_tags(selection_, tags);
}

TitleTagEditor::EditResult TitleTagEditor::edit(const std::string& text) {
  EditResult result;
  // Checked on the typed text, before translate_fs_chars replaces the characters.
  result.had_invalid_chars = text.find_first_of(kForbidden) != std::string::npos;
  entry_ = normalize_low_lines(translate_fs_chars(text));
  update_preview();
  result.changed = entry_ != text;
  return result;
}

void TitleTagEditor::set_checked(const std::string& tag, bool checked) {
  // Ticking appends, so a tag that is unticked and ticked again moves to the end of the order.
  auto it = std::find(selection_.begin(), selection_.end(), tag);
  if (checked && it == selection_.end()) selection_.push_back(tag);
  if (!checked && it != selection_.end()) selection_.erase(it);
  update_preview();
}

void TitleTagEditor::select_all() {
  selection_ = options_.tags;
  update_preview();
}

void TitleTagEditor::clear() {
  selection_.clear();
  update_preview();
}

std::string TitleTagEditor::final_title() const {
  std::string text = entry_;
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  text = normalize_low_lines(translate_fs_chars(normalize_low_lines(text)));
  text = strip_name_ends(trim_unicode(text));
  text = trim_unicode(text);
  // The fallback is the preview title as it was passed in, without the cleaning above.
  return text.empty() ? preview_title_ : text;
}

std::optional<std::string> get_last_selected_tags_formatted() {
  std::lock_guard lock(last_tags().mutex);
  return last_tags().formatted;
}

std::optional<std::vector<std::string>> get_last_selected_tags_raw() {
  std::lock_guard lock(last_tags().mutex);
  return last_tags().raw;
}

void set_last_selected_tags(const std::vector<std::string>& raw, const std::string& formatted) {
  // Both values change under one lock, and the getters return copies, so callers hold no reference
  // into the shared record.
  std::lock_guard lock(last_tags().mutex);
  last_tags().raw = raw;
  last_tags().formatted = formatted;
}

}  // namespace quillet::ui
