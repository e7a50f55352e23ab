#pragma once
// A save driven end to end: the real receiver on a free loopback port, a test client that plays the
// extension over HTTP, the main loop's own pass with the run's save services, and real files in a
// temp folder.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "core/bridge/extension_bridge.h"
#include "core/main_loop/main_loop.h"
#include "core/main_loop/widget_dispatch.h"
#include "core/receiver/local_receiver.h"
#include "core/save/save_orchestration.h"
#include "core/save/save_worker.h"
#include "platform/message_box.h"
#include "support/test_support.h"

namespace quillet::testing {

/// @brief The browser extension as the receiver sees it: events posted, commands polled and answered.
class FakeExtension {
 public:
  using CommandHandler = std::function<void(FakeExtension& ext, const Json& command)>;

  explicit FakeExtension(unsigned short port);
  ~FakeExtension();

  /// @brief Learns the token from /bridge-info and starts polling /command/next.
  void start();
  void stop();
  void on_command(const std::string& name, CommandHandler handler);

  long post(const std::string& event, Json fields = Json::object());
  long post_status(const std::string& page_state, const std::string& url);
  long post_snapshot(const std::string& url, const std::string& title, const Json& messages,
                     const Json& debug = Json::object());
  /// `history_top`: the messages start at the first turn of the conversation.
  long post_dom_messages(const std::string& url, const std::string& title, const Json& messages,
                         bool history_top = false);
  long press_save_open(const Json& snapshot);

  std::vector<std::string> commands_seen() const;
  const std::string& token() const { return token_; }

 private:
  void poll_loop();
  std::string base_;
  std::string token_;
  std::atomic<bool> running_{false};
  std::thread poller_;
  mutable std::mutex mutex_;
  std::map<std::string, CommandHandler> handlers_;
  std::vector<std::string> seen_;
};

/// @brief Stops the extension's polling when the scope ends, before the locals its handlers use go.
struct StopExtensionAtScopeEnd {
  FakeExtension& ext;
  ~StopExtensionAtScopeEnd() { ext.stop(); }
};

Json user_assistant_messages(int pairs, const std::string& prefix = "Message");

/// @brief The fixture: receiver, bridge state, the Gemini profile with short limits and recording
/// windows, and the main loop's pass. Members changed before a pump apply to that pump's saves.
class SavePipeline {
 public:
  SavePipeline();
  ~SavePipeline();

  /// @brief One main-loop pass: drains receiver events into the bridge state and dispatches the first
  /// widget action; true when one was dispatched.
  bool pump_once();
  /// @brief Pumps until an action was dispatched (or `timeout` passes).
  bool pump_until_dispatched(std::chrono::milliseconds timeout = std::chrono::seconds(10));

  /// @brief Every regular file below the save folder.
  std::vector<std::filesystem::path> saved_files() const;
  std::vector<std::string> box_bodies() const;

  ScopedDataHome home;
  TempDir out;
  std::filesystem::path save_root;
  std::shared_ptr<LocalReceiver> receiver;
  std::shared_ptr<ExtensionBridgeState> bridge_state = std::make_shared<ExtensionBridgeState>();
  std::shared_ptr<BridgeRuntime> bridge_runtime = std::make_shared<BridgeRuntime>();
  std::unique_ptr<FakeExtension> ext;
  EditionProfile edition;
  bool external_extension_mode = true;
  Json settings;  // what every save of the fixture reads
  platform::MessageBoxScript boxes;
  std::vector<SavedConversationRecord> ledger;
  std::atomic<int> notices{0};
  std::atomic<int> disabled_notices{0};
  std::atomic<int> setup_guides{0};
  std::atomic<int> pending_windows{0};
  std::vector<std::string> notice_texts;        // the "n of m turns" line of each save notice (main thread)
  std::vector<std::thread::id> window_threads;  // thread of every window operation actually made
  std::mutex window_mutex;
  std::thread::id main_thread = std::this_thread::get_id();

  void note_window();
  /// @brief The run's save services over this fixture (the profile as it stands now).
  SaveServices services();
  WidgetDispatchDeps dispatch_deps();
};

}  // namespace quillet::testing
