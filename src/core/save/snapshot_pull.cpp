/*
 * Queues a command for the extension through the local receiver, then polls the bridge state until
 * a snapshot with another received time shows up or the time limit runs out. The outcome is left
 * in the session's `snapshot_payload` rather than returned. The received time read before the
 * command is the floor that tells a reply from the snapshot already held. An accepted snapshot is
 * logged with its message count and a fixed choice of debug fields.
 */
#include "core/save/snapshot_pull.h"

#include <utility>

#include "common/text.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/save/bridge_readiness.h"
#include "core/save/bridge_steps.h"

namespace quillet {

Json snapshot_diagnostic_log_context(const SnapshotPayload& snapshot) {
  static const char* const kFields[] = {"networkMessageCount",
                                        "pageHookMessageCount",
                                        "hasHistoryTemplate",
                                        "pageHookInstalled",
                                        "pageHookCandidateRequestCount",
                                        "pageHookCandidateResponseCount",
                                        "pageHookTemplateCount",
                                        "pageHookLastTemplateReason",
                                        "pageHookLastCandidateUrl",
                                        "lastNetworkParseStatus",
                                        "lastNetworkParseSample",
                                        "captureSource",
                                        "replayWaitMs",
                                        "replayExpanded",
                                        "replayAttempted",
                                        "replaySkipReason",
                                        "replayShortCircuitReason",
                                        "networkMessageCountBeforeReplay",
                                        "networkMessageCountAfterReplay",
                                        "domMessageCount",
                                        "fullHistoryReady",
                                        "warmCacheNormalOverlap",
                                        "warmCacheReversedOverlap",
                                        "warmCacheTailOverlap",
                                        "warmCacheTailWindow",
                                        "replayShortCircuitThreshold",
                                        "replayShortCircuitDomCount",
                                        "replayShortCircuitBefore",
                                        "replayTimeoutBefore",
                                        "replayTimeoutDomCount",
                                        "scriptVersion"};
  Json context{{"message_count", snapshot.messages.size()}};
  const Json debug = snapshot.debug && snapshot.debug->is_object() ? *snapshot.debug : Json::object();
  for (const char* field : kFields) {
    std::string key = field;
    // The matches are case-sensitive, so this has to run before the lower-casing: "replayWaitMs"
    // becomes "replayWait_ms", then "replaywait_ms".
    for (auto [from, to] : {std::pair{"Count", "_count"}, {"Url", "_url"}, {"Ms", "_ms"}}) {
      for (std::size_t at = key.find(from); at != std::string::npos; at = key.find(from, at + std::string(to).size()))
        key.replace(at, std::string(from).size(), to);
    }
    key = ascii_lower(key);
    auto it = debug.find(field);
    // A field the extension did not send is logged as null, so the context has the same keys for
    // every snapshot.
    Json value = it == debug.end() ? Json(nullptr) : *it;
    if (value.is_string()) value = utf8_truncate(value.get<std::string>(), 300);
    context[key] = std::move(value);
  }
  // False for absent debug data, for a value that is not an object and for an empty object.
  context["debug_present"] = !debug.empty();
  return context;
}

void request_extension_snapshot(BridgeSaveSession& session, const SnapshotSource& ctx, const std::string& command,
                                Seconds timeout) {
  const double timeout_seconds = timeout.count();
  if (!ctx.receiver || !ctx.bridge_state) {
    log_info("Snapshot request skipped", {{"reason", "receiver_unavailable"}});
    return;
  }
  // The floor is read before the command is queued; read later, a quick reply could become the
  // floor itself and be waited out. If the read fails the floor stays empty, and a snapshot that
  // carries a received time then counts as new.
  session.snapshot_floor_received_at.reset();
  guarded("snapshot floor read failed",
          [&] { session.snapshot_floor_received_at = ctx.bridge_state->latest_snapshot_received_at(); });
  session.snapshot_payload.reset();
  try {
    ctx.receiver->enqueue_command(command, Json{{"reason", "save_once"}});
    log_info("Snapshot request enqueued", {{"command", command}});
  } catch (...) {
    log_warning("Failed to enqueue snapshot request", {{"command", command}});
    return;
  }
  const double start = monotonic_seconds();
  // The monotonic clock keeps the limit independent of changes to the system time. With a limit of
  // zero the command is still queued but no poll takes place.
  while (monotonic_seconds() - start < timeout_seconds) {
    refresh_bridge_state(session, ctx);
    // The times are compared for difference only, so their text format and order do not matter.
    if (session.snapshot_payload && session.snapshot_payload->received_at != session.snapshot_floor_received_at) {
      log_info("Snapshot received", snapshot_diagnostic_log_context(*session.snapshot_payload));
      return;
    }
    poll_sleep(ctx);
  }
  // The last refresh may have put the snapshot from before the request back into the session;
  // clearing it keeps a caller from taking that one for the reply.
  session.snapshot_payload.reset();
  log_info(ctx.external_extension_mode ? "Snapshot request timed out in external extension mode"
                                       : "Snapshot request timed out with no available extraction path",
           {{"command", command}, {"timeout_seconds", timeout_seconds}});
}

}  // namespace quillet
