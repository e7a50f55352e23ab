// Start-up's bridge operations over a real receiver's queue and a real bridge state.
#include <gtest/gtest.h>

#include "core/bridge/extension_bridge.h"
#include "core/receiver/local_receiver.h"
#include "core/runtime/bridge_sources.h"
#include "support/test_support.h"

namespace quillet {
namespace {

// Follows one event along the whole path: publish queues it, the readiness check drains it into
// the bridge state, and the status URL comes out through the sync callback.
TEST(BridgeSourcesBinding, RefreshDrainsTheReceiverAndReadinessSeesTheStatus) {
  testing::ScopedDataHome home;
  auto receiver = std::make_shared<LocalReceiver>();
  auto state = std::make_shared<ExtensionBridgeState>();
  std::vector<std::string> synced;
  BridgeWatch ctx;
  ctx.sources = make_bridge_sources(receiver, state);
  ctx.sync_last_url_from_page = [&](const std::string& url) { synced.push_back(url); };

  // This check refreshes too, but finds an empty queue and an empty state. It shows that the later
  // true comes from the published event.
  EXPECT_FALSE(ctx.bridge_extension_runtime_ready());
  receiver->publish("status",
                    Json{{"event", "status"}, {"payload", Json{{"url", "https://gemini.google.com/app/abc"}}}},
                    "127.0.0.1", "/event");
  EXPECT_TRUE(ctx.bridge_extension_runtime_ready());
  EXPECT_EQ(synced, std::vector<std::string>{"https://gemini.google.com/app/abc"});
  EXPECT_TRUE(receiver->drain_events().empty()) << "the refresh took the event out of the queue";

  // A close event needs no payload. It becomes visible in tab_closed once a refresh has drained
  // it.
  receiver->publish("tab_closed", Json{{"event", "tab_closed"}}, "127.0.0.1", "/event");
  ctx.refresh_runtime_bridge_state();
  EXPECT_TRUE(ctx.bridge_runtime->tab_closed);
}

TEST(BridgeSourcesBinding, WithoutAReceiverNothingIsDrained) {
  auto state = std::make_shared<ExtensionBridgeState>();
  // A null receiver leaves drain_receiver empty, while the other sources remain callable and
  // report that the empty state has no records.
  const BridgeSources sources = make_bridge_sources(nullptr, state);
  EXPECT_FALSE(sources.drain_receiver);
  EXPECT_FALSE(sources.latest_snapshot_url(std::nullopt).has_value());
  EXPECT_FALSE(sources.has_tab_record(std::nullopt));
}

}  // namespace
}  // namespace quillet
