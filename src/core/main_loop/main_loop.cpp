/*
 * Polls the local receiver in passes and hands widget actions to a dispatcher, with at most one
 * dispatch per pass. `run_main_loop_core` prepares the services, the widget state and the
 * dispatcher, then `run_passes` repeats `run_main_loop_pass` until a pass reports a stop, the stop
 * flag is set or the dispatcher throws. Steps wrapped in `ignore_failure` are optional and cannot
 * end the loop. The finally chain runs on both ways out, normal and by exception.
 */
#include "core/main_loop/main_loop.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <exception>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/extension_bridge.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

// An exception ends this step only. It is logged just when LOG_SWALLOWED_EXCEPTIONS is on, with
// the step's name as context.
template <typename Fn>
void ignore_failure(const char* step, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    log_swallowed_exception("Main loop step failed", {{"step", step}});
  }
}

// A failed drain looks like an empty one, so the loop carries on with the next pass.
std::vector<WidgetAction> drain_actions(const WidgetLoop& loop) {
  if (!loop.receiver) return {};
  try {
    return loop.receiver->drain_widget_actions();
  } catch (...) {
    log_swallowed_exception("Widget action drain failed");
    return {};
  }
}

bool dialog_topmost_setting() {
  try {
    return dialog_topmost_value(load_settings());
  } catch (...) {
    // Settings that cannot be read count as topmost.
    return true;
  }
}

// An empty reason is sent as null, which marks the end of the busy time: {"busy": "saving"} before
// a save, {"busy": null} after it.
void set_busy_reason(const WidgetLoop& loop, const std::string& reason) {
  if (!loop.receiver) return;
  ignore_failure("widget_state_busy", [&] {
    loop.receiver->set_widget_state(Json{{"busy", reason.empty() ? Json(nullptr) : Json(reason)}});
  });
}

}  // namespace

// Events outside the table give "window": "widget_save_open" yields "saving", an unknown name
// "window".
std::string busy_reason_of(const std::string& widget_event) {
  static const std::map<std::string, std::string> reasons{
      {"widget_save_open", "saving"},         {"widget_save_pending", "saving"}, {"widget_scroll_snap", "scroll_snap"},
      {"widget_toggle_realtime", "realtime"}, {"widget_settings", "settings"},
  };
  auto it = reasons.find(widget_event);
  return it == reasons.end() ? std::string("window") : it->second;
}

// The stop checks come before the actions are drained, so a closed tab or a quit request wins over
// a press that is still queued. An exception from the dispatcher is not caught here and goes to
// `run_passes`.
PassOutcome run_main_loop_pass(const WidgetLoop& loop) {
  if (loop.on_tick) ignore_failure("on_tick", loop.on_tick);
  ignore_failure("drain_events", [&] {
    if (!loop.receiver || !loop.bridge_state) return;
    loop.bridge_state->ingest(loop.receiver->drain_events());
    if (loop.bridge_runtime && loop.bridge_state->latest_tab_event().has_value())
      loop.bridge_runtime->tab_closed = true;
  });
  if (loop.bridge_runtime && loop.bridge_runtime->tab_closed) return PassOutcome::tab_closed;
  if (loop.bridge_runtime && loop.bridge_runtime->quit_requested) return PassOutcome::quit_requested;

  std::vector<WidgetAction> actions = drain_actions(loop);
  if (actions.empty()) return PassOutcome::keep_running;

  const WidgetAction first = std::move(actions.front());
  // The list is not empty at this point, so `begin() + 1` is valid. Of three queued actions the
  // first is dispatched and the other two are only passed along with it.
  std::vector<WidgetAction> further(std::make_move_iterator(actions.begin() + 1),
                                    std::make_move_iterator(actions.end()));
  if (!further.empty()) log_info("Discard duplicate widget actions in initial drain", {{"count", further.size()}});
  // While the action runs, every answer to a press tells the extension what keeps the program busy.
  set_busy_reason(loop, busy_reason_of(first.event));
  if (loop.dispatcher) loop.dispatcher(first, further);
  set_busy_reason(loop, "");

  // Drained a second time so that presses made while the action ran are dropped; otherwise they
  // would start another action in the next pass.
  const std::vector<WidgetAction> late = drain_actions(loop);
  if (!late.empty()) {
    std::vector<std::string> events;
    events.reserve(late.size());
    for (const WidgetAction& action : late) events.push_back(action.event);
    log_info("Discard widget actions queued during dispatch", {{"count", late.size()}, {"events", events}});
  }
  return PassOutcome::keep_running;
}

// Returns the listener's id, or 0 when there is no receiver or the registration failed.
int init_widget_state_push(const std::shared_ptr<LocalReceiver>& receiver, const Json& capabilities) {
  if (!receiver) return 0;
  ignore_failure("widget_state_seed", [&] {
    receiver->set_widget_state(Json{{"lang", get_lang()},
                                    {"capabilities", capabilities.is_object() ? capabilities : Json::object()},
                                    {"realtime_state", false},
                                    {"dialog_topmost", dialog_topmost_setting()}});
  });
  int id = 0;
  ignore_failure("lang_listener", [&] {
    // A weak reference: the listener outlives the loop in the registry, the receiver may not.
    std::weak_ptr<LocalReceiver> weak = receiver;
    id = add_lang_listener([weak](const std::string& lang) {
      if (auto live = weak.lock()) live->set_widget_state(Json{{"lang", lang}});
    });
  });
  return id;
}

namespace {

std::string outcome_name(PassOutcome outcome) {
  switch (outcome) {
    case PassOutcome::tab_closed:
      return "tab_closed";
    case PassOutcome::quit_requested:
      return "quit_requested";
    case PassOutcome::keep_running:
      break;
  }
  return "keep_running";
}

// Runs passes until one says stop, a stop is requested or the dispatcher throws (rethrown here).
void run_passes(const WidgetLoop& loop, const std::atomic<bool>* stop_requested) {
  // A null pointer means that nobody can request a stop from outside.
  auto stop_now = [&] { return stop_requested && stop_requested->load(); };
  PassOutcome outcome = PassOutcome::keep_running;
  log_info("Main loop running", {{"interval_ms", kMainLoopIntervalMs}});
  // Without a Qt application no event loop can drive a timer, so this thread sleeps between
  // passes. The stop flag is read before each pass, so a request may wait for one interval.
  if (QCoreApplication::instance() == nullptr) {
    while (!stop_now() && (outcome = run_main_loop_pass(loop)) == PassOutcome::keep_running)
      std::this_thread::sleep_for(std::chrono::milliseconds(kMainLoopIntervalMs));
  } else {
    QEventLoop event_loop;
    QTimer timer;
    timer.setSingleShot(true);  // restarted after each pass: the interval is the pause between passes
    timer.setInterval(kMainLoopIntervalMs);
    bool in_pass = false;  // a nested event loop (a dialog) must never start another pass
    std::exception_ptr failure;
    QObject::connect(&timer, &QTimer::timeout, &event_loop, [&] {
      if (in_pass) return;
      if (stop_now()) {
        event_loop.quit();
        return;
      }
      in_pass = true;
      try {
        outcome = run_main_loop_pass(loop);
      } catch (...) {
        failure = std::current_exception();  // exceptions must not cross Qt's event loop
      }
      in_pass = false;
      // The single-shot timer is restarted only here, so the loop ends by itself once a pass has
      // failed or reported a stop.
      if (failure || outcome != PassOutcome::keep_running || stop_now())
        event_loop.quit();
      else
        timer.start();
    });
    timer.start();
    event_loop.exec();
    // Rethrown once Qt's loop has returned; the closing log line below is skipped then.
    if (failure) std::rethrow_exception(failure);
  }
  // A requested stop is named as the reason even if the last pass had an outcome of its own.
  log_info("Main loop ended", {{"reason", stop_now() ? std::string("stop_requested") : outcome_name(outcome)}});
}

}  // namespace

void run_main_loop_core(MainLoopCore core) {
  try {
    ignore_failure("ensure_save_dir", [&] {
      const auto dir = core.current_save_dir ? core.current_save_dir(core.default_save_dir) : core.default_save_dir;
      // An empty path means there is no folder to create.
      if (!dir.empty()) std::filesystem::create_directories(dir);
    });
    const SaveServices services = complete_save_services(core.services);
    init_widget_state_push(core.loop.receiver, core.capabilities);
    if (core.set_widget_poll_context) ignore_failure("widget_poll_context", core.set_widget_poll_context);
    // Thrown inside the try block, so the finally chain still runs.
    if (!core.dispatcher_factory) throw std::invalid_argument("run_main_loop_core needs a dispatcher factory");
    core.loop.dispatcher = core.dispatcher_factory(services);
    if (core.start_renderer_warmup) ignore_failure("renderer_warmup", core.start_renderer_warmup);
    run_passes(core.loop, core.stop_requested);
  } catch (...) {
    // Wrapped so that an exception from the chain cannot replace the one being rethrown.
    if (core.finally_chain) ignore_failure("finally_chain", core.finally_chain);
    throw;
  }
  if (core.finally_chain) ignore_failure("finally_chain", core.finally_chain);
}

}  // namespace quillet
