/*
 * Runs a realtime capture from its first checks to the snapshot that will be saved.
 * acquire_realtime_snapshot records what the bridge already holds, sends the start command and
 * opens the dialog with two callbacks, realtime_poll and turn_journal_on. Both work on one shared
 * RealtimeCapture, which carries the conversation id, the baseline snapshot, the journal and the
 * figures on display from poll to poll. When the dialog ends, a positive answer leads to a recent
 * snapshot or a fresh pull, and any other answer leaves the session without one. Journal calls are
 * guarded so that their failure does not end the capture.
 */
#include "core/save/realtime_capture.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/text.h"
#include "core/log/logger.h"
#include "core/render/html/markdown_html.h"
#include "core/render/markers.h"
#include "core/save/bridge_readiness.h"
#include "core/save/bridge_steps.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/one_shot_capture.h"
#include "core/settings/settings_store.h"

namespace quillet {

namespace {

/// The state one realtime capture shares between its polls.
struct RealtimeCapture {
  // Stays null when no factory was given or the factory failed; the capture then runs without a
  // journal.
  std::shared_ptr<BufferManager> manager;
  std::shared_ptr<BufferHandle> buffer;
  // Empty when no conversation id is known; may also hold a provisional "pending-" id.
  std::string current_conv_id;
  // The received_at of the snapshot to ignore, meaning what was already there at the start or at a
  // conversation switch. It is compared for equality, not order, and an absent value lets every
  // snapshot through.
  std::optional<std::string> floor;
  std::string last_url;
  int tick = 0;
  // Kept between polls, so a poll that finds no snapshot or fails can still return the last known
  // figures.
  RealtimePollResult shown;
  int start_commands = 0;
};

bool is_pending_id(const std::string& id) { return starts_with(id, "pending-"); }

// A manager alone is not enough: it must be enabled and a buffer must have been opened.
bool journal_on(const RealtimeCapture& cap) { return cap.manager && cap.buffer && cap.manager->enabled(); }

void open_buffer(RealtimeCapture& cap, const std::optional<std::string>& conv_id, const std::string& title,
                 const std::string& url) {
  if (!cap.manager) return;
  guarded("crash buffer open failed", [&] { cap.buffer = cap.manager->open(conv_id, title, url); });
}

void journal_snapshot(RealtimeCapture& cap, const SnapshotSource& ctx, const SnapshotPayload& snap,
                      const std::optional<std::string>& observed, const std::vector<Message>& messages) {
  if (!cap.manager || !cap.buffer) return;
  BufferHandle* handle = cap.buffer.get();
  // A pending journal is renamed before the batch is written, so the batch goes to the handle
  // under its real id when one is known. Confirmed ids are tried first, up to the first successful
  // rename; the id read from the URL is used only if the journal is still pending after that.
  if (handle->pending()) {
    guarded("conversation id rename failed", [&] {
      for (const auto& confirmation : ctx.bridge_state->consume_conversation_id_confirmations())
        if (handle->pending() && cap.manager->rename_to_real(handle, confirmation.real_uuid)) break;
      if (handle->pending() && observed && !is_pending_id(*observed)) cap.manager->rename_to_real(handle, *observed);
    });
  }
  // Made of tick, receive time and message count, for example "3:TIME:12". The tick grows with
  // each poll, so an unchanged snapshot still gets a new batch id.
  const std::string batch_id =
      std::to_string(cap.tick) + ":" + snap.received_at + ":" + std::to_string(messages.size());
  guarded("crash buffer write failed",
          [&] { cap.manager->write_batch(handle, batch_id, messages, ctx.edition->enable_synth_index_reset); });
}

RealtimePollResult realtime_poll(RealtimeCapture& cap, const SnapshotSource& ctx,
                                 const ConversationIdExtractor& extract_conv_id) {
  cap.shown.journal_on = journal_on(cap);
  try {
    ++cap.tick;
    // The request goes out before the drain and the read, but the poll does not check that the
    // snapshot it then reads answers this request; it takes the latest one held.
    enqueue_command(ctx, kGetRealtimeBufferCommand);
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
    // A switch is either a real id that disappeared or a real id that differs from the current
    // one. With current "a1", observing "b2" or nothing is a switch. With current "pending-1",
    // observing nothing is not, as a provisional id may have no counterpart in the URL yet.
    const bool lost_id = !observed && !cap.current_conv_id.empty() && !is_pending_id(cap.current_conv_id);
    const bool new_id = observed && !is_pending_id(*observed) && *observed != cap.current_conv_id;
    if (lost_id || new_id) {
      log_info("Realtime conv switch detected", {{"from_cid", cap.current_conv_id},
                                                 {"to_cid", observed.value_or("")},
                                                 {"to_no_cid", !observed.has_value()},
                                                 {"snap_url", snap->url}});
      // The old journal is closed but not deleted, since its conversation has not been saved by
      // this capture.
      if (cap.manager && cap.buffer)
        guarded("crash buffer close failed", [&] { cap.manager->close_only(cap.buffer.get()); });
      cap.buffer.reset();
      open_buffer(cap, observed, snap->title, snap->url);
      // The count only ever grows within a conversation, so it has to be cleared here or the old
      // conversation's total would carry over.
      cap.shown = {};
      cap.shown.journal_on = journal_on(cap);  // the window keeps offering the journal while it is off
      // The snapshot that revealed the switch becomes the new baseline, so counting and
      // journalling resume with the first snapshot that has another receive time.
      cap.floor = snap->received_at;
      cap.current_conv_id = observed.value_or("");
      enqueue_command(ctx, kStartRealtimeCaptureCommand);
      ++cap.start_commands;
      return cap.shown;
    }
    if (cap.manager && cap.buffer)
      guarded("crash buffer meta failed", [&] { cap.manager->update_meta(cap.buffer.get(), snap->title, snap->url); });
    cap.shown.answer_in_progress = snapshot_answer_in_progress(*snap);
    if (snap->received_at != cap.floor) {
      static const std::vector<Message> kNone;
      // Without a conversation id, messages count only in a temporary chat; otherwise the page is
      // treated as having none. The static empty vector lets both branches bind by reference
      // without copying the messages.
      const std::vector<Message>& messages = (!observed && !snap->is_temporary_chat) ? kNone : snap->messages;
      // A shorter snapshot does not lower the figure: after 12 messages, one with 8 still shows
      // 12.
      cap.shown.count = std::max<int>(cap.shown.count, static_cast<int>(messages.size()));
      if (!messages.empty()) {
        cap.shown.tail_role = messages.back().role;
        cap.shown.tail_text = realtime_preview_text(messages.back());
      }
      journal_snapshot(cap, ctx, *snap, observed, messages);
    }
  } catch (...) {
    log_swallowed_exception("realtime poll failed");
  }
  return cap.shown;
}

/// The person asked for the crash journal from the capture window: the setting goes on for good,
/// and this capture is journalled from the next poll on.
void turn_journal_on(RealtimeCapture& cap, const CrashBufferFactory& crash_buffer_factory) {
  // If storing the setting fails, the failure is logged and the journal is still attempted for
  // this capture.
  guarded("crash journal setting failed", [&] { update_settings(Json{{"CRASH_BUFFER_ENABLED", true}}); });
  log_info("Crash journal turned on from the realtime window");
  if (!crash_buffer_factory || journal_on(cap)) return;
  guarded("crash buffer manager failed", [&] { cap.manager = crash_buffer_factory(); });
  const std::optional<std::string> id =
      cap.current_conv_id.empty() ? std::nullopt : std::optional<std::string>(cap.current_conv_id);
  // No title is at hand here, so the journal opens with an empty one; the next poll that finds a
  // snapshot of the same conversation supplies it through update_meta.
  open_buffer(cap, id, std::string(), cap.last_url);
  cap.floor.reset();  // the next poll journals what is there now
}

}  // namespace

std::string realtime_preview_text(const Message& message) {
  constexpr std::size_t kPreviewChars = 40;
  const std::string words =
      html::markdown_plain_text(message_text(message, CodeMarkerStyle::fenced, ImageMarkerMode::mark));
  std::string flat;
  for (char c : trim(words)) {
    const bool space = c == '\n' || c == '\r' || c == '\t' || c == ' ';
    // Runs of whitespace collapse into one space: "a", newline, tab, "b" becomes "a b". Going byte
    // by byte is fine in UTF-8, because these ASCII values do not occur inside a multi-byte
    // character.
    if (!space || (!flat.empty() && flat.back() != ' ')) flat += space ? ' ' : c;
  }
  if (utf8_length(flat) <= kPreviewChars) return flat;
  // One character is given up for the ellipsis, so a text of 41 characters becomes 39 plus "…",
  // within the limit of 40.
  return utf8_truncate(flat, kPreviewChars - 1) + "…";
}

void acquire_realtime_snapshot(BridgeSaveSession& session, const SnapshotSource& ctx,
                               const CrashBufferFactory& crash_buffer_factory,
                               const ConversationIdExtractor& extract_conv_id) {
  session.snapshot_payload.reset();
  if (!ctx.receiver || !ctx.bridge_state || !extension_present(ctx)) {
    show_bridge_disabled(ctx);
    return;
  }
  const bool allowed = guard_save_action(session, ctx, SaveMode::realtime);
  // Cleared again because the guard was handed the session; from here on a payload can only come
  // from the capture itself.
  session.snapshot_payload.reset();
  if (!allowed) return;
  const RealtimeDialogOperation& dialog = ctx.dialogs().show_realtime_dialog;
  if (!dialog) {
    // Nobody could end a capture without its window: none is started.
    log_warning("Realtime capture window not available; capture not started");
    return;
  }
  // Messages already waiting are taken in before the baseline is read, so that they count as old
  // and not as part of the capture.
  drain_receiver(ctx);
  // Both callbacks copy this pointer, so the state lives as long as the dialog keeps either of
  // them.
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

  enqueue_command(ctx, kStartRealtimeCaptureCommand);
  // Three outcomes: true saves, false discards, and no value means the dialog ended without an
  // answer or threw.
  std::optional<bool> answer;
  try {
    answer = dialog([cap, ctx, extract_conv_id] { return realtime_poll(*cap, ctx, extract_conv_id); },
                    [cap, crash_buffer_factory] { turn_journal_on(*cap, crash_buffer_factory); });
  } catch (...) {
    log_swallowed_exception("realtime dialog failed");
    answer.reset();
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
    enqueue_command(ctx, kStopRealtimeCaptureCommand);
    // An explicit false deletes the journal. Without an answer it is only closed, so the captured
    // messages remain on record.
    close_buffer(/*remove=*/answer.has_value());
    return;
  }
  drain_receiver(ctx);
  std::optional<SnapshotPayload> latest;
  guarded("latest snapshot read failed",
          [&] { latest = ctx.bridge_state->latest_snapshot(ctx.limits().realtime_reuse_max_age.count()); });
  // The held snapshot is reused only if a poll has counted messages and the snapshot is within the
  // age limit. With a count of 0, or nothing recent enough, the one-shot path pulls a new one.
  if (cap->shown.count > 0 && latest) {
    log_info("Realtime buffer reuse short-circuit", {{"msg_count", latest->messages.size()},
                                                     {"max_age_seconds", ctx.limits().realtime_reuse_max_age.count()}});
    session.snapshot_payload = std::move(latest);
  } else {
    acquire_snapshot_for_mode(session, ctx, SaveMode::realtime);
  }
  // The capture is stopped only after the final snapshot has been dealt with, so the pull above
  // still runs while capturing is on.
  enqueue_command(ctx, kStopRealtimeCaptureCommand);
  close_buffer(/*remove=*/true);
}

}  // namespace quillet
