#pragma once
// The settings window's state without widgets: which keys an open window puts back on cancel, how a
// staged value reaches the environment, the value forms used to compare states, and the changes that
// apply writes (only what differs from the state the window opened with).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/save/recovery.h"
#include "platform/message_box.h"

namespace quillet::ui {

/// @brief The edition's choices for the settings window.
struct DialogConfig {
  bool include_project_subfolder = true;
  bool include_group_chat_subfolder = false;
  bool include_code_chat_subfolder = false;
  bool tag_apply_to_body_title_default = false;
  std::function<bool()> install_pdf_support_fn;  // blocking; runs on a worker thread
  std::function<bool()> has_pdf_support_fn;
  bool stage_format_as_list = true;
  bool include_project_title = true;
  std::string recovery_platform;  // the crash buffer's edition name
  RecoverySaveFn recovery_save_fn;
  RecoveryLogFn recovery_log_fn;
  std::function<std::string()> version_fn;  // the installed version; empty: the program's own lookup
  /// Boxes and questions; empty: the toolkit's top-most box.
  std::function<std::optional<platform::MessageAnswer>(platform::MessageKind, const std::string& title,
                                                       const std::string& text)>
      message_box;
  /// Yes / No / Cancel questions (unsaved changes on close); empty: the toolkit's box.
  std::function<std::optional<platform::MessageAnswer>(const std::string& title, const std::string& text)>
      ask_yes_no_cancel;
  /// Folder and file choosers; empty: the toolkit's own. Answer absent when cancelled.
  std::function<std::optional<std::string>(const std::string& title, const std::string& start)> choose_folder;
  std::function<std::optional<std::string>(const std::string& title, const std::string& start)> choose_font_file;
};

/// @brief The environment variables an open window puts back on cancel.
std::vector<std::string> restore_keys(const DialogConfig& config);

/// @brief The text a staged value takes in the environment: booleans "1"/"0", a list joined by ",",
/// null absent, anything else as text.
std::optional<std::string> staged_env_text(const Json& value);

/// @brief Each restore key's value at opening (the persisted value when the settings hold the key,
/// else the environment's), written into the environment so that it matches the settings file.
std::map<std::string, std::optional<std::string>> take_env_snapshot(const Json& persisted,
                                                                    const std::vector<std::string>& keys);
/// @brief Sets or unsets every variable of the snapshot.
void restore_env_snapshot(const std::map<std::string, std::optional<std::string>>& snapshot);

// ---- Value forms used to compare states --------------------------------------------------------

/// "on", "1", "true", "yes" and non-zero numbers are true; anything else false.
bool normalized_bool(const Json& value);
/// A comma or blank separated text or a list: the options in the order html, txt, md, pdf.
std::vector<std::string> normalized_formats(const Json& value);
/// A text split at line breaks and commas, or a list: the trimmed non-empty items.
std::vector<std::string> normalized_list(const Json& value);

/// @brief The value in the form a comparison uses for `key` (booleans as booleans, formats and lists
/// as lists, texts trimmed, null as "").
Json comparable_value(const std::string& key, const Json& value);

/// @brief The entries of `current` that differ from `baseline` (a key missing from the baseline is
/// compared with `persisted`), in the order of `current`.
Json changed_entries(const Json& current, const Json& baseline, const Json& persisted);

/// @brief Keys whose stored value is a boolean for the store (the window writes them as booleans).
bool is_boolean_key(const std::string& key);

// ---- Output detail values ----------------------------------------------------------------------

/// @brief The output detail keys in the order the dialog shows them.
const std::vector<std::string>& output_detail_keys();
/// @brief The output detail values of the settings, each in the form the dialog edits (texts,
/// "1"/"0" for landscape, booleans for the sub-folder flags).
Json read_output_details(const Json& settings);
/// @brief True when margin and line spacing read as numbers and the three font sizes as integers.
bool output_numbers_valid(const Json& details);

// ---- Auto-recovery retention -------------------------------------------------------------------

/// @brief The days of a limited retention from the day field: a whole number above 0; else absent
/// (unlimited).
std::optional<int> retention_days_from_field(const std::string& field);

}  // namespace quillet::ui
