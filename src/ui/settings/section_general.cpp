// The smaller sections: language, appearance, save location, quick toggles, body header options,
// the advanced list and the update notification; and the state that apply collects from them all.
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/settings/settings_schema.h"
#include "core/update/local_version.h"
#include "ui/dialog_theme.h"
#include "ui/settings/settings_sections.h"

namespace quillet::ui {

namespace {

// The caller's default stands in when read_bool_setting yields no value, so a flag that was not
// saved yet can open ticked in one row and clear in another.
bool stored_bool(const SettingsContext& ctx, const std::string& key, bool shown_when_absent) {
  return read_bool_setting(ctx.persisted, key).value_or(shown_when_absent);
}

/// A boolean setting as a check box at the next row, staged as a boolean on every change.
QCheckBox* add_bool_setting(SettingsContext& ctx, const std::string& id, const std::string& key,
                            const std::string& label_key, bool shown_when_absent) {
  QCheckBox* box = add_check_row(ctx, id, label_key);
  box->setChecked(stored_bool(ctx, key, shown_when_absent));
  // collect_section_state reads this map at apply, so a box left out of it would be missing there
  // even though its changes are staged.
  ctx.bool_widgets[key] = box;
  // Connected after setChecked, so showing the stored value does not count as a change. The key is
  // copied into the callback, while ctx is held by reference and must outlive the box.
  QObject::connect(box, &QCheckBox::toggled, box, [&ctx, key](bool on) { ctx.stage(key, on); });
  return box;
}

std::string initial_language(const Json& persisted) {
  const std::string code = language_part(read_text_setting(persisted, "LANGUAGE").value_or("ja"));
  // The selector offers two codes, so whatever else language_part returns, such as "fr", ends as
  // "ja".
  return code == "en" ? "en" : "ja";
}

std::optional<std::string> choose_folder(SettingsContext& ctx, const std::string& start) {
  const std::string title = t("settings.select_save_dir");
  if (ctx.config.choose_folder) return ctx.config.choose_folder(title, start);
  const QString chosen = QFileDialog::getExistingDirectory(ctx.root, qt(title), qt(start));
  // Qt returns an empty string when the user cancels; nullopt lets the caller leave the folder as
  // it was.
  if (chosen.isEmpty()) return std::nullopt;
  return chosen.toStdString();
}

}  // namespace

QPushButton* make_browse_button(SettingsContext& ctx, QWidget* parent) {
  auto* button = new QPushButton(parent);
  ctx.bind_text(button, "settings.browse", "参照…");
  button->setMinimumWidth(char_width(button, 14));
  button->setAutoDefault(false);
  return button;
}

QPushButton* make_reset_button(SettingsContext& ctx, QWidget* parent) {
  auto* button = new QPushButton(parent);
  // The relabel callback is stored in the context and may run after this button is gone, as with
  // the reset buttons of a closed details dialog, so it holds a QPointer and returns when that is
  // null.
  QPointer<QPushButton> guarded(button);
  auto relabel = [guarded] {
    if (!guarded) return;
    guarded->setText(qt(reset_label()));
    guarded->setAccessibleName(guarded->text());
  };
  relabel();
  ctx.add_relabel(relabel);
  button->setAutoDefault(false);
  return button;
}

std::optional<std::string> choose_folder_for(SettingsContext& ctx, const std::string& start) {
  return choose_folder(ctx, start);
}

int build_language_section(SettingsContext& ctx) {
  add_heading(ctx, "hdr_lang", "settings.language");
  auto* row = new QWidget(ctx.frm);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 2, 0, 6);
  ctx.lang_selector = new QComboBox(row);
  ctx.name("lang_selector", ctx.lang_selector);
  ctx.lang_selector->addItems({"ja", "en"});
  ctx.lang_selector->setCurrentText(qt(initial_language(ctx.persisted)));
  ctx.lang_selector->setMinimumWidth(char_width(ctx.lang_selector, 10));
  auto* hint = new QLabel(row);
  ctx.name("lang_hint", hint);
  set_text_role(hint, "muted");
  ctx.add_relabel([hint, &ctx] {
    hint->setText(qt("ja=" + t("settings.language.ja") + " / en=" + t("settings.language.en")));
    ctx.lang_selector->setAccessibleName(qt(t("settings.language")));
  });
  // Runs the callback just added, so the texts are filled at once and not first at the next
  // language change. It counts on add_relabel appending to the end of relabelers.
  ctx.relabelers.back()();
  line->addWidget(ctx.lang_selector);
  line->addWidget(hint);
  line->addStretch();
  ctx.grid->addWidget(row, ctx.row++, 0, 1, 2);
  // Connected after the initial setCurrentText, so opening the section neither stages a language
  // nor sets the override. Later choices do both right away, before apply.
  QObject::connect(ctx.lang_selector, &QComboBox::currentTextChanged, ctx.frm, [&ctx](const QString& code) {
    const std::string lang = code.toStdString();
    ctx.stage("LANGUAGE", lang);
    set_lang_override(lang);
  });
  return ctx.row;
}

int build_appearance_section(SettingsContext& ctx) {
  add_heading(ctx, "hdr_appearance", "settings.appearance");
  auto* menu = new QComboBox(ctx.frm);
  ctx.name("theme_selector", menu);
  for (const auto& name : theme_names()) menu->addItem(qt(name));
  const std::string stored = read_text_setting(ctx.persisted, "QUILLET_TTK_THEME").value_or("");
  // With no stored theme the menu shows the configured one. A stored name goes through
  // effective_theme_name first, so the selected entry is the resolved name and may differ from the
  // stored text.
  menu->setCurrentText(qt(stored.empty() ? configured_theme_name() : effective_theme_name(stored)));
  menu->setMinimumWidth(char_width(menu, 10));
  ctx.add_relabel([menu] { menu->setAccessibleName(qt(t("settings.appearance"))); });
  ctx.relabelers.back()();
  ctx.grid->addWidget(menu, ctx.row++, 0, Qt::AlignLeft);
  QObject::connect(menu, &QComboBox::currentTextChanged, ctx.frm, [&ctx](const QString& name) {
    const std::string theme = name.toStdString();
    ctx.stage("QUILLET_TTK_THEME", theme);
    apply_theme_to_all_windows(theme);
  });
  return ctx.row;
}

int build_save_location_section(SettingsContext& ctx) {
  add_heading(ctx, "hdr_quick", "settings.section.quick", 11);
  add_heading(ctx, "hdr_save", "settings.save_location.header");
  auto* label = new QLabel(ctx.frm);
  label->setWordWrap(true);
  ctx.name("lbl_save_directory", label);
  ctx.bind_text(label, "settings.text.save_directory");
  ctx.grid->addWidget(label, ctx.row++, 0, 1, 2);
  add_bool_setting(ctx, "cb_use_quillet_log_subfolder", "USE_QUILLET_LOG_SUBFOLDER",
                   "settings.flag.use_quillet_log_subfolder", true);

  auto* entry = new QLineEdit(ctx.frm);
  ctx.name("entry_save_directory", entry);
  ctx.save_dir_entry = entry;
  entry->setText(qt(read_text_setting(ctx.persisted, "SAVE_DIRECTORY").value_or("")));
  // setText leaves the cursor at the end; moving it to the start shows the beginning of a path
  // longer than the field.
  entry->setCursorPosition(0);
  label->setBuddy(entry);
  // The accessible name copies the label's visible text, so it has to be set after the label got
  // its new text; hence its place after the label's bind_text.
  ctx.add_relabel([entry, label] { entry->setAccessibleName(label->text()); });
  ctx.relabelers.back()();
  auto* buttons = new QWidget(ctx.frm);
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(0, 0, 0, 0);
  QPushButton* browse = make_browse_button(ctx, buttons);
  QPushButton* reset = make_reset_button(ctx, buttons);
  ctx.name("btn_browse_save_directory", browse);
  ctx.name("btn_reset_save_directory", reset);
  line->addWidget(browse);
  line->addSpacing(10);
  line->addWidget(reset);
  ctx.grid->addWidget(entry, ctx.row, 0);
  ctx.grid->addWidget(buttons, ctx.row++, 1);

  // Typing, browsing and reset all end here, so surrounding blanks are cut the same way for each.
  // editingFinished does not fire for setText or clear, which is why browse and reset call this
  // themselves.
  auto stage_entry = [&ctx, entry] { ctx.stage("SAVE_DIRECTORY", trim(entry->text().toStdString())); };
  QObject::connect(entry, &QLineEdit::editingFinished, entry, stage_entry);
  QObject::connect(browse, &QPushButton::clicked, entry, [&ctx, entry, stage_entry] {
    if (auto folder = choose_folder(ctx, trim(entry->text().toStdString()))) {
      entry->setText(qt(*folder));
      stage_entry();
    }
  });
  QObject::connect(reset, &QPushButton::clicked, entry, [entry, stage_entry] {
    entry->clear();
    stage_entry();
  });
  return ctx.row;
}

int build_quick_toggles_section(SettingsContext& ctx) {
  add_bool_setting(ctx, "cb_title_confirm", "TITLE_CONFIRM", "settings.flag.title_confirm", false);
  // A subfolder option that the configuration leaves out gets no box and no entry in bool_widgets,
  // so collect_section_state finds no box for its key.
  if (ctx.config.include_project_subfolder)
    add_bool_setting(ctx, "cb_use_project_subfolder", "USE_PROJECT_SUBFOLDER", "settings.flag.use_project_subfolder",
                     false);
  add_bool_setting(ctx, "cb_use_temporary_chat_subfolder", "USE_TEMPORARY_CHAT_SUBFOLDER",
                   "settings.flag.use_temporary_chat_subfolder", false);
  if (ctx.config.include_group_chat_subfolder)
    add_bool_setting(ctx, "cb_use_group_chat_subfolder", "USE_GROUP_CHAT_SUBFOLDER",
                     "settings.flag.use_group_chat_subfolder", false);
  if (ctx.config.include_code_chat_subfolder)
    add_bool_setting(ctx, "cb_use_code_chat_subfolder", "USE_CODE_CHAT_SUBFOLDER",
                     "settings.flag.use_code_chat_subfolder", false);
  return ctx.row;
}

int build_body_header_section(SettingsContext& ctx) {
  add_heading(ctx, "body_hdr", "settings.body.include.header", 10, 12);
  add_bool_setting(ctx, "body_cb_ts", "BODY_INCLUDE_TIMESTAMP", "settings.body.include.timestamp", true);
  add_bool_setting(ctx, "body_cb_url", "BODY_INCLUDE_URL", "settings.body.include.url", true);
  return ctx.row;
}

int build_advanced_section(SettingsContext& ctx) {
  // Settings that need a restart: this program offers none here, so the section shows nothing.
  return ctx.row;
}

int build_update_section(SettingsContext& ctx) {
  add_heading(ctx, "hdr_update_check", "settings.update_check.header");
  add_bool_setting(ctx, "cb_update_check_enabled", "UPDATE_CHECK_ENABLED", "settings.flag.update_check_enabled", false);
  auto* version = new QLabel(ctx.frm);
  ctx.name("lbl_current_version", version);
  set_text_role(version, "muted");
  version->setContentsMargins(18, 0, 0, 0);
  std::string installed;
  // Finding the version must not keep the settings window from opening: an exception leaves the
  // text empty, and an empty or blank version is shown as "-".
  try {
    installed = ctx.config.version_fn ? ctx.config.version_fn() : update::local_version();
  } catch (...) {
    installed.clear();
  }
  if (trim(installed).empty()) installed = "-";
  ctx.add_relabel([version, installed] {
    version->setText(qt(fill_placeholders(t("settings.update_check.current_version"), Json{{"version", installed}})));
  });
  ctx.relabelers.back()();
  ctx.grid->addWidget(version, ctx.row++, 0, 1, 2);
  return ctx.row;
}

// Builds the settings object from the live widgets and drafts, not from ctx.staged. Later
// assignments win, so a pdf_settings entry replaces a check box with the same key, and the tag
// keys replace both.
Json collect_section_state(const SettingsContext& ctx) {
  Json state = Json::object();
  state["LANGUAGE"] = ctx.lang_selector ? ascii_lower(ctx.lang_selector->currentText().toStdString()) : "ja";
  if (ctx.save_dir_entry) state["SAVE_DIRECTORY"] = trim(ctx.save_dir_entry->text().toStdString());
  Json formats = Json::array();
  // Walks the option table rather than the boxes, so the formats are saved in table order whatever
  // order they were ticked in.
  for (std::string_view name : OUTPUT_FORMAT_OPTIONS) {
    const auto it = ctx.format_boxes.find(std::string(name));
    if (it != ctx.format_boxes.end() && it->second->isChecked()) formats.push_back(name);
  }
  // With no format ticked the key is left out altogether instead of saving an empty list.
  if (!formats.empty()) state["OUTPUT_FORMAT"] = formats;
  for (const auto& [key, box] : ctx.bool_widgets) state[key] = box->isChecked();
  for (auto it = ctx.pdf_settings.begin(); it != ctx.pdf_settings.end(); ++it) state[it.key()] = it.value();
  const TagDraft& draft = ctx.tag_draft;
  state["TAG_LIST"] = draft.list;
  state["TAG_ENABLED"] = draft.enabled;
  // A blank pattern leaves TAG_PATTERN out. One without the placeholder, such as "[x]", is saved
  // as "{tag}", while "[{tag}]" is kept as typed.
  if (!trim(draft.pattern).empty())
    state["TAG_PATTERN"] = draft.pattern.find("{tag}") == std::string::npos ? "{tag}" : draft.pattern;
  state["TAG_POSITION"] = draft.position == "head" ? "head" : "tail";
  state["TAG_APPLY_TO_FILENAME"] = draft.apply_to_filename;
  state["TAG_APPLY_TO_BODY_TITLE"] = draft.apply_to_body_title;
  state["SELECTION_ORDER"] = draft.selection_order;
  return state;
}

}  // namespace quillet::ui
