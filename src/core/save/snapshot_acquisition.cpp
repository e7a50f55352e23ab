#include "core/save/snapshot_acquisition.h"

#include <cmath>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/save/bridge_steps.h"
#include "core/save/realtime_capture.h"
#include "core/save/scroll_snap_capture.h"

namespace quillet {

namespace {

double round2(double v) { return std::round(v * 100.0) / 100.0; }

bool is_restorable(const BridgeContext& ctx, const std::string& url) {
  const auto& rule = ctx.edition->is_restorable_chat_url;
  if (!rule) return true;
  try {
    return rule(url);
  } catch (...) {
    log_swallowed_exception("restorable URL check failed");
    return false;
  }
}

bool is_no_chat_state(const std::string& state) {
  return state == "unsupported_page" || state == "fetching" || state == "login_required";
}

/// A page that shows no conversation that could be saved.
bool shows_no_restorable_chat(const BridgeContext& ctx, const std::string& state, const std::string& url) {
  return (!is_restorable(ctx, url) && state != "ready") || is_no_chat_state(state);
}

/// The refusal message for a failed pull, read from the latest status of any age.
void show_pull_failure(const BridgeContext& ctx) {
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

// ---- Refresh and readiness ----

void mark_bridge_ready_for_prompt(BridgeSaveSession& session) {
  session.bridge_ready_for_prompt = true;
  session.bridge_ready_last_seen_monotonic = monotonic_seconds();
}

bool prompt_bridge_ready_active(const BridgeSaveSession& session, const BridgeContext& ctx) {
  if (!session.bridge_ready_for_prompt) return false;
  if (ctx.bridge_runtime && ctx.bridge_runtime->tab_closed.load()) return false;
  const double seen = session.bridge_ready_last_seen_monotonic;
  return seen > 0 && monotonic_seconds() - seen <= ctx.limits().bridge_action_max_age.count();
}

void refresh_bridge_state(BridgeSaveSession& session, const BridgeContext& ctx) {
  if (!ctx.receiver || !ctx.bridge_state) return;
  ExtensionBridgeState& state = *ctx.bridge_state;
  drain_receiver(ctx);
  try {
    if (auto fresh = state.latest_snapshot(ctx.limits().bridge_runtime_max_age.count());
        fresh && !trim(fresh->url).empty()) {
      if (ctx.edition->persist_last_url)
        guarded("persist last URL failed", [&] { ctx.edition->persist_last_url(fresh->url); });
      mark_bridge_ready_for_prompt(session);
    }
    auto latest = state.latest_snapshot();
    if (latest && latest->received_at != session.snapshot_floor_received_at)
      session.snapshot_payload = std::move(latest);
    else
      session.snapshot_payload.reset();
  } catch (...) {
    session.snapshot_payload.reset();
    log_swallowed_exception("bridge snapshot refresh failed");
  }
  guarded("bridge tab refresh failed", [&] {
    if (ctx.bridge_runtime)
      ctx.bridge_runtime->tab_closed = state.latest_tab_event(ctx.limits().bridge_runtime_max_age.count()).has_value();
  });
  guarded("bridge status refresh failed", [&] {
    auto status = state.latest_status(ctx.limits().bridge_runtime_max_age.count());
    if (!status || !(status->payload.is_object() || status->source.is_object())) return;
    const std::string url = status_page_url(*status);
    const std::string page_state = status_page_state(*status);
    if (!url.empty() && ctx.edition->sync_last_url_from_page)
      guarded("sync last URL failed", [&] { ctx.edition->sync_last_url_from_page(url); });
    if (!url.empty() || page_state == "content_ping_ok" || page_state == "ready" || page_state == "content_ready")
      mark_bridge_ready_for_prompt(session);
    const std::string key = page_state + "::" + url;
    if (key != session.last_logged_bridge_status_key) {
      session.last_logged_bridge_status_key = key;
      log_info("Bridge page status updated", {{"page_state", page_state}});
    }
  });
}

bool bridge_extension_runtime_ready(BridgeSaveSession& session, const BridgeContext& ctx, bool refresh,
                                    std::optional<Seconds> max_age) {
  if (refresh) refresh_bridge_state(session, ctx);
  if (!ctx.bridge_state) return false;
  const double age = max_age.value_or(ctx.limits().bridge_runtime_max_age).count();
  try {
    if (auto snap = ctx.bridge_state->latest_snapshot(age); snap && !trim(snap->url).empty()) return true;
    if (auto status = ctx.bridge_state->latest_status(age))
      return !status_page_url(*status).empty() || !status_page_state(*status).empty();
  } catch (...) {
    log_swallowed_exception("runtime readiness check failed");
  }
  return false;
}

std::optional<StatusRecord> wait_for_bridge_status(BridgeSaveSession& session, const BridgeContext& ctx,
                                                   std::optional<Seconds> timeout) {
  const double limit = timeout.value_or(ctx.limits().status_wait).count();
  const double start = monotonic_seconds();
  std::optional<StatusRecord> last;
  while (true) {
    refresh_bridge_state(session, ctx);
    if (ctx.bridge_state) {
      guarded("status read failed",
              [&] { last = ctx.bridge_state->latest_status(ctx.limits().bridge_runtime_max_age.count()); });
    }
    const double elapsed = monotonic_seconds() - start;
    if (last && !status_page_state(*last).empty() && !status_page_url(*last).empty()) {
      if (elapsed >= 1.0)
        log_info("Bridge status ready (delayed)",
                 {{"elapsed_seconds", round2(elapsed)}, {"page_state", status_page_state(*last)}});
      return last;
    }
    if (elapsed >= limit) break;
    poll_sleep(ctx);
  }
  log_warning("Bridge status wait timed out",
              {{"elapsed_seconds", round2(monotonic_seconds() - start)},
               {"timeout_seconds", limit},
               {"last_page_state", last ? status_page_state(*last) : std::string()},
               {"last_page_url", last ? utf8_truncate(status_page_url(*last), 300) : std::string()}});
  return last;
}

// ---- Pulling a snapshot ----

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
    for (auto [from, to] : {std::pair{"Count", "_count"}, {"Url", "_url"}, {"Ms", "_ms"}}) {
      for (std::size_t at = key.find(from); at != std::string::npos; at = key.find(from, at + std::string(to).size()))
        key.replace(at, std::string(from).size(), to);
    }
    key = ascii_lower(key);
    auto it = debug.find(field);
    Json value = it == debug.end() ? Json(nullptr) : *it;
    if (value.is_string()) value = utf8_truncate(value.get<std::string>(), 300);
    context[key] = std::move(value);
  }
  context["debug_present"] = !debug.empty();
  return context;
}

void request_extension_snapshot(BridgeSaveSession& session, const BridgeContext& ctx, const std::string& command,
                                Seconds timeout) {
  const double timeout_seconds = timeout.count();
  if (!ctx.receiver || !ctx.bridge_state) {
    log_info("Snapshot request skipped", {{"reason", "receiver_unavailable"}});
    return;
  }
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
  while (monotonic_seconds() - start < timeout_seconds) {
    refresh_bridge_state(session, ctx);
    if (session.snapshot_payload && session.snapshot_payload->received_at != session.snapshot_floor_received_at) {
      log_info("Snapshot received", snapshot_diagnostic_log_context(*session.snapshot_payload));
      return;
    }
    poll_sleep(ctx);
  }
  session.snapshot_payload.reset();
  log_info(ctx.external_extension_mode ? "Snapshot request timed out in external extension mode"
                                       : "Snapshot request timed out with no available extraction path",
           {{"command", command}, {"timeout_seconds", timeout_seconds}});
}

// ---- Guard ----

bool guard_save_action(BridgeSaveSession& session, const BridgeContext& ctx, SaveMode mode) {
  if (bridge_extension_runtime_ready(session, ctx, true, ctx.limits().bridge_action_max_age)) {
    mark_bridge_ready_for_prompt(session);
    return true;
  }
  if (prompt_bridge_ready_active(session, ctx)) return true;
  std::optional<StatusRecord> fresh, any;
  if (ctx.bridge_state) {
    guarded("status read failed", [&] {
      fresh = ctx.bridge_state->latest_status(ctx.limits().bridge_action_max_age.count());
      any = ctx.bridge_state->latest_status();
    });
  }
  const std::optional<StatusRecord>& shown = fresh ? fresh : any;
  log_info("Blocked save action because bridge extension is not ready",
           {{"mode", save_mode_name(mode)},
            {"status_fresh", fresh.has_value()},
            {"page_state", shown ? status_page_state(*shown) : std::string()}});
  if (fresh) {
    const std::string state = status_page_state(*fresh);
    const std::string url = status_page_url(*fresh);
    if (state == "human_check") {
      show_human_check(ctx);
      return false;
    }
    if (!url.empty() || is_no_chat_state(state)) {
      if (shows_no_restorable_chat(ctx, state, url))
        show_no_chat_selected(ctx);
      else
        show_snapshot_unavailable(ctx);
      return false;
    }
  }
  show_bridge_disabled(ctx);
  return false;
}

// ---- Mode acquisition ----

SnapshotPayload snapshot_from_pushed(const Json& pushed, const std::string& default_title) {
  if (!pushed.is_object()) throw std::invalid_argument("pushed snapshot is not a map");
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
  if (messages == pushed.end() || !messages->is_array()) throw std::invalid_argument("pushed messages not a list");
  snap.messages = normalize_messages(*messages);
  if (auto project = text_member("project")) snap.project = trimmed_or_absent(*project);
  snap.timestamp = text_member("timestamp");
  if (!snap.timestamp || trim(*snap.timestamp).empty()) snap.timestamp = local_display_time();
  if (auto debug = pushed.find("debug"); debug != pushed.end() && debug->is_object()) {
    snap.debug = *debug;
    auto temp = debug->find("isTemporaryChat");
    snap.is_temporary_chat = temp != debug->end() && temp->is_boolean() && temp->get<bool>();
  } else {
    snap.debug = Json::object();
  }
  return snap;
}

void acquire_snapshot_for_mode(BridgeSaveSession& session, const BridgeContext& ctx, SaveMode mode,
                               const std::optional<Json>& pushed_snapshot) {
  if (pushed_snapshot) {
    try {
      drain_receiver(ctx);
      SnapshotPayload snap = snapshot_from_pushed(*pushed_snapshot, ctx.edition->default_title);
      if (ctx.bridge_state) guarded("pushed images not filled", [&] { ctx.bridge_state->apply_images(snap.messages); });
      log_info("PL-024 push snapshot used", {{"message_count", snap.messages.size()}, {"mode", save_mode_name(mode)}});
      session.snapshot_payload = std::move(snap);
      return;
    } catch (const std::exception& e) {
      log_warning("PL-024 push snapshot build failed, fallback to pull", {{"error", utf8_truncate(e.what(), 600)}});
    } catch (...) {
      log_warning("PL-024 push snapshot build failed, fallback to pull", {{"error", "unknown error"}});
    }
  }

  if (!ctx.external_extension_mode) {
    bool missing = false;
    guarded("extension presence check failed", [&] {
      const bool configured = ctx.local_extension_dir.has_value();
      std::optional<std::filesystem::path> default_dir;
      if (ctx.edition->default_local_extension_dir) default_dir = ctx.edition->default_local_extension_dir();
      std::error_code ec;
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
      const std::optional<double> age =
          mode == SaveMode::realtime ? std::nullopt : std::optional<double>(ctx.limits().bridge_action_max_age.count());
      guarded("status read failed", [&] { status = ctx.bridge_state->latest_status(age); });
    }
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
    if (!url.empty() && shows_no_restorable_chat(ctx, state, url)) {
      log_info("Skip snapshot request because no restorable conversation is selected", {{"page_state", state}});
      show_no_chat_selected(ctx);
      return;
    }
  }

  if (mode == SaveMode::realtime) {
    request_extension_snapshot(session, ctx, kGetRealtimeBufferCommand, ctx.limits().realtime_request_timeout);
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
  session.snapshot_payload = std::move(acquired);
  const bool tab_closed = ctx.bridge_runtime && ctx.bridge_runtime->tab_closed.load();
  if (session.snapshot_payload) return;
  if (tab_closed) return;
  if (ctx.external_extension_mode) show_pull_failure(ctx);
}
// ---- The acquisition of one save ----

bool acquire_save_prompt_loop(BridgeSaveSession& session, const BridgeContext& ctx,
                              const CrashBufferFactory& crash_buffer_factory,
                              const ConversationIdExtractor& extract_conv_id, SaveMode forced_mode,
                              const std::optional<Json>& pushed_snapshot) {
  if (ctx.external_extension_mode) {
    auto status = wait_for_bridge_status(session, ctx, ctx.limits().status_wait);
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
      acquire_snapshot_for_mode(session, ctx, SaveMode::save, pushed_snapshot);
      break;
  }
  return session.snapshot_payload.has_value();
}

}  // namespace quillet
