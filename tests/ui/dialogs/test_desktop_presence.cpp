// The program's desktop presence: the tray menu's entries and what each does, and the first-start
// window's registration of the native-messaging host, all offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "common/file_io.h"
#include "common/json_reader.h"
#include "core/i18n/i18n.h"
#include "core/receiver/local_receiver.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "core/startup/user_quit.h"
#include "dialog_test_support.h"
#include "edition/gemini/app/desktop_presence.h"
#include "platform/default_browser.h"
#include "support/test_paths.h"
#include "support/test_support.h"
#include "ui/first_start_window.h"
#include "ui/open_folder.h"
#include "ui/program_tray.h"

namespace quillet::ui {
namespace {

namespace fs = std::filesystem;
using quillet::testing::dialog_app;
using quillet::testing::ScopedDataHome;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;
using quillet::testing::when_shown;

// The id the browser derives from the key in extension/manifest.json.
constexpr const char* kExtensionId = "njjcdncklhdacdnnldcdfpeimaldibco";

// Every test gets an empty data folder and recorders in place of the folder and browser openers.
// The recorders report success, so the code under test carries on as if something had opened.
class DesktopPresence : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt needs its application object before the first widget; later calls return the same
    // instance.
    dialog_app();
    // The tests compare literal English texts, so the machine's language must not matter.
    set_lang_override("en");
    set_folder_opener([this](const fs::path& folder) {
      opened_folders.push_back(folder);
      return true;
    });
    platform::set_browser_opener([this](const std::string& url, std::string&) {
      opened_urls.push_back(url);
      return true;
    });
  }
  // Both openers capture `this`, so they have to be taken out before the fixture is destroyed.
  void TearDown() override {
    set_folder_opener({});
    platform::set_browser_opener({});
    set_lang_override(std::nullopt);
  }
  ScopedDataHome home;
  // Unset so that a save folder from the developer's own environment cannot leak into the tests.
  ScopedEnv save_dir{"SAVE_DIRECTORY", std::nullopt};
  std::vector<fs::path> opened_folders;
  std::vector<std::string> opened_urls;
};

// Finds an entry by object name, which does not change with the displayed text; null when the menu
// has no such entry.
QAction* entry(QMenu* menu, const char* name) {
  for (QAction* action : menu->actions())
    if (action->objectName() == name) return action;
  return nullptr;
}

// Leaves out separators, so the expected list covers only named entries, in menu order.
std::vector<std::string> entry_names(QMenu* menu) {
  std::vector<std::string> names;
  for (QAction* action : menu->actions())
    if (!action->isSeparator()) names.push_back(action->objectName().toStdString());
  return names;
}

TEST_F(DesktopPresence, TrayMenuEntriesDoWhatTheySay) {
  gemini::GeminiAppContext context;
  ReceiverOptions options;
  // Port 0 makes the system pick a free port; the expected address below therefore asks the
  // receiver for the real one.
  options.port = 0;
  context.receiver = std::make_shared<LocalReceiver>(options);
  context.receiver->listen();
  context.default_save_dir = home.root() / "Documents" / "Gemini_Quillet_Log";
  std::vector<std::function<void()>> posted;
  int settings_shown = 0, stops = 0;
  gemini::DesktopPresenceDeps deps;
  // Work is stored instead of run, which lets the test look at the state between the click and the
  // main loop's next pass.
  deps.post_to_main_loop = [&](std::function<void()> work) { posted.push_back(std::move(work)); };
  deps.request_stop = [&] { ++stops; };
  deps.show_settings = [&] {
    ++settings_shown;
    return true;
  };
  // The fixed state true, false, true has to surface as receiver running, extension not connected
  // and capture running.
  ProgramTray tray(gemini::program_menu_actions(context, deps), [] { return ProgramState{true, false, true}; });
  QMenu* menu = tray.menu();
  EXPECT_EQ(entry_names(menu), (std::vector<std::string>{"stateLine0", "stateLine1", "stateLine2", "openSaveFolder",
                                                         "importExport", "openSettings", "about", "quit"}));
  EXPECT_EQ(entry(menu, "stateLine1")->text(), "Extension: not connected yet");
  EXPECT_EQ(entry(menu, "stateLine2")->text(), "Realtime capture: running");
  EXPECT_TRUE(tray.icon()->toolTip().contains("Receiver: running"));

  // Window work waits for the main loop's next pass: nothing happens at the click itself.
  entry(menu, "openSaveFolder")->trigger();
  entry(menu, "importExport")->trigger();
  entry(menu, "openSettings")->trigger();
  EXPECT_TRUE(opened_folders.empty());
  EXPECT_TRUE(opened_urls.empty());
  ASSERT_EQ(posted.size(), 3u);
  // Running the stored work by hand plays the part of the main loop, in the order of the clicks.
  for (auto& work : posted) work();
  EXPECT_EQ(opened_folders, std::vector<fs::path>{context.default_save_dir});
  ASSERT_EQ(opened_urls.size(), 1u);
  // The import page is opened with the receiver's own token in the query, next to the port it
  // really listens on.
  EXPECT_EQ(opened_urls[0], "http://127.0.0.1:" + std::to_string(context.receiver->port()) +
                                "/import?token=" + context.receiver->token());
  EXPECT_EQ(settings_shown, 1);

  // Clears the three finished jobs so that posted[0] below is the About work.
  posted.clear();
  entry(menu, "about")->trigger();
  ASSERT_EQ(posted.size(), 1u);
  QString about;
  // Must be armed before the work runs: the box is answered from inside its own event loop, and
  // accept() is what lets posted[0]() return.
  auto watch = when_shown<QMessageBox>([&](QMessageBox* box) {
    about = box->text();
    box->accept();
  });
  posted[0]();
  EXPECT_TRUE(about.contains("\nVersion ")) << about.toStdString();

  // Nothing from `posted` is run after this click, so the stop count of 1 shows that Quit bypasses
  // the posting.
  entry(menu, "quit")->trigger();
  EXPECT_EQ(stops, 1) << "Quit ends the loop at once, through the shutdown chain";
  EXPECT_TRUE(user_quit_remembered(data_dir())) << "and is remembered for the native-messaging host";
  context.receiver->stop();
}

TEST_F(DesktopPresence, FirstStartRegistersTheHostForChromeAndChromiumOfThisUser) {
  TempDir sandbox;
  // With HOME inside the sandbox and XDG_CONFIG_HOME unset, the per-user config folder becomes
  // sandbox/home/.config, and the real browser profiles stay untouched.
  ScopedEnv home_env("HOME", (sandbox.path() / "home").string());
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  const fs::path program = sandbox.path() / "program";
  fs::create_directories(program);
  // An empty file is enough here: registration needs the host program to be present beside the
  // main one, and the test never starts it.
  quillet::testing::write_text(program / "gemini_quillet_nmh", "");
  // The checkout's real extension folder, because its manifest holds the key that kExtensionId
  // belongs to.
  const fs::path extension = quillet::testing::source_dir() / "extension";

  bool closed_with_choice = false;
  FirstStartOptions options;
  options.extension_folder = extension;
  options.save_folder = sandbox.path() / "Documents" / "Gemini_Quillet_Log";
  options.extension_seen = [] { return false; };
  options.register_native_host = [&] { return gemini::register_native_host_beside_program(program, extension); };
  options.on_close = [&](bool dont_show) { closed_with_choice = dont_show; };
  QString result;
  FirstStartWindow window(options);
  window.show();
  window.findChild<QPushButton*>("registerNativeHost")->click();
  // Read straight after the click, so registration and its message must be complete when click()
  // returns.
  result = window.findChild<QLabel*>("registerResult")->text();
  window.findChild<QPushButton*>("openExtensionFolder")->click();
  // Ticked before closing, since on_close is handed the state of this box.
  window.findChild<QCheckBox*>("dontShowAgain")->setChecked(true);
  window.findChild<QPushButton*>("close")->click();

  EXPECT_TRUE(result.startsWith("Registered for Chrome and Chromium:")) << result.toStdString();
  EXPECT_EQ(opened_folders, std::vector<fs::path>{extension});
  EXPECT_TRUE(closed_with_choice);
  // One click must write a separate manifest for each browser, with the same content in both.
  for (const char* browser : {"google-chrome", "chromium"}) {
    SCOPED_TRACE(browser);
    const fs::path file =
        sandbox.path() / "home" / ".config" / browser / "NativeMessagingHosts" / "com.quillet.gemini_nmh.json";
    const auto text = read_file(file);
    ASSERT_TRUE(text);
    const Json manifest = read_json_bounded(*text).value;
    EXPECT_EQ(manifest["name"], "com.quillet.gemini_nmh");
    EXPECT_EQ(manifest["type"], "stdio");
    EXPECT_EQ(manifest["path"], (program / "gemini_quillet_nmh").string());
    // Browsers match native-messaging origins exactly and take no wildcards, so the list must hold
    // this one extension, trailing slash included.
    EXPECT_EQ(manifest["allowed_origins"], Json::array({std::string("chrome-extension://") + kExtensionId + "/"}));
    // The message names every file written, so the person can find them.
    EXPECT_TRUE(result.contains(QString::fromStdString(file.string())));
  }
}

// Takes away one precondition at a time: the host program, then the manifest's key, then the
// extension folder itself.
TEST_F(DesktopPresence, RegistrationRefusesWhatWouldNotWork) {
  TempDir sandbox;
  ScopedEnv home_env("HOME", (sandbox.path() / "home").string());
  ScopedEnv config_env("XDG_CONFIG_HOME", std::nullopt);
  const fs::path program = sandbox.path() / "program";
  const fs::path keyless = sandbox.path() / "keyless";
  fs::create_directories(program);
  fs::create_directories(keyless);
  // Valid JSON, but without a key there is no fixed extension id to allow.
  quillet::testing::write_text(keyless / "manifest.json", R"({"name":"x"})");
  const fs::path extension = quillet::testing::source_dir() / "extension";
  EXPECT_NE(gemini::register_native_host_beside_program(program, extension).error.find("gemini_quillet_nmh"),
            std::string::npos)
      << "no host program beside the program";
  // From here on the host program exists, so the remaining errors can only come from the extension
  // side.
  quillet::testing::write_text(program / "gemini_quillet_nmh", "");
  EXPECT_FALSE(gemini::register_native_host_beside_program(program, keyless).error.empty());
  EXPECT_FALSE(gemini::register_native_host_beside_program(program, std::nullopt).error.empty());
  EXPECT_FALSE(fs::exists(sandbox.path() / "home" / ".config")) << "nothing is written when it would not work";
}

TEST_F(DesktopPresence, WithoutATrayTheWindowCarriesTheMenuAndTheChoiceIsKept) {
  int quits = 0;
  FirstStartOptions options;
  // The third action is left empty and is the settings entry, as the missing button below shows;
  // the last one is Quit.
  options.menu_actions = ProgramMenuActions{[] {}, [] {}, {}, [] {}, [&] { ++quits; }};
  FirstStartWindow window(options);
  EXPECT_EQ(window.findChild<QPushButton*>("openSettings"), nullptr) << "an empty entry has no button";
  ASSERT_NE(window.findChild<QPushButton*>("importExport"), nullptr);
  window.findChild<QPushButton*>("quit")->click();
  EXPECT_EQ(quits, 1);
  // No extension folder was set in the options, so the steps fall back to the text for that case.
  EXPECT_EQ(window.findChild<QLabel*>("steps")->text().toStdString(), t("first_start.no_extension_folder"));

  // The window shows only when the program was not spawned by the native host and the setting is
  // still on; either condition alone suppresses it.
  const struct {
    const char* name;
    std::optional<std::string> spawned;
    bool setting;
    bool shown;
  } cases[] = {{"by hand", std::nullopt, true, true},
               {"by the native host", std::string("1"), true, false},
               {"the person said don't show again", std::nullopt, false, false}};
  for (const auto& c : cases) {
    ScopedEnv spawned("QUILLET_SPAWNED_BY_NMH", c.spawned);
    // Unset in each round, so that the environment of the test run cannot decide the outcome.
    ScopedEnv skip("QUILLET_SKIP_EXTENSION_SETUP_PROMPT", std::nullopt);
    update_settings(Json{{"SHOW_FIRST_START_WINDOW", c.setting}});
    EXPECT_EQ(gemini::should_show_first_start_window(), c.shown) << c.name;
  }
}

}  // namespace
}  // namespace quillet::ui
