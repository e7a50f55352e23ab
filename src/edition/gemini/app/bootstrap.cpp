/*
 * Takes the program from its arguments to a filled `GeminiAppContext`, or to an empty optional
 * that tells the caller to end the process. `bootstrap_app` first runs `bootstrap_early`, which
 * handles the import switch, the instance guard, the settings and the maintenance switches in that
 * order and starts the receiver last. It then adds recovery, the runtime record, the bridge
 * callbacks and the extension mode, each built on the values before it. The save folder, user
 * agent and Chrome profile must be read before the settings are mirrored into the environment. A
 * failed receiver, recovery or update check is logged and start-up goes on; a failed runtime
 * record or maintenance run ends it.
 */
#include "edition/gemini/app/bootstrap.h"

#include <exception>
#include <iostream>

#include "common/env.h"
#include "common/error_text.h"
#include "common/text.h"
#include "core/bridge/extension_bridge.h"
#include "core/browser/chrome_profile.h"
#include "core/i18n/i18n.h"
#include "core/import/launcher.h"
#include "core/log/log_format.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/runtime/bridge_sources.h"
#include "core/save/recovery.h"
#include "core/settings/settings_store.h"
#include "core/startup/command_line.h"
#include "core/startup/save_root.h"
#include "core/startup/user_quit.h"
#include "edition/gemini/app/extension_names.h"
#include "edition/gemini/app/maintenance.h"
#include "edition/gemini/app/startup_hooks.h"
#include "edition/gemini/app/startup_recovery.h"
#include "edition/gemini/dialogs/extension_guides.h"
#include "platform/folders.h"
#include "platform/message_box.h"
#include "platform/single_instance.h"
#include "ui/native_message_box.h"

namespace quillet::gemini {

namespace {

constexpr const char* kStateSubdir = "Gemini_Quillet";

// Reads the exception being handled, so call it only inside a catch block, as the callers here do.
std::string error_text(std::size_t limit = 600) { return current_exception_message(limit); }

void show_already_running(bool maintenance) {
  if (maintenance) {
    // Only a Japanese wording exists for this refusal.
    platform::show_win_message("Quillet（Gemini）",
                               "Quillet（Gemini）が起動中のためリセット処理を実行できません。\n\n"
                               "Quillet（Gemini）を終了してから再実行してください。",
                               platform::MessageKind::warning);
    return;
  }
  // The text lookup or the box itself may throw; the refusal then goes to the console in fixed
  // English.
  try {
    const std::string title = t("app.already_running.title");
    const std::string message = t("app.already_running.message");
    platform::show_win_message(title, message, platform::MessageKind::plain);
  } catch (...) {
    std::cout << "[INFO] Quillet (Gemini) is already running. Exiting." << std::endl;
  }
}

// True when start-up may go on.
bool take_single_instance(bool maintenance) {
  const std::string name = single_instance_name();
  switch (platform::acquire_single_instance(name)) {
    case platform::SingleInstanceResult::acquired:
      return true;
    // A guard that cannot be set up does not keep the person out: the run goes on without it, and
    // only the log tells.
    case platform::SingleInstanceResult::guard_failed:
      log_swallowed_exception_once("entry.single_instance", "Single-instance guard failed", {{"name", name}});
      return true;
    case platform::SingleInstanceResult::held_elsewhere:
      break;
  }
  log_info("Another instance is running; exiting", {{"maintenance", maintenance}});
  // The native host starts the program for the extension whenever it finds none answering; a copy it
  // started while another was still coming up has nothing to tell the person.
  if (!maintenance && env_truthy("QUILLET_SPAWNED_BY_NMH")) return false;
  // Reached by copies the native host did not spawn, and by a maintenance run whoever started it,
  // because that request was refused and someone should know.
  show_already_running(maintenance);
  return false;
}

// Starts the receiver and publishes its host, port, token and info path as environment variables,
// where later code and child processes can find it. Null is an accepted result: the context
// carries it on, and the import page and the tray test for it before use.
std::shared_ptr<LocalReceiver> start_receiver() {
  try {
    auto receiver = start_local_receiver(kStateSubdir);
    set_env("QUILLET_LOCAL_RECEIVER_HOST", receiver->host());
    set_env("QUILLET_LOCAL_RECEIVER_PORT", std::to_string(receiver->port()));
    set_env("QUILLET_LOCAL_RECEIVER_TOKEN", receiver->token());
    set_env("QUILLET_LOCAL_RECEIVER_INFO_PATH", receiver->info_path().string());
    log_info("Local receiver started", {{"port", receiver->port()}});
    return receiver;
  } catch (...) {
    log_warning("Failed to start local receiver", {{"error", error_text()}});
    return nullptr;
  }
}

// A `USER_AGENT` that is set but empty counts as missing. With `USER_AGENT` empty and `CUSTOM_UA`
// set to "X" the answer is "X"; with neither set it is an empty string.
std::string custom_user_agent() {
  if (auto ua = get_env("USER_AGENT"); ua && !ua->empty()) return *ua;
  return get_env("CUSTOM_UA").value_or("");
}

// Runs a step that start-up can do without. Whatever it throws ends here as a warning, so
// `message` should name the step that was lost.
template <typename Fn>
void warn_on_failure(const char* message, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    log_warning(message, {{"error", error_text()}});
  }
}

// The box appears only when nothing could be opened, with the reason `open_any` gave. An exception
// is logged without a box, and the caller ends the process either way.
void run_import_launcher() {
  try {
    const HandoffTarget own{ExportKind::takeout, kStateSubdir, platform::executable_path()};
    const auto [opened, message] = open_any(ExportKind::takeout, own);
    log_info("import launcher finished", {{"opened", opened}});
    if (!opened) platform::show_win_message(t("app.name"), message, platform::MessageKind::warning);
  } catch (...) {
    log_warning("import launcher failed", {{"error", error_text()}});
  }
}

}  // namespace

// Outside test mode the suffix variable is ignored, so ordinary copies share one name and exclude
// each other. In test mode a suffix of " a1 " is trimmed and gives
// `Global\Gemini_Quillet_SingleInstance_a1`, while a blank one leaves the name as it is.
std::string single_instance_name() {
  std::string name = kSingleInstanceName;
  if (is_test_mode()) {
    const std::string suffix = trim(get_env(kTestInstanceSuffixEnv).value_or(""));
    if (!suffix.empty()) name += "_" + suffix;
  }
  return name;
}

namespace {

// Shows a box only when a settings file was set aside, and names the path so that the person can
// find the old file.
void tell_of_unreadable_settings() {
  const std::optional<std::filesystem::path> aside = take_settings_set_aside();
  if (!aside) return;
  platform::show_win_message(t("settings.unreadable.title"),
                             fill_placeholders(t("settings.unreadable.body"), Json{{"path", aside->string()}}),
                             platform::MessageKind::warning);
}

}  // namespace

// The order of the steps is the contract here. Import, refused and maintenance runs all return
// before `start_receiver`, so none of them reaches it.
std::optional<EarlyBootstrapContext> bootstrap_early(const std::vector<std::string>& args) {
  EarlyBootstrapContext early;
  early.argv = args;
  early.is_maintenance = is_maintenance_argv(early.argv);

  // The launcher asks a running instance for its page, or starts one for the page alone.
  if (has_switch(early.argv, kOpenImportSwitch)) {
    // Handled before the instance guard, because a running instance is what the launcher hopes to
    // find; behind the guard this process would be refused just then.
    run_import_launcher();
    return std::nullopt;
  }

  // Must come before the quit note and the settings are touched, so that a refused second copy
  // changes neither.
  if (!take_single_instance(early.is_maintenance)) return std::nullopt;
  // Running again (by hand, or at the person's request through the extension) ends their last Quit.
  forget_user_quit(data_dir());

  // The one start-up write of the settings file, before anything reads it; reads never write.
  migrate_settings_at_start();
  tell_of_unreadable_settings();

  // Values that the settings mirror below must not change for this run.
  try {
    // On failure the path stays empty, and start-up goes on with that.
    early.default_save_dir = default_save_directory();
  } catch (...) {
    log_swallowed_exception("default save directory unavailable");
  }
  early.custom_ua = custom_user_agent();
  // The two reads share one try. If the second throws, the user data folder is kept and the
  // profile stays empty, which `bootstrap_app` turns into "Default".
  try {
    early.user_data_dir = chrome_user_data_dir().string();
    early.profile_dir = chrome_profile_dir();
  } catch (...) {
    log_swallowed_exception("Chrome profile coordinates unavailable");
  }

  // Later `get_env` calls, such as those in the launch log of `bootstrap_app`, see the environment
  // as it stands after this step.
  try {
    mirror_settings_to_env();
  } catch (...) {
    log_swallowed_exception_once("entry.load_settings", "Failed to load/apply persisted settings");
  }

  try {
    // True means that a switch was handled and the process is done. An exception ends it too, so a
    // failed maintenance run does not turn into an ordinary start.
    if (run_maintenance_if_requested(early.argv)) return std::nullopt;
  } catch (...) {
    log_swallowed_exception("maintenance run failed");
    return std::nullopt;
  }

  early.receiver = start_receiver();
  return early;
}

std::optional<GeminiAppContext> bootstrap_app(const std::vector<std::string>& args, const UrlPredicate& is_restorable,
                                              const UrlPredicate& is_family) {
  auto early = bootstrap_early(args);
  if (!early) return std::nullopt;

  GeminiAppContext ctx;
  ctx.receiver = early->receiver;
  ctx.argv = early->argv;
  ctx.default_save_dir = early->default_save_dir;
  ctx.bridge_state = std::make_shared<ExtensionBridgeState>();
  ctx.bridge_runtime = std::make_shared<BridgeRuntime>();

  StartupHooks& hooks = startup_hooks();
  RecoveryCallbacks recovery;
  // If this throws, `recovery` keeps its default-constructed callbacks, and those are what the
  // next step installs.
  try {
    recovery = run_gemini_startup_recovery(ctx.default_save_dir);
  } catch (...) {
    log_warning("startup recovery skipped", {{"error", error_text()}});
  }
  // The settings window later fetches these through `installed_recovery_callbacks`.
  warn_on_failure("recovery callbacks install failed",
                  [&] { install_recovery_callbacks(recovery.save_fn, recovery.log_fn); });
  if (hooks.startup_update_check) warn_on_failure("update check skipped", hooks.startup_update_check);

  // The runtime record and its last-URL operations (needed by the bridge refresh below).
  LastUrlOps last_url;
  // The one step after `bootstrap_early` whose failure stops start-up here: the last-URL
  // operations are built on this record, and the bridge watch needs them. The same text, with a
  // higher limit, goes to the log and the box.
  try {
    ctx.runtime = std::make_shared<GeminiAppRuntime>();
    last_url = make_last_url_ops(ctx.runtime, is_restorable, is_family);
  } catch (...) {
    const std::string error = error_text(1200);
    log_error("Failed to build the runtime record", {{"error", error}});
    ui::show_tk_messagebox(platform::MessageKind::error, t("driver.error.title"),
                           fill_placeholders(t("driver.error.body"), Json{{"error", error}}));
    return std::nullopt;
  }
  ctx.persist_last_url = last_url.persist;
  ctx.sync_last_url_from_page = last_url.sync;

  ctx.bridge_runtime_ctx.sources = make_bridge_sources(ctx.receiver, ctx.bridge_state);
  ctx.bridge_runtime_ctx.bridge_runtime = ctx.bridge_runtime;
  ctx.bridge_runtime_ctx.persist_last_url = ctx.persist_last_url;
  ctx.bridge_runtime_ctx.sync_last_url_from_page = ctx.sync_last_url_from_page;
  // The lambdas copy the watch, so its fields must be complete by now; a later change to
  // `ctx.bridge_runtime_ctx` would not reach them. Copying also keeps them valid when `ctx` is
  // returned and moves to another address.
  ctx.refresh_runtime_bridge_state = [rt = ctx.bridge_runtime_ctx] { rt.refresh_runtime_bridge_state(); };
  ctx.bridge_extension_runtime_ready = [rt = ctx.bridge_runtime_ctx](bool refresh, std::optional<double> max_age) {
    return rt.bridge_extension_runtime_ready(refresh, max_age);
  };

  ctx.user_data_dir = early->user_data_dir;
  ctx.profile_dir = early->profile_dir.empty() ? std::string("Default") : early->profile_dir;
  log_info("Chrome user-data-dir: " + ctx.user_data_dir + " | profile-directory: " + ctx.profile_dir);

  ctx.ext_ctx = ExtensionContext{ctx.user_data_dir, ctx.profile_dir, "", platform::browser_user_data_dirs()};
  // Built after the profile fallback above, so the check looks at "Default" when no profile was
  // read. The mode decision below calls it.
  ctx.profile_has_installed_bridge_extension = [ext = ctx.ext_ctx] {
    return profile_has_installed_bridge_extension(ext);
  };
  // The guide gets a readiness check that asks for a refresh on each call and sets no age limit.
  ctx.show_extension_setup_guide_if_needed = [ext = ctx.ext_ctx, ready = ctx.bridge_extension_runtime_ready] {
    show_extension_setup_guide_if_needed(ext, [ready] { return ready(true, std::nullopt); });
  };
  // The mode is a best guess that must not stop the program. When it cannot be decided it is off,
  // and the reason field records that this was the fallback.
  try {
    ctx.local_extension_dir = local_extension_dir();
    const ExtensionModeDecision mode =
        quillet::resolve_external_extension_mode(ctx.local_extension_dir, ctx.profile_has_installed_bridge_extension);
    ctx.external_extension_mode = mode.on;
    ctx.external_extension_mode_reason = mode.reason;
  } catch (...) {
    ctx.external_extension_mode = false;
    ctx.external_extension_mode_reason = "fallback_default";
  }

  // "5" and "180" stand in only for this log entry when the variables are unset; nothing is stored
  // from here.
  log_info("Chrome launch config",
           {{"user_data_dir", ctx.user_data_dir},
            {"profile_directory", ctx.profile_dir},
            {"custom_ua", early->custom_ua},
            {"local_extension_dir", ctx.local_extension_dir ? ctx.local_extension_dir->string() : std::string()},
            {"external_extension_mode", ctx.external_extension_mode ? "True" : "False"},
            {"external_extension_mode_reason", ctx.external_extension_mode_reason},
            {"startup_silence_seconds", get_env("STARTUP_SILENCE_SECONDS").value_or("5")},
            {"human_check_pause_seconds", get_env("HUMAN_CHECK_PAUSE_SECONDS").value_or("180")}});

  log_info("Skip Chrome launch (chrome lifecycle = user)");
  return ctx;
}

}  // namespace quillet::gemini
