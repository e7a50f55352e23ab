/*
 * Polls the bridge through the callbacks in `BridgeSources` and passes what it finds to the
 * last-URL callbacks and the shared `tab_closed` flag. `refresh_runtime_bridge_state` runs its
 * steps one by one, while `bridge_answering` only asks the sources and changes nothing itself.
 * `bridge_extension_runtime_ready` joins the two, refreshing first so that the answer takes newly
 * drained events into account.
 */
#include "core/runtime/bridge_runtime.h"

#include "common/text.h"
#include "core/log/logger.h"

namespace quillet {

namespace {
// Swallows whatever `fn` throws and logs it under `step`, so a failed step does not keep later
// ones from running.
template <typename Fn>
void guarded(const char* step, Fn&& fn) {
  try {
    fn();
  } catch (...) {
    log_swallowed_exception("Bridge refresh step failed", {{"step", step}});
  }
}
}  // namespace

void BridgeWatch::refresh_runtime_bridge_state() const {
  if (!sources.drain_receiver) return;
  // Comes first, because the steps below read the state that this fills.
  guarded("drain", [&] { sources.drain_receiver(); });
  guarded("snapshot_url", [&] {
    if (!sources.latest_snapshot_url || !persist_last_url) return;
    auto url = sources.latest_snapshot_url(std::nullopt);
    if (url && !trim(*url).empty()) persist_last_url(*url);
  });
  guarded("status_url", [&] {
    if (!sources.latest_status || !sync_last_url_from_page) return;
    auto status = sources.latest_status(std::nullopt);
    if (status && !status->page_url.empty()) sync_last_url_from_page(status->page_url);
  });
  guarded("tab_closed", [&] {
    // Only ever raised: the flag may also have been set by others (an idle import-only run).
    if (sources.has_tab_record && bridge_runtime && sources.has_tab_record(max_age_seconds))
      bridge_runtime->tab_closed = true;
  });
}

bool bridge_answering(const BridgeSources& sources, double max_age) {
  // One try covers both sources: if the snapshot source throws, the status is not asked and the
  // result is false.
  try {
    if (sources.latest_snapshot_url) {
      auto url = sources.latest_snapshot_url(max_age);
      if (url && !trim(*url).empty()) return true;
    }
    if (sources.latest_status) {
      auto status = sources.latest_status(max_age);
      if (status && (!status->page_url.empty() || !status->page_state.empty())) return true;
    }
  } catch (...) {
    log_swallowed_exception("Bridge readiness check failed");
  }
  return false;
}

bool BridgeWatch::bridge_extension_runtime_ready(bool refresh, std::optional<double> max_age) const {
  if (refresh) refresh_runtime_bridge_state();
  return bridge_answering(sources, max_age.value_or(max_age_seconds));
}

}  // namespace quillet
