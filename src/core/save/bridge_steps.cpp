/*
 * Carries out the shared steps of acquiring a snapshot. Events flow from the receiver into the
 * bridge state through the drain, and commands go the other way through the receiver's queue. The
 * drain, the queueing and the bridge-disabled notice catch and log their failures, so one failed
 * step does not end the save. The predicates at the end sort page states and addresses for the
 * choice of a refusal box.
 */
#include "core/save/bridge_steps.h"

#include <chrono>
#include <thread>

#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/receiver/local_receiver.h"
#include "core/save/save_boxes.h"

namespace quillet {

namespace {

constexpr const char* kHumanCheckDefault =
    "人間チェック（チャレンジ）が表示されています。\n\nブラウザ上で手動で完了してから、もう一度保存を実行してください。"
    "\n"
    "（このツールは自動で突破しません）";
constexpr const char* kNoChatSelectedDefault = "チャットが選択されていません。";
constexpr const char* kSnapshotUnavailableDefault =
    "拡張機能から会話を取得できませんでした。チャットの会話を開き、拡張機能が有効になっていることを確認してから、もう一"
    "度保存してください。";

}  // namespace

// Taken from the steady clock, so changes to the system time cannot stretch or cut a wait. Only
// differences between two readings mean anything.
double monotonic_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void poll_sleep(const SnapshotSource& ctx) { std::this_thread::sleep_for(ctx.limits().poll_interval); }

void drain_receiver(const SnapshotSource& ctx) {
  if (!ctx.receiver || !ctx.bridge_state) return;
  // Both calls run inside the guard, so a failure to drain and a failure to ingest are logged
  // alike.
  guarded("bridge drain failed", [&] { ctx.bridge_state->ingest(ctx.receiver->drain_events()); });
}

// True says only that the receiver took the command, not that the extension carried it out.
bool enqueue_command(const SnapshotSource& ctx, const std::string& command, const Json& payload) {
  if (!ctx.receiver) return false;
  try {
    ctx.receiver->enqueue_command(command, payload);
    return true;
  } catch (...) {
    log_swallowed_exception("command not queued");
    return false;
  }
}

void show_bridge_box(const SnapshotSource& ctx, platform::MessageKind kind, const std::string& body) {
  show_message_box(ctx.dialogs(), kind, t("ok.title"), body);
}

void show_human_check(const SnapshotSource& ctx) {
  show_bridge_box(ctx, platform::MessageKind::info, t("human_check.body", kHumanCheckDefault));
}

void show_no_chat_selected(const SnapshotSource& ctx) {
  show_bridge_box(ctx, platform::MessageKind::info, t("no_chat_selected", kNoChatSelectedDefault));
}

void show_snapshot_unavailable(const SnapshotSource& ctx) {
  show_bridge_box(ctx, platform::MessageKind::info,
                  t("extension.snapshot_unavailable.body", kSnapshotUnavailableDefault));
}

void show_bridge_disabled(const SnapshotSource& ctx) {
  const auto& notice = ctx.dialogs().show_bridge_extension_disabled_dialog;
  if (!notice) return;
  guarded("bridge-disabled notice failed", [&] { notice(); });
}

// Anything but a real boolean true counts as finished: no debug data, a missing key, or a value
// such as 1. The type test comes before `get`, which throws on a mismatch.
bool snapshot_answer_in_progress(const SnapshotPayload& snapshot) {
  if (!snapshot.debug || !snapshot.debug->is_object()) return false;
  auto it = snapshot.debug->find("generating");
  return it != snapshot.debug->end() && it->is_boolean() && it->get<bool>();
}

SnapshotPayload synthetic_snapshot(const std::string& event_name) {
  SnapshotPayload snap;
  snap.received_at = receipt_time_now();
  // The event reuses the snapshot's receipt time instead of reading the clock again, so the two
  // cannot differ.
  snap.raw_event = ReceiverEvent{event_name, Json::object(), snap.received_at, "127.0.0.1", "/"};
  return snap;
}

std::optional<std::string> trimmed_or_absent(const std::string& text) {
  std::string t = trim(text);
  if (t.empty()) return std::nullopt;
  return t;
}

namespace {

// An edition without a rule accepts every address, while a rule that throws rejects the address it
// was asked about.
bool is_restorable(const SnapshotSource& ctx, const std::string& url) {
  const auto& rule = ctx.edition->is_restorable_chat_url;
  if (!rule) return true;
  try {
    return rule(url);
  } catch (...) {
    log_swallowed_exception("restorable URL check failed");
    return false;
  }
}

}  // namespace

bool is_no_chat_state(const std::string& state) {
  return state == "unsupported_page" || state == "fetching" || state == "login_required";
}

// An address that cannot be reopened gives false in state "ready" but true in an empty state.
// "login_required" gives true even for an address that can be reopened.
bool shows_no_restorable_chat(const SnapshotSource& ctx, const std::string& state, const std::string& url) {
  return (!is_restorable(ctx, url) && state != "ready") || is_no_chat_state(state);
}

}  // namespace quillet
