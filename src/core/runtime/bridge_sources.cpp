/*
 * Binds the callbacks of `BridgeSources` to a receiver and a bridge state. Draining moves the
 * receiver's events into the state, and the other callbacks query that state alone, so they see
 * new events only after a drain.
 */
#include "core/runtime/bridge_sources.h"

#include "core/bridge/extension_bridge.h"
#include "core/receiver/local_receiver.h"

namespace quillet {

BridgeSources make_bridge_sources(const std::shared_ptr<LocalReceiver>& receiver,
                                  const std::shared_ptr<ExtensionBridgeState>& state) {
  BridgeSources sources;
  // The closures share ownership of both objects. Without a receiver the callback stays empty,
  // which `refresh_runtime_bridge_state` takes as the sign to do nothing.
  if (receiver) sources.drain_receiver = [receiver, state] { state->ingest(receiver->drain_events()); };
  sources.latest_snapshot_url = [state](std::optional<double> max_age) -> std::optional<std::string> {
    auto snapshot = state->latest_snapshot(max_age);
    if (!snapshot) return std::nullopt;
    return snapshot->url;
  };
  sources.latest_status = [state](std::optional<double> max_age) -> std::optional<BridgeStatusView> {
    auto status = state->latest_status(max_age);
    if (!status) return std::nullopt;
    return BridgeStatusView{status_page_url(*status), status_page_state(*status)};
  };
  sources.has_tab_record = [state](std::optional<double> max_age) {
    return state->latest_tab_event(max_age).has_value();
  };
  return sources;
}

// A null `receiver` is fine: the aliasing pointer then tests false, and no drain callback is set.
BridgeSources borrowed_bridge_sources(LocalReceiver* receiver, ExtensionBridgeState& state) {
  // Aliasing pointers with no owner: they point at the caller's objects and keep nothing alive.
  return make_bridge_sources(std::shared_ptr<LocalReceiver>(std::shared_ptr<LocalReceiver>(), receiver),
                             std::shared_ptr<ExtensionBridgeState>(std::shared_ptr<ExtensionBridgeState>(), &state));
}

}  // namespace quillet
