#pragma once
// The main loop: ten passes a second on the main thread that move received events into the bridge
// state, stop when the chat tab closed, and hand the first pending widget action to the dispatcher.
// A pass never runs while a dispatched action (a save with its dialogs) is still in progress.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>

#include "common/json.h"
#include "core/main_loop/widget_dispatch.h"
#include "core/runtime/bridge_runtime.h"
#include "core/save/save_services.h"

namespace quillet {

class LocalReceiver;
class ExtensionBridgeState;

/// @brief What one pass works on.
struct WidgetLoop {
  std::shared_ptr<LocalReceiver> receiver;  // absent: nothing can arrive
  std::shared_ptr<ExtensionBridgeState> bridge_state;
  std::shared_ptr<BridgeRuntime> bridge_runtime;
  WidgetDispatcher dispatcher;
  std::function<void()> on_tick;  // queued main-thread work (the import page); optional
};

/// @brief What the program is busy with while it runs the action of `widget_event` ("saving",
/// "scroll_snap", "realtime", "settings", else "window"): the widget state's `busy` during the
/// action, so that a press answered meanwhile learns it was not used.
std::string busy_reason_of(const std::string& widget_event);

enum class PassOutcome { keep_running, tab_closed, quit_requested };

/// @brief One pass: on_tick, drain events into the bridge state, stop on a closed tab or a requested
/// quit, dispatch the first widget action (the others go along as "further" actions and are dropped),
/// then drop what arrived during the dispatch. Every step but the dispatch swallows its own failure; an exception
/// from the dispatcher escapes.
PassOutcome run_main_loop_pass(const WidgetLoop& loop);

/// @brief Seeds the widget state (`lang`, `capabilities`, `realtime_state` false, `dialog_topmost`)
/// and registers a language listener that keeps `lang` current. Returns the listener id (0 when none).
int init_widget_state_push(const std::shared_ptr<LocalReceiver>& receiver, const Json& capabilities);

/// @brief Everything `run_main_loop_core` needs; `dispatcher_factory` is required.
struct MainLoopCore {
  std::filesystem::path default_save_dir;
  std::function<std::filesystem::path(const std::filesystem::path&)> current_save_dir;  // save-folder rule
  SaveServices services;  // completed by `complete_save_services`
  Json capabilities = Json::object();
  std::function<void()> set_widget_poll_context;  // hands receiver and log calls to dialog polling; optional
  std::function<WidgetDispatcher(const SaveServices&)> dispatcher_factory;
  std::function<void()> start_renderer_warmup;        // optional; must not block
  WidgetLoop loop;                                    // `dispatcher` is filled from the factory
  std::function<void()> finally_chain;                // the shutdown chain; runs on every way out
  const std::atomic<bool>* stop_requested = nullptr;  // set from a signal handler: leave the loop
};

/// @brief Prepares (save folder, services, widget state, poll context, dispatcher, warm-up), runs
/// the loop until it ends, and runs the shutdown chain whatever ended it. With a Qt application the
/// passes run from a 100 ms timer inside a local event loop, so dialogs keep working; without one, a
/// plain 100 ms sleep loop. An exception from the dispatcher ends the loop, runs the shutdown chain
/// and is rethrown.
void run_main_loop_core(MainLoopCore core);

/// @brief The pass interval.
inline constexpr int kMainLoopIntervalMs = 100;

}  // namespace quillet
