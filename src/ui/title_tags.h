#pragma once
// The title and tag logic of the title confirmation dialog, without widgets: the entry holds the
// base title with the selected tags attached (at the head or the tail), edits inside the tag part
// are undone by the next update, and typed characters that file names cannot hold become their
// full-width look-alikes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace quillet::ui {

inline constexpr std::size_t kMaxOfferedTags = 50;
inline constexpr std::size_t kTagLabelChars = 14;

/// @brief Low-line look-alikes become "_" and combining low lines are dropped.
std::string normalize_low_lines(std::string_view text);
/// @brief The check box label of a tag: at most 14 characters, then "…".
std::string tag_label(const std::string& tag);

struct TitleTagOptions {
  std::vector<std::string> tags;      // offered, at most 50
  std::vector<std::string> selected;  // initially selected, in selection order
  std::string pattern = "{tag}";
  std::string position = "tail";  // "head" or "tail"
  bool show_in_title = true;      // TAG_APPLY_TO_FILENAME or TAG_APPLY_TO_BODY_TITLE
  std::string separator = "_";
};
/// @brief The options from a settings document (TITLE_SEPARATOR: `separator_setting` when given,
/// the environment wins over the file as everywhere).
TitleTagOptions read_title_tag_options(const Json& settings, const std::optional<std::string>& separator_setting);

class TitleTagEditor {
 public:
  TitleTagEditor(TitleTagOptions options, const std::string& preview_title);

  const std::string& entry() const { return entry_; }
  const std::vector<std::string>& selection() const { return selection_; }
  const TitleTagOptions& options() const { return options_; }
  /// @brief The selected tags through the pattern, in selection order.
  std::string tag_string() const;

  struct EditResult {
    bool had_invalid_chars = false;  // the hint shows
    bool changed = false;            // the entry's text was replaced
  };
  /// @brief The user changed the entry's text (a key was released).
  EditResult edit(const std::string& text);
  void set_checked(const std::string& tag, bool checked);
  void select_all();
  void clear();
  /// @brief The title OK returns: cleaned for a file name; the preview title when nothing is left.
  std::string final_title() const;

 private:
  void update_preview();
  TitleTagOptions options_;
  std::string preview_title_;
  std::string entry_;
  std::string base_;
  std::string tags_in_entry_;
  std::vector<std::string> selection_;
};

/// @brief The tags of the last preview or OK, kept for the body of the next save.
std::optional<std::string> get_last_selected_tags_formatted();
std::optional<std::vector<std::string>> get_last_selected_tags_raw();
void set_last_selected_tags(const std::vector<std::string>& raw, const std::string& formatted);

}  // namespace quillet::ui
