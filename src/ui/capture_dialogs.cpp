#include "ui/capture_dialogs.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <map>
#include <set>
#include <tuple>

#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "ui/dialog_language.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/save_progress_dialogs.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

constexpr int kMarginX = 16;
constexpr int kMarginY = 10;
constexpr int kMinHeight = 160;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QString count_line(const char* key, int count) {
  return qt(fill_placeholders(t(key, "Captured: {count} messages"), Json{{"count", count}}));
}

QPushButton* fixed_width_button(QWidget* parent) {
  auto* button = new QPushButton(parent);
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
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(save);
  buttons->addWidget(cancel);
  buttons->addStretch();
  return buttons;
}

void label_button(QPushButton* button, const std::string& text) {
  button->setText(qt(text));
  button->setAccessibleName(qt(text));
}

}  // namespace

// ---- Realtime ----------------------------------------------------------------------------------

RealtimeDialog::RealtimeDialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing)
    : poll_(std::move(poll)), timing_(timing) {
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
  preview_->setFixedHeight(QFontMetrics(preview_font).height() + 2);
  preview_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);  // a long line never widens the window
  QHBoxLayout* buttons = add_capture_buttons(this, save_, cancel_);
  layout->addWidget(instructions_);
  layout->addWidget(count_);
  layout->addWidget(preview_);
  layout->addSpacing(20);
  layout->addLayout(buttons);
  relabel();
  count_->setText(count_line("realtime.captured", 0));
  relabel_on_language_change(this, [this] { relabel(); });

  connect(save_, &QPushButton::clicked, this, [this] {
    answer_ = true;
    done(QDialog::Accepted);
  });
  connect(cancel_, &QPushButton::clicked, this, [this] {
    answer_ = false;
    done(QDialog::Rejected);
  });
  adjustSize();
  const GeomRect placed = apply_floor_geometry(this, kSaveProgressPopup, 440, kMinHeight, DefaultPlace::beside_chat);
  setFixedSize(placed.w, std::max(kMinHeight, placed.h));

  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, timer] {
    poll_once();
    timer->start(timing_.poll_every_ms);
  });
  timer->start(timing_.first_poll_ms);
}

void RealtimeDialog::relabel() {
  instructions_->setText(qt(t("realtime.instructions")));
  count_->setText(count_line("realtime.captured", last_count_));
  label_button(save_, t("realtime.save"));
  label_button(cancel_, t("realtime.cancel"));
}

void RealtimeDialog::reject() {
  answer_.reset();
  QDialog::reject();
}

QString RealtimeDialog::count_text() const { return count_->text(); }
QString RealtimeDialog::preview_text() const { return preview_->text(); }

void RealtimeDialog::show_preview(const QString& line) {
  const int available = preview_->width() > 8 ? preview_->width() - 8 : 0;
  if (available <= 0) {
    preview_->setText(line);
    return;
  }
  preview_->setText(preview_->fontMetrics().elidedText(line, Qt::ElideRight, available));
}

void RealtimeDialog::poll_once() {
  RealtimeProgress progress;
  try {
    progress = poll_ ? poll_() : RealtimeProgress{};
  } catch (...) {
    log_swallowed_exception("realtime count failed");
    return;
  }
  last_count_ = progress.count;
  count_->setText(count_line("realtime.captured", progress.count));
  if (!progress.tail_text.empty()) {
    std::string role;
    if (progress.tail_role == "user") role = t("realtime.role_user");
    if (progress.tail_role == "assistant") role = t("realtime.role_ai");
    const std::string waiting = progress.tail_role == "user" ? t("realtime.waiting") : std::string();
    const std::string line = role.empty() ? progress.tail_text + waiting : role + ": " + progress.tail_text + waiting;
    show_preview(qt(line));
  }
  if (progress.count > 0) save_->setEnabled(true);
}

std::optional<bool> show_realtime_dialog(std::function<RealtimeProgress()> poll, RealtimeTiming timing) {
  try {
    RealtimeDialog dialog(std::move(poll), timing);
    set_window_icon_delayed(&dialog);
    show_dialog_window(&dialog);
    QTimer* widget_poll = start_dialog_widget_poll(&dialog);
    dialog.exec();
    stop_dialog_widget_poll(widget_poll);
    return dialog.answer();
  } catch (...) {
    log_swallowed_exception("realtime dialog failed");
    return false;
  }
}

// ---- Scroll & Snap -----------------------------------------------------------------------------

int count_distinct_messages(const std::vector<std::vector<Message>>& batches) {
  std::set<std::tuple<std::string, std::string, int>> keys;
  for (auto batch = batches.rbegin(); batch != batches.rend(); ++batch) {
    std::map<std::pair<std::string, std::string>, int> seen;
    for (const Message& message : *batch) {
      const int occurrence = seen[{message.role, message.text}]++;
      keys.emplace(message.role, message.text, occurrence);
    }
  }
  return static_cast<int>(keys.size());
}

ScrollSnapDialog::ScrollSnapDialog(std::function<void()> request,
                                   std::function<std::optional<std::vector<Message>>()> collect,
                                   ScrollSnapTiming timing)
    : request_(std::move(request)), collect_(std::move(collect)) {
  prepare_own_root(this, t("scroll_snap.title"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(kMarginX, kMarginY, kMarginX, kMarginY);
  instructions_ = new QLabel(this);
  count_ = new QLabel(this);
  count_->setObjectName("captureCount");
  set_text_role(count_, "muted");
  QHBoxLayout* buttons = add_capture_buttons(this, save_, cancel_);
  layout->addWidget(instructions_);
  layout->addWidget(count_);
  layout->addLayout(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  relabel();
  relabel_on_language_change(this, [this] { relabel(); });
  connect(save_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  apply_floor_geometry(this, kSaveProgressPopup, 440, kMinHeight, DefaultPlace::beside_chat);

  QTimer::singleShot(timing.first_request_ms, this, [this] {
    try {
      if (request_) request_();
    } catch (...) {
      log_swallowed_exception("scroll-snap request failed");
    }
  });
  auto* timer = new QTimer(this);
  timer->setSingleShot(true);
  connect(timer, &QTimer::timeout, this, [this, timer, every = timing.collect_every_ms] {
    collect_once();
    timer->start(every);
  });
  timer->start(timing.first_collect_ms);
}

void ScrollSnapDialog::relabel() {
  instructions_->setText(qt(t("scroll_snap.instructions")));
  count_->setText(count_line("scroll_snap.captured", count_distinct_messages(batches_)));
  label_button(save_, t("scroll_snap.save"));
  label_button(cancel_, t("scroll_snap.cancel"));
}

QString ScrollSnapDialog::count_text() const { return count_->text(); }

void ScrollSnapDialog::collect_once() {
  try {
    auto batch = collect_ ? collect_() : std::nullopt;
    if (batch && !batch->empty()) {
      batches_.push_back(std::move(*batch));
      const int count = count_distinct_messages(batches_);
      count_->setText(count_line("scroll_snap.captured", count));
      if (count > 0) save_->setEnabled(true);
    }
  } catch (...) {
    log_swallowed_exception("scroll-snap collect failed");
  }
  try {
    if (request_) request_();
  } catch (...) {
    log_swallowed_exception("scroll-snap request failed");
  }
}

ScrollSnapAnswer show_scroll_snap_dialog(std::function<void()> request,
                                         std::function<std::optional<std::vector<Message>>()> collect,
                                         ScrollSnapTiming timing) {
  try {
    ScrollSnapDialog dialog(std::move(request), std::move(collect), timing);
    set_window_icon_delayed(&dialog);
    dialog.show();
    apply_title_bar(&dialog);
    dialog.exec();
    return dialog.answer();
  } catch (...) {
    log_swallowed_exception("scroll-snap dialog failed");
    return {};
  }
}

}  // namespace quillet::ui
