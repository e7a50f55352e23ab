/*
 * Runs a modal file chooser for an archive and returns the chosen path as text. pick_zip_dialog
 * builds the dialog, takes its start folder from pick_zip_start_folder and its wording from
 * label_pick_zip_dialog, then blocks until the person decides. Cancelling and failing both give
 * empty text, so a caller can tell them apart only in the log.
 */
#include "ui/pick_zip_dialog.h"

#include <QDir>
#include <QFileDialog>
#include <QStandardPaths>
#include <QString>
#include <QWidget>

#include "common/error_text.h"
#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"

namespace quillet::ui {

namespace {

QString text(const char* key) { return QString::fromStdString(t(key)); }

}  // namespace

QString pick_zip_start_folder() {
  QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  // The location can be empty or name a folder that does not exist, so both are checked before it
  // is used.
  if (!downloads.isEmpty() && QDir(downloads).exists()) return downloads;
  return QDir::homePath();
}

void label_pick_zip_dialog(QFileDialog& dialog) {
  dialog.setWindowTitle(text("import.pick_zip_title"));
  // Archives are judged by their content, so any file may be chosen; ZIP files come first.
  dialog.setNameFilters(
      {text("import.pick_zip.filter_zip") + " (*.zip *.ZIP)", text("file_chooser.all_files") + " (*)"});
  dialog.setLabelText(QFileDialog::LookIn, text("import.pick_zip.look_in"));
  dialog.setLabelText(QFileDialog::FileName, text("import.pick_zip.file_name"));
  dialog.setLabelText(QFileDialog::FileType, text("import.pick_zip.file_type"));
  dialog.setLabelText(QFileDialog::Accept, text("import.pick_zip.open"));
  dialog.setLabelText(QFileDialog::Reject, text("import.pick_zip.cancel"));
}

std::string pick_zip_dialog() {
  log_info("import: pick zip dialog requested");
  try {
    // Declared before the dialog so that it is destroyed after it; the other way round, the owner
    // would try to delete a child that lives on the stack.
    QWidget owner;
    owner.setWindowFlags(owner.windowFlags() | Qt::WindowStaysOnTopHint | Qt::Tool);
    owner.setAttribute(Qt::WA_DontShowOnScreen, true);
    QFileDialog dialog(&owner);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDirectory(pick_zip_start_folder());
#ifndef _WIN32
    // The toolkit's own dialog carries the interface language's labels; the desktop's speaks its own.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
#endif
    label_pick_zip_dialog(dialog);
    const QString chosen = dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty()
                               ? dialog.selectedFiles().front()
                               : QString();
    // Records whether a file was chosen, not its path.
    log_info("import: pick zip dialog closed", {{"chosen", !chosen.isEmpty()}});
    return chosen.toStdString();
  } catch (...) {
    log_warning("import: pick zip dialog failed", {{"error", exception_message(std::current_exception(), 300)}});
    return {};
  }
}

}  // namespace quillet::ui
