#include "core/save/snapshot_acquisition.h"

#include <chrono>
#include <cmath>
#include <thread>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/receiver/local_receiver.h"
#include "core/save/crash_buffer/crash_buffer.h"

namespace quillet {

namespace {

constexpr const char* kHumanCheckDefault =
    "人間チェック（チャレンジ）が表示されています。\n\nブラウザ上で手動で完了してから、もう一度保存を実行してください。\n"
    "（このツールは自動で突破しません）";
constexpr const char* kNoChatSelectedDefault = "チャットが選択されていません。";
constexpr const char* kSnapshotUnavailableDefault =
    "拡張機能から会話を取得できませんでした。チャットの会話を開き、拡張機能が有効になっていることを確認してから、もう一度保存してください。";
constexpr const char* kScrollSnapExternalOnly = "スクロール&スナップは拡張機能モードでのみ利用できます。";

double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void poll_sleep(const BridgeContext& ctx) {
  std::this_thread::sleep_for(std::chrono::duration<double>(ctx.poll_interval_seconds));
}

double round2(double v) { return std::round(v * 100.0) / 100.0; }

template <typename F>
void guarded(const char* what, F&& step) {
  try {
    step();
  } catch (...) {
    log_swallowed_exception(what);
  }
}

void drain_receiver(const BridgeContext& ctx) {
  if (!ctx.receiver || !ctx.bridge_state) return;
  guarded("bridge drain failed", [&] { ctx.bridge_state->ingest(ctx.receiver->drain_events()); });
}

bool enqueue(const BridgeContext& ctx, const std::string& command, const Json& payload = Json::object()) {
  if (!ctx.receiver) return false;
  try {
    ctx.receiver->enqueue_command(command, payload);
    return true;
  } catch (...) {
    log_swallowed_exception("command not queued");
    return false;
  }
}

void show_box(const BridgeContext& ctx, platform::MessageKind kind, const std::string& body) {
  if (!ctx.show_tk_messagebox) return;
  guarded("message box failed", [&] { ctx.show_tk_messagebox(kind, t("ok.title", "Quillet"), body); });
}
void show_human_check(const BridgeContext& ctx) { show_box(ctx, platform::MessageKind::info, t("human_check.body", kHumanCheckDefault)); }
void show_no_chat_selected(const BridgeContext& ctx) {
  show_box(ctx, platform::MessageKind::info, t("no_chat_selected", kNoChatSelectedDefault));
}
void show_snapshot_unavailable(const BridgeContext& ctx) {
  show_box(ctx, platform::MessageKind::info, t("extension.snapshot_unavailable.body", kSnapshotUnavailableDefault));
}
void show_bridge_disabled(const BridgeContext& ctx) {
  if (!ctx.show_bridge_extension_disabled_dialog) return;
  guarded("bridge-disabled notice failed", [&] { ctx.show_bridge_extension_disabled_dialog(); });
}

bool is_restorable(const BridgeContext& ctx, const std::string& url) {
  if (!ctx.is_restorable_chat_url) return true;
  try {
    return ctx.is_restorable_chat_url(url);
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

SnapshotPayload synthetic_snapshot(const std::string& event_name) {
  SnapshotPayload snap;
  snap.received_at = receipt_time_now();
  snap.raw_event = ReceiverEvent{event_name, Json::object(), snap.received_at, "127.0.0.1", "/"};
  return snap;
}

std::optional<std::string> trimmed_or_absent(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  return t;
}

std::string one_line_preview(const std::string& text) {
  std::string flat = trim(text);
  for (char& c : flat)
    if (c == '\n' || c == '\r') c = ' ';
  return utf8_truncate(flat, 40);
}

}  // namespace

// ---- Refresh and readiness ----

void mark_bridge_ready_for_prompt_impl(BridgeSaveSession& session) {
  session.bridge_ready_for_prompt = true;
  session.bridge_ready_last_seen_monotonic = monotonic_seconds();
}

bool prompt_bridge_ready_active_impl(const BridgeSaveSession& session, const BridgeContext& ctx) {
  if (!session.bridge_ready_for_prompt) return false;
  if (ctx.bridge_runtime && ctx.bridge_runtime->tab_closed.load()) return false;
  const double seen = session.bridge_ready_last_seen_monotonic;
  return seen > 0 && monotonic_seconds() - seen <= ctx.bridge_action_max_age_seconds;
}

void refresh_bridge_state_impl(BridgeSaveSession& session, const BridgeContext& ctx) {
  if (!ctx.receiver || !ctx.bridge_state) return;
  ExtensionBridgeState& state = *ctx.bridge_state;
  drain_receiver(ctx);
  try {
    if (auto fresh = state.latest_snapshot(ctx.bridge_runtime_max_age_seconds); fresh && !trim(fresh->url).empty()) {
      if (ctx.persist_last_url) guarded("persist last URL failed", [&] { ctx.persist_last_url(fresh->url); });
      mark_bridge_ready_for_prompt_impl(session);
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
      ctx.bridge_runtime->tab_closed = state.latest_tab_event(ctx.bridge_runtime_max_age_seconds).has_value();
  });
  guarded("bridge status refresh failed", [&] {
    auto status = state.latest_status(ctx.bridge_runtime_max_age_seconds);
    if (!status || !(status->payload.is_object() || status->source.is_object())) return;
    const std::string url = status_page_url(*status);
    const std::string page_state = status_page_state(*status);
    if (!url.empty() && ctx.sync_last_url_from_page)
      guarded("sync last URL failed", [&] { ctx.sync_last_url_from_page(url); });
    if (!url.empty() || page_state == "content_ping_ok" || page_state == "ready" || page_state == "content_ready")
      mark_bridge_ready_for_prompt_impl(session);
    const std::string key = page_state + "::" + url;
    if (key != session.last_logged_bridge_status_key) {
      session.last_logged_bridge_status_key = key;
      log_info("Bridge page status updated", {{"page_state", page_state}});
    }
  });
}

bool bridge_extension_runtime_ready_impl(BridgeSaveSession& session, const BridgeContext& ctx, bool refresh,
                                         std::optional<double> max_age) {
  if (refresh) refresh_bridge_state_impl(session, ctx);
  if (!ctx.bridge_state) return false;
  const double age = max_age.value_or(ctx.bridge_runtime_max_age_seconds);
  try {
    if (auto snap = ctx.bridge_state->latest_snapshot(age); snap && !trim(snap->url).empty()) return true;
    if (auto status = ctx.bridge_state->latest_status(age))
      return !status_page_url(*status).empty() || !status_page_state(*status).empty();
  } catch (...) {
    log_swallowed_exception("runtime readiness check failed");
  }
  return false;
}

std::optional<StatusRecord> wait_for_bridge_status_impl(BridgeSaveSession& session, const BridgeContext& ctx,
                                                        std::optional<double> timeout_seconds) {
  const double limit = timeout_seconds.value_or(ctx.status_wait_seconds);
  const double start = monotonic_seconds();
  std::optional<StatusRecord> last;
  while (true) {
    refresh_bridge_state_impl(session, ctx);
    if (ctx.bridge_state) {
      guarded("status read failed", [&] { last = ctx.bridge_state->latest_status(ctx.bridge_runtime_max_age_seconds); });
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
  static const char* const kFields[] = {
      "networkMessageCount", "pageHookMessageCount", "hasHistoryTemplate", "pageHookInstalled",
      "pageHookCandidateRequestCount", "pageHookCandidateResponseCount", "pageHookTemplateCount",
      "pageHookLastTemplateReason", "pageHookLastCandidateUrl", "lastNetworkParseStatus", "lastNetworkParseSample",
      "captureSource", "replayWaitMs", "replayExpanded", "replayAttempted", "replaySkipReason",
      "replayShortCircuitReason", "networkMessageCountBeforeReplay", "networkMessageCountAfterReplay",
      "domMessageCount", "fullHistoryReady", "warmCacheNormalOverlap", "warmCacheReversedOverlap",
      "warmCacheTailOverlap", "warmCacheTailWindow", "replayShortCircuitThreshold", "replayShortCircuitDomCount",
      "replayShortCircuitBefore", "replayTimeoutBefore", "replayTimeoutDomCount", "scriptVersion"};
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

void request_extension_snapshot_impl(BridgeSaveSession& session, const BridgeContext& ctx,
                                     const std::string& command, double timeout_seconds) {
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
    refresh_bridge_state_impl(session, ctx);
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

bool guard_save_action_impl(BridgeSaveSession& session, const BridgeContext& ctx, SaveMode mode) {
  if (bridge_extension_runtime_ready_impl(session, ctx, true, ctx.bridge_action_max_age_seconds)) {
    mark_bridge_ready_for_prompt_impl(session);
    return true;
  }
  if (prompt_bridge_ready_active_impl(session, ctx)) return true;
  std::optional<StatusRecord> fresh, any;
  if (ctx.bridge_state) {
    guarded("status read failed", [&] {
      fresh = ctx.bridge_state->latest_status(ctx.bridge_action_max_age_seconds);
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

void acquire_snapshot_for_mode_impl(BridgeSaveSession& session, const BridgeContext& ctx, SaveMode mode,
                                    const std::optional<Json>& pushed_snapshot) {
  if (pushed_snapshot) {
    try {
      drain_receiver(ctx);
      SnapshotPayload snap = snapshot_from_pushed(*pushed_snapshot, ctx.default_title);
      if (ctx.bridge_state)
        guarded("pushed images not filled", [&] { ctx.bridge_state->apply_images(snap.messages); });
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
      const bool configured = ctx.local_extension_dir && ctx.local_extension_dir().has_value();
      std::optional<std::filesystem::path> default_dir;
      if (ctx.default_local_extension_dir) default_dir = ctx.default_local_extension_dir();
      std::error_code ec;
      missing = !configured && default_dir && std::filesystem::exists(*default_dir, ec) &&
                ctx.profile_has_installed_bridge_extension && !ctx.profile_has_installed_bridge_extension();
    });
    if (missing) {
      session.snapshot_payload.reset();
      log_info("Skip save because bridge extension is not installed");
      if (ctx.show_extension_setup_guide_if_needed)
        guarded("setup guide failed", [&] { ctx.show_extension_setup_guide_if_needed(); });
      return;
    }
  } else {
    refresh_bridge_state_impl(session, ctx);
    session.snapshot_payload.reset();  // only a snapshot requested below counts
    std::optional<StatusRecord> status;
    if (ctx.bridge_state) {
      const std::optional<double> age =
          mode == SaveMode::realtime ? std::nullopt : std::optional<double>(ctx.bridge_action_max_age_seconds);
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
    request_extension_snapshot_impl(session, ctx, kGetRealtimeBufferCommand,
                                    ctx.realtime_bridge_request_timeout_seconds);
    if (!session.snapshot_payload || session.snapshot_payload->messages.empty()) {
      log_info("Realtime buffer empty, falling back to capture_snapshot");
      request_extension_snapshot_impl(session, ctx, kCaptureSnapshotQuickCommand,
                                      ctx.realtime_bridge_request_timeout_seconds);
    }
  } else {
    request_extension_snapshot_impl(session, ctx, kCaptureSnapshotCommand, ctx.extension_snapshot_timeout_seconds);
  }
  // The refresh would replace the answer by the bridge's view; keep what the request left.
  std::optional<SnapshotPayload> acquired = session.snapshot_payload;
  refresh_bridge_state_impl(session, ctx);
  session.snapshot_payload = std::move(acquired);
  const bool tab_closed = ctx.bridge_runtime && ctx.bridge_runtime->tab_closed.load();
  if (session.snapshot_payload) return;
  if (tab_closed) return;
  if (ctx.external_extension_mode) show_pull_failure(ctx);
}

// ---- Scroll-snap ----

void acquire_scroll_snap_snapshot_impl(BridgeSaveSession& session, const BridgeContext& ctx) {
  session.snapshot_payload.reset();
  if (!ctx.external_extension_mode || !ctx.receiver || !ctx.bridge_state) {
    show_box(ctx, platform::MessageKind::warning, kScrollSnapExternalOnly);
    return;
  }
  if (!ctx.show_scroll_snap_dialog) {
    log_warning("Scroll-snap dialog not available");
    return;
  }
  auto floor = std::make_shared<std::optional<std::string>>(ctx.bridge_state->latest_dom_batch_received_at());
  auto request = [ctx] { enqueue(ctx, kGetDomMessagesCommand); };
  auto collect = [ctx, floor]() -> std::optional<std::vector<Message>> {
    drain_receiver(ctx);
    auto batch = ctx.bridge_state->latest_dom_batch();
    if (!batch || batch->received_at == *floor) return std::nullopt;
    *floor = batch->received_at;
    if (batch->messages.empty()) return std::nullopt;
    return batch->messages;
  };
  ScrollSnapResult result;
  try {
    result = ctx.show_scroll_snap_dialog(request, collect);
  } catch (...) {
    log_swallowed_exception("scroll-snap dialog failed");
    return;
  }
  if (!result.ok || result.batches.empty()) return;
  std::vector<Message> merged;
  try {
    merged = ctx.merge_scroll_snap_batches ? ctx.merge_scroll_snap_batches(result.batches) : result.batches.back();
  } catch (...) {
    log_swallowed_exception("scroll-snap merge failed");
    return;
  }
  if (merged.empty()) return;

  SnapshotPayload snap = synthetic_snapshot("scroll_snap");
  if (auto batch = ctx.bridge_state->latest_dom_batch()) {
    snap.url = batch->url;
    snap.title = batch->title;
    if (batch->project) snap.project = trimmed_or_absent(*batch->project);
  }
  if (snap.url.empty() || snap.title.empty()) {
    if (auto status = ctx.bridge_state->latest_status()) {
      if (snap.url.empty()) snap.url = status_page_url(*status);
      auto text_of_source = [&](const char* key) {
        auto it = status->source.is_object() ? status->source.find(key) : status->source.end();
        return it != status->source.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
      };
      if (snap.title.empty()) snap.title = text_of_source("title");
      if (!snap.project) snap.project = trimmed_or_absent(text_of_source("project"));
    }
  }
  snap.messages = std::move(merged);
  snap.timestamp = local_display_time();
  snap.debug = Json{{"captureSource", "scroll_snap"}};
  session.snapshot_payload = std::move(snap);
}

// ---- Realtime ----

namespace {

/// The state one realtime capture shares between its polls.
struct RealtimeCapture {
  std::shared_ptr<BufferManager> manager;
  std::shared_ptr<BufferHandle> buffer;
  std::string current_conv_id;
  std::optional<std::string> floor;
  std::string last_url;
  int tick = 0;
  RealtimePollResult shown;
  int start_commands = 0;
};

bool is_pending_id(const std::string& id) { return starts_with(id, "pending-"); }

void open_buffer(RealtimeCapture& cap, const std::optional<std::string>& conv_id, const std::string& title,
                 const std::string& url) {
  if (!cap.manager) return;
  guarded("crash buffer open failed", [&] { cap.buffer = cap.manager->open(conv_id, title, url); });
}

void journal_snapshot(RealtimeCapture& cap, const BridgeContext& ctx, const SnapshotPayload& snap,
                      const std::optional<std::string>& observed, const std::vector<Message>& messages) {
  if (!cap.manager || !cap.buffer) return;
  BufferHandle* handle = cap.buffer.get();
  if (handle->pending()) {
    guarded("conversation id rename failed", [&] {
      for (const auto& confirmation : ctx.bridge_state->consume_conversation_id_confirmations())
        if (handle->pending() && cap.manager->rename_to_real(handle, confirmation.real_uuid)) break;
      if (handle->pending() && observed && !is_pending_id(*observed)) cap.manager->rename_to_real(handle, *observed);
    });
  }
  const std::string batch_id =
      std::to_string(cap.tick) + ":" + snap.received_at + ":" + std::to_string(messages.size());
  guarded("crash buffer write failed",
          [&] { cap.manager->write_batch(handle, batch_id, messages, ctx.enable_synth_index_reset); });
}

RealtimePollResult realtime_poll(RealtimeCapture& cap, const BridgeContext& ctx,
                                 const ConversationIdExtractor& extract_conv_id) {
  try {
    ++cap.tick;
    enqueue(ctx, kGetRealtimeBufferCommand);
    drain_receiver(ctx);
    auto snap = ctx.bridge_state->latest_snapshot();
    if (cap.tick % 5 == 0)
      log_info("Realtime poll heartbeat", {{"tick", cap.tick},
                                          {"snap_url", snap ? snap->url : std::string("<no_snap>")},
                                          {"current_conv_id", cap.current_conv_id},
                                          {"last_count", cap.shown.count}});
    if (!snap) return cap.shown;
    const std::optional<std::string> observed = extract_conv_id ? extract_conv_id(snap->url) : std::nullopt;
    if (snap->url != cap.last_url) {
      log_info("Realtime poll snap.url changed", {{"prev_url", cap.last_url},
                                                  {"new_url", snap->url},
                                                  {"observed_cid", observed.value_or("")},
                                                  {"current_conv_id", cap.current_conv_id}});
      cap.last_url = snap->url;
    }
    const bool lost_id = !observed && !cap.current_conv_id.empty() && !is_pending_id(cap.current_conv_id);
    const bool new_id = observed && !is_pending_id(*observed) && *observed != cap.current_conv_id;
    if (lost_id || new_id) {
      log_info("Realtime conv switch detected", {{"from_cid", cap.current_conv_id},
                                                 {"to_cid", observed.value_or("")},
                                                 {"to_no_cid", !observed.has_value()},
                                                 {"snap_url", snap->url}});
      if (cap.manager && cap.buffer) guarded("crash buffer close failed", [&] { cap.manager->close_only(cap.buffer.get()); });
      cap.buffer.reset();
      open_buffer(cap, observed, snap->title, snap->url);
      cap.shown = {};
      cap.floor = snap->received_at;
      cap.current_conv_id = observed.value_or("");
      enqueue(ctx, kStartRealtimeCaptureCommand);
      ++cap.start_commands;
      return cap.shown;
    }
    if (cap.manager && cap.buffer)
      guarded("crash buffer meta failed", [&] { cap.manager->update_meta(cap.buffer.get(), snap->title, snap->url); });
    if (snap->received_at != cap.floor) {
      static const std::vector<Message> kNone;
      const std::vector<Message>& messages = (!observed && !snap->is_temporary_chat) ? kNone : snap->messages;
      cap.shown.count = std::max<int>(cap.shown.count, static_cast<int>(messages.size()));
      if (!messages.empty()) {
        cap.shown.tail_role = messages.back().role;
        cap.shown.tail_text = one_line_preview(messages.back().text);
      }
      journal_snapshot(cap, ctx, *snap, observed, messages);
    }
  } catch (...) {
    log_swallowed_exception("realtime poll failed");
  }
  return cap.shown;
}

}  // namespace

void acquire_realtime_snapshot_impl(BridgeSaveSession& session, const BridgeContext& ctx,
                                    const CrashBufferFactory& crash_buffer_factory,
                                    const ConversationIdExtractor& extract_conv_id) {
  session.snapshot_payload.reset();
  if (!ctx.external_extension_mode || !ctx.receiver || !ctx.bridge_state) {
    show_bridge_disabled(ctx);
    return;
  }
  const bool allowed = guard_save_action_impl(session, ctx, SaveMode::realtime);
  session.snapshot_payload.reset();
  if (!allowed) return;
  drain_receiver(ctx);
  auto cap = std::make_shared<RealtimeCapture>();
  std::optional<SnapshotPayload> pre;
  guarded("pre-snapshot read failed", [&] { pre = ctx.bridge_state->latest_snapshot(); });
  if (pre) cap->floor = pre->received_at;
  std::optional<std::string> pre_id;
  if (pre && extract_conv_id) pre_id = extract_conv_id(pre->url);
  if (crash_buffer_factory) guarded("crash buffer manager failed", [&] { cap->manager = crash_buffer_factory(); });
  open_buffer(*cap, pre_id, pre ? pre->title : std::string(), pre ? pre->url : std::string());
  cap->current_conv_id = pre_id.value_or("");
  cap->last_url = pre ? pre->url : std::string();

  enqueue(ctx, kStartRealtimeCaptureCommand);
  std::optional<bool> answer;
  if (ctx.show_realtime_dialog) {
    try {
      answer = ctx.show_realtime_dialog([cap, ctx, extract_conv_id] { return realtime_poll(*cap, ctx, extract_conv_id); });
    } catch (...) {
      log_swallowed_exception("realtime dialog failed");
      answer.reset();
    }
  }
  auto close_buffer = [&](bool remove) {
    if (!cap->manager || !cap->buffer) return;
    guarded("crash buffer close failed", [&] {
      if (remove)
        cap->manager->close_and_delete(cap->buffer.get());
      else
        cap->manager->close_only(cap->buffer.get());
    });
  };
  if (answer != true) {
    enqueue(ctx, kStopRealtimeCaptureCommand);
    close_buffer(/*remove=*/answer.has_value());
    return;
  }
  drain_receiver(ctx);
  std::optional<SnapshotPayload> latest;
  guarded("latest snapshot read failed",
          [&] { latest = ctx.bridge_state->latest_snapshot(ctx.realtime_reuse_max_age_seconds); });
  if (cap->shown.count > 0 && latest) {
    log_info("Realtime buffer reuse short-circuit",
             {{"msg_count", latest->messages.size()}, {"max_age_seconds", ctx.realtime_reuse_max_age_seconds}});
    session.snapshot_payload = std::move(latest);
  } else {
    acquire_snapshot_for_mode_impl(session, ctx, SaveMode::realtime);
  }
  enqueue(ctx, kStopRealtimeCaptureCommand);
  close_buffer(/*remove=*/true);
}

bool acquire_save_prompt_loop_impl(BridgeSaveSession& session, const BridgeContext& ctx,
                                   const CrashBufferFactory& crash_buffer_factory,
                                   const ConversationIdExtractor& extract_conv_id, SaveMode forced_mode,
                                   const std::optional<Json>& pushed_snapshot) {
  if (ctx.external_extension_mode) {
    auto status = wait_for_bridge_status_impl(session, ctx, ctx.status_wait_seconds);
    if (!session.external_status_retry_attempted && status && status_page_state(*status) == "unsupported_page" &&
        !status_page_url(*status).empty()) {
      session.external_status_retry_attempted = true;
      log_warning("Bridge reported unsupported page in external extension mode", {{"page_state", "unsupported_page"}});
      wait_for_bridge_status_impl(session, ctx, ctx.unsupported_page_retry_seconds);
    }
  }
  refresh_bridge_state_impl(session, ctx);
  log_info("Widget dispatch — forced_mode", {{"forced_mode", save_mode_name(forced_mode)}});
  refresh_bridge_state_impl(session, ctx);
  session.snapshot_payload.reset();
  switch (forced_mode) {
    case SaveMode::scroll_snap:
      if (ctx.external_extension_mode) refresh_bridge_state_impl(session, ctx);
      session.snapshot_payload.reset();
      acquire_scroll_snap_snapshot_impl(session, ctx);
      break;
    case SaveMode::realtime:
      acquire_realtime_snapshot_impl(session, ctx, crash_buffer_factory, extract_conv_id);
      break;
    case SaveMode::save:
      acquire_snapshot_for_mode_impl(session, ctx, SaveMode::save, pushed_snapshot);
      break;
  }
  return session.snapshot_payload.has_value();
}

}  // namespace quillet
