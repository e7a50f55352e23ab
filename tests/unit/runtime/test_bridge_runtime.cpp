/*
 * These tests drive BridgeWatch through a fake whose records carry their ages as plain numbers, so
 * nothing waits for real time. Each test fills a FakeBridge, takes a BridgeWatch wired to it by
 * context(), then calls the refresh or the readiness check and looks at the counters and lists the
 * callbacks filled. Refresh is tested for its side effects and its tolerance of throwing sources,
 * readiness for which record counts as fresh and usable.
 */
#include <gtest/gtest.h>

#include "core/runtime/bridge_runtime.h"

namespace {

using quillet::BridgeStatusView;
using quillet::BridgeWatch;

// A stand-in for the receiver and bridge state: records with their ages in seconds.
struct FakeBridge {
  std::optional<std::pair<std::string, double>> snapshot;  // url, age
  std::optional<std::pair<BridgeStatusView, double>> status;
  // Age of the tab record. Empty means no such record exists, which is different from an age of 0.
  std::optional<double> tab_age;
  int drains = 0;
  std::vector<std::string> persisted, synced;

  // Without a limit a record of any age passes. The limit itself still counts as fresh, so age 8.5
  // passes a limit of 8.5.
  static bool fresh(double age, std::optional<double> max_age) { return !max_age || age <= *max_age; }

  // The callbacks capture this, so the FakeBridge must stay in place and outlive the returned
  // BridgeWatch. With with_receiver false, drain_receiver stays an empty function, which is how a
  // missing receiver is expressed.
  BridgeWatch context(bool with_receiver = true) {
    BridgeWatch ctx;
    if (with_receiver) ctx.sources.drain_receiver = [this] { ++drains; };
    ctx.sources.latest_snapshot_url = [this](std::optional<double> max) -> std::optional<std::string> {
      if (snapshot && fresh(snapshot->second, max)) return snapshot->first;
      return std::nullopt;
    };
    ctx.sources.latest_status = [this](std::optional<double> max) -> std::optional<BridgeStatusView> {
      if (status && fresh(status->second, max)) return status->first;
      return std::nullopt;
    };
    ctx.sources.has_tab_record = [this](std::optional<double> max) { return tab_age && fresh(*tab_age, max); };
    ctx.persist_last_url = [this](const std::string& u) { persisted.push_back(u); };
    ctx.sync_last_url_from_page = [this](const std::string& u) { synced.push_back(u); };
    return ctx;
  }
};

TEST(BridgeRefresh, PersistsAndSyncsUrlsOfAnyAgeAndNoticesAFreshTabClose) {
  FakeBridge bridge;
  // At 600 seconds both URLs are far too old for readiness, yet refresh must still pass them on.
  // Only the tab record, at 3 seconds, has to be recent.
  bridge.snapshot = {{"https://gemini.google.com/app/abc", 600}};
  bridge.status = {{BridgeStatusView{"https://gemini.google.com/app", "ready"}, 600}};
  bridge.tab_age = 3;
  auto ctx = bridge.context();
  ctx.refresh_runtime_bridge_state();
  EXPECT_EQ(bridge.drains, 1);
  EXPECT_EQ(bridge.persisted, std::vector<std::string>{"https://gemini.google.com/app/abc"});
  EXPECT_EQ(bridge.synced, std::vector<std::string>{"https://gemini.google.com/app"});
  EXPECT_TRUE(ctx.bridge_runtime->tab_closed);
}

TEST(BridgeRefresh, WithoutReceiverNothingHappensAndAnOldTabRecordDoesNotClose) {
  FakeBridge bridge;
  bridge.snapshot = {{"https://gemini.google.com/app/abc", 1}};
  // The record is fresh enough to count as a close, so the missing receiver alone explains why
  // tab_closed stays false.
  bridge.tab_age = 1;
  auto no_receiver = bridge.context(false);
  no_receiver.refresh_runtime_bridge_state();
  EXPECT_TRUE(bridge.persisted.empty());
  EXPECT_FALSE(no_receiver.bridge_runtime->tab_closed);

  bridge.tab_age = 9;  // older than 8.5 s
  auto ctx = bridge.context();
  ctx.refresh_runtime_bridge_state();
  EXPECT_FALSE(ctx.bridge_runtime->tab_closed);
}

TEST(BridgeRefresh, AFailingStepDoesNotStopTheOthers) {
  FakeBridge bridge;
  bridge.status = {{BridgeStatusView{"https://gemini.google.com/app/x", ""}, 1}};
  auto ctx = bridge.context();
  // Two sources are replaced after context() has wired them, while the status source keeps
  // working. Refresh has to catch each exception separately for the status URL still to reach
  // synced.
  ctx.sources.drain_receiver = [] { throw std::runtime_error("queue broken"); };
  ctx.sources.latest_snapshot_url = [](std::optional<double>) -> std::optional<std::string> {
    throw std::runtime_error("bad snapshot");
  };
  ctx.refresh_runtime_bridge_state();
  EXPECT_EQ(bridge.synced.size(), 1u);
}

TEST(BridgeReadiness, Table) {
  struct Case {
    const char* name;
    std::optional<std::pair<std::string, double>> snapshot;
    std::optional<std::pair<BridgeStatusView, double>> status;
    // Empty leaves the limit to the default. The rows place that default between 2 and 9 seconds,
    // and the last two show an explicit limit overriding it both ways: age 20 passes 30.0, age 2
    // fails 1.0.
    std::optional<double> max_age;
    bool expected;
  };
  const std::vector<Case> cases = {
      {"nothing received", std::nullopt, std::nullopt, std::nullopt, false},
      {"fresh snapshot with URL", {{"https://g/app/1", 2}}, std::nullopt, std::nullopt, true},
      {"blank snapshot URL", {{"  ", 2}}, std::nullopt, std::nullopt, false},
      {"stale snapshot", {{"https://g/app/1", 9}}, std::nullopt, std::nullopt, false},
      {"fresh status with URL", std::nullopt, {{BridgeStatusView{"https://g/app", ""}, 1}}, std::nullopt, true},
      {"fresh status with only a state",
       std::nullopt,
       {{BridgeStatusView{"", "login_required"}, 1}},
       std::nullopt,
       true},
      {"fresh status without URL or state", std::nullopt, {{BridgeStatusView{}, 1}}, std::nullopt, false},
      {"status within an explicit limit", std::nullopt, {{BridgeStatusView{"u", ""}, 20}}, 30.0, true},
      {"status outside an explicit limit", std::nullopt, {{BridgeStatusView{"u", ""}, 2}}, 1.0, false},
  };
  for (const auto& c : cases) {
    FakeBridge bridge;
    bridge.snapshot = c.snapshot;
    bridge.status = c.status;
    EXPECT_EQ(bridge.context().bridge_extension_runtime_ready(true, c.max_age), c.expected) << c.name;
  }
}

TEST(BridgeReadiness, RefreshFlagControlsTheDrain) {
  FakeBridge bridge;
  auto ctx = bridge.context();
  // The argument false judges the records already there and leaves the queue alone. The call
  // without arguments drains, so the count goes from 0 to 1.
  ctx.bridge_extension_runtime_ready(false);
  EXPECT_EQ(bridge.drains, 0);
  ctx.bridge_extension_runtime_ready();
  EXPECT_EQ(bridge.drains, 1);
}

}  // namespace
