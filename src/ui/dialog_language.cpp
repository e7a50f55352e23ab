#include "ui/dialog_language.h"

#include <QMetaObject>
#include <QObject>
#include <QWidget>

#include "core/i18n/i18n.h"

namespace quillet::ui {

void relabel_on_language_change(QWidget* owner, std::function<void()> relabel) {
  if (!owner || !relabel) return;
  const int id = add_lang_listener([owner, relabel = std::move(relabel)](const std::string&) {
    // The language may be switched from any thread; widgets are touched on the owner's thread.
    QMetaObject::invokeMethod(owner, relabel, Qt::QueuedConnection);
  });
  QObject::connect(owner, &QObject::destroyed, [id] { remove_lang_listener(id); });
}

}  // namespace quillet::ui
