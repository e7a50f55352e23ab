// Renders every dialog of the save flow, the recovery dialog, the update notice and the settings window
// (scrolled through, with its detail dialogs) in each theme and both languages to PNG files, for a
// person to look at: dialog_screenshots OUTPUT_FOLDER. The settings come from a temporary data folder.
// Run it under a real display server (xvfb-run -s "-screen 0 1280x800x24") to see native fonts.
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/env.h"
#include "core/i18n/i18n.h"
#include "core/i18n/translations.h"
#include "core/settings/settings_store.h"
#include "core/update/pdf_support.h"
#include "edition/gemini/edition.h"
#include "ui/capture_dialogs.h"
#include "ui/dialog_theme.h"
#include "ui/native_message_box.h"
#include "ui/recovery_dialog.h"
#include "ui/save_progress_dialogs.h"
#include "ui/settings/settings_sections.h"
#include "ui/settings/settings_window.h"
#include "ui/title_confirm_dialog.h"
#include "ui/update_notice_dialog.h"

namespace {

using namespace quillet;

// Pairs each picture's name with a factory. Nothing is built until main calls the factory, so t()
// runs under the language and theme that main has just set. The name starts the PNG file name and
// has to stay unique, or a later dialog overwrites the picture of an earlier one. The caller owns
// the returned widget.
std::vector<std::pair<std::string, std::function<std::unique_ptr<QWidget>()>>> dialogs() {
  return {
      {"saving", [] { return std::make_unique<ui::ProgressPopup>(t("saving.title"), t("saving.body")); }},
      {"save_pending",
       [] { return std::make_unique<ui::ProgressPopup>(t("save_pending.title"), t("save_pending.body")); }},
      {"save_complete",
       [] {
         // The 600000 is far above the 80 ms main waits before its grab, so the notice is still
         // open when the picture is taken.
         return std::make_unique<ui::SaveCompleteNotice>(ui::SaveCompleteNoticeOptions{{}, 600000, 500, {}, {}});
       }},
      {"realtime",
       [] {
         // The sample callback stands in for a running capture. Both timings are far longer than
         // main's 80 ms wait, so the explicit poll_once() brings the sample into the dialog.
         auto d = std::make_unique<ui::RealtimeDialog>(
             [] {
               return ui::RealtimeProgress{12, "user", "Could you summarise the trip plan for Kyoto and Osaka"};
             },
             ui::RealtimeTiming{600000, 600000});
         d->show();
         d->poll_once();
         return d;
       }},
      {"realtime_unprotected",
       [] {
         // Differs from the entry above in the two extra progress fields and in the third
         // argument, an empty callback that makes any action behind it do nothing.
         auto d = std::make_unique<ui::RealtimeDialog>(
             [] {
               return ui::RealtimeProgress{13, "assistant", "Day one: the temples of Higashiyama", true, false};
             },
             ui::RealtimeTiming{600000, 600000}, [] {});
         d->show();
         d->poll_once();
         return d;
       }},
      {"scroll_snap",
       [] {
         auto d = std::make_unique<ui::ScrollSnapDialog>(
             [] {},
             [] {
               return std::optional<ui::ScrollSnapCount>(ui::ScrollSnapCount{2, false});
             },
             ui::ScrollSnapTiming{600000, 600000, 600000});
         // Feeds the sample count of 2 in once, before main shows the dialog; the entry below
         // shows itself first because it also clicks a button.
         d->collect_once();
         return d;
       }},
      {"scroll_snap_not_at_top",
       [] {
         auto d = std::make_unique<ui::ScrollSnapDialog>(
             [] {},
             [] {
               return std::optional<ui::ScrollSnapCount>(ui::ScrollSnapCount{24, false});
             },
             ui::ScrollSnapTiming{600000, 600000, 600000});
         d->show();
         d->collect_once();
         // click() runs the connected handlers before it returns, so whatever the dialog changes
         // in response to a count of 24 is in place for the picture. It does nothing on a disabled
         // button, which is why the collection comes first.
         d->save_button()->click();
         return d;
       }},
      {"title_confirm",
       [] {
         ui::TitlePromptRequest request;
         request.preview_title = "20250131_1405_Kyoto trip plan";
         request.message_count = 24;
         request.captured_images = 2;
         request.total_images = 3;
         ui::TitleTagOptions tags;
         // Twelve tags, one with a long name, make the tag area lay out more than a single short
         // row. The two selected below must also occur in this list.
         for (const char* tag : {"travel", "work", "family", "reading-list-long-name", "recipes", "ideas", "code",
                                 "health", "finance", "music", "later", "draft"})
           tags.tags.push_back(tag);
         tags.selected = {"travel", "ideas"};
         tags.pattern = "【{tag}】";
         request.tags = tags;
         auto d = std::make_unique<ui::TitleConfirmDialog>(request);
         d->place();
         return d;
       }},
      {"recovery",
       [] {
         std::vector<ui::RecoveryRow> rows;
         const char* titles[] = {"Kyoto trip plan", "", "Quarterly report outline", "Bread recipe", "Rust lifetimes"};
         // Each row varies the data: row 1 has an empty title, row 3 has no preview text, and the
         // count 6 + i runs from 6 to 10. The bound 5 must match the length of titles.
         for (int i = 0; i < 5; ++i)
           rows.push_back({"buffer" + std::to_string(i), titles[i],
                           i == 3 ? std::nullopt
                                  : std::optional<std::string>("Please help me plan a three-day trip with temples, "
                                                               "food markets and a day in Nara for the deer…"),
                           fill_placeholders(
                               t("recovery.meta_template"),
                               Json{{"start", "2025-01-31 23:05"}, {"mtime", "2025-01-31 23:40"}, {"count", 6 + i}})});
         auto d = std::make_unique<ui::RecoveryDialog>(std::move(rows), nullptr);
         // Clears the second row so that the picture holds both checked and unchecked boxes; the
         // index needs at least two rows.
         d->row_boxes()[1]->setChecked(false);
         return d;
       }},
      {"pdf_warning",
       [] {
         // main displays the box with show() and not exec(), so it does not wait for an answer and
         // the run goes on by itself.
         auto box = ui::make_message_box(QMessageBox::Question, t("pdf.warn.title"),
                                         fill_placeholders(t("pdf.warn.message"), update::pdf_install_placeholders()),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
         ui::apply_dialog_theme(box.get());
         return std::unique_ptr<QWidget>(std::move(box));
       }},
      {"settings_unsaved_question",
       [] {
         auto box =
             ui::make_message_box(QMessageBox::Question, t("settings.title"), t("settings.close.confirm.message"),
                                  QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Cancel);
         ui::apply_dialog_theme(box.get());
         return std::unique_ptr<QWidget>(std::move(box));
       }},
      {"update_notice",
       [] {
         // Carries a summary in both languages, so one document serves the Japanese and the
         // English round. Compared as numbers 1.0.10 is newer than 1.0.9, although as plain text
         // it would sort first.
         const Json document{{"latest_version", "1.0.10"},
                             {"summary_en", "PDF output is faster, and long tables keep their headers."},
                             {"summary_ja", "PDF 出力が速くなり、長い表の見出しが各ページに付くようになりました。"},
                             {"stallo_url", "https://stallo.example/quillet"},
                             {"korvane_url", "https://korvane.example/quillet"},
                             {"github_url", "https://github.example/quillet/releases"}};
         return std::make_unique<ui::UpdateNoticeDialog>(document, "1.0.9");
       }},
      {"update_notice_bare",
       [] {
         // The sparsest document: just the version key, without summaries or links.
         return std::make_unique<ui::UpdateNoticeDialog>(Json{{"latest_version", "2.0"}}, "");
       }},
      {"pdf_install_failed",
       [] {
         // The two error lines are sample text passed to the message builder; no installation is
         // started here.
         auto box = ui::make_message_box(
             QMessageBox::Warning, t("app.name"),
             update::pdf_install_failure_text(
                 "E: Could not open lock file /var/lib/dpkg/lock-frontend - open (13: Permission denied)\n"
                 "E: Unable to acquire the dpkg frontend lock, are you root?"),
             QMessageBox::Ok, QMessageBox::Ok);
         ui::apply_dialog_theme(box.get());
         return std::unique_ptr<QWidget>(std::move(box));
       }},
  };
}

// Runs a nested event loop for about ms milliseconds, so queued layout and paint events are
// handled before the caller grabs a widget or goes on.
void settle(int ms = 80) {
  QEventLoop loop;  // layout, fonts and the first paint
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// A failed write is reported on stderr and the run continues, so the exit status stays 0 even when
// pictures are lacking.
void save_grab(QWidget* widget, const QString& file) {
  if (!widget->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
}

/// The settings window page by page, then each of its detail dialogs.
void settings_screenshots(const QString& folder, const std::string& theme, const std::string& lang) {
  Json tags = Json::array();
  for (const char* tag : {"travel", "work", "family", "reading-list-long-name", "recipes", "ideas", "code"})
    tags.push_back(tag);
  // Stored before open_settings() so that the window opens on these values. main must have pointed
  // LOCALAPPDATA at the temporary folder by now, or this would write into the person's own
  // settings.
  update_settings(Json{{"QUILLET_TTK_THEME", theme},
                       {"LANGUAGE", lang},
                       {"TAG_LIST", tags},
                       {"TAG_ENABLED", Json::array({"travel", "ideas"})},
                       {"TAG_PATTERN", "【{tag}】"},
                       {"OUTPUT_FORMAT", Json::array({"html", "pdf"})}});
  // Needed for each call: main's first loop leaves the override at "en", and its second loop does
  // not set it.
  set_lang_override(lang);
  ui::DialogConfig config;
  config.has_pdf_support_fn = [] { return false; };  // shows the install link
  // A fixed version text keeps the pictures the same from one release to the next.
  config.version_fn = [] { return std::string("1.4.0"); };
  ui::SettingsWindow* window = ui::open_settings(config);
  settle(150);
  const QString stem = folder + "/" + QString::fromStdString("settings_" + theme + "_" + lang);
  QScrollBar* bar = window->context().canvas->verticalScrollBar();
  int page = 0;
  // Grabs one picture per page and stops after the one taken at the end. With a maximum of 1000
  // and a page step of 400 the bar stands at 0, 400, 800 and 1000, giving files _0 to _3. A window
  // that needs no scrolling has maximum 0 and gives one picture. The page step must be positive
  // whenever the maximum is.
  for (int value = 0;; value += bar->pageStep()) {
    bar->setValue(std::min(value, bar->maximum()));
    settle(40);
    save_grab(window, stem + QString("_%1.png").arg(page++));
    if (value >= bar->maximum()) break;
  }
  // Opens all three before a single wait. The order must match names below, since the index joins
  // a dialog to its file name.
  QWidget* dialogs[] = {ui::open_output_details_dialog(window->context()),
                        ui::open_recovery_details_dialog(window->context()),
                        ui::open_title_details_dialog(window->context())};
  const char* names[] = {"output_details", "recovery_details", "title_details"};
  settle(150);
  for (int i = 0; i < 3; ++i) save_grab(dialogs[i], stem + "_" + names[i] + ".png");
  window->cancel();
  // Lets events queued by cancel() run before the next theme or language opens its own window.
  settle(40);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before QApplication is created, so the usage text appears even without a display.
  if (argc < 2) {
    std::fprintf(stderr, "usage: dialog_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  QApplication app(argc, argv);
  // Deletes its folder when destroyed, so it has to live until both loops are done.
  QTemporaryDir data;
  quillet::set_env("LOCALAPPDATA", data.path().toStdString());
  quillet::gemini::register_edition();
  const QString folder = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(folder);
  for (const char* lang : {"ja", "en"}) {
    quillet::set_lang_override(lang);
    for (const std::string& theme : quillet::ui::theme_names()) {
      quillet::set_env("QUILLET_TTK_THEME", theme);
      // The table is built anew for each theme and language, and each dialog is destroyed at the
      // end of its turn, so no widget carries over the look of an earlier round.
      for (auto& [name, make] : dialogs()) {
        std::unique_ptr<QWidget> dialog = make();
        dialog->show();
        QEventLoop settle;  // layout, fonts and the first paint
        QTimer::singleShot(80, &settle, &QEventLoop::quit);
        settle.exec();
        const QString file = folder + "/" + QString::fromStdString(name + "_" + theme + "_" + lang) + ".png";
        if (!dialog->grab().save(file)) std::fprintf(stderr, "cannot write %s\n", file.toLocal8Bit().constData());
        dialog->hide();
      }
    }
  }
  // Comes after the dialog loop, so those dialogs are drawn before the sample settings are stored.
  for (const char* lang : {"ja", "en"})
    for (const std::string& theme : quillet::ui::theme_names()) settings_screenshots(folder, theme, lang);
  return 0;
}
