#pragma once
// Real dialogs on the offscreen platform, driven while their own event loop runs.
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "ui/settings/settings_window.h"

namespace quillet::testing {

inline QApplication& dialog_app() {
  static int argc = 1;
  static char name[] = "ui_dialogs";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  register_shared_translations_if_empty();
  return *instance;
}

/// @brief The visible top-level window of type T, if any.
template <class T>
T* visible_window() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* found = dynamic_cast<T*>(w); found && found->isVisible()) return found;
  return nullptr;
}

/// @brief Runs `act` once a window of type T shows (checked every 10 ms), `delay_ms` after it did.
/// The watch ends with the returned timer, so it never outlives the test that set it.
template <class T>
[[nodiscard]] std::unique_ptr<QTimer> when_shown(std::function<void(T*)> act, int delay_ms = 0) {
  auto timer = std::make_unique<QTimer>();
  timer->setInterval(10);
  QTimer* raw = timer.get();
  QObject::connect(raw, &QTimer::timeout, [raw, act, delay_ms] {
    T* window = visible_window<T>();
    if (!window) return;
    raw->stop();
    QTimer::singleShot(delay_ms, window, [window, act] { act(window); });
  });
  timer->start();
  return timer;
}

/// @brief Lets the event loop run for `ms`.
inline void pump_for(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

/// @brief Cancels the settings window a test left open and clears the language override.
inline void close_settings_window_and_language() {
  if (ui::SettingsWindow* w = ui::open_settings_window()) {
    w->cancel();
    pump_for(20);
  }
  set_lang_override(std::nullopt);
}

}  // namespace quillet::testing
