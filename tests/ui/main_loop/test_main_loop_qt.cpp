// The main loop on the Qt event loop: a dispatched action that runs its own event loop (a dialog)
// must never see another pass start underneath it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <stdexcept>

#include "core/bridge/extension_bridge.h"
#include "core/main_loop/main_loop.h"
#include "core/receiver/local_receiver.h"
#include "support/test_support.h"

namespace quillet {
namespace {

QApplication& app() {
  static int argc = 1;
  static char name[] = "ui_main_loop";
  static char* argv[] = {name, nullptr};
  static QApplication* instance = new QApplication(argc, argv);
  return *instance;
}

// Spins a nested event loop for `ms`, as a modal dialog does.
void nested_event_loop(int ms) {
  QEventLoop dialog;
  QTimer::singleShot(ms, &dialog, &QEventLoop::quit);
  dialog.exec();
}

class QtMainLoop : public ::testing::Test {
 protected:
  testing::ScopedDataHome home;
  std::shared_ptr<LocalReceiver> receiver = std::make_shared<LocalReceiver>();
  int ticks = 0;
  int finally_runs = 0;

  void SetUp() override { app(); }

  void post(const std::string& event) { receiver->publish(event, Json{{"event", event}}, "127.0.0.1", "/event"); }

  MainLoopCore core(WidgetDispatcher dispatcher) {
    MainLoopCore c;
    c.default_save_dir = home.root() / "saves";
    c.loop.receiver = receiver;
    c.loop.bridge_state = std::make_shared<ExtensionBridgeState>();
    c.loop.bridge_runtime = std::make_shared<BridgeRuntime>();
    c.loop.on_tick = [this] { ++ticks; };
    c.dispatcher_factory = [dispatcher](const SaveServices&) { return dispatcher; };
    c.finally_chain = [this] { ++finally_runs; };
    return c;
  }
};

TEST_F(QtMainLoop, NoPassRunsInsideADialogAndATabClosedMeanwhileEndsTheLoopAfterIt) {
  int dispatches = 0;
  int ticks_during_dialog = -1;
  post("widget_save_open");
  auto dispatcher = [&](const WidgetAction&, const std::vector<WidgetAction>&) {
    ++dispatches;
    const int before = ticks;
    post("tab_closed");        // the tab closes while the "save dialog" is open
    post("widget_save_open");  // and another press arrives meanwhile
    nested_event_loop(450);    // several pass intervals long
    ticks_during_dialog = ticks - before;
  };
  run_main_loop_core(core(dispatcher));
  EXPECT_EQ(dispatches, 1);
  EXPECT_EQ(ticks_during_dialog, 0) << "a pass ran inside the dialog's event loop";
  EXPECT_EQ(finally_runs, 1);
  EXPECT_TRUE(receiver->drain_widget_actions().empty()) << "the press during the dialog is dropped";
}

TEST_F(QtMainLoop, AnExceptionInsideTheEventLoopEndsItRunsTheShutdownChainAndIsRethrown) {
  post("widget_settings");
  auto dispatcher = [](const WidgetAction&, const std::vector<WidgetAction>&) {
    nested_event_loop(50);
    throw std::runtime_error("dialog failed");
  };
  EXPECT_THROW(run_main_loop_core(core(dispatcher)), std::runtime_error);
  EXPECT_EQ(finally_runs, 1);
}

TEST_F(QtMainLoop, PassesKeepTheirIntervalAndTheLoopEndsOnAStopRequest) {
  std::atomic<bool> stop{false};
  MainLoopCore c = core([](const WidgetAction&, const std::vector<WidgetAction>&) {});
  c.stop_requested = &stop;
  QTimer::singleShot(1000, [&] { stop = true; });
  run_main_loop_core(c);
  EXPECT_GE(ticks, 1);
  EXPECT_LE(ticks, 11) << "passes are 100 ms apart";
  EXPECT_EQ(finally_runs, 1);
}

}  // namespace
}  // namespace quillet
