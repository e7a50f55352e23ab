/*
 * Runs two capture windows, each driven by a timer that calls a callback, keeps its report in
 * last_ and updates labels and buttons from it. A button press acts on that latest report, not on
 * a fresh one. Save may be put off: the realtime window waits for an answer in progress, the
 * scroll window shows a warning first. The show functions build a dialog, run its event loop and
 * read the outcome afterwards. Exceptions from the callbacks are logged and swallowed, so the
 * window stays open.
 */
#include "ui/capture_dialogs.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "ui/dialog_language.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/save_progress_dialogs.h"
#include "ui/scripted_press.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

// A notice shown after the window was sized (wrapped, so its height depends on the width) must not be
// squeezed into the old height: the window grows to what its layout needs at its width.
void grow_to_fit(QWidget* window) {
  QLayout* layout = window->layout();
  if (!layout) return;
  // Recalculates the layout now, so that a notice shown a moment ago is already part of the
  // measured height.
  layout->activate();
  const int needed =
      layout->hasHeightForWidth() ? layout->heightForWidth(window->width()) : layout->sizeHint().height();
  // Only ever grows: after a notice is hidden this function does not take the height back.
  if (needed > window->height()) window->resize(window->width(), needed);
}

constexpr int kMarginX = 16;
constexpr int kMarginY = 10;
constexpr int kMinHeight = 160;

QString qt(const std::string& text) { return QString::fromStdString(text); }

// The number goes in after the text is looked up, so a translation can place {count} where its
// grammar needs it. With 12, the English text reads "Captured: 12 messages".
QString count_line(const char* key, int count) {
  return qt(fill_placeholders(t(key, "Captured: {count} messages"), Json{{"count", count}}));
}

QPushButton* fixed_width_button(QWidget* parent) {
  auto* button = new QPushButton(parent);
  // Room for twelve average characters plus 16 pixels: at 7 pixels a character that is 100. It is
  // a minimum, so a longer translation can still widen the button.
  button->setMinimumWidth(button->fontMetrics().averageCharWidth() * 12 + 16);
  return button;
}

/// The Save (disabled until something is captured, Enter) and Cancel buttons of a capture window, left-aligned.
QHBoxLayout* add_capture_buttons(QWidget* parent, QPushButton*& save, QPushButton*& cancel) {
  save = fixed_width_button(parent);
  save->setObjectName("captureSave");
  set_text_role(save, "primary");
  save->setEnabled(false);
  save->setDefault(true);
  cancel = fixed_width_button(parent);
  cancel->setObjectName("captureCancel");
  cancel->setAutoDefault(false);  // Enter is Save; Space presses the focused button
  // Has no parent yet; the caller must add it to the window's layout, which then takes ownership.
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  buttons->addStretch();
  return buttons;
}

// Text and accessible name are set together, so a screen reader follows a language change too.
void label_button(QPushButton* button, const std::string& text) {
  button->setText(qt(text));
  button->setAccessibleName(qt(text));
}

}  // namespace

// ---- Realtime ----------------------------------------------------------------------------------

RealtimeDialog::RealtimeDialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing,
                               std::function<void()> turn_journal_on)
    : poll_(std::move(poll)), timing_(timing), turn_journal_on_(std::move(turn_journal_on)) {
  prepare_own_root(this, t("realtime.title"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
  instructions_ = new QLabel(this);
  instructions_->setAlignment(Qt::AlignLeft);
  count_ = new QLabel(this);
  count_->setObjectName("captureCount");
  set_text_role(count_, "muted");
  preview_ = new QLabel(this);
  preview_->setObjectName("capturePreview");
  set_text_role(preview_, "muted");
  QFont preview_font("Yu Gothic UI");
  preview_font.setPointSize(8);
  preview_->setFont(preview_font);
  // One line high even while empty, so the window does not jump when the first preview arrives.
  preview_->setFixedHeight(QFontMetrics(preview_font).height() + 2);
  preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // a long line never widens the window
  answer_notice_ = new QLabel(this);
  answer_notice_->setObjectName("captureAnswerNotice");
  answer_notice_->setWordWrap(true);
  set_text_role(answer_notice_, "warning");
  answer_notice_->hide();
  journal_notice_ = new QLabel(this);
  journal_notice_->setObjectName("captureJournalOff");
  journal_notice_->setWordWrap(true);
  set_text_role(journal_notice_, "warning");
  journal_notice_->hide();
  journal_ = new QPushButton(this);
  journal_->setObjectName("captureJournalOn");
  // Otherwise this button would take Enter from Save while it has the focus.
  journal_->setAutoDefault(false);
  journal_->hide();
  auto* journal_row = new QHBoxLayout;
  journal_row->addWidget(journal_notice_, 1);
  // The notice has all the stretch and wraps in the free width, while the button stays level with
  // its first line.
  journal_row->addWidget(journal_, 0, Qt::AlignTop);
  QHBoxLayout* buttons = add_capture_buttons(this, save_, cancel_);
  layout->addWidget(instructions_);
  layout->addWidget(count_);
  layout->addWidget(preview_);
  layout->addWidget(answer_notice_);
  layout->addLayout(journal_row);
  layout->addSpacing(12);
  layout->addLayout(buttons);
  // Touches all the labels and buttons, so it must come after the last of them is created.
  relabel();
  relabel_on_language_change(this, [this] { relabel(); });

  connect(save_, &QPushButton::clicked, this, [this] { press_save(); });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    // Ends through done() and not reject(), because the override of reject() clears answer_ and
    // Cancel would then look like a closed window.
    answer_ = false;
    done(QDialog::Rejected);
  });
  connect(journal_, &QPushButton::clicked, this, [this] {
    try {
      if (turn_journal_on_) turn_journal_on_();
    } catch (...) {
      log_swallowed_exception("turning the crash journal on failed");
    }
    // Polls at once, so the notice and button go without waiting for the next tick if the journal
    // is now on. After a failure they stay as long as the poll reports it off.
    poll_once();
  });
  adjustSize();
  const GeomRect placed = apply_floor_geometry(this, kSaveProgressPopup, 440, kMinHeight, DefaultPlace::beside_chat);
  setMinimumSize(placed.w, std::max(kMinHeight, placed.h));  // grows when a notice shows
  // Equal minimum and maximum fix the width, so a notice that appears can only add height.
  setMaximumWidth(placed.w);

  auto* timer = new QTimer(this);
  // Restarted only after a poll returns, so slow polls never pile up. With the default timing, a
  // first poll at 500 ms that takes 300 ms puts the next one at about 1800 ms.
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    poll_once();
    timer->start(timing_.poll_every_ms);
  });
  timer->start(timing_.first_poll_ms);
}

// Rebuilds the texts from last_ and waiting_for_answer_, so a language change keeps the current
// state. The preview line is left to the next poll.
void RealtimeDialog::relabel() {
  instructions_->setText(qt(t("realtime.instructions")));
  count_->setText(count_line("realtime.captured", last_.count));
  answer_notice_->setText(qt(t(waiting_for_answer_ ? "realtime.waiting_for_answer" : "realtime.answer_in_progress")));
  journal_notice_->setText(qt(t("realtime.journal_off")));
  label_button(journal_, t("realtime.journal_turn_on"));
  label_button(save_, t("realtime.save"));
  label_button(cancel_, t("realtime.cancel"));
}

void RealtimeDialog::reject() {
  // Esc and the close button end here; the empty answer lets the caller tell closing from Cancel.
  answer_.reset();
  QDialog::reject();
}

QString RealtimeDialog::count_text() const { return count_->text(); }
QString RealtimeDialog::preview_text() const { return preview_->text(); }

QString RealtimeDialog::notice_text() const {
  QStringList shown;
  // isHidden() looks at the notice's own flag, so the result is right even before the window is
  // shown.
  if (!answer_notice_->isHidden()) shown << answer_notice_->text();
  if (!journal_notice_->isHidden()) shown << journal_notice_->text();
  return shown.join("\n");
}

void RealtimeDialog::show_preview(const QString& line) {
  // Keeps 8 pixels spare: a label 300 wide shortens the line to 292. At 8 or less there is no
  // usable width, and the full line is set.
  const int available = preview_->width() > 8 ? preview_->width() - 8 : 0;
  if (available <= 0) {
    preview_->setText(line);
    return;
  }
  preview_->setText(preview_->fontMetrics().elidedText(line, Qt::ElideRight, available));
}

void RealtimeDialog::press_save() {
  // Saves at once unless the last poll saw an answer in progress.
  if (!last_.answer_in_progress) {
    finish_save();
    return;
  }
  // Like the widget's save: wait for the answer being written, at most the same time.
  log_info("Realtime save waits for the answer being written", {{"limit_ms", timing_.answer_wait_ms}});
  // Set before relabel(), which picks the notice text by this flag. Save is disabled so that a
  // second press cannot start a second wait; Cancel still works.
  waiting_for_answer_ = true;
  save_->setEnabled(false);
  relabel();
  // Tied to the dialog, so it cannot fire after the dialog is destroyed. If a poll has already
  // finished the save, the cleared flag makes it do nothing.
  QTimer::singleShot(timing_.answer_wait_ms, this, [this] {
    if (!waiting_for_answer_) return;
    log_warning("Realtime save: the last answer was still being written at the time limit");
    finish_save();
  });
}

void RealtimeDialog::finish_save() {
  // Cleared first, so a pending time limit does not finish the save a second time.
  waiting_for_answer_ = false;
  answer_ = true;
  done(QDialog::Accepted);
}

void RealtimeDialog::poll_once() {
  // A scripted press may have ended the dialog; the rest of the poll is then skipped.
  if (press_scripted({{"save", save_}, {"cancel", cancel_}, {"journal_on", journal_}}) && !isVisible()) return;
  RealtimeProgress progress;
  try {
    // Without a callback the defaults apply: count 0, no answer in progress and the journal on, so
    // no notice shows.
    progress = poll_ ? poll_() : RealtimeProgress{};
  } catch (...) {
    log_swallowed_exception("realtime count failed");
    // Leaves last_ and the labels as they were; the timer still starts the next poll.
    return;
  }
  last_ = progress;
  count_->setText(count_line("realtime.captured", progress.count));
  // An empty text keeps the previous preview. A user message gets its role in front and the
  // waiting text behind, an assistant message only the role, and any other role just the text.
  if (!progress.tail_text.empty()) {
    std::string role;
    if (progress.tail_role == "user") role = t("realtime.role_user");
    if (progress.tail_role == "assistant") role = t("realtime.role_ai");
    const std::string waiting = progress.tail_role == "user" ? t("realtime.waiting") : std::string();
    const std::string line = role.empty() ? progress.tail_text + waiting : role + ": " + progress.tail_text + waiting;
    show_preview(qt(line));
  }
  answer_notice_->setVisible(progress.answer_in_progress || waiting_for_answer_);
  journal_notice_->setVisible(!progress.journal_on);
  // The button needs a callback to run; without one the notice shows alone.
  journal_->setVisible(!progress.journal_on && static_cast<bool>(turn_journal_on_));
  // Must follow the visibility changes, since hidden widgets take no part in the measured height.
  grow_to_fit(this);
  // The awaited answer is complete, so the save ends here, ahead of the time limit.
  if (waiting_for_answer_ && !progress.answer_in_progress) {
    finish_save();
    return;
  }
  // Only enables: a later count of 0 does not disable Save again. The flag check keeps it disabled
  // during the wait.
  if (progress.count > 0 && !waiting_for_answer_) save_->setEnabled(true);
}

std::optional<bool> show_realtime_dialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing,
                                         std::function<void()> turn_journal_on) {
  try {
    RealtimeDialog dialog(std::move(poll), timing, std::move(turn_journal_on));
    set_window_icon_delayed(&dialog);
    show_dialog_window(&dialog);
    // Runs only while the dialog does: started before exec() and stopped once it returns.
    QTimer* widget_poll = start_dialog_widget_poll(&dialog);
    dialog.exec();
    stop_dialog_widget_poll(widget_poll);
    return dialog.answer();
  } catch (...) {
    log_swallowed_exception("realtime dialog failed");
    // A failure answers like Cancel, not like a closed window, which is absent.
    return false;
  }
}

// ---- Scroll & Snap -----------------------------------------------------------------------------

ScrollSnapDialog::ScrollSnapDialog(std::function<void()> request,
                                   std::function<std::optional<ScrollSnapCount>()> collect, ScrollSnapTiming timing)
    : request_(std::move(request)), collect_(std::move(collect)) {
  prepare_own_root(this, t("scroll_snap.title"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
  instructions_ = new QLabel(this);
  count_ = new QLabel(this);
  count_->setObjectName("captureCount");
  set_text_role(count_, "muted");
  warning_ = new QLabel(this);
  warning_->setObjectName("captureNotAtTop");
  warning_->setWordWrap(true);
  set_text_role(warning_, "warning");
  warning_->hide();
  QHBoxLayout* buttons = add_capture_buttons(this, save_, cancel_);
  keep_scrolling_ = fixed_width_button(this);
  keep_scrolling_->setObjectName("captureKeepScrolling");
  keep_scrolling_->setAutoDefault(false);
  keep_scrolling_->hide();
  // Index 1 puts it between Save at 0 and Cancel.
  buttons->insertWidget(1, keep_scrolling_);
  layout->addWidget(instructions_);
  layout->addWidget(count_);
  layout->addWidget(warning_);
  layout->addLayout(buttons);
  // Holds the window at the layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  relabel();
  relabel_on_language_change(this, [this] { relabel(); });
  connect(save_, &QPushButton::clicked, this, [this] { press_save(); });
  // Only takes the warning away; pressing Save again before the top is reached brings it back.
  connect(keep_scrolling_, &QPushButton::clicked, this, [this] { show_not_at_top(false); });
  // Unlike in the realtime window, Cancel, Esc and closing all end the same way, as not saved.
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  apply_floor_geometry(this, kSaveProgressPopup, 440, kMinHeight, DefaultPlace::beside_chat);

  // Sent ahead of the first collection to give the reply time: with the defaults, 300 ms against
  // 2800 ms leaves 2500 ms.
  QTimer::singleShot(timing.first_request_ms, this, [this] {
    try {
      if (request_) request_();
    } catch (...) {
      log_swallowed_exception("scroll-snap request failed");
    }
  });
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  // The interval is copied because timing is a constructor parameter and is gone when the timer
  // fires.
  connect(timer, &QTimer::timeout, this, [this, timer, every = timing.collect_every_ms] {
    collect_once();
    timer->start(every);
  });
  timer->start(timing.first_collect_ms);
}

void ScrollSnapDialog::relabel() {
  instructions_->setText(qt(t("scroll_snap.instructions")));
  count_->setText(
      count_line(last_.top_reached ? "scroll_snap.captured_from_top" : "scroll_snap.captured", last_.captured));
  warning_->setText(qt(t("scroll_snap.not_at_top")));
  // The Save label depends on whether the warning shows, so relabel() must run after each change
  // of its visibility.
  label_button(save_, t(warning_->isVisible() ? "scroll_snap.save_anyway" : "scroll_snap.save"));
  label_button(cancel_, t("scroll_snap.cancel"));
  label_button(keep_scrolling_, t("scroll_snap.keep_scrolling"));
}

QString ScrollSnapDialog::count_text() const { return count_->text(); }

QString ScrollSnapDialog::warning_text() const { return warning_->isVisible() ? warning_->text() : QString(); }

void ScrollSnapDialog::show_not_at_top(bool shown) {
  warning_->setVisible(shown);
  keep_scrolling_->setVisible(shown);
  relabel();
  grow_to_fit(this);
}

// While the top is not reached, the first press only shows the warning; a second press with the
// warning in view saves.
void ScrollSnapDialog::press_save() {
  // A capture that does not start at the first turn is saved only when the person says so.
  if (last_.top_reached || warning_->isVisible()) {
    accept();
    return;
  }
  log_info("Scroll-snap save pressed before the top was reached", {{"captured", last_.captured}});
  show_not_at_top(true);
}

// Collects what the previous request brought in, then sends the next request, so each round reads
// the reply to the one before.
void ScrollSnapDialog::collect_once() {
  if (press_scripted({{"save", save_}, {"cancel", cancel_}, {"keep_scrolling", keep_scrolling_}}) && !isVisible())
    return;
  try {
    // An absent count means nothing to report, and the last state stays.
    if (auto count = collect_ ? collect_() : std::nullopt) {
      last_ = *count;
      // Reaching the top settles the warning's question, so it is withdrawn and Save gets its
      // plain label back.
      if (last_.top_reached && warning_->isVisible()) show_not_at_top(false);
      relabel();
      if (last_.captured > 0) save_->setEnabled(true);
    }
  } catch (...) {
    log_swallowed_exception("scroll-snap collect failed");
  }
  // A separate try block, so that a failed collection does not keep the next request from going
  // out.
  try {
    if (request_) request_();
  } catch (...) {
    log_swallowed_exception("scroll-snap request failed");
  }
}

bool show_scroll_snap_dialog(std::function<void()> request, std::function<std::optional<ScrollSnapCount>()> collect,
                             ScrollSnapTiming timing) {
  try {
    ScrollSnapDialog dialog(std::move(request), std::move(collect), timing);
    set_window_icon_delayed(&dialog);
    dialog.show();
    apply_title_bar(&dialog);
    dialog.exec();
    // Read after exec() has returned, when the dialog's result is final.
    return dialog.saved();
  } catch (...) {
    log_swallowed_exception("scroll-snap dialog failed");
    return false;
  }
}

}  // namespace quillet::ui
