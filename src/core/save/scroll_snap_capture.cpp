/*
 * Builds a save's snapshot from message batches gathered while the user scrolls. The dialog drives
 * two callbacks: one asks the page for its messages, the other drains the receiver and merges a
 * new batch into a shared collection. Once the dialog reports a save, the merged messages are
 * combined with the address, title and project of the latest batch, with the bridge status filling
 * gaps. The payload is set only at the very end, so an early return leaves the session without
 * one.
 */
#include "core/save/scroll_snap_capture.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/runtime/scroll_snap_merge.h"
#include "core/save/bridge_readiness.h"
#include "core/save/bridge_steps.h"

namespace quillet {

void acquire_scroll_snap_snapshot(BridgeSaveSession& session, const SnapshotSource& ctx) {
  session.snapshot_payload.reset();
  if (!ctx.receiver || !ctx.bridge_state || !extension_present(ctx)) {
    show_bridge_box(ctx, platform::MessageKind::warning, t("scroll_snap.external_only"));
    return;
  }
  const ScrollSnapDialogOperation& dialog = ctx.dialogs().show_scroll_snap_dialog;
  if (!dialog) {
    log_warning("Scroll-snap dialog not available");
    return;
  }
  // State shared by the collect callback and the code after the dialog. It is held through a
  // shared pointer so that copies of the callback add to the same merge.
  struct Collection {
    std::optional<std::string> floor;
    ScrollSnapMerge merge;
    int loaded_turns = 0;  // of the newest batch
  };
  auto collection = std::make_shared<Collection>();
  // Marks the batch already present before the dialog opens, so that old batch is not taken for a
  // fresh answer.
  collection->floor = ctx.bridge_state->latest_dom_batch_received_at();
  auto request = [ctx] { enqueue_command(ctx, kGetDomMessagesCommand); };
  auto collect = [ctx, collection]() -> std::optional<ScrollSnapProgress> {
    drain_receiver(ctx);
    auto batch = ctx.bridge_state->latest_dom_batch();
    if (!batch || batch->received_at == collection->floor) return std::nullopt;
    // Moved forward before the empty check, so an empty batch is passed over once and not looked
    // at again.
    collection->floor = batch->received_at;
    if (batch->messages.empty()) return std::nullopt;
    // Compared with the state after the merge, so reaching the top is logged at the change and not
    // for every later batch.
    const bool was_at_top = collection->merge.top_reached();
    collection->merge.add(batch->messages, batch->history_top);
    if (!was_at_top && collection->merge.top_reached())
      log_info("Scroll-snap capture reached the first turn", {{"message_count", collection->merge.messages().size()}});
    collection->loaded_turns = batch->loaded_turns;
    return ScrollSnapProgress{static_cast<int>(collection->merge.messages().size()), collection->merge.top_reached()};
  };
  bool saved = false;
  try {
    saved = dialog(request, collect);
  } catch (...) {
    log_swallowed_exception("scroll-snap dialog failed");
    return;
  }
  if (!saved) return;
  std::vector<Message> merged = collection->merge.messages();
  // Saving before any batch with messages arrived leaves no snapshot.
  if (merged.empty()) return;
  const bool from_top = collection->merge.top_reached();
  log_info("Scroll-snap capture merged", {{"message_count", merged.size()},
                                          {"turns", collection->merge.turns()},
                                          {"loaded_turns", collection->loaded_turns},
                                          {"from_first_turn", from_top}});

  SnapshotPayload snap = synthetic_snapshot("scroll_snap");
  if (auto batch = ctx.bridge_state->latest_dom_batch()) {
    snap.url = batch->url;
    snap.title = batch->title;
    if (batch->project) snap.project = trimmed_or_absent(*batch->project);
  }
  // Values the batch supplied stay; the status is asked only when address or title is empty.
  if (snap.url.empty() || snap.title.empty()) {
    if (auto status = ctx.bridge_state->latest_status()) {
      if (snap.url.empty()) snap.url = status_page_url(*status);
      auto text_of_source = [&](const char* key) {
        // A source that is no object, or a key that is missing or no string, yields an empty text.
        auto it = status->source.is_object() ? status->source.find(key) : status->source.end();
        return it != status->source.end() && it->is_string() ? trim(it->get<std::string>()) : std::string();
      };
      if (snap.title.empty()) snap.title = text_of_source("title");
      if (!snap.project) snap.project = trimmed_or_absent(text_of_source("project"));
    }
  }
  snap.messages = std::move(merged);
  snap.timestamp = local_display_time();
  // The newest batch may know fewer turns than were merged over the whole scroll: with 8 loaded
  // and 12 merged, the count is 12.
  snap.debug = Json{{"captureSource", "scroll_snap"},
                    {"fullHistoryReady", from_top},
                    {"loadedTurnCount", std::max(collection->loaded_turns, collection->merge.turns())}};
  session.snapshot_payload = std::move(snap);
}

}  // namespace quillet
