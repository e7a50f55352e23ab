/*
 * Judges from received events whether the browser extension is answering, and lets a capture start
 * or refuses it with a box. The refresh drains the receiver into the bridge state and copies what
 * counts into the session: the snapshot, a ready mark and the last logged status. The readiness
 * check and the status wait run on that refresh, so their answers are as new as the last drain.
 * The ready mark is a second, short-lived yes, which the guard accepts when the direct check
 * fails.
 */
#include "core/save/bridge_readiness.h"

#include <cmath>
#include <utility>

#include "common/text.h"
#include "core/log/logger.h"
#include "core/runtime/bridge_sources.h"
#include "core/save/bridge_steps.h"

namespace quillet {

namespace {

double round2(double v) { return std::round(v * 100.0) / 100.0; }

}  // namespace

void mark_bridge_ready_for_prompt(BridgeSaveSession& session) {
  session.bridge_ready_for_prompt = true;
  session.bridge_ready_last_seen_monotonic = monotonic_seconds();
}

// The closed-tab flag wins over a mark that is still young. A time of 0 means the session was
// never marked. With a limit of 2.5 s, a mark set at 100.0 still holds at 102.5 and has lapsed at
// 102.6.
bool prompt_bridge_ready_active(const BridgeSaveSession& session, const SnapshotSource& ctx) {
  if (!session.bridge_ready_for_prompt) return false;
  if (ctx.bridge_runtime && ctx.bridge_runtime->tab_closed.load()) return false;
  const double seen = session.bridge_ready_last_seen_monotonic;
  return seen > 0 && monotonic_seconds() - seen <= ctx.limits().bridge_action_max_age.count();
}

void refresh_bridge_state(BridgeSaveSession& session, const SnapshotSource& ctx) {
  // Without a receiver or bridge state the session keeps what it had, including a payload from an
  // earlier refresh.
  if (!ctx.receiver || !ctx.bridge_state) return;
  ExtensionBridgeState& state = *ctx.bridge_state;
  // Drained first, so that the three reads below see the events that have just come in.
  drain_receiver(ctx);
  try {
    // The age limit applies to this read alone: only a recent snapshot with an address updates the
    // last URL and the ready mark.
    if (auto fresh = state.latest_snapshot(ctx.limits().bridge_runtime_max_age.count());
        fresh && !trim(fresh->url).empty()) {
      if (ctx.edition->persist_last_url)
        guarded("persist last URL failed", [&] { ctx.edition->persist_last_url(fresh->url); });
      mark_bridge_ready_for_prompt(session);
    }
    // Read again without an age limit. The floor is the receipt time of a snapshot this save must
    // not take as its own; the test is for a different time, not a later one. While the floor is
    // unset, a snapshot with a receipt time passes.
    auto latest = state.latest_snapshot();
    if (latest && latest->received_at != session.snapshot_floor_received_at)
      session.snapshot_payload = std::move(latest);
    else
      session.snapshot_payload.reset();
  } catch (...) {
    // Clears the payload, or one from an earlier refresh would pass for the result of this one.
    session.snapshot_payload.reset();
    log_swallowed_exception("bridge snapshot refresh failed");
  }
  guarded("bridge tab refresh failed", [&] {
    // Computed anew on each refresh, so the flag falls back to false once the tab event is older
    // than the limit.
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
    // An address is enough whatever the page state says; without one, only these three states
    // count as a sign of life.
    if (!url.empty() || page_state == "content_ping_ok" || page_state == "ready" || page_state == "content_ready")
      mark_bridge_ready_for_prompt(session);
    // Logs changes only, as this runs on every poll. A new address in the same state counts as a
    // change, though the log line names just the state. The separator keeps the key from being
    // empty, so the first status is logged even if both parts are empty.
    const std::string key = page_state + "::" + url;
    if (key != session.last_logged_bridge_status_key) {
      session.last_logged_bridge_status_key = key;
      log_info("Bridge page status updated", {{"page_state", page_state}});
    }
  });
}

bool bridge_extension_runtime_ready(BridgeSaveSession& session, const SnapshotSource& ctx, bool refresh,
                                    std::optional<Seconds> max_age) {
  // Without a refresh nothing is drained here, and the answer rests on what earlier drains left in
  // the bridge state.
  if (refresh) refresh_bridge_state(session, ctx);
  if (!ctx.bridge_state) return false;
  return bridge_answering(borrowed_bridge_sources(nullptr, *ctx.bridge_state),
                          max_age.value_or(ctx.limits().bridge_runtime_max_age).count());
}

// Reads at least once, even with a timeout of 0, because the limit is tested after the read. On a
// timeout the result may be absent or lack its state or address, so callers have to check both.
std::optional<StatusRecord> wait_for_bridge_status(BridgeSaveSession& session, const SnapshotSource& ctx,
                                                   std::optional<Seconds> timeout) {
  const double limit = timeout.value_or(ctx.limits().status_wait).count();
  const double start = monotonic_seconds();
  std::optional<StatusRecord> last;
  while (true) {
    refresh_bridge_state(session, ctx);
    if (ctx.bridge_state) {
      // A read that throws leaves `last` from the previous round; a read that finds nothing recent
      // enough clears it.
      guarded("status read failed",
              [&] { last = ctx.bridge_state->latest_status(ctx.limits().bridge_runtime_max_age.count()); });
    }
    const double elapsed = monotonic_seconds() - start;
    if (last && !status_page_state(*last).empty() && !status_page_url(*last).empty()) {
      // Only a wait of a second or more is worth a log line; a quick answer returns silently.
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

bool extension_present(const SnapshotSource& ctx) {
  if (ctx.external_extension_mode) return true;
  if (!ctx.receiver || !ctx.bridge_state) return false;
  drain_receiver(ctx);
  const bool live = bridge_answering(borrowed_bridge_sources(nullptr, *ctx.bridge_state),
                                     ctx.limits().bridge_runtime_max_age.count());
  if (live) log_info("Extension answers outside extension mode; treated as present");
  return live;
}

bool chat_page_gone(const SnapshotSource& ctx) {
  // Without a bridge state there is nothing to judge by, so the page is not reported as gone.
  if (!ctx.bridge_state) return false;
  drain_receiver(ctx);
  const double age = ctx.limits().bridge_runtime_max_age.count();
  return ctx.bridge_state->latest_tab_event(age).has_value() || !ctx.bridge_state->latest_status(age).has_value();
}

bool guard_save_action(BridgeSaveSession& session, const SnapshotSource& ctx, SaveMode mode) {
  if (bridge_extension_runtime_ready(session, ctx, true, ctx.limits().bridge_action_max_age)) {
    mark_bridge_ready_for_prompt(session);
    return true;
  }
  // The refresh in the check above may have just set this mark, from evidence within the wider
  // runtime limit. With limits of 8.5 s and 2.5 s, a status with an address from 5 s ago is too
  // old for the direct check but passes here, unless the tab was closed.
  if (prompt_bridge_ready_active(session, ctx)) return true;
  std::optional<StatusRecord> fresh, any;
  if (ctx.bridge_state) {
    guarded("status read failed", [&] {
      fresh = ctx.bridge_state->latest_status(ctx.limits().bridge_action_max_age.count());
      // The read without an age limit only feeds the log line; the choice of box below relies on
      // the fresh status alone.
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
    // Tested before the address, as a challenge page that reports one would otherwise get one of
    // the boxes below.
    if (state == "human_check") {
      show_human_check(ctx);
      return false;
    }
    if (!url.empty() || is_no_chat_state(state)) {
      // A page in state "ready" gets the snapshot box even if its address cannot be reopened;
      // "fetching" gets the no-chat box whatever its address.
      if (shows_no_restorable_chat(ctx, state, url))
        show_no_chat_selected(ctx);
      else
        show_snapshot_unavailable(ctx);
      return false;
    }
  }
  // Reached without a fresh status, or with one that has neither an address nor a no-chat state.
  show_bridge_disabled(ctx);
  return false;
}

}  // namespace quillet
