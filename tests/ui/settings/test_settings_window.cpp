// The settings window driven as a person would, on the offscreen platform: staging, apply, cancel,
// the sections' validation, the live title preview, the language switch and damaged settings files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QThread>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "../dialogs/dialog_test_support.h"
#include "common/env.h"
#include "common/json_reader.h"
#include "core/i18n/i18n.h"
#include "core/save/output_dispatch.h"
#include "core/save/recovery.h"
#include "core/save/titles.h"
#include "core/settings/settings_store.h"
#include "core/update/pdf_support.h"
#include "support/test_support.h"
#include "ui/dialog_theme.h"
#include "ui/settings/settings_sections.h"
#include "ui/settings/settings_window.h"
#include "ui/settings/symbol_entry.h"

namespace quillet::ui {
namespace {

namespace fs = std::filesystem;
using platform::MessageAnswer;
using platform::MessageKind;
using quillet::testing::dialog_app;
using quillet::testing::pump_for;
using quillet::testing::ScopedDataHome;
using quillet::testing::ScopedEnv;

// One message box as the callbacks in config() saw it. The three-way question is recorded as
// ask_yes_no too, so the kind alone does not tell which of the two callbacks was used.
struct Box {
  MessageKind kind;
  std::string title;
  std::string text;
};

// Each test gets its own data folder, cleared environment keys, and a scripted user: boxes
// collects what was shown and answers supplies the replies. The callbacks built by config()
// capture the fixture, so a window must not outlive it.
class SettingsWindowTest : public ::testing::Test {
 protected:
  // The application object has to exist before any widget is made. The settings keys are then
  // cleared and the language override dropped, so a test sees only what its own settings file
  // says; tests that store no LANGUAGE expect Japanese texts.
  void SetUp() override {
    dialog_app();
    for (const std::string& key : restore_keys(DialogConfig{}))
      env_.push_back(std::make_unique<ScopedEnv>(key, std::nullopt));
    // These keys are cleared on top of the ones restore_keys() names for a default config. A new
    // setting that the window puts in the environment belongs here if restore_keys() does not list
    // it, or one test's value could reach the next.
    for (const char* key : {"CRASH_BUFFER_ENABLED", "CRASH_BUFFER_AUTO_DELETE_DAYS", "USE_TEMPORARY_CHAT_SUBFOLDER",
                            "HTML_STYLE", "PDF_MARGIN_MM", "PDF_BODY_FONT_SIZE", "PDF_TITLE_FONT_SIZE",
                            "PDF_HEADER_FONT_SIZE", "PDF_LINE_SPACING_MM", "PDF_PAGE_SIZE", "PDF_LANDSCAPE",
                            "PDF_TTF_PATH", "HTML_FONT_FAMILY", "USE_QUILLET_LOG_SUBFOLDER", "UPDATE_CHECK_ENABLED"})
      env_.push_back(std::make_unique<ScopedEnv>(key, std::nullopt));
    set_lang_override(std::nullopt);
  }
  // Windows are closed here, not left to the member destructors, because their callbacks use boxes
  // and answers. Warnings are top-level windows of their own, found by name prefix, and the last
  // pump lets pending close events run while the fixture is still whole.
  void TearDown() override {
    quillet::testing::close_settings_window_and_language();
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->objectName().startsWith("warning_")) top->close();
    pump_for(10);
  }

  fs::path settings_path() const { return data_dir() / "settings.json"; }
  // Creates the data folder first, so a test can store its settings before anything else has
  // touched the folder. The text is written as given, which lets tests store damaged or oddly
  // typed values.
  void write_settings(const std::string& text) {
    fs::create_directories(data_dir());
    quillet::testing::write_text(settings_path(), text);
  }
  // Parses the bytes on disk directly and does not go through load_settings(), so an assertion
  // sees what was really written.
  Json file() const { return read_json_bounded(quillet::testing::slurp(settings_path())).value; }

  // Builds the config with a fixed version, PDF support present and both box callbacks scripted.
  // With no answer queued, a message box counts as dismissed and the three-way question as
  // cancelled. Any box takes an answer if one is queued, so with one queued yes and two boxes, the
  // first gets yes and the second is dismissed.
  DialogConfig config() {
    DialogConfig c;
    c.has_pdf_support_fn = [] { return true; };
    c.version_fn = [] { return std::string("1.2.3"); };
    c.message_box = [this](MessageKind kind, const std::string& title, const std::string& text) {
      boxes.push_back({kind, title, text});
      return answers.empty() ? std::optional(platform::dismissed_answer(kind)) : next_answer();
    };
    c.ask_yes_no_cancel = [this](const std::string& title, const std::string& text) {
      boxes.push_back({MessageKind::ask_yes_no, title, text});
      return answers.empty() ? std::optional(MessageAnswer::cancel) : next_answer();
    };
    c.recovery_platform = "SettingsTest";
    return c;
  }
  // Takes the oldest answer off the queue. The queue must not be empty; both callers check that
  // first.
  std::optional<MessageAnswer> next_answer() {
    const MessageAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
  }

  // Opens the window and runs the event loop briefly, so queued start-up work is done before a
  // test touches the controls.
  SettingsWindow* open() {
    SettingsWindow* w = open_settings(config());
    pump_for(10);
    return w;
  }
  // A missing child is reported by name but does not end the test, and the caller gets null back.
  template <class T>
  T* find(SettingsWindow* w, const char* name) {
    T* found = w->findChild<T*>(name);
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  // QLineEdit::setText() does not emit textEdited, which Qt reserves for real typing, so the
  // signal is sent by hand. A SymbolEntry takes the text through its own edit() instead.
  // editingFinished is also sent by hand because nothing here presses Enter or moves the focus
  // away.
  static void type_into(QLineEdit* entry, const QString& text) {
    entry->setFocus();
    entry->setText(text);
    if (auto* symbol = dynamic_cast<SymbolEntry*>(entry)) {
      symbol->edit(text);
    } else {
      Q_EMIT entry->textEdited(text);
    }
    Q_EMIT entry->editingFinished();
  }

  // Members are destroyed in reverse order, so the environment guards go first and the data folder
  // last. Keep home_ declared above env_.
  ScopedDataHome home_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::vector<Box> boxes;
  // Used up from the front, one per box. A test that sets this needs one entry for each box it
  // expects to answer, in the order they appear.
  std::vector<MessageAnswer> answers;
};

// ---- Frame: open, stage, cancel, apply ------------------------------------------------------------

TEST_F(SettingsWindowTest, StagedEditsReachTheEnvironmentAndCancelPutsEverythingBack) {
  // The stored values all differ from the ones staged below, so both the staging and the return on
  // cancel can be seen.
  write_settings(R"({"LANGUAGE": "ja", "QUILLET_TTK_THEME": "flatly", "TITLE_SEPARATOR": "_",
                     "TITLE_PARTS": "date,title", "DATE_FORMAT": "%Y", "OUTPUT_FORMAT": ["html"]})");
  Json before = load_settings();
  QWidget other;  // another open window follows the theme switch
  apply_theme(&other, "flatly");
  other.show();

  SettingsWindow* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(get_env("TITLE_SEPARATOR"), "_");  // the environment matches the file while open
  find<QComboBox>(w, "lang_selector")->setCurrentText("en");
  find<QComboBox>(w, "theme_selector")->setCurrentText("darkly");
  find<QCheckBox>(w, "cb_fmt_pdf")->setChecked(true);
  // The blanks around the path are deliberate: the environment must get the trimmed path.
  type_into(find<QLineEdit>(w, "entry_save_directory"), "  /tmp/elsewhere  ");
  find<QCheckBox>(w, "cb_title_confirm")->setChecked(true);
  // A newly ticked part goes to the end, so "date,title" becomes "date,title,time".
  find<QCheckBox>(w, "cb_part_time")->setChecked(true);
  type_into(find<QLineEdit>(w, "entry_title_separator"), "-");
  find<QCheckBox>(w, "body_cb_url")->setChecked(false);
  pump_for(20);

  EXPECT_EQ(get_lang(), "en");
  EXPECT_EQ(w->windowTitle().toStdString(), "Quillet Settings");
  EXPECT_EQ(window_theme_name(&other), "darkly");
  // Both spellings of the key must carry the same list; checking only one would let them drift
  // apart.
  EXPECT_EQ(get_env("OUTPUT_FORMAT"), "html,pdf");
  EXPECT_EQ(get_env("OUTPUT_FORMATS"), "html,pdf");
  EXPECT_EQ(get_env("SAVE_DIRECTORY"), "/tmp/elsewhere");
  EXPECT_EQ(get_env("TITLE_CONFIRM"), "1");
  EXPECT_EQ(get_env("TITLE_PARTS"), "date,title,time");
  EXPECT_EQ(get_env("BODY_INCLUDE_URL"), "0");
  // A save made now writes the staged formats.
  EXPECT_EQ(current_output_set(), (std::vector<std::string>{"html", "pdf"}));

  w->cancel();
  pump_for(20);
  EXPECT_EQ(open_settings_window(), nullptr);
  EXPECT_EQ(get_lang(), "ja");
  EXPECT_EQ(window_theme_name(&other), "flatly");
  EXPECT_EQ(get_env("OUTPUT_FORMAT"), "html");
  EXPECT_EQ(get_env("TITLE_SEPARATOR"), "_");
  EXPECT_EQ(get_env("TITLE_PARTS"), "date,title");
  // The file holds neither TITLE_CONFIRM nor SAVE_DIRECTORY, so cancel has to bring back "0" and
  // an empty value instead of leaving the staged "1" and path behind.
  EXPECT_EQ(get_env("TITLE_CONFIRM"), "0");
  EXPECT_EQ(get_env("SAVE_DIRECTORY"), "");
  Json after = load_settings();
  // The stored window geometry may change just from opening and closing the window, so it does not
  // count as a changed setting.
  after.erase("WINDOW_GEOMETRIES");
  before.erase("WINDOW_GEOMETRIES");
  EXPECT_EQ(after, before);
}

TEST_F(SettingsWindowTest, ApplyWritesExactlyTheChangesKeepingUnknownKeysAndOrder) {
  // The unknown keys are named against the alphabet, ZZ first and AA last, so a writer that sorts
  // its keys fails the order check below.
  write_settings(R"({"ZZ_FIRST_UNKNOWN": {"kept": true}, "TITLE_CONFIRM": false, "OUTPUT_FORMAT": ["html"],
                     "LANGUAGE": "ja", "TAG_LIST": ["Old"], "AA_LAST_UNKNOWN": 7})");
  const Json before = load_settings();
  SettingsWindow* w = open();
  find<QCheckBox>(w, "cb_title_confirm")->setChecked(true);
  find<QCheckBox>(w, "cb_fmt_md")->setChecked(true);
  type_into(find<QLineEdit>(w, "entry_add_tag"), "Work");
  // The tag is added on returnPressed, which type_into() does not send.
  Q_EMIT find<QLineEdit>(w, "entry_add_tag")->returnPressed();
  pump_for(30);
  ASSERT_TRUE(w->apply_and_close());
  pump_for(20);

  const Json after = file();
  std::vector<std::string> before_keys, after_keys;
  for (auto it = before.begin(); it != before.end(); ++it) before_keys.push_back(it.key());
  for (auto it = after.begin(); it != after.end(); ++it) after_keys.push_back(it.key());
  ASSERT_GE(after_keys.size(), before_keys.size());
  // The old keys must form the start of the new key list, in the same order. New keys are allowed,
  // but only after them.
  EXPECT_TRUE(std::equal(before_keys.begin(), before_keys.end(), after_keys.begin()));
  EXPECT_EQ(after["ZZ_FIRST_UNKNOWN"], Json({{"kept", true}}));
  EXPECT_EQ(after["AA_LAST_UNKNOWN"], 7);
  EXPECT_EQ(after["OUTPUT_FORMAT"], Json({"html", "md"}));
  EXPECT_EQ(after["TAG_LIST"], Json({"Old", "Work"}));
  EXPECT_TRUE(normalized_bool(after["TITLE_CONFIRM"]));
  // Saves from now on carry the new tag at the tail of their names.
  EXPECT_EQ(build_basename("Chat", std::nullopt, after).find("Work"), std::string::npos);
  // Adding a tag also enables it, while "Old" was stored without being enabled and stays off, so
  // the tag string is "Work" and not both names.
  const TagSettings tags = read_tag_settings(after);
  EXPECT_EQ(tags.tag_string, "Work");
  // The edited tag draft is written whole.
  const std::set<std::string> changed = {"TITLE_CONFIRM",         "OUTPUT_FORMAT",           "TAG_LIST",
                                         "TAG_ENABLED",           "SELECTION_ORDER",         "TAG_POSITION",
                                         "TAG_APPLY_TO_FILENAME", "TAG_APPLY_TO_BODY_TITLE", "TAG_PATTERN",
                                         "WINDOW_GEOMETRIES"};
  // Every stored key outside the allowed set must keep its exact value. An edit that makes apply
  // write another key needs that key added to the set above.
  for (auto it = before.begin(); it != before.end(); ++it)
    if (!changed.count(it.key())) {
      EXPECT_EQ(after[it.key()], it.value()) << it.key();
    }
}

TEST_F(SettingsWindowTest, ASecondOpenRequestRaisesTheOpenWindow) {
  SettingsWindow* first = open();
  EXPECT_EQ(open_settings(config()), first);
  EXPECT_FALSE(show_settings_panel(config()));  // answers at once, opens nothing
  // Counts real top-level windows, since equal pointers alone would not show that an extra window
  // had been created.
  int windows = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (dynamic_cast<SettingsWindow*>(top)) ++windows;
  EXPECT_EQ(windows, 1);
}

TEST_F(SettingsWindowTest, ShowSettingsPanelWaitsAndAnswersWhetherTheUserApplied) {
  for (const bool apply : {true, false}) {
    // show_settings_panel() returns only once the window is gone, so the action that closes it has
    // to be set up before the call.
    auto act = quillet::testing::when_shown<SettingsWindow>([apply](SettingsWindow* w) {
      w->context().stage("TITLE_CONFIRM", true);
      apply ? (void)w->apply_and_close() : w->cancel();
    });
    EXPECT_EQ(show_settings_panel(config()), apply);
  }
}

TEST_F(SettingsWindowTest, AFailedWriteShowsTheReasonAndKeepsTheWindowWithItsEdits) {
  write_settings(R"({"TITLE_CONFIRM": false})");
  SettingsWindow* w = open();
  find<QCheckBox>(w, "cb_title_confirm")->setChecked(true);
  // A read-only folder; the superuser writes there anyway, so a folder in the way of the
  // temporary file makes the write fail for everyone.
  ::chmod(data_dir().c_str(), 0555);
  // The error code keeps these calls from throwing. An ordinary user cannot create the folder
  // inside the read-only one, and that is fine, because the permissions already make the write
  // fail.
  std::error_code ec;
  fs::create_directory(data_dir() / "settings.tmp", ec);
  EXPECT_FALSE(w->apply_and_close());
  ::chmod(data_dir().c_str(), 0755);
  // Can only work after the permissions are back, and must happen before the second apply, which
  // needs the temporary name free.
  fs::remove(data_dir() / "settings.tmp", ec);
  pump_for(10);
  ASSERT_EQ(open_settings_window(), w);
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().kind, MessageKind::error);
  EXPECT_NE(boxes.back().text.find("設定の保存に失敗しました。\n"), std::string::npos) << boxes.back().text;
  EXPECT_NE(boxes.back().text.find("settings"), std::string::npos) << boxes.back().text;
  EXPECT_TRUE(find<QCheckBox>(w, "cb_title_confirm")->isChecked());
  // The failed apply must not roll anything back: the box stays ticked and the environment keeps
  // the staged value, so the user can try again.
  EXPECT_EQ(get_env("TITLE_CONFIRM"), "1");
  EXPECT_TRUE(w->apply_and_close());  // the folder is writable again: the same edits go through
  EXPECT_TRUE(normalized_bool(file()["TITLE_CONFIRM"]));
}

TEST_F(SettingsWindowTest, TheCloseBoxAsksOnlyWhenSomethingChanged) {
  // Each row is one way of leaving by the close box. Cancel keeps the window, no drops the edit,
  // yes writes it, and with nothing changed no question is asked.
  const struct {
    std::optional<MessageAnswer> answer;  // absent: nothing changed
    bool stays_open;
    bool written;
  } cases[] = {
      {std::nullopt, false, false},
      {MessageAnswer::cancel, true, false},
      {MessageAnswer::no, false, false},
      {MessageAnswer::yes, false, true},
  };
  for (const auto& c : cases) {
    write_settings(R"({"TITLE_CONFIRM": false})");
    boxes.clear();
    SettingsWindow* w = open();
    if (c.answer) {
      find<QCheckBox>(w, "cb_title_confirm")->setChecked(true);
      answers = {*c.answer};
    }
    // Goes through the window's close event, as the title bar button does, and not through
    // cancel(), which leaves without asking.
    w->close();
    pump_for(20);
    EXPECT_EQ(boxes.size(), c.answer ? 1u : 0u);
    EXPECT_EQ(open_settings_window() != nullptr, c.stays_open);
    EXPECT_EQ(normalized_bool(file().value("TITLE_CONFIRM", Json(false))), c.written);
    // The row answered with cancel leaves its window open. It has to be closed here, because the
    // next open() would return that same window with its staged edit instead of a fresh one.
    if (open_settings_window()) open_settings_window()->cancel();
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, EscapeAsksAndEnterAppliesOnlyFromTheButton) {
  write_settings(R"({"TITLE_CONFIRM": false})");
  SettingsWindow* w = open();
  find<QCheckBox>(w, "cb_title_confirm")->setChecked(true);
  QLineEdit* entry = find<QLineEdit>(w, "entry_save_directory");
  entry->setFocus();
  // Enter in a text field must not set off the apply button; the window has to survive it.
  QTest::keyClick(entry, Qt::Key_Return);
  pump_for(10);
  ASSERT_EQ(open_settings_window(), w);
  answers = {MessageAnswer::no};  // "close without saving?"
  QTest::keyClick(w, Qt::Key_Escape);
  pump_for(10);
  // Exactly one box: the question came from Escape, and the Enter before it raised none.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].kind, MessageKind::ask_yes_no);
  EXPECT_EQ(open_settings_window(), nullptr);
  EXPECT_FALSE(normalized_bool(file()["TITLE_CONFIRM"]));

  w = open();
  find<QCheckBox>(w, "cb_title_confirm")->setChecked(true);
  w->apply_button()->setFocus();
  QTest::keyClick(w->apply_button(), Qt::Key_Return);
  pump_for(10);
  EXPECT_EQ(open_settings_window(), nullptr);
  EXPECT_TRUE(normalized_bool(file()["TITLE_CONFIRM"]));
}

TEST_F(SettingsWindowTest, EveryControlIsReachableByTabAndNamed) {
  SettingsWindow* w = open();
  for (QWidget* widget : w->findChildren<QWidget*>()) {
    // isVisibleTo() asks whether the widget would show along with the window, so controls hidden
    // on purpose are left out, as are those Tab cannot reach.
    if (!widget->isVisibleTo(w) || !(widget->focusPolicy() & Qt::TabFocus)) continue;
    // Scroll bars, scroll areas and item views can take the focus but are parts of other controls,
    // so they need no name of their own.
    if (widget->inherits("QScrollBar") || widget->inherits("QScrollArea") || widget->inherits("QAbstractItemView"))
      continue;
    // The line edit inside an editable combo box is skipped because the combo box itself is
    // checked for the name.
    if (qobject_cast<QLineEdit*>(widget) && qobject_cast<QComboBox*>(widget->parentWidget())) continue;
    EXPECT_FALSE(widget->accessibleName().isEmpty())
        << widget->metaObject()->className() << " " << widget->objectName().toStdString();
  }
}

// ---- Sections: validation tables ------------------------------------------------------------------

TEST_F(SettingsWindowTest, OutputFormatsKeepAtLeastOneAndStageAList) {
  SettingsWindow* w = open();
  QCheckBox* html = find<QCheckBox>(w, "cb_fmt_html");
  ASSERT_TRUE(html->isChecked());
  // Each click tries to untick the only format. The box must spring back every time, and three
  // tries must leave a single visible warning, not a pile of three.
  for (int i = 0; i < 3; ++i) html->click();
  pump_for(40);
  EXPECT_TRUE(html->isChecked());
  int warnings = 0;
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == "warning_output_formats_warning" && top->isVisible()) ++warnings;
  EXPECT_EQ(warnings, 1);
  find<QCheckBox>(w, "cb_fmt_pdf")->setChecked(true);
  find<QCheckBox>(w, "cb_fmt_md")->setChecked(true);
  // PDF was ticked before Markdown, yet the list reads html, md, pdf: formats keep a fixed order,
  // unlike the title parts, which follow the order of ticking.
  EXPECT_EQ(w->context().staged["OUTPUT_FORMAT"], Json({"html", "md", "pdf"}));
  EXPECT_EQ(get_env("OUTPUT_FORMATS"), "html,md,pdf");
}

TEST_F(SettingsWindowTest, ThePdfSupportLinkInstallsOnAWorkerAndReportsTheOutcome) {
  for (const bool succeeds : {true, false}) {
    DialogConfig c = config();
    c.has_pdf_support_fn = [] { return false; };
    // Starts as true so that an install function that never runs fails the check below. It is
    // atomic because the worker writes it while the test thread reads it.
    std::atomic<bool> on_gui_thread{true};
    c.install_pdf_support_fn = [&on_gui_thread, succeeds] {
      on_gui_thread = QThread::currentThread() == QApplication::instance()->thread();
      return succeeds;
    };
    SettingsWindow* w = open_settings(c);
    auto* link = find<QPushButton>(w, "link_pdf_install");
    ASSERT_TRUE(link->isVisible());
    // Only the question needs an answer. The outcome box finds the queue empty and is dismissed.
    answers = {MessageAnswer::yes};
    boxes.clear();
    link->click();
    // The outcome arrives from another thread, so the event loop is run in short rounds until the
    // second box appears, with a limit of 200 rounds so that a lost result fails instead of
    // hanging.
    for (int i = 0; i < 200 && boxes.size() < 2; ++i) pump_for(10);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].kind, MessageKind::ask_yes_no);
    EXPECT_EQ(boxes[1].kind, succeeds ? MessageKind::info : MessageKind::error);
    EXPECT_EQ(boxes[1].text,
              succeeds ? "PDFサポートのセットアップが完了しました。" : update::pdf_install_failure_text(""));
    EXPECT_FALSE(on_gui_thread);
    // has_pdf_support_fn keeps answering false in both rounds, so hiding the link has to follow
    // from the successful install itself. After a failure the link stays for another try.
    EXPECT_EQ(link->isVisible(), !succeeds);
    const QWidget* progress = w->findChild<QWidget*>("pdfInstallProgress");
    // The progress widget may be deleted or just hidden; both count as finished.
    EXPECT_TRUE(!progress || !progress->isVisible());
    w->cancel();
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, OutputDetailNumbersAreCheckedOnSave) {
  // Margins and line spacing take fractions and ignore blanks around the number, while the body
  // font size wants a whole one: "12" passes and "10.5" does not. "nan" and "1e999", which is too
  // large for a double, parse as numbers in many libraries and must still be refused.
  const struct {
    const char* field;
    const char* typed;
    bool accepted;
  } cases[] = {
      {"entry_pdf_margin_mm", "2.5", true},        {"entry_pdf_body_font_size", "10.5", false},
      {"entry_pdf_title_font_size", "abc", false}, {"entry_pdf_header_font_size", "", false},
      {"entry_pdf_line_spacing_mm", " 6 ", true},  {"entry_pdf_body_font_size", "12", true},
      {"entry_pdf_margin_mm", "nan", false},       {"entry_pdf_line_spacing_mm", "1e999", false},
  };
  for (const auto& c : cases) {
    SettingsWindow* w = open();
    // The accepted rows are checked only for a difference from this copy, so a new accepted row
    // must type something other than the value the window starts with.
    const Json before = w->context().pdf_settings;
    auto* dialog = open_output_details_dialog(w->context());
    pump_for(10);
    auto* entry = dialog->findChild<QLineEdit*>(c.field);
    ASSERT_NE(entry, nullptr) << c.field;
    entry->setText(c.typed);
    boxes.clear();
    dialog->findChild<QPushButton*>("btn_details_save")->click();
    pump_for(10);
    if (c.accepted) {
      EXPECT_TRUE(boxes.empty()) << c.field << " " << c.typed;
      EXPECT_NE(w->context().pdf_settings, before) << c.field;
    } else {
      ASSERT_EQ(boxes.size(), 1u) << c.field << " " << c.typed;
      EXPECT_EQ(boxes[0].text, "数値項目の入力が正しくありません。");
      EXPECT_EQ(w->context().pdf_settings, before);
      EXPECT_TRUE(dialog->isVisible());
      // Apply with the dialog open asks, tries to save it, and keeps both windows open.
      answers = {MessageAnswer::ok};
      // The bad number is still in the dialog, so the save that apply tries first fails again and
      // apply has to give up without closing anything.
      EXPECT_FALSE(w->apply_and_close());
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(open_settings_window(), w);
    }
    w->cancel();
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, SymbolEntriesConvertRefusedCharactersAndKeepLimits) {
  // Refused characters turn into their full-width forms with a notice. Text that is too long is
  // cut silently, here from 21 letters to 16. A separator may be empty, but a pattern that lacks
  // the whole "{tag}" falls back to "{tag}", as "【tag}】" does for want of its opening brace.
  const struct {
    const char* entry;
    const char* typed;
    const char* kept;
    bool notice;
  } cases[] = {
      {"entry_title_separator", ":", "：", true},
      {"entry_title_separator", " ", " ", false},
      {"entry_title_separator", "abcdefghijklmnopqrstu", "abcdefghijklmnop", false},
      {"entry_title_separator", "", "", false},
      {"entry_tag_pattern", "【tag}】", "{tag}", false},
      {"entry_tag_pattern", "", "{tag}", false},
      {"entry_tag_pattern", "<{tag}>", "＜{tag}＞", true},
      {"entry_tag_pattern", "♯ {tag}", "♯ {tag}", false},
  };
  for (const auto& c : cases) {
    SettingsWindow* w = open();
    auto* entry = w->findChild<SymbolEntry*>(c.entry);
    ASSERT_NE(entry, nullptr);
    entry->setFocus();
    entry->edit(QString::fromUtf8(c.typed));
    EXPECT_EQ(entry->value(), c.kept) << c.entry << " " << c.typed;
    EXPECT_EQ(entry->notice() != nullptr, c.notice) << c.typed;
    // What is shown and what is stored differ: for the " " row value() returns a plain blank while
    // the field shows a mark, so code that needs the setting must read value() and not text().
    EXPECT_FALSE(entry->text().contains(' ')) << "spaces show as a visible mark";
    // The two fields end up in different places: the separator goes straight to the environment,
    // while the pattern waits in the tag draft with the other tag settings.
    if (std::string(c.entry) == "entry_title_separator") {
      EXPECT_EQ(get_env("TITLE_SEPARATOR"), c.kept);
    } else {
      EXPECT_EQ(w->context().tag_draft.pattern, c.kept);
    }
    w->cancel();
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, TagsAreCleanedDeduplicatedAndLimitedToFifty) {
  SettingsWindow* w = open();
  QLineEdit* entry = find<QLineEdit>(w, "entry_add_tag");
  auto add = [&](const QString& text) {
    entry->setText(text);
    Q_EMIT entry->returnPressed();
    pump_for(20);
  };
  // Four inputs give two tags: the brackets are stripped from "[Work]", "work" is a duplicate
  // because case is ignored, the slash in "a/b" becomes full-width, and blanks add nothing. Both
  // new tags are enabled at once.
  add("[Work]");
  add("work");
  add("a/b");
  add("   ");
  EXPECT_EQ(w->context().tag_draft.list, (std::vector<std::string>{"Work", "a／b"}));
  EXPECT_EQ(w->context().tag_draft.enabled, (std::vector<std::string>{"Work", "a／b"}));
  // Two tags exist already, so counting from 2 up to 49 adds 48 more and lands exactly on the
  // limit of 50.
  for (int i = 2; i < 50; ++i) add(QString("t%1").arg(i));
  EXPECT_EQ(w->context().tag_draft.list.size(), 50u);
  add("one too many");
  EXPECT_EQ(w->context().tag_draft.list.size(), 50u);
  bool warned = false;
  for (QWidget* top : QApplication::topLevelWidgets())
    warned |= top->objectName() == "warning_tags_max_warning" && top->isVisible();
  EXPECT_TRUE(warned);
  // The field is emptied even when the tag is refused.
  EXPECT_TRUE(entry->text().isEmpty());

  // Delete mode: the × button removes the tag everywhere.
  find<QPushButton>(w, "btn_remove")->click();
  pump_for(10);
  // The same button starts and ends delete mode; only its label changes.
  EXPECT_EQ(find<QPushButton>(w, "btn_remove")->text().toStdString(), "削除終了");
  // Delete buttons are numbered by position, so 0 is "Work", the first tag added. It has to leave
  // the selection order as well as the list.
  w->findChild<QPushButton*>("btn_delete_tag_0")->click();
  pump_for(10);
  EXPECT_EQ(w->context().tag_draft.list.front(), "a／b");
  EXPECT_EQ(
      std::count(w->context().tag_draft.selection_order.begin(), w->context().tag_draft.selection_order.end(), "Work"),
      0);
}

TEST_F(SettingsWindowTest, TitlePartsKeepOneAndFollowTheTickOrder) {
  write_settings(R"({"TITLE_PARTS": "date,project,title"})");
  SettingsWindow* w = open();
  find<QCheckBox>(w, "cb_part_date")->setChecked(false);
  find<QCheckBox>(w, "cb_part_title")->setChecked(false);
  QCheckBox* project = find<QCheckBox>(w, "cb_part_project");
  // Project is the last part left, so unticking it must not stick.
  project->setChecked(false);
  pump_for(30);
  EXPECT_TRUE(project->isChecked());
  EXPECT_EQ(get_env("TITLE_PARTS"), "project");
  find<QCheckBox>(w, "cb_part_title")->setChecked(true);
  find<QCheckBox>(w, "cb_part_date")->setChecked(true);
  // Project never left the list, and the other two join behind it in the order they were ticked,
  // not in their stored order of date, project, title.
  EXPECT_EQ(get_env("TITLE_PARTS"), "project,title,date");
  find<QPushButton>(w, "btn_reset_title")->click();
  // Reset brings back its own default list, including the time part that this test never had, and
  // not the list from the file.
  EXPECT_EQ(get_env("TITLE_PARTS"), "date,time,project,title");
  EXPECT_EQ(get_env("TITLE_SEPARATOR"), "_");
}

TEST_F(SettingsWindowTest, DateAndTimePatternsFromTheDetailsDialog) {
  // Dropping the month takes one separator with it, so "%Y_%m_%d" becomes "%Y_%d". The second row
  // shows that the untouched date keeps its unusual order while only the time pattern is
  // rewritten.
  const struct {
    const char* stored_date;
    const char* stored_time;
    const char* untick;  // box unticked in the dialog
    const char* date;    // DATE_FORMAT afterwards
    const char* time;
  } cases[] = {
      {"%Y_%m_%d", "%H%M%S", "cb_month", "%Y_%d", "%H%M%S"},
      {"%d.%m.%Y", "%I:%M", "cb_second", "%d.%m.%Y", "%H:%M"},
      {"%Y_%m_%d", "%H%M%S", "cb_second", "%Y_%m_%d", "%H%M"},
  };
  for (const auto& c : cases) {
    write_settings(Json{{"DATE_FORMAT", c.stored_date}, {"TIME_FORMAT", c.stored_time}}.dump());
    SettingsWindow* w = open();
    QWidget* dialog = open_title_details_dialog(w->context());
    pump_for(10);
    auto* box = dialog->findChild<QCheckBox*>(c.untick);
    ASSERT_NE(box, nullptr);
    // In the second row the box is already unticked, and Qt sends no toggled signal when the state
    // stays the same, so this line has no effect there.
    box->setChecked(false);
    if (std::string(c.untick) == "cb_second") {
      // "%I:%M" has no seconds: a tick and an untick rewrite the pattern with "%H".
      box->setChecked(true);
      box->setChecked(false);
    }
    // The environment follows the boxes while the dialog is still open; the staged values are
    // checked only after its save button.
    EXPECT_EQ(get_env("DATE_FORMAT"), c.date) << c.stored_date;
    EXPECT_EQ(get_env("TIME_FORMAT"), c.time) << c.stored_time;
    dialog->findChild<QPushButton*>("btn_details_save")->click();
    pump_for(10);
    EXPECT_EQ(w->context().staged["DATE_FORMAT"], c.date);
    EXPECT_EQ(w->context().staged["TIME_FORMAT"], c.time);
    w->cancel();
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, CancellingThePatternDialogLeavesTheStagedPatternAsItWas) {
  SettingsWindow* w = open();
  // The value "%Y" is staged but in no file, so the dialog's cancel has to return to what was
  // staged when it opened, not to the stored settings. The environment is set to match.
  w->context().stage("DATE_FORMAT", "%Y", false);
  set_env("DATE_FORMAT", "%Y");
  QWidget* dialog = open_title_details_dialog(w->context());
  pump_for(10);
  dialog->findChild<QCheckBox*>("cb_month")->setChecked(true);
  auto* separator = dialog->findChild<SymbolEntry*>("entry_date_separator");
  separator->edit("abcdefghijk");
  // Eleven letters are typed and eight are kept, so the live pattern below reads year, those eight
  // letters, month.
  EXPECT_EQ(separator->value(), "abcdefgh");  // the store keeps at most 8 characters
  EXPECT_EQ(get_env("DATE_FORMAT"), "%Yabcdefgh%m");
  dialog->findChild<QPushButton*>("btn_details_cancel")->click();
  pump_for(10);
  EXPECT_EQ(get_env("DATE_FORMAT"), "%Y");
  EXPECT_EQ(w->context().staged["DATE_FORMAT"], "%Y");
}

TEST_F(SettingsWindowTest, RecoveryRetentionDays) {
  // A null stands for keeping saves without limit. Typed zero, negative numbers and words all end
  // as null, and a stored true opens as unlimited just as null does.
  const struct {
    const char* stored;  // CRASH_BUFFER_AUTO_DELETE_DAYS in the file
    bool opens_limited;
    const char* typed;  // the day field, in limited mode; nullptr: choose unlimited
    Json staged;
  } cases[] = {
      {"14", true, nullptr, nullptr},  {"null", false, "7", 7},        {"null", false, "0", nullptr},
      {"null", false, "abc", nullptr}, {"true", false, "-3", nullptr}, {"14", true, "30", 30},
  };
  for (const auto& c : cases) {
    // The stored text goes in unquoted, so "null" and "true" become JSON literals and 14 a number,
    // not strings.
    write_settings(std::string(R"({"CRASH_BUFFER_AUTO_DELETE_DAYS": )") + c.stored + "}");
    SettingsWindow* w = open();
    QWidget* dialog = open_recovery_details_dialog(w->context());
    pump_for(10);
    auto* limited = dialog->findChild<QRadioButton*>("rb_limited");
    EXPECT_EQ(limited->isChecked(), c.opens_limited) << c.stored;
    if (c.opens_limited) {
      EXPECT_EQ(dialog->findChild<QLineEdit*>("entry_days")->text().toStdString(), c.stored);
    }
    if (c.typed) {
      // The limited mode is chosen before the day is typed, since the day counts only in that
      // mode.
      limited->setChecked(true);
      dialog->findChild<QLineEdit*>("entry_days")->setText(c.typed);
    } else {
      dialog->findChild<QRadioButton*>("rb_unlimited")->setChecked(true);
    }
    EXPECT_FALSE(dialog->findChild<QPushButton*>("btn_check_now")->isEnabled());  // no recovery save registered
    dialog->findChild<QPushButton*>("btn_details_save")->click();
    pump_for(10);
    EXPECT_EQ(w->context().staged["CRASH_BUFFER_AUTO_DELETE_DAYS"], c.staged) << c.stored << " " << c.typed;
    ASSERT_TRUE(w->apply_and_close());
    EXPECT_EQ(file()["CRASH_BUFFER_AUTO_DELETE_DAYS"], c.staged);
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, CheckNowRunsTheRecoveryFlowFromTheDetailsDialog) {
  void* notice_parent = nullptr;
  set_recovery_notice([&](void* parent, const std::string&, const std::string&) { notice_parent = parent; });
  DialogConfig c = config();
  // Having a recovery save function is what enables the check button; the test above, without one,
  // finds it disabled.
  c.recovery_save_fn = [](const std::string&, const std::string&, const std::string&, const std::vector<Message>&) {
    return true;
  };
  SettingsWindow* w = open_settings(c);
  QWidget* dialog = open_recovery_details_dialog(w->context());
  pump_for(10);
  EXPECT_EQ(dialog->findChild<QLabel*>("lbl_unsaved_count")->text().toStdString(), "未保存ログ: 0件");
  auto* check = dialog->findChild<QPushButton*>("btn_check_now");
  ASSERT_TRUE(check->isEnabled());
  check->click();
  EXPECT_EQ(notice_parent, static_cast<void*>(dialog));  // nothing found, told over the details dialog
  // The notice is set for the whole program and its lambda refers to a local variable, so it must
  // be removed before the test returns.
  set_recovery_notice({});
}

// ---- Preview, language, damaged files ---------------------------------------------------------------

TEST_F(SettingsWindowTest, ThePreviewIsTheBaseNameASaveWouldUse) {
  // The rows vary part order, separators, tags and an unknown "%Q" in the date. No name is spelled
  // out; each is compared with what the saving code builds from the same settings.
  const struct {
    const char* parts;
    const char* separator;
    const char* date;
    Json tags;  // enabled tags; applied to the file name at the tail
  } cases[] = {
      {"date,title", "_", "%Y", Json::array()},   {"title,date", " ", "%Y-%m", Json::array()},
      {"project,title", "", "%Y", Json::array()}, {"title", "~", "%d", Json({"Work", "Home"})},
      {"date,title", "_", "%Q%Y", Json::array()},
  };
  for (const auto& c : cases) {
    const Json stored{{"TITLE_PARTS", c.parts}, {"TITLE_SEPARATOR", c.separator}, {"DATE_FORMAT", c.date},
                      {"TAG_LIST", c.tags},     {"TAG_ENABLED", c.tags},          {"TAG_POSITION", "tail"}};
    write_settings(stored.dump());
    SettingsWindow* w = open();
    const std::string preview = find<QLabel>(w, "lbl_title_preview")->text().toStdString();
    Json settings = load_settings();
    // The expected name uses the translated words for title and project as the chat's title and
    // project, because the preview shows those same words.
    const std::string title = t("settings.title_parts.title");
    const std::string base = build_basename(title, t("settings.title_parts.project"), settings);
    const NamingResult named =
        apply_tags_to_basename(base, title, read_tag_settings(settings), false, std::nullopt, {});
    EXPECT_EQ(preview, named.basename) << c.parts << " " << c.date;
    w->cancel();
    pump_for(10);
  }
}

TEST_F(SettingsWindowTest, SwitchingTheLanguageRelabelsEverySectionAndTheDetailDialogs) {
  SettingsWindow* w = open();
  // Dialogs opened and closed earlier are gone: the switch must leave them alone.
  for (auto* opener : {open_output_details_dialog, open_recovery_details_dialog, open_title_details_dialog})
    opener(w->context())->close();
  // Lets the closed dialogs finish going away before new ones are opened and the language changes.
  pump_for(10);
  // These three stay open through the switch, so their window titles must change in place.
  QWidget* output = open_output_details_dialog(w->context());
  QWidget* recovery = open_recovery_details_dialog(w->context());
  QWidget* patterns = open_title_details_dialog(w->context());
  find<QComboBox>(w, "lang_selector")->setCurrentText("en");
  pump_for(20);
  const std::pair<const char*, const char*> english[] = {
      {"hdr_lang", "Language"},
      {"hdr_appearance", "Appearance"},
      {"hdr_quick", "Applied immediately"},
      {"hdr_save", "Save Location"},
      {"btn_browse_save_directory", "Browse…"},
      {"btn_reset_save_directory", "Reset"},
      {"hdr_formats", "Output formats"},
      {"cb_fmt_txt", "Plain text (txt)"},
      {"btn_output_details", "Output details…"},
      {"cb_title_confirm", "Show the title confirmation dialog before saving"},
      {"cb_use_project_subfolder", "Create a project-name subfolder under each format"},
      {"cb_crash_buffer_enabled", "Enable Auto Recovery (capture mode only)"},
      {"btn_crash_buffer_details", "Details…"},
      {"hdr_title", "Title Configuration"},
      {"cb_part_project", "Project"},
      {"title_sep_label", "Separator:"},
      {"btn_title_details", "Details…"},
      {"lbl_preview_heading", "Title Preview"},
      {"hdr_tags", "Tags"},
      {"btn_remove", "Remove"},
      {"empty_label", "No tags registered."},
      {"rb_head", "Head"},
      {"cb_apply_body_title", "Body heading"},
      {"body_hdr", "Other elements to include at top of body"},
      {"hdr_update_check", "Notifications"},
      {"lbl_current_version", "Current version: 1.2.3"},
      {"btn_apply", "Apply and Close"},
      {"btn_cancel", "Cancel"},
  };
  for (const auto& [id, text] : english) {
    QWidget* widget = w->findChild<QWidget*>(id);
    ASSERT_NE(widget, nullptr) << id;
    // Labels, buttons and check boxes all have a Qt property called text, so reading it by name
    // covers every row without a cast per type.
    QString shown = widget->property("text").toString();
    EXPECT_EQ(shown.toStdString(), text) << id;
  }
  EXPECT_EQ(output->windowTitle().toStdString(), "Output Details");
  EXPECT_EQ(recovery->windowTitle().toStdString(), "Auto Recovery — Details");
  EXPECT_EQ(patterns->windowTitle().toStdString(), "Advanced Settings");
  // The preview contains the translated word for title, so the Japanese word must be gone after
  // the switch.
  EXPECT_EQ(find<QLabel>(w, "lbl_title_preview")->text().toStdString().find("タイトル"), std::string::npos);
}

TEST_F(SettingsWindowTest, ADamagedSettingsFileOpensWithSoundValuesAndIsNotMadeWorse) {
  // The list has 1001 tags, far over the limit of 50 for adding, and the last one holds characters
  // that a typed tag would have converted.
  Json tags = Json::array();
  for (int i = 0; i < 1000; ++i) tags.push_back("tag" + std::to_string(i));
  tags.push_back("a/b:c");
  const std::string long_path = "/tmp/" + std::string(10000, 'p');
  // Every value here has the wrong type, an unknown name or an extreme length. OUTPUT_FORMAT hides
  // one usable entry, " html ", between two unknown ones, and that one must still be found.
  const Json damaged{{"QUILLET_TTK_THEME", "neon"},
                     {"LANGUAGE", 42},
                     {"TITLE_CONFIRM", {{"x", 1}}},
                     {"OUTPUT_FORMAT", "exe, html ,bogus"},
                     {"SAVE_DIRECTORY", long_path},
                     {"DATE_FORMAT", "%Q%Y%!"},
                     {"TAG_LIST", tags},
                     {"TAG_ENABLED", "tag1,tag2"},
                     {"TAG_PATTERN", 17},
                     {"TAG_POSITION", "sideways"},
                     {"PDF_MARGIN_MM", "wide"},
                     {"CRASH_BUFFER_AUTO_DELETE_DAYS", "x"},
                     {"SELECTION_ORDER", {1, nullptr}},
                     {"TITLE_SEPARATOR", std::string(40, '/')}};
  write_settings(damaged.dump());
  SettingsWindow* w = open();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(find<QComboBox>(w, "theme_selector")->currentText().toStdString(), "flatly");
  EXPECT_EQ(find<QComboBox>(w, "lang_selector")->currentText().toStdString(), "ja");
  EXPECT_FALSE(find<QCheckBox>(w, "cb_title_confirm")->isChecked());
  EXPECT_TRUE(find<QCheckBox>(w, "cb_fmt_html")->isChecked());
  EXPECT_EQ(find<QLineEdit>(w, "entry_save_directory")->text().size(), static_cast<int>(long_path.size()));
  // The grid draws 50 boxes however long the list is; the rest of the list must survive unseen, as
  // the checks after each apply show.
  EXPECT_EQ(w->findChild<QWidget*>("tag_grid")->findChildren<QCheckBox*>().size(), 50);
  EXPECT_EQ(w->context().tag_draft.pattern, "{tag}");
  EXPECT_FALSE(find<QLabel>(w, "lbl_title_preview")->text().isEmpty());

  // An unrelated change writes only itself: the long tag list and the odd values stay as they were.
  find<QCheckBox>(w, "body_cb_url")->setChecked(false);
  ASSERT_TRUE(w->apply_and_close());
  Json after = file();
  EXPECT_EQ(after["TAG_LIST"].size(), 1001u);
  EXPECT_EQ(after["SAVE_DIRECTORY"], long_path);
  EXPECT_EQ(after["BODY_INCLUDE_URL"], false);

  // Editing the tags writes the whole list back, cleaned of nothing the user did not touch.
  w = open();
  // Select all must cover the tags the grid does not show too, hence 1001 enabled and not 50.
  find<QPushButton>(w, "link_select_all")->click();
  ASSERT_TRUE(w->apply_and_close()) << (boxes.empty() ? "" : boxes.back().text);
  after = file();
  EXPECT_EQ(after["TAG_LIST"].size(), 1001u);
  EXPECT_EQ(after["TAG_ENABLED"].size(), 1001u);
  // The tag settings are written as a whole once one of them is edited, so the number stored as
  // pattern and the unknown position are replaced by the values the window was using.
  EXPECT_EQ(after["TAG_PATTERN"], "{tag}");
  EXPECT_EQ(after["TAG_POSITION"], "tail");
}

}  // namespace
}  // namespace quillet::ui
