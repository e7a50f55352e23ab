// The import page's archive chooser: where it opens and which language it speaks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <filesystem>

#include "core/i18n/i18n.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "ui/pick_zip_dialog.h"

namespace quillet::ui {
namespace {

using quillet::testing::dialog_app;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;
using quillet::testing::when_shown;

// Copies of what the chooser displays, taken while it is open so that the test can compare them
// after pick_zip_dialog() has returned.
struct Shown {
  QString folder, title, accept, reject, file_name;
  QStringList filters;
};

/// Opens the chooser, notes what it shows and cancels it.
Shown open_and_cancel() {
  Shown shown;
  // Set up before pick_zip_dialog() is called, because the dialog has to be read and rejected
  // while that call is still running.
  auto watch = when_shown<QFileDialog>([&](QFileDialog* dialog) {
    // The canonical path resolves symbolic links. home_path is made canonical too, so a temporary
    // folder reached through a link still compares equal.
    shown = {QFileInfo(dialog->directory().absolutePath()).canonicalFilePath(),
             dialog->windowTitle(),
             dialog->labelText(QFileDialog::Accept),
             dialog->labelText(QFileDialog::Reject),
             dialog->labelText(QFileDialog::FileName),
             dialog->nameFilters()};
    dialog->reject();
  });
  EXPECT_EQ(pick_zip_dialog(), "");
  return shown;
}

TEST(PickZipDialog, OpensInDownloadsElseHomeWithTheInterfaceLanguagesLabels) {
  dialog_app();
  TempDir home;
  // Both variables point into the temporary home, so neither the real Downloads folder nor a
  // user-dirs file of the real account can decide where the chooser opens.
  ScopedEnv home_env("HOME", home.path().string());
  ScopedEnv no_user_dirs("XDG_CONFIG_HOME", (home.path() / "config").string());
  const QString home_path = QFileInfo(QString::fromStdString(home.path().string())).canonicalFilePath();

  struct Case {
    const char* lang;
    bool downloads;
    QString folder, title, accept, file_name, first_filter;
  };
  // The order matters: the Japanese case needs a home without Downloads, and the folder made for
  // the English case stays until the test ends.
  const Case cases[] = {
      {"ja", false, home_path, "エクスポート ZIP を選ぶ", "開く", "ファイル名:", "ZIP ファイル (*.zip *.ZIP)"},
      {"en", true, home_path + "/Downloads", "Choose the export ZIP", "Open",
       "File name:", "ZIP archives (*.zip *.ZIP)"},
  };
  for (const Case& c : cases) {
    if (c.downloads) std::filesystem::create_directories(home.path() / "Downloads");
    set_lang_override(c.lang);
    const Shown shown = open_and_cancel();
    // Cleared before the checks, since a failing ASSERT_EQ leaves the test at once and would
    // otherwise keep the language set.
    set_lang_override(std::nullopt);
    EXPECT_EQ(shown.folder, c.folder) << c.lang;
    EXPECT_EQ(shown.title, c.title) << c.lang;
    EXPECT_EQ(shown.accept, c.accept) << c.lang;
    EXPECT_EQ(shown.file_name, c.file_name) << c.lang;
    // A fatal check, because front() and back() below need a list that is not empty.
    ASSERT_EQ(shown.filters.size(), 2) << c.lang;
    EXPECT_EQ(shown.filters.front(), c.first_filter) << c.lang;
    EXPECT_TRUE(shown.filters.back().endsWith("(*)")) << c.lang;
  }
}

}  // namespace
}  // namespace quillet::ui
