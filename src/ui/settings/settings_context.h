#pragma once
// What every section of the settings window shares: the grid the sections fill, the values loaded at
// opening, the staged edits, the tag draft, the output detail values, the detail dialogs that apply
// has to save, and the relabel operations run on a language switch.
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "ui/settings/settings_state.h"

class QCheckBox;
class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QObject;
class QPushButton;
class QScrollArea;
class QWidget;

namespace quillet::ui {

/// @brief The tags and title parts being edited; written as the TAG_* keys and SELECTION_ORDER.
struct TagDraft {
  std::vector<std::string> list;
  std::vector<std::string> enabled;
  std::string pattern = "{tag}";
  std::string position = "tail";
  bool apply_to_filename = true;
  bool apply_to_body_title = false;
  std::vector<std::string> selection_order;
  bool dirty = false;
};

/// @brief How long recovery buffers are kept: unlimited, or the day field's days.
struct RecoveryRetention {
  bool limited = false;
  std::string days = "30";
  bool operator==(const RecoveryRetention&) const = default;
};

/// @brief A detail dialog of the window and its save operation (false: not saved, stay open).
struct ChildDialog {
  QPointer<QWidget> dialog;
  std::function<bool()> save;
};

struct SettingsContext {
  QWidget* root = nullptr;
  QWidget* frm = nullptr;
  QGridLayout* grid = nullptr;
  QScrollArea* canvas = nullptr;
  DialogConfig config;
  Json persisted = Json::object();
  bool dirty = false;
  bool saved = false;
  Json staged = Json::object();
  std::map<std::string, std::optional<std::string>> env_snapshot;
  int row = 0;
  /// Named widgets (also their object names), for tests and the relabelling.
  std::map<std::string, QWidget*> tag_ui;
  std::vector<std::function<void()>> relabelers;
  std::function<void()> update_preview;
  std::vector<ChildDialog> child_dialogs;
  QComboBox* lang_selector = nullptr;
  std::map<std::string, QCheckBox*> format_boxes;  // html, txt, md, pdf
  QLineEdit* save_dir_entry = nullptr;
  std::map<std::string, QCheckBox*> bool_widgets;
  TagDraft tag_draft;
  Json pdf_settings = Json::object();
  RecoveryRetention retention;
  Json close_baseline = Json::object();

  /// @brief Stages one edit; with `update_env` the variable of the same name follows at once.
  void stage(const std::string& key, const Json& value, bool update_env = true);
  /// @brief A box or question through the configured presenter.
  std::optional<platform::MessageAnswer> message(platform::MessageKind kind, const std::string& title,
                                                 const std::string& text) const;
  /// @brief A Yes / No / Cancel question through the configured presenter.
  std::optional<platform::MessageAnswer> question(QWidget* parent, const std::string& title,
                                                  const std::string& text) const;
  /// @brief Registers a widget under `id` (also its object name).
  void name(const std::string& id, QWidget* widget);
  /// @brief Sets the widget's text (and accessible name) from `key` now and after every language switch.
  void bind_text(QWidget* widget, const std::string& key, const std::optional<std::string>& fallback = std::nullopt);
  /// @brief A relabel operation; with an owner it runs only while the owner lives (detail dialogs).
  void add_relabel(std::function<void()> relabel, QObject* owner = nullptr);
  /// @brief The detail dialog's save operation, run by apply while it is open.
  void add_child_dialog(QWidget* dialog, std::function<bool()> save);
  void remove_child_dialog(QWidget* dialog);
  /// @brief The open detail dialogs.
  std::vector<ChildDialog> open_child_dialogs() const;
};

// ---- Layout helpers shared by the sections ----------------------------------------------------

QString qt(const std::string& text);
/// @brief The reset button's label: `settings.details.reset`, else "既定に戻す" / "Reset".
std::string reset_label();
/// @brief A bold heading over both columns at the next row.
QLabel* add_heading(SettingsContext& ctx, const std::string& id, const std::string& key, int point_size = 10,
                    int gap_above = 0);
/// @brief A horizontal line over both columns at the next row; answers the next row.
int add_separator(SettingsContext& ctx);
/// @brief A check box at the next row, column 0, labelled by `key`.
QCheckBox* add_check_row(SettingsContext& ctx, const std::string& id, const std::string& key);
/// @brief Width of `chars` average characters in the widget's font.
int char_width(const QWidget* widget, int chars);
/// @brief The Save and Cancel buttons of a detail dialog, appended to `row` after a stretch, each at
/// least ten characters wide, neither taking Enter as default.
struct DetailButtons {
  QPushButton* save = nullptr;
  QPushButton* cancel = nullptr;
};
DetailButtons add_detail_buttons(SettingsContext& ctx, QWidget* owner, QHBoxLayout* row, const std::string& save_key,
                                 const std::optional<std::string>& save_fallback, const std::string& cancel_key,
                                 const std::optional<std::string>& cancel_fallback);
/// @brief Asks whether to save a detail dialog's unsaved changes: Yes saves, No discards, Cancel (or a
/// box closed without choice) keeps the dialog open.
void ask_to_save_details(SettingsContext& ctx, QWidget* dialog, const std::string& title,
                         const std::function<void()>& save, const std::function<void()>& discard);
/// @brief The small top-most warning window (OK closes it; so does losing the focus); its geometry is
/// remembered under `geometry_key`. Only one per key at a time: answers the open one.
QWidget* show_warning_window(QWidget* parent, const std::string& geometry_key, const std::string& text);

/// @brief A full-width look-alike for each character file names cannot hold; whether any was there.
struct SafeText {
  std::string text;
  bool had_refused = false;
};
SafeText convert_refused_chars(const std::string& text);

}  // namespace quillet::ui
