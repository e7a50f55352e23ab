// The title settings section: which parts make up a saved conversation's base name and in which
// order, the separator, the date and time patterns (in a details dialog), the tags with their
// pattern, position and places, and a live preview built by the same code a save uses.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/env.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/save/titles.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/settings/settings_sections.h"
#include "ui/settings/symbol_entry.h"
#include "ui/title_tags.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

// The names double as TITLE_PARTS tokens, keys of the check boxes and endings of their text ids.
// Their order is the default order of the parts, so changing it changes what a reset gives.
const std::vector<std::string> kPartNames = {"date", "time", "project", "title"};
// Limits both what add_tag accepts and how many tags redraw_tags draws.
constexpr std::size_t kMaxTags = 50;
constexpr int kTagRows = 10;
constexpr std::size_t kPatternMaxChars = 64;  // the store refuses longer tag patterns
constexpr std::size_t kDateTimeSeparatorMaxChars = 8;

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::find(items.begin(), items.end(), item) != items.end();
}
void remove_item(std::vector<std::string>& items, const std::string& item) {
  // Drops each copy of the item, and does nothing when there is none.
  items.erase(std::remove(items.begin(), items.end(), item), items.end());
}
// An item that is present keeps its place, so adding it again does not move it to the end.
void append_once(std::vector<std::string>& items, const std::string& item) {
  if (!contains(items, item)) items.push_back(item);
}
bool is_part(const std::string& name) { return contains(kPartNames, name); }

std::string notice_text() { return t("settings.title_parts.separator.invalid_chars"); }

/// The tag pattern as kept: never empty, always holding "{tag}", within the store's length.
std::string normalized_tag_pattern(const std::string& typed) {
  // The cut comes first: a "{tag}" that reaches past the limit is broken by it, and the whole
  // pattern then falls back to "{tag}". So "[{tag}]" stays, while "tag" and an empty text become
  // "{tag}".
  std::string pattern = utf8_truncate(typed, kPatternMaxChars);
  if (pattern.empty() || pattern.find("{tag}") == std::string::npos) return "{tag}";
  return pattern;
}

std::string date_time_separator(const std::string& typed) {
  // Normalized first and cut afterwards, so the limit applies to the text as it will be used.
  return utf8_truncate(normalize_title_separator(Json(typed)), kDateTimeSeparatorMaxChars);
}

/// A staged, environment or persisted value of a pattern key; blank counts as missing.
std::string pattern_value(const SettingsContext& ctx, const std::string& key, const std::string& fallback) {
  // contains is asked before operator[], since reading a missing key of a const Json object with
  // it is not allowed. A staged value that is blank or not a string is passed over and the next
  // source is tried.
  if (ctx.staged.contains(key) && ctx.staged[key].is_string() && !trim(ctx.staged[key].get<std::string>()).empty())
    return ctx.staged[key].get<std::string>();
  if (auto env = get_env(key); env && !trim(*env).empty()) return *env;
  if (auto stored = read_text_setting(ctx.persisted, key); stored && !trim(*stored).empty()) return *stored;
  return fallback;
}

/// Lives as a child of the window, so its operations last as long as the widgets that call them.
class TitleSection : public QObject {
 public:
  TitleSection(SettingsContext& ctx, bool include_project)
      : QObject(ctx.root), ctx_(ctx), include_project_(include_project) {}
  void build();

 private:
  void load_draft();
  std::vector<std::string> default_parts() const;
  std::string parts_string() const;
  void stage_parts();
  void part_toggled(const std::string& part, bool on);
  void reset_parts();
  void update_preview();
  void add_tag(const std::string& typed);
  void redraw_tags();
  void tags_changed();
  void set_all_tags(bool on);

  SettingsContext& ctx_;
  bool include_project_;
  // "project" has no entry when the section was built without it, so lookups by name have to allow
  // for a missing box. Iteration is alphabetical, not in kPartNames order.
  std::map<std::string, QCheckBox*> part_boxes_;
  SymbolEntry* separator_ = nullptr;
  QLabel* preview_ = nullptr;
  SymbolEntry* add_entry_ = nullptr;
  QPushButton* remove_ = nullptr;
  // While set, redraw_tags draws delete buttons in place of check boxes.
  bool delete_mode_ = false;
  QWidget* tag_area_ = nullptr;
  QLabel* empty_ = nullptr;
  // Index 0 is "select all" and index 1 is "clear"; build() connects them by position.
  std::vector<QPushButton*> links_;
  SymbolEntry* pattern_ = nullptr;
};

std::vector<std::string> TitleSection::default_parts() const {
  std::vector<std::string> parts = kPartNames;
  if (!include_project_) remove_item(parts, "project");
  return parts;
}

// Fills the tag draft and the part boxes from the persisted settings. build() calls it once the
// boxes exist and before their signals are connected, so nothing here is taken for a user's
// change.
void TitleSection::load_draft() {
  TagDraft& draft = ctx_.tag_draft;
  std::vector<std::string> tokens;
  const auto stored = read_text_setting(ctx_.persisted, "TITLE_PARTS");
  // A missing TITLE_PARTS means date, project and title, without the time. Names are trimmed and
  // lowered, and unknown or repeated ones are dropped: " Date,title,foo,date" gives date, title.
  for (const auto& token : split(stored.value_or("date,project,title"), ',')) {
    const std::string part = ascii_lower(trim(token));
    if (is_part(part) && (include_project_ || part != "project")) append_once(tokens, part);
  }
  // Reached when the stored list names no usable part; default_parts then ticks the time as well.
  if (tokens.empty()) tokens = default_parts();
  for (auto& [name, box] : part_boxes_) box->setChecked(contains(tokens, name));
  // An order already in the draft is kept. Parts and tags share this one list, and in a fresh
  // draft the parts come first.
  if (draft.selection_order.empty())
    for (const auto& part : tokens) append_once(draft.selection_order, part);

  const Json empty_list = Json::array();
  draft.list = normalized_list(ctx_.persisted.value("TAG_LIST", empty_list));
  const Json enabled = ctx_.persisted.value("TAG_ENABLED", Json());
  draft.enabled.clear();
  // A ticked tag that is no longer in TAG_LIST is dropped, so enabled stays a subset of list. A
  // value that is neither an array nor a string counts as no ticks.
  for (const auto& tag :
       enabled.is_array() || enabled.is_string() ? normalized_list(enabled) : std::vector<std::string>{})
    if (contains(draft.list, tag)) append_once(draft.enabled, tag);
  // Only enabled tags are taken from the stored order, as the parts were already placed from
  // TITLE_PARTS. The loop after this one puts enabled tags that the stored order lacks at the end.
  for (const auto& item : normalized_list(ctx_.persisted.value("SELECTION_ORDER", empty_list)))
    if (contains(draft.enabled, item)) append_once(draft.selection_order, item);
  for (const auto& tag : draft.enabled) append_once(draft.selection_order, tag);
  draft.pattern = normalized_tag_pattern(read_text_setting(ctx_.persisted, "TAG_PATTERN").value_or("{tag}"));
  const std::string position = ascii_lower(read_text_setting(ctx_.persisted, "TAG_POSITION").value_or("tail"));
  draft.position = position == "head" ? "head" : "tail";
  draft.apply_to_filename = read_bool_setting(ctx_.persisted, "TAG_APPLY_TO_FILENAME").value_or(true);
  draft.apply_to_body_title = read_bool_setting(ctx_.persisted, "TAG_APPLY_TO_BODY_TITLE")
                                  .value_or(ctx_.config.tag_apply_to_body_title_default);
  draft.dirty = false;
}

std::string TitleSection::parts_string() const {
  std::vector<std::string> parts;
  // The shared order also holds tags, so names without a part box are skipped. With title, a tag
  // and date in that order and both parts ticked, the result is "title,date".
  for (const auto& item : ctx_.tag_draft.selection_order)
    if (part_boxes_.count(item) && part_boxes_.at(item)->isChecked()) parts.push_back(item);
  // Catches a ticked part that the order list lacks, so it is not lost from the name.
  for (const auto& [name, box] : part_boxes_)
    if (box->isChecked()) append_once(parts, name);
  std::string joined;
  for (const auto& part : parts) joined += (joined.empty() ? "" : ",") + part;
  return joined;
}

// Also serves separator changes, which leave the parts as they are but need the same preview.
void TitleSection::stage_parts() {
  ctx_.tag_draft.dirty = true;
  ctx_.stage("TITLE_PARTS", parts_string());
  update_preview();
}

void TitleSection::part_toggled(const std::string& part, bool on) {
  auto& order = ctx_.tag_draft.selection_order;
  if (on) {
    append_once(order, part);
  } else {
    // toggled arrives after the box has changed, so no box checked means the user just cleared the
    // last one. It is ticked again with its signals blocked, as it would otherwise call this
    // method anew. The order list has not been touched yet, so the part keeps its place.
    const bool any = std::any_of(part_boxes_.begin(), part_boxes_.end(), [](auto& e) { return e.second->isChecked(); });
    if (!any) {
      QSignalBlocker block(part_boxes_.at(part));
      part_boxes_.at(part)->setChecked(true);
      QPointer<QWidget> root(ctx_.root);
      // The warning waits until the click has been handled. The window is both the timer's context
      // and a guarded pointer, so nothing opens once it is gone.
      QTimer::singleShot(10, ctx_.root, [root] {
        show_warning_window(root, "title_parts_warning", t("settings.title_parts.validation.cannot_remove_all"));
      });
      return;
    }
    // Clearing a part forgets its place: clear and tick date again in date, project, title, and it
    // comes back last, as project, title, date.
    remove_item(order, part);
  }
  stage_parts();
}

void TitleSection::reset_parts() {
  const auto defaults = default_parts();
  for (auto& [name, box] : part_boxes_) {
    // Without the blocker setChecked would run part_toggled, which stages and reorders in the
    // middle of the reset.
    QSignalBlocker block(box);
    box->setChecked(contains(defaults, name));
  }
  auto& order = ctx_.tag_draft.selection_order;
  // The old part entries go before the defaults are inserted, or they would be listed twice. Tags
  // keep their order among themselves but now follow the parts.
  order.erase(std::remove_if(order.begin(), order.end(), is_part), order.end());
  order.insert(order.begin(), defaults.begin(), defaults.end());
  separator_->set_value("_");
  ctx_.stage("TITLE_SEPARATOR", "_");
  stage_parts();
}

void TitleSection::update_preview() {
  if (!preview_) return;
  try {
    // Layers three sources, later ones winning: persisted settings, staged changes, then the live
    // values of the fields and the draft. The tag values have to come from the draft, because tag
    // edits are not staged.
    Json settings = ctx_.persisted;
    for (auto it = ctx_.staged.begin(); it != ctx_.staged.end(); ++it) settings[it.key()] = it.value();
    settings["TITLE_PARTS"] = parts_string();
    settings["TITLE_SEPARATOR"] = separator_ ? separator_->value() : "_";
    // The patterns go through pattern_value, so changes made in the details dialog show here
    // before they are saved.
    settings["DATE_FORMAT"] = pattern_value(ctx_, "DATE_FORMAT", "%Y_%m_%d");
    settings["TIME_FORMAT"] = pattern_value(ctx_, "TIME_FORMAT", "%H%M%S");
    const TagDraft& draft = ctx_.tag_draft;
    settings["TAG_LIST"] = draft.list;
    settings["TAG_ENABLED"] = draft.enabled;
    settings["SELECTION_ORDER"] = draft.selection_order;
    settings["TAG_PATTERN"] = draft.pattern;
    settings["TAG_POSITION"] = draft.position;
    settings["TAG_APPLY_TO_FILENAME"] = draft.apply_to_filename;
    settings["TAG_APPLY_TO_BODY_TITLE"] = draft.apply_to_body_title;
    // The translated words for title and project stand in as sample values.
    const std::string title = t("settings.title_parts.title");
    const std::string project = t("settings.title_parts.project");
    const std::string basename = build_basename(title, project, settings);
    const NamingResult named =
        apply_tags_to_basename(basename, title, read_tag_settings(settings), false, std::nullopt, ConfirmCleanTitle{});
    preview_->setText(qt(named.basename));
  } catch (...) {
    // The label keeps its last text when building the name fails.
    log_swallowed_exception("title preview failed");
  }
}

void TitleSection::tags_changed() {
  // Tag edits stay in the draft, and collect_section_state reads them from there at apply. Marking
  // both the draft and the context dirty is what records that something is waiting.
  ctx_.tag_draft.dirty = true;
  ctx_.dirty = true;
  update_preview();
}

void TitleSection::add_tag(const std::string& typed) {
  // Brackets at either end are stripped: "[[work]]" becomes "work", and "[ ]" becomes a blank that
  // the second trim empties, so nothing is added.
  std::string tag = trim(typed);
  while (!tag.empty() && (tag.front() == '[' || tag.front() == ']')) tag.erase(0, 1);
  while (!tag.empty() && (tag.back() == '[' || tag.back() == ']')) tag.pop_back();
  tag = trim(translate_fs_chars(tag));
  if (tag.empty()) return;
  TagDraft& draft = ctx_.tag_draft;
  // Compared with ASCII letters lowered, so "Work" is refused when "work" is listed; other letters
  // have to match exactly.
  const std::string lower = ascii_lower(tag);
  const bool exists =
      std::any_of(draft.list.begin(), draft.list.end(), [&](const std::string& t) { return ascii_lower(t) == lower; });
  // Cleared before the checks below, so a duplicate or a tag over the limit also empties the
  // field. A text that came out empty above stays in it.
  add_entry_->clear();
  if (exists) return;
  if (draft.list.size() >= kMaxTags) {
    show_warning_window(ctx_.root, "tags_max_warning", t("settings.tags.max_reached"));
    return;
  }
  // A new tag is ticked at once and goes last in the order. enabled can take it without a check,
  // since a tag that is not in the list is not enabled either.
  draft.list.push_back(tag);
  draft.enabled.push_back(tag);
  append_once(draft.selection_order, tag);
  redraw_tags();
  tags_changed();
}

void TitleSection::set_all_tags(bool on) {
  TagDraft& draft = ctx_.tag_draft;
  // Covers the whole list, also tags past the 50 that are drawn. Tags already ticked keep their
  // place and new ones follow in list order; clearing leaves the parts in the order list alone.
  for (const auto& tag : draft.list) {
    if (on) {
      append_once(draft.enabled, tag);
      append_once(draft.selection_order, tag);
    } else {
      remove_item(draft.enabled, tag);
      remove_item(draft.selection_order, tag);
    }
  }
  redraw_tags();
  tags_changed();
}

void TitleSection::redraw_tags() {
  // deleteLater keeps the old cells alive until control is back in the event loop, which matters
  // while a signal of one is still being handled. The layout is a child too, but not a widget, so
  // it stays and is filled again.
  for (QObject* child : tag_area_->children())
    if (auto* w = qobject_cast<QWidget*>(child)) w->deleteLater();
  auto* grid = static_cast<QGridLayout*>(tag_area_->layout());
  TagDraft& draft = ctx_.tag_draft;
  // Up to 50 tags show (five columns of ten); a longer list from the file is kept whole.
  const std::size_t shown = std::min(draft.list.size(), kMaxTags);
  for (std::size_t i = 0; i < shown; ++i) {
    // A copy, because the callbacks below use the tag after this loop has ended and the list may
    // have changed.
    const std::string tag = draft.list[i];
    // Filled column by column: the tag at index 23 goes to row 3 of column 2.
    const int row = static_cast<int>(i) % kTagRows;
    const int column = static_cast<int>(i) / kTagRows;
    if (delete_mode_) {
      auto* cell = new QWidget(tag_area_);
      auto* line = new QHBoxLayout(cell);
      line->setContentsMargins(0, 0, 0, 0);
      auto* remove = new QPushButton(QString::fromUtf8("×"), cell);
      remove->setObjectName(qt("btn_delete_tag_" + std::to_string(i)));
      remove->setAccessibleName(qt(t("settings.tags.remove.button") + " " + tag));
      remove->setStyleSheet("QPushButton { color: #b00; font-weight: bold; }");
      remove->setFixedWidth(remove->fontMetrics().horizontalAdvance("×") + 16);
      remove->setAutoDefault(false);
      line->addWidget(remove);
      line->addWidget(new QLabel(qt(tag_label(tag)), cell));
      line->addStretch();
      grid->addWidget(cell, row, column);
      QObject::connect(remove, &QPushButton::clicked, tag_area_, [this, tag] {
        TagDraft& d = ctx_.tag_draft;
        // Removed from the three lists together, so that enabled and selection_order do not name a
        // tag that list lacks.
        remove_item(d.list, tag);
        remove_item(d.enabled, tag);
        remove_item(d.selection_order, tag);
        // The pressed button is among the widgets a redraw replaces, so the redraw waits until its
        // click is over.
        QTimer::singleShot(0, tag_area_, [this] { redraw_tags(); });
        tags_changed();
      });
    } else {
      auto* box = new QCheckBox(qt(tag_label(tag)), tag_area_);
      box->setObjectName(qt("cb_tag_" + std::to_string(i)));
      box->setAccessibleName(qt(tag));
      box->setToolTip(qt(tag));
      box->setChecked(contains(draft.enabled, tag));
      grid->addWidget(box, row, column);
      // Connected after setChecked, so drawing the grid changes nothing in the draft. A tag ticked
      // later goes to the end of selection_order, which thus follows the order of ticking.
      QObject::connect(box, &QCheckBox::toggled, tag_area_, [this, tag](bool on) {
        TagDraft& d = ctx_.tag_draft;
        if (on) {
          append_once(d.enabled, tag);
          append_once(d.selection_order, tag);
        } else {
          remove_item(d.enabled, tag);
          remove_item(d.selection_order, tag);
        }
        tags_changed();
      });
    }
  }
  for (int c = 0; c < 5; ++c) grid->setColumnStretch(c, 1);
  empty_->setVisible(draft.list.empty());
  for (QPushButton* link : links_) link->setVisible(!draft.list.empty());
}

// Works in a fixed sequence: create the widgets, load the stored values into them, then connect
// the signals. Connecting earlier would stage values while they are still being loaded.
void TitleSection::build() {
  add_heading(ctx_, "hdr_title", "settings.title_parts.header");

  // Parts and separator.
  auto* parts_row = new QWidget(ctx_.frm);
  auto* parts_line = new QHBoxLayout(parts_row);
  parts_line->setContentsMargins(0, 2, 0, 6);
  std::vector<QWidget*> part_widgets;
  for (const auto& part : kPartNames) {
    if (part == "project" && !include_project_) continue;
    auto* box = new QCheckBox(parts_row);
    ctx_.name("cb_part_" + part, box);
    ctx_.bind_text(box, "settings.title_parts." + part);
    // Registered before load_draft, which ticks the boxes through this map.
    part_boxes_[part] = box;
    parts_line->addWidget(box);
  }
  auto* sep_label = new QLabel(parts_row);
  ctx_.name("title_sep_label", sep_label);
  ctx_.bind_text(sep_label, "settings.title_parts.separator");
  // The entry gets normalize_title_separator as its cleaning step, the same function that treats
  // the stored value further down.
  separator_ =
      new SymbolEntry(parts_row, true, [](const std::string& v) { return normalize_title_separator(Json(v)); });
  ctx_.name("entry_title_separator", separator_);
  separator_->setFixedWidth(char_width(separator_, 4));
  sep_label->setBuddy(separator_);
  parts_line->addSpacing(12);
  parts_line->addWidget(sep_label);
  parts_line->addWidget(separator_);
  parts_line->addStretch();
  ctx_.grid->addWidget(parts_row, ctx_.row, 0);
  auto* buttons = new QWidget(ctx_.frm);
  auto* buttons_line = new QHBoxLayout(buttons);
  buttons_line->setContentsMargins(8, 0, 0, 0);
  auto* details = new QPushButton(buttons);
  ctx_.name("btn_title_details", details);
  ctx_.bind_text(details, "settings.pdf.details");
  details->setMinimumWidth(char_width(details, 14));
  details->setAutoDefault(false);
  QPushButton* reset = make_reset_button(ctx_, buttons);
  ctx_.name("btn_reset_title", reset);
  buttons_line->addWidget(details);
  buttons_line->addSpacing(10);
  buttons_line->addWidget(reset);
  ctx_.grid->addWidget(buttons, ctx_.row++, 1);

  // Preview.
  auto* frame = new QWidget(ctx_.frm);
  ctx_.name("preview_frame", frame);
  auto* frame_box = new QVBoxLayout(frame);
  frame_box->setContentsMargins(0, 4, 0, 8);
  auto* preview_heading = new QLabel(frame);
  ctx_.name("lbl_preview_heading", preview_heading);
  set_text_role(preview_heading, "muted");
  ctx_.bind_text(preview_heading, "settings.title_preview.heading", "タイトルプレビュー");
  preview_ = new QLabel(frame);
  ctx_.name("lbl_title_preview", preview_);
  QFont font = preview_->font();
  font.setPixelSize(18);
  preview_->setFont(font);
  preview_->setWordWrap(true);
  preview_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  frame_box->addWidget(preview_heading);
  frame_box->addWidget(preview_);
  ctx_.grid->addWidget(frame, ctx_.row++, 0, 1, 2);

  // Tags.
  add_heading(ctx_, "hdr_tags", "settings.tags.header");
  auto* add_row = new QWidget(ctx_.frm);
  auto* add_line = new QHBoxLayout(add_row);
  add_line->setContentsMargins(0, 0, 0, 4);
  auto* add_label = new QLabel(add_row);
  ctx_.name("add_label", add_label);
  ctx_.bind_text(add_label, "settings.tags.add.label");
  add_entry_ = new SymbolEntry(add_row, false);
  ctx_.name("entry_add_tag", add_entry_);
  add_entry_->setFixedWidth(char_width(add_entry_, 28));
  add_label->setBuddy(add_entry_);
  remove_ = new QPushButton(add_row);
  ctx_.name("btn_remove", remove_);
  remove_->setMinimumWidth(char_width(remove_, 8));
  remove_->setAutoDefault(false);
  add_line->addWidget(add_label);
  add_line->addWidget(add_entry_);
  add_line->addWidget(remove_);
  add_line->addStretch();
  ctx_.grid->addWidget(add_row, ctx_.row++, 0, 1, 2);

  tag_area_ = new QWidget(ctx_.frm);
  ctx_.name("tag_grid", tag_area_);
  auto* tag_grid = new QGridLayout(tag_area_);
  tag_grid->setContentsMargins(0, 0, 0, 0);
  ctx_.grid->addWidget(tag_area_, ctx_.row++, 0, 1, 2);
  empty_ = new QLabel(ctx_.frm);
  ctx_.name("empty_label", empty_);
  set_text_role(empty_, "muted");
  ctx_.bind_text(empty_, "settings.tags.empty");
  ctx_.grid->addWidget(empty_, ctx_.row++, 0, 1, 2);
  auto* link_row = new QWidget(ctx_.frm);
  auto* link_line = new QHBoxLayout(link_row);
  link_line->setContentsMargins(0, 0, 0, 0);
  for (const auto& [id, key] : {std::pair{"link_select_all", "title.confirm.tags.select_all"},
                                std::pair{"link_clear_all", "title.confirm.tags.clear"}}) {
    auto* link = new QPushButton(link_row);
    ctx_.name(id, link);
    ctx_.bind_text(link, key);
    link->setFlat(true);
    link->setAutoDefault(false);
    set_text_role(link, "link");
    link_line->addWidget(link);
    links_.push_back(link);
  }
  link_line->addStretch();
  ctx_.grid->addWidget(link_row, ctx_.row++, 0, 1, 2);

  // Pattern, position and places.
  auto* pattern_label = new QLabel(ctx_.frm);
  ctx_.name("pattern_label", pattern_label);
  pattern_label->setWordWrap(true);
  ctx_.bind_text(pattern_label, "settings.tags.pattern.label");
  ctx_.grid->addWidget(pattern_label, ctx_.row++, 0, 1, 2);
  pattern_ = new SymbolEntry(ctx_.frm, true, normalized_tag_pattern);
  ctx_.name("entry_tag_pattern", pattern_);
  pattern_->setFixedWidth(char_width(pattern_, 24));
  pattern_label->setBuddy(pattern_);
  auto* reset_pattern = new QPushButton(ctx_.frm);
  ctx_.name("btn_reset_pattern", reset_pattern);
  ctx_.bind_text(reset_pattern, "settings.tags.reset_pattern");
  reset_pattern->setAutoDefault(false);
  auto* pattern_row = new QWidget(ctx_.frm);
  auto* pattern_line = new QHBoxLayout(pattern_row);
  pattern_line->setContentsMargins(0, 0, 0, 0);
  pattern_line->addWidget(pattern_);
  pattern_line->addSpacing(10);
  pattern_line->addWidget(reset_pattern);
  pattern_line->addStretch();
  ctx_.grid->addWidget(pattern_row, ctx_.row++, 0, 1, 2);
  auto* pattern_hint = new QLabel(ctx_.frm);
  ctx_.name("pattern_hint", pattern_hint);
  pattern_hint->setWordWrap(true);
  set_text_role(pattern_hint, "muted");
  ctx_.bind_text(pattern_hint, "settings.tags.pattern.hint");
  ctx_.grid->addWidget(pattern_hint, ctx_.row++, 0, 1, 2);

  auto* pos_row = new QWidget(ctx_.frm);
  auto* pos_line = new QHBoxLayout(pos_row);
  pos_line->setContentsMargins(0, 4, 0, 0);
  auto* pos_label = new QLabel(pos_row);
  ctx_.name("pos_label", pos_label);
  ctx_.bind_text(pos_label, "settings.tags.position.label");
  auto* head = new QRadioButton(pos_row);
  auto* tail = new QRadioButton(pos_row);
  ctx_.name("rb_head", head);
  ctx_.name("rb_tail", tail);
  ctx_.bind_text(head, "settings.tags.position.head");
  ctx_.bind_text(tail, "settings.tags.position.tail");
  pos_line->addWidget(pos_label);
  pos_line->addWidget(head);
  pos_line->addWidget(tail);
  pos_line->addStretch();
  ctx_.grid->addWidget(pos_row, ctx_.row++, 0, 1, 2);

  auto* apply_row = new QWidget(ctx_.frm);
  auto* apply_line = new QHBoxLayout(apply_row);
  apply_line->setContentsMargins(0, 0, 0, 0);
  auto* apply_label = new QLabel(apply_row);
  ctx_.name("apply_label", apply_label);
  ctx_.bind_text(apply_label, "settings.tags.apply_locations.label");
  auto* to_filename = new QCheckBox(apply_row);
  auto* to_body_title = new QCheckBox(apply_row);
  auto* to_body_head = new QCheckBox(apply_row);
  ctx_.name("cb_apply_filename", to_filename);
  ctx_.name("cb_apply_body_title", to_body_title);
  ctx_.name("body_cb_tags", to_body_head);
  ctx_.bind_text(to_filename, "settings.tags.apply_locations.filename");
  ctx_.bind_text(to_body_title, "settings.tags.apply_locations.body_title");
  ctx_.bind_text(to_body_head, "settings.tags.apply_locations.body_head");
  apply_line->addWidget(apply_label);
  apply_line->addWidget(to_filename);
  apply_line->addWidget(to_body_title);
  apply_line->addWidget(to_body_head);
  apply_line->addStretch();
  ctx_.grid->addWidget(apply_row, ctx_.row++, 0, 1, 2);
  auto* help = new QLabel(ctx_.frm);
  ctx_.name("help_label", help);
  help->setWordWrap(true);
  set_text_role(help, "muted");
  ctx_.bind_text(help, "settings.tags.help");
  ctx_.grid->addWidget(help, ctx_.row++, 0, 1, 2);

  // Values.
  load_draft();
  // An environment value takes precedence over the persisted one, and "_" is used when neither
  // exists.
  std::optional<std::string> separator = get_env("TITLE_SEPARATOR");
  if (!separator) separator = read_text_setting(ctx_.persisted, "TITLE_SEPARATOR").value_or("_");
  separator_->set_value(normalize_title_separator(Json(*separator)));
  pattern_->set_value(ctx_.tag_draft.pattern);
  (ctx_.tag_draft.position == "head" ? head : tail)->setChecked(true);
  to_filename->setChecked(ctx_.tag_draft.apply_to_filename);
  to_body_title->setChecked(ctx_.tag_draft.apply_to_body_title);
  to_body_head->setChecked(read_bool_setting(ctx_.persisted, "BODY_INCLUDE_TAGS").value_or(false));
  // Unlike the other two places this flag is not part of the tag draft; its entry in bool_widgets
  // is how collect_section_state finds it.
  ctx_.bool_widgets["BODY_INCLUDE_TAGS"] = to_body_head;
  // Needs the empty label and the two links to exist, since it also sets their visibility.
  redraw_tags();

  // Behaviour.
  for (auto& [name, box] : part_boxes_)
    QObject::connect(box, &QCheckBox::toggled, box, [this, part = name](bool on) { part_toggled(part, on); });
  for (SymbolEntry* entry : {separator_, add_entry_, pattern_}) entry->set_notice_text(qt(notice_text()));
  // The remove button's caption depends on the mode, so a language change has to look at
  // delete_mode_ again rather than restore a fixed text.
  ctx_.add_relabel([this] {
    for (SymbolEntry* entry : {separator_, add_entry_, pattern_}) entry->set_notice_text(qt(notice_text()));
    separator_->set_placeholder(qt(t("settings.title_parts.separator.none")));
    remove_->setText(qt(delete_mode_ ? t("common.close") : t("settings.tags.remove.button")));
    remove_->setAccessibleName(remove_->text());
  });
  ctx_.relabelers.back()();
  // Reads its texts from the labels, so it is registered after their bind_text calls.
  ctx_.add_relabel([sep_label, add_label, pattern_label, this] {
    separator_->setAccessibleName(sep_label->text());
    add_entry_->setAccessibleName(add_label->text());
    pattern_->setAccessibleName(pattern_label->text());
  });
  ctx_.relabelers.back()();
  separator_->on_changed([this](const std::string& value) {
    ctx_.stage("TITLE_SEPARATOR", value);
    stage_parts();
  });
  QObject::connect(reset, &QPushButton::clicked, reset, [this] { reset_parts(); });
  QObject::connect(details, &QPushButton::clicked, details, [this] { open_title_details_dialog(ctx_); });
  QObject::connect(add_entry_, &QLineEdit::returnPressed, add_entry_, [this] {
    // Added a moment later, and only when the text still stands, so an input method can finish.
    const QString text = add_entry_->text();
    QTimer::singleShot(10, add_entry_, [this, text] {
      if (add_entry_->text() == text && !text.trimmed().isEmpty()) add_tag(text.toStdString());
    });
  });
  QObject::connect(remove_, &QPushButton::clicked, remove_, [this] {
    delete_mode_ = !delete_mode_;
    remove_->setText(qt(delete_mode_ ? t("common.close") : t("settings.tags.remove.button")));
    remove_->setAccessibleName(remove_->text());
    redraw_tags();
  });
  QObject::connect(links_[0], &QPushButton::clicked, links_[0], [this] { set_all_tags(true); });
  QObject::connect(links_[1], &QPushButton::clicked, links_[1], [this] { set_all_tags(false); });
  pattern_->on_changed([this](const std::string& value) {
    ctx_.tag_draft.pattern = value;
    tags_changed();
  });
  QObject::connect(reset_pattern, &QPushButton::clicked, reset_pattern, [this] {
    // The field and the draft are set together, so the preview that tags_changed builds sees the
    // new pattern without relying on the entry's own callback.
    pattern_->set_value("{tag}");
    ctx_.tag_draft.pattern = "{tag}";
    tags_changed();
  });
  // One connection is enough: head and tail share a parent and exclude each other, so choosing
  // tail turns head off and lands here with false.
  QObject::connect(head, &QRadioButton::toggled, head, [this](bool on) {
    ctx_.tag_draft.position = on ? "head" : "tail";
    tags_changed();
  });
  QObject::connect(to_filename, &QCheckBox::toggled, to_filename, [this](bool on) {
    ctx_.tag_draft.apply_to_filename = on;
    tags_changed();
  });
  QObject::connect(to_body_title, &QCheckBox::toggled, to_body_title, [this](bool on) {
    ctx_.tag_draft.apply_to_body_title = on;
    tags_changed();
  });
  QObject::connect(to_body_head, &QCheckBox::toggled, to_body_head, [this](bool on) {
    ctx_.stage("BODY_INCLUDE_TAGS", on);
    update_preview();
  });
  // Lets the date and time dialog refresh this section's preview through the context.
  ctx_.update_preview = [this] { update_preview(); };
  stage_parts();
  update_preview();
}

// ---- Date and time details dialog ----------------------------------------------------------------

struct PatternBlock {
  std::string key;            // DATE_FORMAT or TIME_FORMAT
  std::string separator_key;  // DATE_SEPARATOR or TIME_SEPARATOR
  std::string fallback;       // the pattern when nothing is ticked
  // What the reset button puts in the separator field: "_" for the date, nothing for the time.
  std::string reset_separator;
  std::vector<std::string> items;       // year, month, day / hour, minute, second
  std::vector<std::string> directives;  // %Y %m %d / %H %M %S
  std::map<std::string, QCheckBox*> boxes;
  // Item names in the order they are written. It may hold unticked items, which build_pattern
  // skips.
  std::vector<std::string> order;
  // Null until build_block creates the entry, so no pattern can be built before that.
  SymbolEntry* separator = nullptr;
};

/// The items of a pattern in the order their directives first appear ("%I" counts as the hour).
std::vector<std::string> items_in_pattern(const PatternBlock& block, const std::string& pattern) {
  // Pairs each position with its item and sorts, so the pattern decides the order: "%d-%m-%Y" has
  // %d at 0, %m at 3 and %Y at 6, which gives day, month, year.
  std::vector<std::pair<std::size_t, std::string>> found;
  for (std::size_t i = 0; i < block.items.size(); ++i) {
    std::size_t at = pattern.find(block.directives[i]);
    // find returns npos, the largest value, for a missing directive, so min takes whichever of the
    // two is there, or the earlier one.
    if (block.directives[i] == "%H") at = std::min(at, pattern.find("%I"));
    if (at != std::string::npos) found.emplace_back(at, block.items[i]);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> items;
  items.reserve(found.size());
  for (auto& f : found) items.push_back(f.second);
  return items;
}

// Reads the text between the first two directives. "%Y_%m_%d" has them at 0 to 2 and 3 to 5, so
// the result is the one character at 2, "_"; "%H%M%S" gives an empty text. Later gaps are not
// looked at, since build_pattern uses one separator throughout.
std::string separator_in_pattern(const PatternBlock& block, const std::string& pattern) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  for (std::size_t i = 0; i < block.items.size(); ++i) {
    std::size_t at = pattern.find(block.directives[i]);
    if (block.directives[i] == "%H") at = std::min(at, pattern.find("%I"));
    if (at != std::string::npos) spans.emplace_back(at, at + 2);
  }
  std::sort(spans.begin(), spans.end());
  // The second test keeps the subtraction below from wrapping round, as both positions are
  // unsigned.
  if (spans.size() < 2 || spans[1].first < spans[0].second) return "";
  return pattern.substr(spans[0].second, spans[1].first - spans[0].second);
}

// Joins the directives of the ticked items as block.order lists them. Day, month, year with "-"
// give "%d-%m-%Y"; the separator is added when something already stands before it, so none ends up
// at either end. With nothing ticked the fallback is returned.
std::string build_pattern(const PatternBlock& block) {
  std::string pattern;
  for (const auto& item : block.order) {
    if (!block.boxes.at(item)->isChecked()) continue;
    const auto at = std::find(block.items.begin(), block.items.end(), item) - block.items.begin();
    if (!pattern.empty()) pattern += block.separator->value();
    pattern += block.directives[static_cast<std::size_t>(at)];
  }
  return pattern.empty() ? block.fallback : pattern;
}

// Changes take effect while the dialog is open: the pattern goes to the environment and to
// ctx.staged so that the preview follows. The constructor therefore records both as they were, and
// discard() puts them back.
class TitleDetailsDialog : public QDialog {
 public:
  explicit TitleDetailsDialog(SettingsContext& ctx);
  bool save();
  void discard();

  /// Escape goes the way of the close box (asks when something changed).
  void reject() override { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void build_block(PatternBlock& block, const std::string& label_key, const std::string& item_prefix,
                   const std::string& none_key);
  void block_changed(PatternBlock& block);
  Json state() const;
  std::string initial(const std::string& key, const Json& fresh) const;
  SettingsContext& ctx_;
  QVBoxLayout* layout_;
  PatternBlock date_;
  PatternBlock time_;
  // Environment values of the pattern keys before the dialog touched them. No value means the
  // variable was not set, so discard() removes it again.
  std::map<std::string, std::optional<std::string>> opening_env_;
  // The same for the staged entries; no value means the key has to be erased again.
  std::map<std::string, std::optional<Json>> opening_staged_;
  Json opening_state_;
  bool closing_ = false;
};

std::string TitleDetailsDialog::initial(const std::string& key, const Json& fresh) const {
  // A change that is still staged comes first, then the settings file as just read, then the copy
  // the context holds.
  if (ctx_.staged.contains(key) && ctx_.staged[key].is_string()) return ctx_.staged[key].get<std::string>();
  if (auto v = read_text_setting(fresh, key)) return *v;
  return read_text_setting(ctx_.persisted, key).value_or("");
}

TitleDetailsDialog::TitleDetailsDialog(SettingsContext& ctx) : QDialog(ctx.root, Qt::Window), ctx_(ctx) {
  setObjectName("titleDetailsDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  apply_theme(this, window_theme_name(ctx.root));
  setWindowFlag(Qt::WindowStaysOnTopHint, get_dialog_topmost());
  register_dialog_root(this);
  ctx.add_relabel([this] { set_dialog_title(this, t("settings.details.title")); }, this);
  ctx.relabelers.back()();
  layout_ = new QVBoxLayout(this);
  layout_->setContentsMargins(16, 12, 16, 12);
  Json fresh = Json::object();
  // An unreadable file does not stop the dialog: fresh stays empty and initial() falls through to
  // ctx.persisted.
  try {
    fresh = load_settings();
  } catch (...) {
    log_swallowed_exception("settings unreadable for the pattern dialog");
  }
  // The values follow the field order of PatternBlock; the trailing empty braces stand for boxes,
  // order and separator, which are filled later.
  date_ = {"DATE_FORMAT", "DATE_SEPARATOR", "%Y_%m_%d", "_", {"year", "month", "day"}, {"%Y", "%m", "%d"}, {}, {}, {}};
  time_ = {"TIME_FORMAT", "TIME_SEPARATOR", "%H%M%S", "", {"hour", "minute", "second"}, {"%H", "%M", "%S"}, {}, {}, {}};
  // Taken before the loop below writes to the environment, or discard() would bring back this
  // dialog's own values.
  for (PatternBlock* block : {&date_, &time_}) {
    opening_env_[block->key] = get_env(block->key);
    opening_staged_[block->key] =
        ctx.staged.contains(block->key) ? std::optional<Json>(ctx.staged[block->key]) : std::nullopt;
  }
  build_block(date_, "settings.text.date_format", "settings.details.date.", "settings.details.date.separator.none");
  build_block(time_, "settings.text.time_format", "settings.details.time.", "settings.details.time.separator.none");
  for (PatternBlock* block : {&date_, &time_}) {
    std::string pattern = trim(initial(block->key, fresh));
    if (pattern.empty()) pattern = block->fallback;
    const auto present = items_in_pattern(*block, pattern);
    for (auto& [item, box] : block->boxes) {
      // build_block has already connected the boxes; without the blocker, ticking would rewrite
      // the order and stage a pattern halfway through loading.
      QSignalBlocker guard(box);
      box->setChecked(contains(present, item));
    }
    // The items present in the pattern come first, in its order, and the rest follow unticked:
    // "%m/%d" gives month, day, year with the year unticked.
    block->order = present;
    for (const auto& item : block->items) append_once(block->order, item);
    // The pattern is what saves use, so with two directives or more its separator wins over the
    // stored one (the store always holds a default separator, even when the user never chose one).
    block->separator->set_value(present.size() >= 2
                                    ? utf8_truncate(separator_in_pattern(*block, pattern), kDateTimeSeparatorMaxChars)
                                    : date_time_separator(initial(block->separator_key, fresh)));
    // state() and save() read the pattern from the environment, so it must hold the shown pattern
    // from the start, even when that is the fallback.
    set_env(block->key, pattern);
  }
  auto* buttons = new QHBoxLayout;
  const auto [save, cancel] =
      add_detail_buttons(ctx, this, buttons, "settings.details.apply", "保存", "settings.details.close", "キャンセル");
  layout_->addLayout(buttons);
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  connect(cancel, &QPushButton::clicked, this, [this] { discard(); });
  // Recorded after both blocks are loaded, because closeEvent compares with it to tell whether
  // something changed.
  opening_state_ = state();
  ctx.add_child_dialog(this, [this] { return this->save(); });
  enable_drag_move(this);
}

void TitleDetailsDialog::build_block(PatternBlock& block, const std::string& label_key, const std::string& item_prefix,
                                     const std::string& none_key) {
  auto* heading = new QLabel(this);
  QFont font = heading->font();
  font.setBold(true);
  heading->setFont(font);
  ctx_.bind_text(heading, label_key);
  layout_->addWidget(heading);
  auto* row = new QHBoxLayout;
  for (const auto& item : block.items) {
    auto* box = new QCheckBox(this);
    box->setObjectName(qt("cb_" + item));
    ctx_.bind_text(box, item_prefix + item);
    block.boxes[item] = box;
    row->addWidget(box);
    // The block is captured by reference, which works because it is a member of the dialog.
    // Removing the item and appending it when ticked makes the order of ticking the order in the
    // pattern.
    connect(box, &QCheckBox::toggled, this, [this, &block, item](bool on) {
      remove_item(block.order, item);
      if (on) block.order.push_back(item);
      block_changed(block);
    });
  }
  auto* sep_label = new QLabel(this);
  ctx_.bind_text(sep_label, item_prefix + "separator");
  block.separator = new SymbolEntry(this, true, date_time_separator);
  block.separator->setObjectName(qt("entry_" + ascii_lower(block.separator_key)));
  block.separator->setFixedWidth(char_width(block.separator, 4));
  block.separator->set_notice_text(qt(notice_text()));
  sep_label->setBuddy(block.separator);
  QPointer<SymbolEntry> entry(block.separator);
  ctx_.add_relabel(
      [entry, none_key] {
        if (entry) entry->set_placeholder(qt(t(none_key, "none")));
      },
      this);
  ctx_.relabelers.back()();
  block.separator->on_changed([this, &block](const std::string&) { block_changed(block); });
  auto* reset = make_reset_button(ctx_, this);
  reset->setObjectName(qt("btn_reset_" + ascii_lower(block.key)));
  connect(reset, &QPushButton::clicked, this, [this, &block] {
    for (auto& [item, box] : block.boxes) {
      QSignalBlocker guard(box);
      box->setChecked(true);
    }
    // The boxes were ticked with their signals blocked, so the single block_changed below sees the
    // finished state: "%Y_%m_%d" for the date, "%H%M%S" for the time.
    block.order = block.items;
    block.separator->set_value(block.reset_separator);
    block_changed(block);
  });
  row->addSpacing(12);
  row->addWidget(sep_label);
  row->addWidget(block.separator);
  row->addStretch();
  row->addWidget(reset);
  layout_->addLayout(row);
}

void TitleDetailsDialog::block_changed(PatternBlock& block) {
  const std::string pattern = build_pattern(block);
  set_env(block.key, pattern);
  // pattern_value looks at staged values first, so the pattern has to be staged before the preview
  // is asked for.
  ctx_.stage(block.key, pattern, false);
  if (ctx_.update_preview) ctx_.update_preview();
}

Json TitleDetailsDialog::state() const {
  return Json{{"DATE_FORMAT", get_env("DATE_FORMAT").value_or("")},
              {"TIME_FORMAT", get_env("TIME_FORMAT").value_or("")},
              {"DATE_SEPARATOR", date_.separator->value()},
              {"TIME_SEPARATOR", time_.separator->value()}};
}

bool TitleDetailsDialog::save() {
  for (const PatternBlock* block : {&date_, &time_}) {
    ctx_.stage(block->key, get_env(block->key).value_or(block->fallback), false);
    // The separators are staged here and not while editing, so discard() has just the patterns to
    // restore.
    ctx_.stage(block->separator_key, block->separator->value(), false);
  }
  if (ctx_.update_preview) ctx_.update_preview();
  closing_ = true;
  close();
  return true;
}

void TitleDetailsDialog::discard() {
  for (const auto& [key, value] : opening_env_) value ? set_env(key, *value) : unset_env(key);
  for (const auto& [key, value] : opening_staged_) {
    if (value) {
      ctx_.staged[key] = *value;
    } else {
      ctx_.staged.erase(key);
    }
  }
  // Comes after both restores, so the preview is built from the old patterns again.
  if (ctx_.update_preview) ctx_.update_preview();
  closing_ = true;
  close();
}

void TitleDetailsDialog::closeEvent(QCloseEvent* event) {
  // Set once save() or discard() has settled the values; the dialog then leaves the context's
  // child list and closes.
  if (closing_) {
    ctx_.remove_child_dialog(this);
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
  if (state() == opening_state_) {
    discard();
    return;
  }
  ask_to_save_details(
      ctx_, this, t("settings.details.title"), [this] { save(); }, [this] { discard(); });
}

}  // namespace

// The section is created with new and not deleted here, because the window is its parent and owns
// it. It has to outlive this call: the signal callbacks and ctx.update_preview capture it.
int build_title_settings_section(SettingsContext& ctx, bool include_project) {
  (new TitleSection(ctx, include_project))->build();
  return ctx.row;
}

QWidget* open_title_details_dialog(SettingsContext& ctx) {
  // A second request raises the visible dialog. Two at once would record and restore the same
  // environment variables over each other.
  if (auto* open = ctx.root->findChild<QWidget*>("titleDetailsDialog"); open && open->isVisible()) {
    force_dialog_initial_front(open);
    return open;
  }
  auto* dialog = new TitleDetailsDialog(ctx);
  dialog->adjustSize();
  // The size hint is raised to at least 480 by 240: a hint of 430 by 260 gives 480 by 260.
  const QSize size = dialog->sizeHint().expandedTo(QSize(480, 240));
  dialog->setFixedSize(size);
  apply_floor_geometry(dialog, "title_details_dialog", size.width(), size.height());
  show_dialog_window(dialog);
  set_window_icon_delayed(dialog);
  return dialog;
}

}  // namespace quillet::ui
