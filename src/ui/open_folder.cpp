/*
 * Creates a folder if needed and hands it to a replaceable opener, or to the desktop's when none
 * is installed; a failure at either step is logged and reported as false.
 */
#include "ui/open_folder.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

#include "common/installed.h"
#include "common/path_text.h"
#include "core/log/logger.h"

namespace quillet::ui {

namespace {

Installed<std::function<bool(const std::filesystem::path&)>>& opener_slot() {
  static Installed<std::function<bool(const std::filesystem::path&)>> opener;
  return opener;
}

bool desktop_open(const std::filesystem::path& folder) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path_to_utf8(folder))));
}

}  // namespace

void set_folder_opener(std::function<bool(const std::filesystem::path& folder)> opener) {
  opener_slot().set(std::move(opener));
}

bool open_folder(const std::filesystem::path& folder) {
  try {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Only the error code is tested, because create_directories also returns false for a folder
    // that already exists.
    if (ec) {
      log_warning("Folder not opened", {{"folder", path_to_utf8(folder)}, {"error", ec.message()}});
      return false;
    }
    // Fetched once, so the test for an empty function and the call use the same opener.
    const auto opener = opener_slot().get();
    const bool opened = opener ? opener(folder) : desktop_open(folder);
    if (!opened) log_warning("Folder not opened", {{"folder", path_to_utf8(folder)}});
    return opened;
  } catch (...) {
    log_swallowed_exception("open folder failed");
    return false;
  }
}

}  // namespace quillet::ui
