/*
 * Joins start-up's context to the shared main loop: it builds the profile, fills a `MainLoopCore`
 * with services and callbacks, and moves it into `run_main_loop_core`. Callbacks that need
 * something produced later, such as the import pump, reach it through shared slots created before
 * the loop starts. The shutdown chain is handed over as one of these callbacks; it records the
 * Chrome window and then stops the receiver, with each step guarded so that a failure does not
 * skip the next. Some callbacks hold `context` by reference, so it must outlive the run.
 */
#include "edition/gemini/app/main_loop_shell.h"

#include <deque>
#include <exception>
#include <memory>
#include <stdexcept>
#include <thread>

#include "common/text.h"
#include "core/bridge/extension_bridge.h"
#include "core/browser/browser_utils.h"
#include "core/import/import_ledger.h"
#include "core/log/log_format.h"
#include "core/log/logger.h"
#include "core/main_loop/main_loop.h"
#include "core/receiver/local_receiver.h"
#include "core/render/renderer_warmup.h"
#include "core/runtime/save_dir.h"
#include "core/save/bridge_readiness.h"
#include "core/save/save_orchestration.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/desktop_presence.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/app/renderers.h"
#include "edition/gemini/app/startup_hooks.h"

namespace quillet::gemini {

namespace {

constexpr const char* kChromeWindowKey = "chrome_main";

// Call it only inside a `catch` block: it reads the exception being handled, and
// `std::current_exception()` is null elsewhere. An exception without text becomes "unknown error",
// so the log field is not left empty.
std::string error_text(std::size_t limit) {
  const std::string text = exception_text(std::current_exception());
  return text.empty() ? std::string("unknown error") : utf8_truncate(text, limit);
}

// Replaces one entry of a map setting (WINDOW_GEOMETRIES, WINDOW_STATES) and keeps the others.
void set_map_setting_entry(const std::string& setting, const std::string& key, const std::string& value) {
  // The map is loaded afresh for each write, so entries saved earlier in the run survive. A
  // missing setting, or one that is not an object, starts again as an empty object.
  Json map = load_settings().value(setting, Json::object());
  if (!map.is_object()) map = Json::object();
  map[key] = value;
  update_settings(Json{{setting, map}});
}

WidgetDispatcher make_dispatcher(const SaveServices& services, const std::shared_ptr<LocalReceiver>& receiver) {
  WidgetDispatchDeps deps;
  deps.save_once = services.save_once;
  deps.dialogs = services.edition->dialogs;
  if (receiver) {
    // The receiver is captured as a shared pointer, which keeps it alive as long as the dispatcher
    // holds these callbacks. Without a receiver all three members stay unset.
    deps.drain_widget_actions = [receiver] { return receiver->drain_widget_actions(); };
    deps.merge_widget_state = [receiver](const Json& partial) { receiver->set_widget_state(partial); };
    deps.page_gone = [bridge = make_snapshot_source(services), services] { return chat_page_gone(bridge); };
  }
  return make_widget_dispatcher(std::move(deps));
}

}  // namespace

void run_finally_chain(GeminiAppContext& context, const ShutdownDeps& deps) {
  if (!context.external_extension_mode) {
    std::optional<platform::WindowPlacement> placement;
    // A failed lookup leaves `placement` empty: both saves are skipped, the earlier settings stay,
    // and the receiver is still stopped below.
    try {
      placement = deps.window_placement ? deps.window_placement(context.user_data_dir)
                                        : get_chrome_window_placement(context.user_data_dir);
    } catch (...) {
      log_swallowed_exception("Chrome window placement lookup failed");
    }
    if (placement && context.runtime) {
      ChromeRect& rect = context.runtime->chrome_last_rect;
      // The run's record takes the rectangle as reported, even with a size of zero; only the saved
      // setting is filtered.
      rect = ChromeRect{placement->w, placement->h, placement->x, placement->y};
      try {
        if (rect.w.value_or(0) > 0 && rect.h.value_or(0) > 0) {
          // The plus signs are fixed separators and a negative offset keeps its own minus: 1280 by
          // 720 at x -8, y 0 becomes `1280x720+-8+0`. A width or height of zero or less is not
          // saved, so the last usable geometry remains.
          const std::string geometry = std::to_string(*rect.w) + "x" + std::to_string(*rect.h) + "+" +
                                       std::to_string(rect.x.value_or(0)) + "+" + std::to_string(rect.y.value_or(0));
          if (deps.set_window_geometry)
            deps.set_window_geometry(kChromeWindowKey, geometry);
          else
            set_map_setting_entry("WINDOW_GEOMETRIES", kChromeWindowKey, geometry);
        }
      } catch (...) {
        log_swallowed_exception("Chrome window geometry not saved");
      }
      // Has its own `try` block, so a geometry that could not be saved does not cost the window
      // state as well.
      try {
        // Any other state leaves the previously saved one untouched.
        if (placement->state == "normal" || placement->state == "maximized") {
          if (deps.set_window_state)
            deps.set_window_state(kChromeWindowKey, placement->state);
          else
            set_map_setting_entry("WINDOW_STATES", kChromeWindowKey, placement->state);
        }
      } catch (...) {
        log_swallowed_exception("Chrome window state not saved");
      }
    }
  }
  // Runs in both modes, after the settings are written.
  if (context.receiver) {
    try {
      context.receiver->stop();
    } catch (...) {
      log_swallowed_exception("Receiver stop failed");
    }
  }
}

void run_main_loop(GeminiAppContext& context, const MainLoopArgs& args) {
  const StartupHooks& hooks = startup_hooks();
  ProfileContextOps ops;
  ops.persist_last_url = context.persist_last_url;
  ops.sync_last_url_from_page = context.sync_last_url_from_page;
  ops.profile_has_installed_bridge_extension = context.profile_has_installed_bridge_extension;
  ops.show_extension_setup_guide_if_needed = context.show_extension_setup_guide_if_needed;
  // One immutable profile is shared by the services and the code below, so it must be complete
  // here; the operations in `ops` have to be filled before this line.
  auto edition = std::make_shared<const EditionProfile>(build_gemini_profile(ops));

  MainLoopCore core;
  core.default_save_dir = context.default_save_dir;
  core.current_save_dir = [](const std::filesystem::path& dir) { return current_save_dir(dir); };
  core.capabilities = edition->capabilities;

  SaveServices& services = core.services;
  services.edition = edition;
  services.receiver = context.receiver;
  services.bridge_state = context.bridge_state;
  services.bridge_runtime = context.bridge_runtime;
  services.external_extension_mode = context.external_extension_mode;
  services.local_extension_dir = context.local_extension_dir;
  services.default_save_dir = context.default_save_dir;
  services.record_saved_conversation = [](const SavedConversationRecord& r) {
    record_saved_conversation(r.save_dir, r.edition_name, r.conversation_id, r.basename, r.paths, std::nullopt,
                              LedgerTurns{r.captured_turns, r.known_turns});
  };
  // A missing bridge state is thrown on purpose, to take the same path as a failed setup: a
  // warning is logged, `save_once` stays unset and the loop still starts.
  try {
    if (!context.bridge_state) throw std::invalid_argument("no bridge state");
    services.save_once = make_save_once_for_run(services);
  } catch (...) {
    log_warning("save pipeline setup failed", {{"error", error_text(300)}});
  }

  if (hooks.set_widget_poll_context)
    core.set_widget_poll_context = [receiver = context.receiver, fn = hooks.set_widget_poll_context] { fn(receiver); };

  core.loop.receiver = context.receiver;
  core.loop.bridge_state = context.bridge_state;
  core.loop.bridge_runtime = context.bridge_runtime;

  // The import pump is known only once the routes are mounted by the factory; the loop calls it
  // through this shared slot. Menu work waits for a pass too, so it never runs inside a save.
  auto import_pump = std::make_shared<std::function<void()>>();
  auto menu_work = std::make_shared<std::deque<std::function<void()>>>();
  auto extension_seen = std::make_shared<std::atomic<bool>>(false);
  core.loop.on_tick = [import_pump, menu_work, extension_seen, bridge = context.bridge_state] {
    if (*import_pump) (*import_pump)();
    // A one-way flag: the bridge is asked until it first reports a status or a snapshot, and from
    // then on the stored answer is used.
    if (bridge && !extension_seen->load() && (bridge->latest_status() || bridge->latest_snapshot_received_at()))
      extension_seen->store(true);
    while (!menu_work->empty()) {
      // The item leaves the queue before it runs, so work that throws is not repeated and work
      // that posts more finds the queue consistent. Newly posted items run in this same pass,
      // because the loop tests for empty again.
      const std::function<void()> work = std::move(menu_work->front());
      menu_work->pop_front();
      try {
        work();
      } catch (...) {
        log_swallowed_exception("menu action failed");
      }
    }
  };
  // Owned by this function, so the tray lives until the loop has returned. If starting it fails,
  // the pointer stays null and the run goes on without a tray.
  std::unique_ptr<ui::ProgramTray> tray;
  if (args.desktop_presence) {
    DesktopPresenceDeps presence;
    // The queue has no lock, so this must be called on the thread that runs `on_tick`.
    presence.post_to_main_loop = [menu_work](std::function<void()> work) { menu_work->push_back(std::move(work)); };
    presence.request_stop = args.request_stop;
    presence.extension_seen = [extension_seen] { return extension_seen->load(); };
    presence.show_settings = edition->dialogs.show_settings_panel;
    try {
      tray = start_desktop_presence(context, presence);
    } catch (...) {
      log_warning("desktop presence failed", {{"error", error_text(300)}});
    }
  }
  // The routes are mounted from the services the loop passes in, before the dispatcher is made. If
  // mounting throws or returns an empty function, the slot stays empty, `on_tick` skips it and the
  // dispatcher is built all the same.
  core.dispatcher_factory = [&context, import_pump, mount = hooks.mount_import_routes](const SaveServices& built) {
    if (mount) {
      try {
        *import_pump = mount(built);
      } catch (...) {
        log_warning("import addon setup failed", {{"error", error_text(300)}});
      }
    }
    return make_dispatcher(built, context.receiver);
  };
  std::jthread warmup;  // joined when the loop is over, after the shutdown chain
  // Holds `warmup` by reference, which works because the loop runs inside this function. The
  // thread object has to be declared outside the callback: a local `std::jthread` would join at
  // once and block the loop until the warm-up ended.
  core.start_renderer_warmup = [&warmup, pdf = edition->renderers.pdf] {
    warmup = start_renderer_warmup(gemini_renderer_extras(), pdf);
  };
  core.finally_chain = [&context] { run_finally_chain(context); };
  core.stop_requested = args.stop_requested;
  // `services` refers into `core`, so neither may be used after this move.
  run_main_loop_core(std::move(core));
}

}  // namespace quillet::gemini
