/*
 * Keeps a process-wide list of weak pointers to dialog windows and applies the stay-on-top
 * setting, focus, title bar, icon and dragging to them. A new window goes through prepare_own_root
 * before it is created natively, then show_dialog_window shows it, colours its title bar and lifts
 * it. Lifting and bulk topmost changes read the list through live_dialog_roots and handle
 * parentless windows before child windows. A timer can poll for widget actions while a dialog is
 * open; they either toggle topmost or lift the listed windows.
 */
#include "ui/dialog_roots.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QIcon>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <cstdlib>

#include "common/text.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "platform/window_front.h"
#include "ui/dialog_theme.h"
#include "ui/wheel_guard.h"

namespace quillet::ui {

namespace {

// A destroyed window leaves a null entry here; it is skipped when the list is read and removed at
// the next registration.
std::vector<QPointer<QWidget>>& registry() {
  static std::vector<QPointer<QWidget>> roots;
  return roots;
}

WidgetPollContext& poll_context() {
  static WidgetPollContext context;
  return context;
}

// winId() creates the native window when there is none, so callers first check that it exists.
platform::NativeWindow native_of(QWidget* window) { return static_cast<platform::NativeWindow>(window->winId()); }

bool has_parent_window(const QWidget* w) { return w->parentWidget() != nullptr; }

// Brings one root in front: topmost for a moment, raised, focused; then back to the wanted value.
void lift(QWidget* root, bool wanted, bool take_focus) {
  if (!root || !root->isVisible()) return;
  set_window_topmost(root, true);
  root->raise();
  if (take_focus) {
    root->activateWindow();
    if (root->testAttribute(Qt::WA_WState_Created)) platform::force_window_to_front(native_of(root));
  }
  QPointer<QWidget> guard(root);
  // The root is the timer's context, so its destruction cancels the callback. With wanted true the
  // callback changes nothing, because the flag is already set; with false it ends the 50 ms of
  // forced topmost.
  QTimer::singleShot(50, root, [guard, wanted] {
    if (guard) set_window_topmost(guard, wanted);
  });
}

// Presses on these widgets keep their own meaning instead of starting a drag. The cursor test adds
// widgets outside the list that show a text cursor.
bool is_interactive(QWidget* w) {
  return qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w) || qobject_cast<QAbstractButton*>(w) ||
         qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractItemView*>(w) ||
         qobject_cast<QAbstractSlider*>(w) || qobject_cast<QTabBar*>(w) || w->cursor().shape() == Qt::IBeamCursor;
}

class DragMover : public QObject {
 public:
  explicit DragMover(QWidget* window) : QObject(window), window_(window) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    auto* widget = qobject_cast<QWidget*>(watched);
    if (!widget) return false;
    switch (event->type()) {
      case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || is_interactive(widget)) return false;
        // When the window system takes over the move, dragging_ stays false and the branches below
        // ignore later events. The manual drag is the fallback where a system move is refused or
        // there is no native window yet.
        if (window_->windowHandle() && window_->windowHandle()->startSystemMove()) return true;
        dragging_ = true;
        press_global_ = mouse->globalPos();
        start_pos_ = window_->pos();
        return true;
      }
      case QEvent::MouseMove: {
        if (!dragging_) return false;
        const QPoint delta = static_cast<QMouseEvent*>(event)->globalPos() - press_global_;
        // Small jitters are swallowed without moving the window: an offset of (1, 1) sums to 2 and
        // is ignored, (2, 1) sums to 3 and moves it. The target is counted from the press
        // position, so rounding or skipped events do not add up.
        if (std::abs(delta.x()) + std::abs(delta.y()) < 3) return true;
        const QPoint target = start_pos_ + delta;
        window_->move(target);
        return true;
      }
      case QEvent::MouseButtonRelease:
        if (!dragging_) return false;
        dragging_ = false;
        return true;
      default:
        return false;
    }
  }

 private:
  QWidget* window_;
  bool dragging_ = false;
  QPoint press_global_;
  QPoint start_pos_;
};

}  // namespace

bool get_dialog_topmost() {
  try {
    return dialog_topmost_value(load_settings());
  } catch (...) {
    return true;
  }
}

void register_dialog_root(QWidget* root) {
  install_wheel_guard();
  auto& roots = registry();
  // Dead entries are purged before adding, which keeps the list from growing with each dialog
  // opened; a null root only purges.
  roots.erase(std::remove_if(roots.begin(), roots.end(), [](const QPointer<QWidget>& p) { return p.isNull(); }),
              roots.end());
  if (root) roots.emplace_back(root);
}

std::vector<QWidget*> live_dialog_roots() {
  std::vector<QWidget*> out;
  for (const auto& root : registry())
    if (root) out.push_back(root.data());
  return out;
}

void set_window_topmost(QWidget* window, bool topmost) {
  if (!window) return;
  try {
    const Qt::WindowFlags flags = window->windowFlags();
    // This compares with the flags the widget has recorded, so every path below must leave the
    // record matching the native state, or a later call would return here wrongly.
    if (flags.testFlag(Qt::WindowStaysOnTopHint) == topmost) return;
    QWindow* handle = window->windowHandle();
    if (!handle) {
      window->setWindowFlag(Qt::WindowStaysOnTopHint, topmost);  // not created yet: nothing to hide
      return;
    }
    // QWidget::setWindowFlag would hide the window, which ends a running dialog: the flag goes to
    // the native window (the system call, else the toolkit's window) and the widget only records it.
    if (!platform::set_window_topmost(native_of(window), topmost)) handle->setFlag(Qt::WindowStaysOnTopHint, topmost);
    window->overrideWindowFlags(topmost ? flags | Qt::WindowStaysOnTopHint : flags & ~Qt::WindowStaysOnTopHint);
  } catch (...) {
    log_swallowed_exception("topmost change failed");
  }
}

void apply_topmost_to_all(bool topmost) {
  const auto roots = live_dialog_roots();
  for (QWidget* root : roots)
    if (!has_parent_window(root)) set_window_topmost(root, topmost);
  // Children come second because raising a parent's group first would otherwise undo their place
  // on top.
  for (QWidget* root : roots)
    if (has_parent_window(root)) {
      set_window_topmost(root, topmost);
      root->raise();
    }
}

void force_dialog_initial_front(QWidget* root) { lift(root, get_dialog_topmost(), true); }

void lift_all_dialog_roots() {
  const bool wanted = get_dialog_topmost();
  const auto roots = live_dialog_roots();
  for (QWidget* root : roots)
    if (!has_parent_window(root)) lift(root, wanted, true);
  // Child windows are raised without activation, so this pass does not request focus away from the
  // parentless windows lifted before it.
  for (QWidget* root : roots)
    if (has_parent_window(root)) lift(root, wanted, false);
}

void set_dialog_title(QWidget* window, const std::string& title) {
  std::string text = title;
  // The prefix test makes repeated calls harmless: a title that already starts with "[TEST] " does
  // not get a second one.
  if (is_test_mode() && !starts_with(text, "[TEST] ")) text = "[TEST] " + text;
  window->setWindowTitle(QString::fromStdString(text));
}

void apply_title_bar(QWidget* window) {
  if (!window || !window->testAttribute(Qt::WA_WState_Created)) return;
  platform::set_title_bar_dark(native_of(window), is_dark_theme(window_theme_name(window)));
}

void set_window_icon_now(QWidget* window) {
  // The path goes through UTF-8 explicitly, so a folder name with non-ASCII letters survives the
  // conversion to QString whatever the system code page.
  const std::u8string path = (app_dir() / "Icon.ico").u8string();
  const QString icon = QString::fromUtf8(reinterpret_cast<const char*>(path.data()), static_cast<int>(path.size()));
  if (QFileInfo::exists(icon)) window->setWindowIcon(QIcon(icon));
}

void set_window_icon_delayed(QWidget* window, int delay_ms) {
  // With the window as context, the callback is dropped if the window is destroyed before the
  // delay ends, so the captured pointer is not used afterwards.
  QTimer::singleShot(delay_ms, window, [window] { set_window_icon_now(window); });
}

void enable_drag_move(QWidget* window) {
  auto* mover = new DragMover(window);
  window->installEventFilter(mover);
  // Mouse events go to the child under the pointer first, hence a filter on each one. Only
  // children existing now are covered, so call this after the contents are built.
  for (QWidget* child : window->findChildren<QWidget*>()) child->installEventFilter(mover);
}

void prepare_own_root(QWidget* window, const std::string& title) {
  window->setObjectName("quilletRoot");
  apply_dialog_theme(window);
  set_dialog_title(window, title);
  // setWindowFlag hides a visible window, so this set-up belongs before the first show.
  window->setWindowFlag(Qt::WindowStaysOnTopHint, get_dialog_topmost());
  register_dialog_root(window);
}

void show_dialog_window(QWidget* window) {
  window->show();
  // show() has to come first: apply_title_bar returns early without a native window, and lift
  // ignores hidden ones.
  apply_title_bar(window);
  force_dialog_initial_front(window);
}

void set_widget_poll_context(WidgetPollContext context) { poll_context() = std::move(context); }

void dispatch_widget_action_in_dialog(const WidgetAction& action) {
  try {
    // Case and outer spaces are ignored, so " Widget_Toggle_Topmost " matches too. Without a
    // toggle callback the action is dropped and nothing is lifted.
    if (ascii_lower(trim(action.event)) == "widget_toggle_topmost") {
      if (poll_context().toggle_topmost) poll_context().toggle_topmost(action);
      return;
    }
    lift_all_dialog_roots();
  } catch (...) {
    log_swallowed_exception("widget action in dialog failed");
  }
}

QTimer* start_dialog_widget_poll(QWidget* root, int interval_ms) {
  auto* timer = new QTimer(root);
  timer->setInterval(interval_ms);
  QObject::connect(timer, &QTimer::timeout, root, [] {
    const auto& drain = poll_context().drain;
    if (!drain) return;
    std::vector<WidgetAction> actions;
    try {
      actions = drain();
    } catch (...) {
      // After a failed drain the list is still empty, so this tick dispatches nothing and the
      // timer tries again at the next one.
      log_swallowed_exception("widget poll drain failed");
    }
    for (const auto& action : actions) dispatch_widget_action_in_dialog(action);
  });
  timer->start();
  return timer;
}

void stop_dialog_widget_poll(QTimer* poll) {
  // The timer is only stopped, not deleted; its root still owns it.
  if (poll) poll->stop();
}

}  // namespace quillet::ui
