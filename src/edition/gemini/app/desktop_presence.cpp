/*
 * Gives the running program a tray menu and, on a suitable start, a first-start window.
 * `start_desktop_presence` builds one set of menu actions, hands it to the tray, and passes the
 * same set to the window when the tray cannot be shown. Actions that open windows or folders are
 * posted to the main loop, while Quit acts at once. The tray and window read their state through
 * callbacks, so both can follow the run. The context must outlive the menu actions, since one of
 * them holds a reference to it.
 */
#include "edition/gemini/app/desktop_presence.h"

#include "common/env.h"
#include "common/file_io.h"
#include "common/json_reader.h"
#include "core/i18n/i18n.h"
#include "core/import/launcher.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/runtime/save_dir.h"
#include "core/settings/settings_schema.h"
#include "core/settings/settings_store.h"
#include "core/startup/user_quit.h"
#include "core/update/local_version.h"
#include "edition/gemini/app/extension_names.h"
#include "platform/default_browser.h"
#include "platform/message_box.h"
#include "platform/native_host_registry.h"
#include "ui/open_folder.h"

namespace quillet::gemini {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNativeHostName = "com.quillet.gemini_nmh";
constexpr const char* kFirstStartSetting = "SHOW_FIRST_START_WINDOW";
#ifdef _WIN32
constexpr const char* kNativeHostProgram = "gemini_quillet_nmh.exe";
#else
constexpr const char* kNativeHostProgram = "gemini_quillet_nmh";
#endif

// Without a receiver there is no address to build the page from, so the person gets a message
// instead of a browser tab.
void open_import_page(const GeminiAppContext& context) {
  if (!context.receiver) {
    platform::show_win_message(t("app.name"), t("tray.state.receiver_down"), platform::MessageKind::warning);
    return;
  }
  const BridgeInfo info{context.receiver->host(), context.receiver->port(), context.receiver->token()};
  std::string error;
  if (!platform::open_in_default_browser(page_url(info), error)) {
    log_warning("Import page not opened", {{"error", error}});
    platform::show_win_message(t("app.name"), launcher_message("browser_failed", Json{{"error", error}}),
                               platform::MessageKind::warning);
  }
}

// Derives the id from the `key` string in the manifest, so the browser need not be asked. A
// missing file, unreadable JSON, or a key that is absent or not a string gives an empty answer.
std::optional<std::string> extension_id_of(const fs::path& extension_folder) {
  const std::optional<std::string> text = read_file(extension_folder / "manifest.json");
  if (!text) return std::nullopt;
  const JsonReadResult manifest = read_json_bounded(*text);
  if (!manifest.ok() || !manifest.value.is_object()) return std::nullopt;
  const Json key = manifest.value.value("key", Json());
  if (!key.is_string()) return std::nullopt;
  return platform::extension_id_from_key(key.get<std::string>());
}

std::optional<fs::path> shown_extension_folder() {
  std::optional<fs::path> folder = default_local_extension_dir();
  if (!folder) return std::nullopt;
  std::error_code ec;
  // If the path cannot be resolved, the unresolved folder is shown rather than none.
  const fs::path real = fs::canonical(*folder, ec);  // the installed copy behind a link, as the person will browse it
  return ec ? folder : std::optional<fs::path>(real);
}

}  // namespace

ui::ProgramMenuActions program_menu_actions(const GeminiAppContext& context, const DesktopPresenceDeps& deps) {
  const auto post = deps.post_to_main_loop;
  ui::ProgramMenuActions actions;
  // `current_save_dir` runs when the posted work does, not when the menu is built; the captured
  // folder is only its argument.
  actions.open_save_folder = [post, dir = context.default_save_dir] {
    post([dir] { ui::open_folder(current_save_dir(dir)); });
  };
  // Holds `context` by reference, unlike the other entries, so the context must stay in place for
  // as long as the menu can be used.
  actions.open_import_page = [post, &context] { post([&context] { open_import_page(context); }); };
  if (deps.show_settings) actions.open_settings = [post, show = deps.show_settings] { post([show] { show(); }); };
  actions.show_about = [post] { post([] { ui::show_about_box(nullptr, update::local_version()); }); };
  // Not posted, so it does not wait for a main-loop pass. The quit is noted before the stop is
  // requested, and failing to note it does not hold back the stop.
  actions.quit = [stop = deps.request_stop] {
    if (!remember_user_quit(data_dir())) log_warning("Quit not remembered");
    log_info("Quit from the menu");
    if (stop) stop();
  };
  return actions;
}

// Needs both the host program on disk and an extension id before it writes anything. Either one
// missing returns with `error` filled and `written` left as it was; after that
// `register_native_host_for_user` decides both.
ui::NativeHostRegistration register_native_host_beside_program(const fs::path& program_folder,
                                                               const std::optional<fs::path>& extension_folder) {
  ui::NativeHostRegistration outcome;
  const fs::path host = program_folder / kNativeHostProgram;
  std::error_code ec;
  if (!fs::is_regular_file(host, ec)) {
    outcome.error = "missing " + host.string();
    return outcome;
  }
  const std::optional<std::string> id = extension_folder ? extension_id_of(*extension_folder) : std::nullopt;
  if (!id) {
    outcome.error = "no extension id (manifest.json without a key)";
    return outcome;
  }
  const platform::NativeHostManifest manifest{kNativeHostName, "Starts Quillet for Gemini for its browser extension",
                                              fs::absolute(host, ec), *id};
  outcome.written = platform::register_native_host_for_user(manifest, outcome.error);
  return outcome;
}

// The environment checks come first, so a start made for the extension or the import page does not
// load the settings. A missing or unreadable setting counts as yes.
bool should_show_first_start_window() {
  if (env_truthy("QUILLET_SPAWNED_BY_NMH") || env_truthy("QUILLET_STARTED_FOR_IMPORT") ||
      env_truthy("QUILLET_SKIP_EXTENSION_SETUP_PROMPT"))
    return false;
  try {
    return read_bool_setting(load_settings(), kFirstStartSetting).value_or(true);
  } catch (...) {
    return true;
  }
}

std::unique_ptr<ui::ProgramTray> start_desktop_presence(const GeminiAppContext& context,
                                                        const DesktopPresenceDeps& deps) {
  const ui::ProgramMenuActions actions = program_menu_actions(context, deps);
  auto receiver = context.receiver;
  // Called for the tray's state, so it reads live values each time. It holds its own share of the
  // receiver, and a missing `realtime_state` counts as not capturing.
  auto tray = std::make_unique<ui::ProgramTray>(actions, [receiver, seen = deps.extension_seen] {
    ui::ProgramState state;
    state.receiver_up = receiver != nullptr;
    state.extension_seen = seen && seen();
    if (receiver) state.capture_running = receiver->get_widget_state().value("realtime_state", false) == true;
    return state;
  });
  const bool tray_shown = tray->show();
  log_info("Desktop presence", {{"tray", tray_shown}});
  if (!should_show_first_start_window()) return tray;

  ui::FirstStartOptions options;
  // Set before the registration callback below, which copies this folder.
  options.extension_folder = shown_extension_folder();
  options.save_folder = current_save_dir(context.default_save_dir);
  options.extension_seen = deps.extension_seen;
  // Registration is offered only when this user has a folder to write to; otherwise the callback
  // stays empty.
  if (!platform::user_native_host_folders().empty()) {
    options.register_native_host = [folder = options.extension_folder] {
      return register_native_host_beside_program(app_dir(), folder);
    };
  }
  if (!tray_shown) options.menu_actions = actions;
  // Only a ticked choice is written, so closing the window without it leaves the setting alone and
  // the window returns at the next suitable start.
  options.on_close = [](bool dont_show_again) {
    if (!dont_show_again) return;
    try {
      update_settings(Json{{kFirstStartSetting, false}});
    } catch (...) {
      log_swallowed_exception("first-start choice not saved");
    }
  };
  ui::show_first_start_window(std::move(options));
  return tray;
}

}  // namespace quillet::gemini
