#include "ui/wheel_guard.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <QWidget>

namespace quillet::ui {

namespace {

bool is_guarded_control(const QObject* object) {
  if (qobject_cast<const QScrollBar*>(object)) return false;
  return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
         qobject_cast<const QAbstractSlider*>(object);
}

// The turn goes up the parents until one takes it (the page's scroll area), as the toolkit does with
// a wheel event nobody accepts; done here because it does so only for events from the system.
void pass_to_parents(QWidget* control, const QWheelEvent& event) {
  for (QWidget* parent = control->parentWidget(); parent; parent = parent->parentWidget()) {
    QWheelEvent copy(control->mapTo(parent, event.position().toPoint()), event.globalPosition(), event.pixelDelta(),
                     event.angleDelta(), event.buttons(), event.modifiers(), event.phase(), event.inverted(),
                     event.source());
    copy.ignore();
    QCoreApplication::sendEvent(parent, &copy);
    if (copy.isAccepted() || parent->isWindow()) return;
  }
}

class WheelGuard : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Polish && is_guarded_control(watched)) {
      // With the toolkit's wheel focus a turn of the wheel would first focus the control and then
      // change it; click and Tab focus remain.
      auto* widget = static_cast<QWidget*>(watched);
      if (widget->focusPolicy() == Qt::WheelFocus) widget->setFocusPolicy(Qt::StrongFocus);
      return false;
    }
    if (event->type() != QEvent::Wheel) return false;
    // A spin box's inner entry ignores the wheel, so the event reaches the spin box itself here.
    if (!is_guarded_control(watched) || static_cast<QWidget*>(watched)->hasFocus()) return false;
    pass_to_parents(static_cast<QWidget*>(watched), *static_cast<QWheelEvent*>(event));
    return true;
  }
};

}  // namespace

void install_wheel_guard() {
  static bool installed = false;
  if (installed || !qApp) return;
  qApp->installEventFilter(new WheelGuard(qApp));
  installed = true;
}

}  // namespace quillet::ui
