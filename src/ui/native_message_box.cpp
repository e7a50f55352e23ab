#include "ui/native_message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMessageBox>
#include <QString>
#include <QThread>

#include "core/log/logger.h"
#include "platform/message_box.h"

namespace quillet::ui {

namespace {

using namespace quillet::platform;

QMessageBox::Icon icon_for(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_FLAG_ICON_ERROR: return QMessageBox::Critical;
    case MB_FLAG_ICON_WARNING: return QMessageBox::Warning;
    case MB_FLAG_ICON_INFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int headless_answer(const MessageBoxRequest& request, const char* why) {
  log_info("Message box (not shown)",
           {{"reason", why}, {"title", request.title}, {"message", request.message}, {"flags", request.flags}});
  return request.yes_no() ? MB_ANSWER_NO : MB_ANSWER_OK;
}

int present_with_qt(const MessageBoxRequest& request) {
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return headless_answer(request, "no_app");
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return headless_answer(request, "not_main_thread");
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return headless_answer(request, "offscreen");

  QMessageBox box(icon_for(request.flags), QString::fromStdString(request.title),
                  QString::fromStdString(request.message), QMessageBox::NoButton, nullptr,
                  Qt::Dialog | Qt::WindowStaysOnTopHint);
  box.setWindowModality(Qt::ApplicationModal);
  if (request.yes_no()) {
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::No);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.show();
  box.raise();
  box.activateWindow();
  const int answer = box.exec();
  if (request.yes_no()) return answer == QMessageBox::Yes ? MB_ANSWER_YES : MB_ANSWER_NO;
  return MB_ANSWER_OK;
}

}  // namespace

void install_qt_message_boxes() { set_message_box_presenter(present_with_qt); }

std::optional<std::string> show_tk_messagebox(const std::string& kind, const std::string& title,
                                              const std::string& message) {
  try {
    unsigned flags = 0;
    if (kind == "showinfo") flags = MB_FLAG_ICON_INFORMATION;
    else if (kind == "showwarning") flags = MB_FLAG_ICON_WARNING;
    else if (kind == "showerror") flags = MB_FLAG_ICON_ERROR;
    else if (kind == "askyesno" || kind == "askokcancel") flags = MB_FLAG_YESNO | MB_FLAG_ICON_WARNING;
    else return std::nullopt;
    const int answer = present_with_qt({title, message, flags | MB_FLAG_TOPMOST | MB_FLAG_SETFOREGROUND});
    if (kind == "askyesno") return answer == MB_ANSWER_YES ? "yes" : "no";
    if (kind == "askokcancel") return answer == MB_ANSWER_YES ? "ok" : "cancel";
    return "ok";
  } catch (...) {
    log_swallowed_exception("show_tk_messagebox failed", {{"kind", kind}});
    return std::nullopt;
  }
}

}  // namespace quillet::ui
