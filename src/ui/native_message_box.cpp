#include "ui/native_message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/log_format.h"
#include "core/log/logger.h"
#include "core/log/safe_execute.h"
#include "core/registry/tool_registry.h"
#include "platform/message_box.h"

namespace quillet::ui {

namespace {

using namespace quillet::platform;

QMessageBox::Icon icon_for(MessageKind kind) {
  switch (kind) {
    case MessageKind::plain:
      return QMessageBox::NoIcon;
    case MessageKind::info:
      return QMessageBox::Information;
    case MessageKind::error:
      return QMessageBox::Critical;
    case MessageKind::warning:
    case MessageKind::ask_yes_no:
    case MessageKind::ask_ok_cancel:
      return QMessageBox::Warning;
  }
  return QMessageBox::NoIcon;
}

MessageAnswer headless_answer(const MessageBoxRequest& request, const char* why) {
  log_info("Message box (not shown)", {{"reason", why},
                                       {"title", request.title},
                                       {"message", request.message},
                                       {"kind", message_kind_name(request.kind)}});
  return dismissed_answer(request.kind);
}

void set_buttons(QMessageBox& box, MessageKind kind) {
  if (kind == MessageKind::ask_yes_no) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
  } else if (kind == MessageKind::ask_ok_cancel) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
}

MessageAnswer answer_of(int pressed, MessageKind kind) {
  switch (pressed) {
    case QMessageBox::Yes:
      return MessageAnswer::yes;
    case QMessageBox::No:
      return MessageAnswer::no;
    case QMessageBox::Cancel:
      return MessageAnswer::cancel;
    case QMessageBox::Ok:
      return kind == MessageKind::ask_yes_no ? MessageAnswer::no : MessageAnswer::ok;
    default:
      return dismissed_answer(kind);
  }
}

MessageAnswer present_with_qt(const MessageBoxRequest& request) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return headless_answer(request, "no_app");
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return headless_answer(request, "not_main_thread");
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return headless_answer(request, "offscreen");

  QMessageBox box(icon_for(request.kind), QString::fromStdString(request.title),
                  QString::fromStdString(request.message), QMessageBox::NoButton, nullptr,
                  Qt::Dialog | Qt::WindowStaysOnTopHint);
  box.setWindowModality(Qt::ApplicationModal);
  set_buttons(box, request.kind);
  box.show();
  box.raise();
  box.activateWindow();
  return answer_of(box.exec(), request.kind);
}

}  // namespace

void install_qt_message_boxes() {
  set_message_box_presenter(present_with_qt);
  set_error_dialog_operation([](void*, const std::string& error_message, const std::string& error_text) {
    const ErrorBoxText box = operation_error_box_text(error_message, error_text);
    show_tk_messagebox(MessageKind::error, box.title, box.text);
  });
}

std::optional<MessageAnswer> show_tk_messagebox(MessageKind kind, const std::string& title,
                                                const std::string& message) {
  try {
    return present_with_qt({title, message, kind});
  } catch (...) {
    log_swallowed_exception("show_tk_messagebox failed", {{"kind", message_kind_name(kind)}});
    return std::nullopt;
  }
}

ErrorBoxText operation_error_box_text(const std::string& error_message, const std::string& error_text) {
  return {t("app.name", display_name_of(tool_id())),
          error_message + "\n\n" + utf8_truncate(error_text, 200) + "\n\n詳細はログファイルをご確認ください。"};
}

}  // namespace quillet::ui
