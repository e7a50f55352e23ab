#pragma once
// Start-up's view of the bridge: pull what the receiver holds into the bridge state, keep the
// last URL in step, notice a closed tab, and tell whether the extension is answering.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/edition_profile/edition_profile.h"

namespace quillet {

/// @brief Run-wide flags shared by start-up, the main loop and the save pipeline.
struct BridgeRuntime {
  std::atomic<bool> tab_closed{false};
  /// The program's work is done (an instance started for the import page whose page is gone): the
  /// main loop ends at its next pass.
  std::atomic<bool> quit_requested{false};
};

/// @brief The latest page status as the readiness check needs it.
struct BridgeStatusView {
  std::string page_url;    // payload `url`, else source `url`, trimmed
  std::string page_state;  // payload `pageState`, else `state`, trimmed
};

/// @brief What the receiver and the bridge state offer, as operations; an absent max age means
/// "any age". `drain_receiver` is empty when there is no receiver.
struct BridgeSources {
  std::function<void()> drain_receiver;  // receiver queue -> bridge state
  std::function<std::optional<std::string>(std::optional<double> max_age)> latest_snapshot_url;
  std::function<std::optional<BridgeStatusView>(std::optional<double> max_age)> latest_status;
  std::function<bool(std::optional<double> max_age)> has_tab_record;
};

/// @brief Whether the extension answers: the latest snapshot within `max_age` has a non-blank URL,
/// or the latest status within it has a page URL or a page state. Start-up and the save pipeline
/// both ask this; a failing source counts as no answer (logged).
bool bridge_answering(const BridgeSources& sources, double max_age);

struct BridgeWatch {
  BridgeSources sources;
  std::shared_ptr<BridgeRuntime> bridge_runtime = std::make_shared<BridgeRuntime>();
  std::function<void(const std::string&)> persist_last_url;
  std::function<void(const std::string&)> sync_last_url_from_page;
  double max_age_seconds = EditionLimits{}.bridge_runtime_max_age.count();

  /// @brief Without a receiver nothing. Otherwise, each step on its own: drain; persist the URL
  /// of the latest snapshot (any age); sync the last URL from the latest status (any age); set
  /// `tab_closed` when a tab record at most `max_age_seconds` old exists (never clears it).
  void refresh_runtime_bridge_state() const;
  /// @brief After an optional refresh, `bridge_answering` within `max_age` (default `max_age_seconds`).
  bool bridge_extension_runtime_ready(bool refresh = true, std::optional<double> max_age = std::nullopt) const;
};

}  // namespace quillet
