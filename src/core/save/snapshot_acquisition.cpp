/*
 * Brings the bridge state up to date, then hands over to the one capture that fits the requested
 * mode. Each capture leaves its result in the session's payload, and the answer is simply whether
 * one is there. In external extension mode a wait for the bridge status comes first.
 */
#include "core/save/snapshot_acquisition.h"

#include "core/log/logger.h"
#include "core/save/bridge_readiness.h"
#include "core/save/one_shot_capture.h"
#include "core/save/realtime_capture.h"
#include "core/save/scroll_snap_capture.h"

namespace quillet {

bool acquire_save_prompt_loop(BridgeSaveSession& session, const SnapshotSource& ctx,
                              const CrashBufferFactory& crash_buffer_factory,
                              const ConversationIdExtractor& extract_conv_id, SaveMode forced_mode,
                              const std::optional<Json>& pushed_snapshot) {
  if (ctx.external_extension_mode) {
    auto status = wait_for_bridge_status(session, ctx, ctx.limits().status_wait);
    // An unsupported page that still reports an address gets one more wait. The flag lives in the
    // session, so later calls with the same session skip it. The second wait's result is not
    // examined: the capture is attempted either way.
    if (!session.external_status_retry_attempted && status && status_page_state(*status) == "unsupported_page" &&
        !status_page_url(*status).empty()) {
      session.external_status_retry_attempted = true;
      log_warning("Bridge reported unsupported page in external extension mode", {{"page_state", "unsupported_page"}});
      wait_for_bridge_status(session, ctx, ctx.limits().unsupported_page_retry);
    }
  }
  refresh_bridge_state(session, ctx);
  log_info("Widget dispatch — forced_mode", {{"forced_mode", save_mode_name(forced_mode)}});
  refresh_bridge_state(session, ctx);
  // Drops a payload from an earlier attempt, which would otherwise make a failed capture look
  // successful.
  session.snapshot_payload.reset();
  switch (forced_mode) {
    case SaveMode::scroll_snap:
      if (ctx.external_extension_mode) refresh_bridge_state(session, ctx);
      session.snapshot_payload.reset();
      acquire_scroll_snap_snapshot(session, ctx);
      break;
    case SaveMode::realtime:
      acquire_realtime_snapshot(session, ctx, crash_buffer_factory, extract_conv_id);
      break;
    case SaveMode::save:
      // The pushed snapshot is used in this mode alone; the other two ignore it.
      acquire_snapshot_for_mode(session, ctx, SaveMode::save, pushed_snapshot);
      break;
  }
  return session.snapshot_payload.has_value();
}

}  // namespace quillet
