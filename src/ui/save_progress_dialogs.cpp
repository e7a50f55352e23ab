#include "ui/save_progress_dialogs.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "common/path_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/update/pdf_support.h"
#include "ui/dialog_roots.h"
#include "ui/native_message_box.h"
#include "ui/open_folder.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

QPointer<ProgressPopup>& current_popup() {
  static QPointer<ProgressPopup> popup;
  return popup;
}

void pump_events() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

void open_popup(const std::string& title, const std::string& body) {
  if (current_popup()) current_popup()->finish();
  auto* popup = new ProgressPopup(title, body);
  popup->setAttribute(Qt::WA_DeleteOnClose);
  current_popup() = popup;
  show_dialog_window(popup);
  pump_events();
}

void close_popup() {
  if (current_popup()) current_popup()->finish();
  current_popup() = nullptr;
  pump_events();
}

}  // namespace

SaveCompleteNotice::SaveCompleteNotice(const SaveCompleteNoticeOptions& options) {
  prepare_own_root(this, t("continue.title"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(48 + 24, 24 + 14, 48 + 24, 24 + 14);
  auto* text = new QLabel(QString::fromStdString(t("continue.saved_notice")), this);
  text->setObjectName("savedNotice");
  text->setAlignment(Qt::AlignCenter);
  layout->addWidget(text);
  if (!options.detail.empty()) {
    auto* detail = new QLabel(QString::fromStdString(options.detail), this);
    detail->setObjectName("savedNoticeDetail");
    detail->setAlignment(Qt::AlignCenter);
    layout->addWidget(detail);
  }
  if (!options.saved_folder.empty()) {
    const std::string folder = path_to_utf8(options.saved_folder);
    auto* where = new QLabel(
        QString::fromStdString(fill_placeholders(t("continue.saved_folder"), Json{{"folder", folder}})), this);
    where->setObjectName("savedFolder");
    where->setAlignment(Qt::AlignCenter);
    where->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(where);
    auto* open = new QPushButton(QString::fromStdString(t("continue.open_folder")), this);
    open->setObjectName("openSavedFolder");
    open->setAutoDefault(false);
    connect(open, &QPushButton::clicked, this, [this, folder_path = options.saved_folder] {
      open_folder(folder_path);
      accept();
    });
    layout->addWidget(open, 0, Qt::AlignHCenter);
  }
  layout->setSizeConstraint(QLayout::SetFixedSize);
  enable_drag_move(this);
  apply_floor_geometry(this, kSaveProgressPopup, 520, 120);
  auto_close_ = new QTimer(this);
  auto_close_->setSingleShot(true);
  auto_close_->setInterval(options.auto_close_ms);
  connect(auto_close_, &QTimer::timeout, this, &QDialog::accept);
  auto_close_->start();
  if (options.browser_alive) {
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, [this, alive = options.browser_alive] {
      bool running = true;
      try {
        running = alive();
      } catch (...) {
        log_swallowed_exception("browser check failed");
      }
      if (!running) accept();
    });
    watch->start(options.browser_check_ms);
  }
}

// The pointer on the notice (to reach the folder button) holds the auto-close until it leaves.
#if QT_VERSION >= QT_VERSION_CHECK(6, 0, 0)
void SaveCompleteNotice::enterEvent(QEnterEvent* event) {
#else
void SaveCompleteNotice::enterEvent(QEvent* event) {
#endif
  auto_close_->stop();
  QDialog::enterEvent(event);
}

void SaveCompleteNotice::leaveEvent(QEvent* event) {
  auto_close_->start();
  QDialog::leaveEvent(event);
}

ProgressPopup::ProgressPopup(const std::string& title, const std::string& body) {
  prepare_own_root(this, title);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 14, 20, 14);
  body_ = new QLabel(QString::fromStdString(body), this);
  body_->setObjectName("progressBody");
  bar_ = new QProgressBar(this);
  bar_->setRange(0, 0);  // endless
  bar_->setTextVisible(false);
  bar_->setFixedWidth(260);
  bar_->setAccessibleName(QString::fromStdString(body));
  layout->addWidget(body_);
  layout->addWidget(bar_, 0, Qt::AlignHCenter);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  enable_drag_move(this);
  apply_floor_geometry(this, kSaveProgressPopup, 300, 140);
  set_window_icon_now(this);
}

void ProgressPopup::finish() {
  finishing_ = true;
  done(QDialog::Rejected);  // reject() is closed to the user; done() also deletes on close
}

QString ProgressPopup::body_text() const { return body_->text(); }

void ProgressPopup::reject() {
  if (on_cancel_ && !finishing_) close();
}

void ProgressPopup::closeEvent(QCloseEvent* event) {
  if (finishing_) {
    QDialog::closeEvent(event);
    return;
  }
  if (!on_cancel_) {
    event->ignore();
    return;
  }
  auto cancel = std::move(on_cancel_);
  on_cancel_ = nullptr;
  try {
    cancel();
  } catch (...) {
    log_swallowed_exception("progress popup cancel failed");
  }
  finish();         // hides and lets the window go (done() sends no second close event)
  event->ignore();  // already gone: nothing more for the default close handling
}

SpinnerOperations make_spinner_operations() {
  SpinnerOperations ops;
  ops.show = [](const std::string& title, const std::string& body) { open_popup(title, body); };
  ops.pump = pump_events;
  ops.close = close_popup;
  return ops;
}

SavePendingWindowOperations make_save_pending_window() {
  SavePendingWindowOperations ops;
  auto cancelled = std::make_shared<bool>(false);
  ops.show = [cancelled] {
    open_popup(t("save_pending.title"), t("save_pending.body"));
    if (current_popup()) current_popup()->set_on_cancel([cancelled] { *cancelled = true; });
  };
  ops.pump = pump_events;
  ops.close = close_popup;
  ops.cancelled = [cancelled] { return *cancelled; };
  ops.on_other_action = [](const WidgetAction& action) { dispatch_widget_action_in_dialog(action); };
  return ops;
}

ProgressPopup* open_progress_popup() { return current_popup().data(); }

void show_save_complete_notice(const SaveCompleteNoticeOptions& options) {
  try {
    SaveCompleteNotice notice(options);
    notice.show();
    apply_title_bar(&notice);
    notice.raise();
    notice.activateWindow();
    set_window_icon_delayed(&notice);
    notice.exec();
  } catch (...) {
    log_swallowed_exception("save-complete notice failed");
  }
}

void show_pdf_dependency_warning(const std::function<bool()>& install) {
  try {
    QWidget root;
    prepare_own_root(&root, t("pdf.warn.title"));
    const std::string title = t("pdf.warn.title");
    const auto question = make_message_box(QMessageBox::Question, title,
                                           fill_placeholders(t("pdf.warn.message"), update::pdf_install_placeholders()),
                                           QMessageBox::Yes | QMessageBox::No, QMessageBox::No, &root);
    if (question->exec() != QMessageBox::Yes) return;
    bool installed = false;
    try {
      installed = install && install();
    } catch (...) {
      log_swallowed_exception("PDF support set-up failed");
    }
    if (installed)
      make_message_box(QMessageBox::Information, title, t("pdf.setup.done"), QMessageBox::Ok, QMessageBox::Ok, &root)
          ->exec();
  } catch (...) {
    log_swallowed_exception("PDF dependency warning failed");
  }
}

}  // namespace quillet::ui
