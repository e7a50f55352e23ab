/*
 * Fills the session's snapshot payload for one save, either from a snapshot the caller already
 * holds or by requesting one from the browser extension. A pushed snapshot that converts cleanly
 * ends the work at once; a failed conversion falls through to the request. Before requesting, one
 * mode checks that the extension is installed and the other that its status permits a capture, and
 * a refusal returns after informing the user. The result travels only through the session, so
 * callers must test the payload for absence.
 */
#include "core/save/one_shot_capture.h"

#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/log/logger.h"
#include "core/save/bridge_readiness.h"
#include "core/save/bridge_steps.h"
#include "core/save/snapshot_pull.h"

namespace quillet {

namespace {

/// The refusal message for a failed pull, read from the latest status of any age.
void show_pull_failure(const SnapshotSource& ctx) {
  // Stays absent when there is no status, which leaves state and URL empty for the choice below.
  std::optional<StatusRecord> status;
  guarded("status read failed", [&] { status = ctx.bridge_state->latest_status(); });
  const std::string state = status ? status_page_state(*status) : std::string();
  const std::string url = status ? status_page_url(*status) : std::string();
  if (state == "human_check")
    show_human_check(ctx);
  else if (shows_no_restorable_chat(ctx, state, url))
    show_no_chat_selected(ctx);
  else
    show_snapshot_unavailable(ctx);
}

}  // namespace

// Throws when the input is not an object or has no message array; the caller turns that into a
// pull. Other missing members get fallbacks.
SnapshotPayload snapshot_from_pushed(const Json& pushed, const std::string& default_title) {
  if (!pushed.is_object()) throw std::invalid_argument("pushed snapshot is not a map");
  // A member of the wrong type counts as absent, so a title of 42 yields the default title instead
  // of an exception.
  auto text_member = [&](const char* key) -> std::optional<std::string> {
    auto it = pushed.find(key);
    if (it == pushed.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  SnapshotPayload snap = synthetic_snapshot("widget_save_open");
  snap.raw_event.event = "widget_save_open";
  snap.url = text_member("url").value_or("");
  snap.title = text_member("title").value_or("");
  if (trim(snap.title).empty()) snap.title = default_title;
  auto messages = pushed.find("messages");
  // An empty array passes, so a pushed snapshot without messages is still accepted and no pull
  // follows.
  if (messages == pushed.end() || !messages->is_array()) throw std::invalid_argument("pushed messages not a list");
  snap.messages = normalize_messages(*messages);
  if (auto project = text_member("project")) snap.project = trimmed_or_absent(*project);
  snap.timestamp = text_member("timestamp");
  if (!snap.timestamp || trim(*snap.timestamp).empty()) snap.timestamp = local_display_time();
  if (auto debug = pushed.find("debug"); debug != pushed.end() && debug->is_object()) {
    snap.debug = *debug;
    auto temp = debug->find("isTemporaryChat");
    // Only a JSON true sets the flag; 1 or "true" gives false.
    snap.is_temporary_chat = temp != debug->end() && temp->is_boolean() && temp->get<bool>();
  } else {
    snap.debug = Json::object();
  }
  return snap;
}

void acquire_snapshot_for_mode(BridgeSaveSession& session, const SnapshotSource& ctx, SaveMode mode,
                               const std::optional<Json>& pushed_snapshot) {
  if (pushed_snapshot) {
    try {
      // Inside the try, so an exception here also leads to the pull.
      drain_receiver(ctx);
      SnapshotPayload snap = snapshot_from_pushed(*pushed_snapshot, ctx.edition->default_title);
      if (ctx.bridge_state) guarded("pushed images not filled", [&] { ctx.bridge_state->apply_images(snap.messages); });
      log_info("PL-024 push snapshot used", {{"message_count", snap.messages.size()}, {"mode", save_mode_name(mode)}});
      // Assigned last, after the log has read the message count, so a failed conversion leaves the
      // session's payload untouched.
      session.snapshot_payload = std::move(snap);
      return;
    } catch (const std::exception& e) {
      log_warning("PL-024 push snapshot build failed, fallback to pull", {{"error", utf8_truncate(e.what(), 600)}});
    } catch (...) {
      log_warning("PL-024 push snapshot build failed, fallback to pull", {{"error", "unknown error"}});
    }
  }

  if (!ctx.external_extension_mode) {
    // Becomes true only if the whole check completes; an inconclusive check lets the save go on.
    bool missing = false;
    guarded("extension presence check failed", [&] {
      const bool configured = ctx.local_extension_dir.has_value();
      std::optional<std::filesystem::path> default_dir;
      if (ctx.edition->default_local_extension_dir) default_dir = ctx.edition->default_local_extension_dir();
      std::error_code ec;
      // A configured folder, a nonexistent default folder or an edition without a profile check
      // each mean "not missing".
      missing = !configured && default_dir && std::filesystem::exists(*default_dir, ec) &&
                ctx.edition->profile_has_installed_bridge_extension &&
                !ctx.edition->profile_has_installed_bridge_extension();
    });
    if (missing) {
      session.snapshot_payload.reset();
      log_info("Skip save because bridge extension is not installed");
      if (const auto& guide = ctx.dialogs().show_extension_setup_guide_if_needed)
        guarded("setup guide failed", [&] { guide(); });
      return;
    }
  } else {
    refresh_bridge_state(session, ctx);
    session.snapshot_payload.reset();  // only a snapshot requested below counts
    std::optional<StatusRecord> status;
    if (ctx.bridge_state) {
      // Realtime passes no age limit, so an old status is enough; other modes need a recent one.
      const std::optional<double> age =
          mode == SaveMode::realtime ? std::nullopt : std::optional<double>(ctx.limits().bridge_action_max_age.count());
      guarded("status read failed", [&] { status = ctx.bridge_state->latest_status(age); });
    }
    // Also reached when there is no bridge state at all.
    if (!status) {
      log_info("Skip snapshot request because bridge status is no longer fresh");
      show_bridge_disabled(ctx);
      return;
    }
    const std::string state = status_page_state(*status);
    const std::string url = status_page_url(*status);
    if (state == "human_check") {
      log_info("Skip snapshot request due to human check state", {{"page_state", state}});
      show_human_check(ctx);
      return;
    }
    // With an empty URL the request is still tried, and a failure is explained afterwards.
    if (!url.empty() && shows_no_restorable_chat(ctx, state, url)) {
      log_info("Skip snapshot request because no restorable conversation is selected", {{"page_state", state}});
      show_no_chat_selected(ctx);
      return;
    }
  }

  if (mode == SaveMode::realtime) {
    request_extension_snapshot(session, ctx, kGetRealtimeBufferCommand, ctx.limits().realtime_request_timeout);
    // An answer with zero messages counts as no answer here and triggers the second request.
    if (!session.snapshot_payload || session.snapshot_payload->messages.empty()) {
      log_info("Realtime buffer empty, falling back to capture_snapshot");
      request_extension_snapshot(session, ctx, kCaptureSnapshotQuickCommand, ctx.limits().realtime_request_timeout);
    }
  } else {
    request_extension_snapshot(session, ctx, kCaptureSnapshotCommand, ctx.limits().snapshot_timeout);
  }
  // The refresh would replace the answer by the bridge's view; keep what the request left.
  std::optional<SnapshotPayload> acquired = session.snapshot_payload;
  refresh_bridge_state(session, ctx);
  // Also restores absence: after a failed request, a payload brought in by the refresh must not
  // pass as the answer.
  session.snapshot_payload = std::move(acquired);
  const bool tab_closed = ctx.bridge_runtime && ctx.bridge_runtime->tab_closed.load();
  if (session.snapshot_payload) return;
  if (tab_closed) return;
  if (ctx.external_extension_mode) show_pull_failure(ctx);
}
}  // namespace quillet
