#include "core/save/scroll_snap_capture.h"

#include <memory>
#include <utility>

#include "common/text.h"
#include "common/time_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/runtime/scroll_snap_merge.h"
#include "core/save/bridge_steps.h"
#include "core/save/snapshot_acquisition.h"

namespace quillet {

namespace {}  // namespace

void acquire_scroll_snap_snapshot(BridgeSaveSession& session, const BridgeContext& ctx) {
  session.snapshot_payload.reset();
  if (!ctx.external_extension_mode || !ctx.receiver || !ctx.bridge_state) {
    show_bridge_box(ctx, platform::MessageKind::warning, t("scroll_snap.external_only"));
    return;
  }
  const ScrollSnapDialogOperation& dialog = ctx.dialogs().show_scroll_snap_dialog;
  if (!dialog) {
    log_warning("Scroll-snap dialog not available");
    return;
  }
  auto floor = std::make_shared<std::optional<std::string>>(ctx.bridge_state->latest_dom_batch_received_at());
  auto request = [ctx] { enqueue_command(ctx, kGetDomMessagesCommand); };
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
    result = dialog(request, collect);
  } catch (...) {
    log_swallowed_exception("scroll-snap dialog failed");
    return;
  }
  if (!result.ok || result.batches.empty()) return;
  std::vector<Message> merged;
  try {
    merged = merge_scroll_snap_batches(result.batches);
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

}  // namespace quillet
