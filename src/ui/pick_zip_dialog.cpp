#include "ui/pick_zip_dialog.h"

#include <QFileDialog>
#include <QString>
#include <QWidget>

#include "common/error_text.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"

namespace quillet::ui {

std::string pick_zip_dialog() {
  log_info("import: pick zip dialog requested");
  try {
    QWidget owner;
    owner.setWindowFlags(owner.windowFlags() | Qt::WindowStaysOnTopHint | Qt::Tool);
    owner.setAttribute(Qt::WA_DontShowOnScreen, true);
    const QString title = QString::fromStdString(t("import.pick_zip_title"));
    const QString chosen = QFileDialog::getOpenFileName(
        &owner, title, QString(), "Zip (*.zip);;" + QString::fromStdString(t("file_chooser.all_files")) + " (*.*)");
    log_info("import: pick zip dialog closed", {{"chosen", !chosen.isEmpty()}});
    return chosen.toStdString();
  } catch (...) {
    log_warning("import: pick zip dialog failed", {{"error", exception_message(std::current_exception(), 300)}});
    return {};
  }
}

}  // namespace quillet::ui
