#pragma once
// Titles, tags and file base names: how a conversation's page title becomes the base name shared by
// all its output files and the document title printed at the top of each document.
//
// Every operation that depends on settings takes the settings document explicitly (callers pass
// `load_settings()`, read afresh for each save), reads every key with its default when absent, and
// never throws: a value of the wrong shape falls back to the default.
#include <chrono>
#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "core/model/message.h"

namespace quillet {

/// Limits, in Unicode code points.
inline constexpr std::size_t TITLE_MAX_CHARS = 120;
inline constexpr std::size_t BASENAME_MAX_CHARS = 240;
inline constexpr std::size_t SEPARATOR_MAX_CHARS = 16;
inline constexpr std::size_t PROJECT_FOLDER_MAX_CHARS = 120;

using SaveClock = std::chrono::system_clock;

// ---- Name text helpers (UTF-8 in, UTF-8 out; ill-formed bytes become U+FFFD) ----

/// @brief Removes Unicode white space at both ends (ideographic space and no-break space included).
std::string trim_unicode(std::string_view text);
/// @brief Replaces each character forbidden in file names (\ / : * ? " < > | and controls) by "_" and
/// removes the direction controls (`is_bidi_control`).
std::string replace_invalid_chars(std::string_view text);
/// @brief Removes every ".", "_" and space from both ends.
std::string strip_name_ends(std::string_view text);
/// @brief Turns the low-line look-alikes (U+2017, U+FF3F, U+FE4D-U+FE4F) into "_" and drops U+0332.
std::string replace_low_line_variants(std::string_view text);
/// @brief Full-width look-alikes for the nine printable forbidden characters, then any forbidden
/// character left (controls) replaced by "_". The result never holds a path separator.
std::string make_filename_safe(std::string_view text);

/// @brief The edition's default title ("default_title" of the tool registry).
std::string default_chat_title();

// ---- Titles ----

/// @brief Trimmed, forbidden characters replaced, ". _" stripped from the ends, cut to 120 code
/// points; the default title (as given) when nothing is left.
std::string sanitize_title(std::string_view title, std::string_view default_title);

/// @brief True when the trimmed, lower-cased title is one of `generic_titles` (this edition has none).
bool is_generic_chat_title(std::string_view title, const std::set<std::string>& generic_titles = {});
/// @brief First line of the first user message with text, cleaned like a title; the default when that
/// cleans to nothing; absent when no user message has text.
std::optional<std::string> choose_title_from_messages(const std::vector<Message>& messages,
                                                      const std::string& default_title);

// ---- Base name ----

/// @brief TITLE_PARTS, DATE_FORMAT, TIME_FORMAT: a non-blank string of the settings, else a non-blank
/// environment variable of that name, else `fallback`.
std::string read_name_setting(const Json& settings, const std::string& key, const std::string& fallback);
/// @brief TITLE_SEPARATOR: full-width map and low-line variants applied; "" stays empty, blank becomes
/// one space, anything else is cut to 16 code points.
std::string resolve_title_separator(const Json& settings);
/// @brief True when every "%" conversion of a date/time pattern is one the C library accepts here.
bool is_valid_time_pattern(std::string_view pattern);
/// @brief The date text (falls back to YYYY-MM-DD) and the time text (falls back to "%H%M%S"), both
/// with the full-width map applied.
std::string format_date_text(const std::string& pattern, SaveClock::time_point now);
std::string format_time_text(const std::string& pattern, SaveClock::time_point now);
/// @brief The words date, time, title and project found anywhere in `parts_text` (any case), each
/// kept at its first occurrence, in order of appearance.
std::vector<std::string> parse_title_parts(std::string_view parts_text);
/// @brief The title without a leading "[project]" (and a following - : |) or "project -", trimmed.
std::string strip_project_prefix(std::string_view title, std::string_view project);

/// @brief The base name from date, time, project and title as the settings arrange them.
std::string build_basename(const std::string& title, const std::optional<std::string>& project, const Json& settings,
                           SaveClock::time_point now = SaveClock::now());
/// @brief The document title of a name confirmed in the title dialog: the confirmed text with the
/// date, time and project parts that the `preview` put around the title taken off where they are
/// still there, and the title itself as the page gave it (not made file-name safe); the confirmed
/// text as it stands when the person edited the title part. Tags around it stay.
std::string confirmed_document_title(const std::string& confirmed, const std::string& preview, const std::string& title,
                                     const std::optional<std::string>& project, const Json& settings);
/// @brief As above with the settings read now (the previews of the dialog and the settings window).
std::string build_basename(const std::string& title, const std::optional<std::string>& project);

// ---- Tags ----

/// @brief The enabled tags in selection order, each through TAG_PATTERN, joined by the title
/// separator; absent when no tag applies (or anything goes wrong).
std::optional<std::string> build_tag_string(const Json& settings);

/// @brief The registered tags (TAG_LIST: a list, or a text split at line breaks and commas), trimmed,
/// empty ones dropped.
std::vector<std::string> registered_tags(const Json& settings);
/// @brief The enabled tags (TAG_ENABLED; absent: all) in selection order: SELECTION_ORDER first,
/// then TAG_LIST order.
std::vector<std::string> selected_tags_in_order(const Json& settings);

/// @brief The tag values of one save. With the title confirmation they stay at these defaults.
struct TagSettings {
  std::optional<std::string> tag_string;
  std::string position = "tail";  // "head" or "tail"
  bool apply_to_filename = true;
  bool apply_to_body_title = false;
  std::string separator = "_";  // between the tags and the name (the title separator)
};
/// @brief Tag values for a save without title confirmation.
TagSettings read_tag_settings(const Json& settings);

/// @brief The tag string for the documents' metadata line: the tags last chosen in the title
/// confirmation dialog, else (when BODY_INCLUDE_TAGS is on) the tags of the settings; absent otherwise.
std::optional<std::string> resolve_body_tags(const std::optional<std::string>& last_selected_tags_formatted,
                                             const Json& settings);

struct ConfirmCleanTitle {
  std::optional<std::string> clean_title;  // the confirmed title without the body tags
  bool apply_to_filename = true;
  bool apply_to_body_title = false;
  std::string position = "tail";
  std::string separator = "_";  // the title separator, taken out with the tags
};
/// @brief For a title confirmed in full that carries the body tags: the title without them, when the
/// tags must stay out of the file name or the document title.
ConfirmCleanTitle compute_confirm_clean_title(const std::string& title, const std::optional<std::string>& body_tags,
                                              bool title_confirm_used_full, const Json& settings);

struct ProjectAndBasename {
  std::optional<std::string> project;
  std::string basename;
};
/// @brief The project (the snapshot's, when not blank) and the base name: the confirmed text made
/// safe, or `build_basename`.
ProjectAndBasename resolve_project_and_basename(const std::optional<std::string>& snapshot_project,
                                                const std::string& title, bool title_confirm_used_full,
                                                const Json& settings, SaveClock::time_point now = SaveClock::now());

/// @brief The base name shared by every output file of one save and the document title.
struct NamingResult {
  std::string basename;
  std::string document_title;
};
/// @brief Places the pending tags (save without confirmation) at the head or tail of the base name and
/// the document title, joined by the title separator, or takes the body tags back out of a confirmed title where they
/// do not apply. Tags put into the base name are made file-name safe first (a hand-edited tag list may hold "/").
NamingResult apply_tags_to_basename(const std::string& basename, const std::string& title, const TagSettings& pending,
                                    bool title_confirm_used_full, const std::optional<std::string>& body_tags,
                                    const ConfirmCleanTitle& confirm);

}  // namespace quillet
