/*
 * Shows message boxes through Qt and keeps Qt's own texts in the interface language.
 * install_qt_message_boxes registers present_with_qt as the presenter, and show_tk_messagebox
 * calls that same function, so both routes share the checks that log the text and answer as
 * dismissed when no box can be shown. A box that is shown takes its icon and buttons from the
 * message kind, blocks until closed, and has its pressed button mapped back to an answer.
 * Separately, one process-wide QTranslator is swapped at each language switch.
 */
#include "ui/native_message_box.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPushButton>
#include <QString>
#include <QThread>
#include <QTranslator>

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
  // Reached when the value matches none of the cases above.
  return QMessageBox::NoIcon;
}

MessageAnswer headless_answer(const MessageBoxRequest& request, const char* why) {
  log_info("Message box (not shown)", {{"reason", why},
                                       {"title", request.title},
                                       {"message", request.message},
                                       {"kind", message_kind_name(request.kind)}});
  return dismissed_answer(request.kind);
}

struct ButtonWord {
  QMessageBox::StandardButton button;
  const char* key;
};
constexpr ButtonWord kButtonWords[] = {{QMessageBox::Yes, "common.yes"},
                                       {QMessageBox::No, "common.no"},
                                       {QMessageBox::Ok, "common.ok"},
                                       {QMessageBox::Cancel, "common.cancel"}};

void name_buttons(QMessageBox& box) {
  // button() gives null for a button the box was not built with, so the table can list more
  // buttons than one box uses.
  for (const ButtonWord& word : kButtonWords)
    if (QAbstractButton* button = box.button(word.button)) button->setText(QString::fromStdString(t(word.key)));
}

std::pair<QMessageBox::StandardButtons, QMessageBox::StandardButton> buttons_of(MessageKind kind) {
  // The refusing button is the default here and for Ok/Cancel, so a stray Enter does not agree to
  // anything.
  if (kind == MessageKind::ask_yes_no) return {QMessageBox::Yes | QMessageBox::No, QMessageBox::No};
  if (kind == MessageKind::ask_ok_cancel) return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel};
  return {QMessageBox::Ok, QMessageBox::Ok};
}

// The toolkit translator of the current language; replaced at every switch.
QTranslator*& toolkit_translator() {
  // Handed out by reference so that load_toolkit_translation can both clear and replace the
  // pointer.
  static QTranslator* translator = nullptr;
  return translator;
}

void load_toolkit_translation(const std::string& lang) {
  // The old translator goes first, before the checks for English and for a missing file, so texts
  // of the previous language do not linger. It is deleted here because installing a translator
  // does not give Qt ownership of it.
  if (QTranslator* old = toolkit_translator()) {
    QCoreApplication::removeTranslator(old);
    delete old;
    toolkit_translator() = nullptr;
  }
  if (lang == "en") return;
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load("qtbase_" + QString::fromStdString(lang),
                        QLibraryInfo::location(QLibraryInfo::TranslationsPath))) {
    log_info("toolkit translation not found", {{"language", lang}});
    return;
  }
  QCoreApplication::installTranslator(translator.get());
  // From here the static pointer owns the translator; on the early return above, the unique_ptr
  // frees it.
  toolkit_translator() = translator.release();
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
      // An Ok that answers a yes/no question is not taken as consent.
      return kind == MessageKind::ask_yes_no ? MessageAnswer::no : MessageAnswer::ok;
    default:
      return dismissed_answer(kind);
  }
}

MessageAnswer present_with_qt(const MessageBoxRequest& request) {
  // The order of these checks matters: the instance must be known to exist before its thread is
  // read, and the platform name is asked only once a QApplication is certain.
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return headless_answer(request, "no_app");
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    return headless_answer(request, "not_main_thread");
  if (QGuiApplication::platformName() == QLatin1String("offscreen")) return headless_answer(request, "offscreen");

  const auto [buttons, default_button] = buttons_of(request.kind);
  const auto box = make_message_box(icon_for(request.kind), request.title, request.message, buttons, default_button);
  box->setWindowModality(Qt::ApplicationModal);
  box->show();
  box->raise();
  box->activateWindow();
  return answer_of(box->exec(), request.kind);
}

}  // namespace

std::unique_ptr<QMessageBox> make_message_box(QMessageBox::Icon icon, const std::string& title, const std::string& text,
                                              QMessageBox::StandardButtons buttons,
                                              QMessageBox::StandardButton default_button, QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(icon, QString::fromStdString(title), QString::fromStdString(text), buttons,
                                           parent, Qt::Dialog | Qt::WindowStaysOnTopHint);
  // The constructor has created the standard buttons by now; before that there would be nothing to
  // rename.
  name_buttons(*box);
  box->setDefaultButton(default_button);
  return box;
}

void follow_language_in_toolkit() {
  static bool following = false;
  // Without an application the call does nothing and leaves the flag unset, so a later call can
  // still take effect. Once it has, further calls add no second listener.
  if (following || !QCoreApplication::instance()) return;
  following = true;
  load_toolkit_translation(get_lang());
  add_lang_listener([](const std::string& lang) {
    // Queued, so the swap runs on the application object's thread whichever thread reports the
    // switch; the language is copied because the callback runs after this listener has returned.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [lang] { load_toolkit_translation(lang); }, Qt::QueuedConnection);
  });
}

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
    // The empty result marks a failure, unlike a dismissed box, which still carries an answer.
    return std::nullopt;
  }
}

ErrorBoxText operation_error_box_text(const std::string& error_message, const std::string& error_text) {
  return {t("app.name", display_name_of(tool_id())),
          error_message + "\n\n" + utf8_truncate(error_text, 200) + "\n\n詳細はログファイルをご確認ください。"};
}

}  // namespace quillet::ui
