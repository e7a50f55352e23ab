#pragma once
// The bridge operations of start-up bound to the live receiver and bridge state.
#include <memory>

#include "core/runtime/bridge_runtime.h"

namespace quillet {

class LocalReceiver;
class ExtensionBridgeState;

/// @brief Operations over `receiver` (absent: no drain) and `state`. The state is not synchronised:
/// call them from the thread that owns it (the main thread, or the save worker while it waits).
BridgeSources make_bridge_sources(const std::shared_ptr<LocalReceiver>& receiver,
                                  const std::shared_ptr<ExtensionBridgeState>& state);
/// @brief The same operations over objects the caller keeps alive for as long as it uses them.
BridgeSources borrowed_bridge_sources(LocalReceiver* receiver, ExtensionBridgeState& state);

}  // namespace quillet
