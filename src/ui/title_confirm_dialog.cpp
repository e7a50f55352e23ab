/*
 * Lets the user confirm or change a title, with tags attached through check boxes, before the save
 * goes on. The TitleTagEditor holds the state, and the entry and the boxes mirror it: typing goes
 * in through entry_edited(), a toggled box through set_checked(), and the two links change the
 * editor first and then refresh both views. A timer polls browser_alive and cancels the dialog
 * once it reports false. confirm_title_prompt() runs the dialog modally and returns answer_, which
 * accept() and close_cancelled() fill before the dialog ends.
 */
#include "ui/title_confirm_dialog.h"

#include <QCheckBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "common/env.h"
#include "common/text.h"
#include "core/browser/browser_utils.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/save/output_dispatch.h"
#include "core/settings/settings_store.h"
#include "ui/dialog_language.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/save_progress_dialogs.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

constexpr int kMinWidth = 560;
constexpr int kTagRows = 10;
constexpr int kTagColumns = 5;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// A missing check counts as alive, and so does one that throws: a failed probe must not cancel a
// dialog the user is still working in.
bool alive(const std::function<bool()>& check) {
  if (!check) return true;
  try {
    return check();
  } catch (...) {
    log_swallowed_exception("browser check failed");
    return true;
  }
}

// Logs the text with the code points that are non-ASCII, a backslash, a slash or an underscore, at
// most 80 of them; "a_é" lists U+005F and U+00E9. The settings are loaded on each call, and any
// failure is swallowed so that logging cannot interrupt the prompt.
void title_debug(const char* label, const std::string& text) {
  try {
    if (!settings_or_env_truthy(load_settings(), "TITLE_DEBUG", false)) return;
    Json interesting = Json::array();
    for (char32_t c : utf8_to_u32(text)) {
      if (interesting.size() >= 80) break;
      if (c > 127 || c == U'\\' || c == U'_' || c == U'/') {
        char code[16];
        std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
        interesting.push_back(code);
      }
    }
    log_info("TITLE_DEBUG confirm_title_prompt",
             {{"label", label}, {"repr", "'" + text + "'"}, {"len", utf8_length(text)}, {"interesting", interesting}});
  } catch (...) {
    log_swallowed_exception("title debug failed");
  }
}

}  // namespace

// editor_ is built from request_, which works because request_ is declared first in the class:
// members are initialised in declaration order, not in the order of this list.
TitleConfirmDialog::TitleConfirmDialog(TitlePromptRequest request)
    : request_(std::move(request)), editor_(request_.tags.value_or(TitleTagOptions{}), request_.preview_title) {
  prepare_own_root(this, t("title.confirm.title"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);

  // Without a count, or with a negative one, the row is left out and info_ stays null; relabel()
  // relies on that before it dereferences message_count.
  if (request_.message_count && *request_.message_count >= 0) {
    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    info_ = new QLabel(this);
    info_->setObjectName("titleInfo");
    set_text_role(info_, "muted");
    row->addWidget(info_);
    // captured_ exists only when total_images has a value, so relabel() may dereference the total
    // whenever captured_ is set.
    if (request_.total_images && *request_.total_images > 0 && request_.captured_images) {
      captured_ = new QLabel(QString::number(*request_.captured_images), this);
      captured_->setObjectName("titleCapturedImages");
      if (*request_.captured_images < *request_.total_images) set_text_role(captured_, "warning");
      row->addWidget(captured_);
    }
    row->addStretch();
    layout->addLayout(row);
  }

  label_ = new QLabel(this);
  entry_ = new QLineEdit(this);
  entry_->setObjectName("titleEntry");
  entry_->setMinimumWidth(entry_->fontMetrics().averageCharWidth() * 60);
  entry_->setText(qt(editor_.entry()));
  label_->setBuddy(entry_);
  layout->addWidget(label_);
  layout->addWidget(entry_);

  auto* grid = new QGridLayout;
  if (editor_.options().tags.empty()) {
    no_tags_ = new QLabel(this);
    set_text_role(no_tags_, "muted");
    grid->addWidget(no_tags_, 0, 0, 1, kTagColumns);
  } else {
    tags_heading_ = new QLabel(this);
    grid->addWidget(tags_heading_, 0, 0, 1, kTagColumns);
    const auto& tags = editor_.options().tags;
    // boxes_[i] must stay the box of tags[i], because sync_boxes() pairs them by index. boxes_ may
    // be shorter than the tag list, never longer.
    for (std::size_t i = 0; i < tags.size() && i < kMaxOfferedTags; ++i) {
      auto* box = new QCheckBox(qt(tag_label(tags[i])), this);
      box->setAccessibleName(qt(tags[i]));
      box->setToolTip(qt(tags[i]));
      // Fills column by column below the heading in row 0: index 13 goes to row 1 + 3 = 4, column
      // 1.
      grid->addWidget(box, 1 + static_cast<int>(i) % kTagRows, static_cast<int>(i) / kTagRows);
      // The tag is captured by value, since the handler runs long after the loop has ended.
      connect(box, &QCheckBox::toggled, this, [this, tag = tags[i]](bool on) {
        editor_.set_checked(tag, on);
        sync_entry();
      });
      boxes_.push_back(box);
    }
    for (int c = 0; c < kTagColumns; ++c) grid->setColumnStretch(c, 1);
  }
  layout->addLayout(grid);

  auto* links = new QHBoxLayout;
  select_all_ = new QPushButton(this);
  clear_ = new QPushButton(this);
  for (QPushButton* link : {select_all_, clear_}) {
    set_text_role(link, "link");
    // Without auto-default, Enter on a focused link does not press the link but reaches the
    // dialog's default button, OK.
    link->setAutoDefault(false);
    links->addWidget(link);
  }
  links->addStretch();
  layout->addLayout(links);
  connect(select_all_, &QPushButton::clicked, this, [this] {
    editor_.select_all();
    sync_boxes();
    sync_entry();
  });
  connect(clear_, &QPushButton::clicked, this, [this] {
    editor_.clear();
    sync_boxes();
    sync_entry();
  });

  auto* buttons = new QHBoxLayout;
  ok_ = new QPushButton(this);
  cancel_ = new QPushButton(this);
  for (QPushButton* button : {ok_, cancel_}) {
    button->setMinimumWidth(button->fontMetrics().averageCharWidth() * 12 + 16);
    buttons->addWidget(button);
  }
  set_text_role(ok_, "primary");
  ok_->setDefault(true);
  ok_->setAutoDefault(true);
  cancel_->setAutoDefault(false);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);

  hint_ = new QLabel(nullptr);
  // A tool-tip window of its own, so the dialog's edges do not clip it; the dialog remains its
  // owner.
  hint_->setParent(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  hint_->setObjectName("invalidCharsHint");
  hint_->setStyleSheet("QLabel { border: 1px solid palette(window-text); padding: 2px; }");
  hint_timer_ = new QTimer(this);
  hint_timer_->setSingleShot(true);
  connect(hint_timer_, &QTimer::timeout, hint_, &QWidget::hide);

  // textEdited fires for user edits only, so the setText calls in sync_entry() and entry_edited()
  // do not come back here.
  connect(entry_, &QLineEdit::textEdited, this, [this](const QString& text) { entry_edited(text); });
  entry_->installEventFilter(this);

  setTabOrder(entry_, boxes_.empty() ? static_cast<QWidget*>(select_all_) : boxes_.front());
  relabel();
  relabel_on_language_change(this, [this] {
    // New texts can need another height, and place() has fixed the height, so it has to be worked
    // out again after relabelling.
    relabel();
    keep_height_to_content();
  });
  enable_drag_move(this);

  auto* watch = new QTimer(this);
  connect(watch, &QTimer::timeout, this, [this] {
    if (!alive(request_.browser_alive)) close_cancelled();
  });
  // During the startup silence the check runs at most every 800 ms: the default 300 is raised to
  // 800, while 1000 stays 1000.
  watch->start(in_startup_silence() ? std::max(request_.browser_check_ms, 800) : request_.browser_check_ms);
  // The boxes were created unchecked; this ticks the ones whose tags the editor already holds as
  // selected.
  sync_boxes();
}

void TitleConfirmDialog::keep_height_to_content() {
  // Only the width follows the person's hand: a taller window would only add empty space.
  layout()->activate();
  setFixedHeight(sizeHint().height());
}

void TitleConfirmDialog::relabel() {
  if (info_) {
    std::string text = fill_placeholders(t("title.confirm.message_count"), Json{{"count", *request_.message_count}});
    if (captured_) text += t("title.confirm.image_count_prefix");
    info_->setText(qt(text));
    if (captured_) {
      // The suffix follows the red number in grey: kept as the text after it in a second label.
      auto* suffix = findChild<QLabel*>("titleImageSuffix");
      if (!suffix) {
        suffix = new QLabel(this);
        suffix->setObjectName("titleImageSuffix");
        set_text_role(suffix, "muted");
        // The info row is the first item of the main layout. Index 2 puts the suffix after the
        // info text (0) and the captured number (1), ahead of the stretch.
        if (auto* row = qobject_cast<QHBoxLayout*>(layout()->itemAt(0)->layout())) row->insertWidget(2, suffix);
      }
      suffix->setText(
          qt(fill_placeholders(t("title.confirm.image_count_suffix"), Json{{"total", *request_.total_images}})));
    }
  }
  label_->setText(qt(t("title.confirm.label")));
  entry_->setAccessibleName(label_->text());
  if (tags_heading_) tags_heading_->setText(qt(t("title.confirm.tags.select_label")));
  if (no_tags_) no_tags_->setText(qt(t("title.confirm.tags.none")));
  select_all_->setText(qt(t("title.confirm.tags.select_all")));
  clear_->setText(qt(t("title.confirm.tags.clear")));
  ok_->setText(qt(t("common.ok")));
  cancel_->setText(qt(t("common.cancel")));
  // Has to follow the setText calls above, because it copies the new texts.
  for (QPushButton* b : {select_all_, clear_, ok_, cancel_}) b->setAccessibleName(b->text());
  hint_->setText(qt(t("settings.title_parts.separator.invalid_chars")));
  hint_->adjustSize();
}

void TitleConfirmDialog::entry_edited(const QString& text) {
  // Read before setText, which moves the cursor to the end. The position is clamped below because
  // the editor's version can be shorter: cursor 12 in a text of 9 becomes 9.
  const int cursor = entry_->cursorPosition();
  const auto result = editor_.edit(text.toStdString());
  if (result.had_invalid_chars) show_hint();
  if (result.changed) {
    const QString replaced = qt(editor_.entry());
    entry_->setText(replaced);
    entry_->setCursorPosition(std::min(cursor, static_cast<int>(replaced.size())));
  }
  title_debug("combined", editor_.entry());
}

void TitleConfirmDialog::sync_entry() {
  const QString text = qt(editor_.entry());
  // Equal text is skipped because setText would still move the cursor and drop the undo history.
  if (entry_->text() != text) entry_->setText(text);
}

void TitleConfirmDialog::sync_boxes() {
  const auto& selection = editor_.selection();
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const bool on = std::find(selection.begin(), selection.end(), editor_.options().tags[i]) != selection.end();
    if (boxes_[i]->isChecked() != on) {
      // The editor is the source here. Without the block, setChecked would emit toggled, and its
      // handler would write back into the editor and the entry halfway through this loop.
      QSignalBlocker block(boxes_[i]);
      boxes_[i]->setChecked(on);
    }
  }
}

void TitleConfirmDialog::show_hint() {
  hint_->adjustSize();
  hint_->move(entry_->mapToGlobal(QPoint(0, entry_->height() + 2)));
  hint_->show();
  // Restarts a running countdown, so the hint stays for the full hint_ms after the latest invalid
  // character.
  hint_timer_->start(request_.hint_ms);
}

QWidget* TitleConfirmDialog::hint() const { return hint_->isVisible() ? hint_ : nullptr; }

QString TitleConfirmDialog::info_text() const {
  QString text = info_ ? info_->text() : QString();
  if (captured_) text += captured_->text();
  if (auto* suffix = findChild<QLabel*>("titleImageSuffix")) text += suffix->text();
  return text;
}

bool TitleConfirmDialog::eventFilter(QObject* watched, QEvent* event) {
  // The hint is a separate window and would otherwise stay up after the entry loses focus. The
  // event is only observed and still goes on to the base class.
  if (watched == entry_ && event->type() == QEvent::FocusOut) hint_->hide();
  return QDialog::eventFilter(watched, event);
}

void TitleConfirmDialog::close_cancelled() {
  answer_ = {false, std::nullopt};
  // Calls the base version on purpose: this class's reject() calls close_cancelled(), so a plain
  // reject() would recurse without end.
  QDialog::reject();
}

void TitleConfirmDialog::accept() {
  // The browser may have gone since the last timer tick, so OK checks again and turns into a
  // cancel, with no title and no remembered tags.
  if (!alive(request_.browser_alive)) {
    close_cancelled();
    return;
  }
  const std::string title = editor_.final_title();
  title_debug("final_title", title);
  // The selection is remembered only on a confirmed title; cancelling leaves the previous one in
  // place.
  set_last_selected_tags(editor_.selection(), editor_.tag_string());
  answer_ = {true, title};
  hint_->hide();
  QDialog::accept();
}

void TitleConfirmDialog::reject() {
  hint_->hide();
  close_cancelled();
}

void TitleConfirmDialog::place() {
  adjustSize();
  const QSize hint = sizeHint();
  // The content can widen the window but not shrink it below the minimum: a hint of 480 gives 560,
  // a hint of 700 stays 700.
  const int w = std::max(kMinWidth, hint.width());
  const int h = hint.height();
  setMinimumWidth(kMinWidth);
  // The person reads the conversation to choose the title: the window stays off it.
  const GeomRect rect = floor_position(kSaveProgressPopup, w, h, DefaultPlace::beside_chat);
  resize(w, h);
  // Fixes the height only; the width stays adjustable from kMinWidth up.
  setFixedHeight(h);
  set_window_pos_abs(this, rect.x, rect.y);
  // Stores under the same key that floor_position() read above, so the next placement starts from
  // where this window was left.
  remember_geometry_on_hide(this, kSaveProgressPopup);
}

TitlePromptAnswer confirm_title_prompt(TitlePromptRequest request) {
  // Copies the preview title before the request is moved into the dialog; the catch block below
  // still needs it.
  TitlePromptAnswer go_on{true, request.preview_title};
  try {
    const Json settings = load_settings();
    if (!settings_or_env_truthy(settings, "TITLE_CONFIRM", false)) return go_on;
    if (!request.tags) {
      // The environment value wins over the settings. A stored separator that is not a string is
      // ignored, and the reader then gets no separator.
      std::optional<std::string> separator = get_env("TITLE_SEPARATOR");
      if (!separator && settings.contains("TITLE_SEPARATOR") && settings["TITLE_SEPARATOR"].is_string())
        separator = settings["TITLE_SEPARATOR"].get<std::string>();
      request.tags = read_title_tag_options(settings, separator);
    }
    // tags has a value from here on, either from the caller or from the block above.
    title_debug("title_sep", request.tags->separator);
    TitleConfirmDialog dialog(std::move(request));
    dialog.place();
    dialog.show();
    set_window_pos_abs(&dialog, dialog.x(), dialog.y());
    apply_title_bar(&dialog);
    force_dialog_initial_front(&dialog);
    dialog.entry()->setFocus();
    set_window_icon_delayed(&dialog);
    QTimer* poll = start_dialog_widget_poll(&dialog);
    // Blocks until accept() or a cancel ends the dialog; the widget poll runs for that time and is
    // stopped right after.
    dialog.exec();
    stop_dialog_widget_poll(poll);
    // Returned by value before the dialog is destroyed. Unless accept() completed, ok is false and
    // there is no title.
    return dialog.answer();
  } catch (...) {
    log_swallowed_exception("title confirmation dialog failed");
    // A failure counts as consent to the preview title rather than as a cancel, so a broken dialog
    // does not stop the save.
    return go_on;
  }
}

}  // namespace quillet::ui
