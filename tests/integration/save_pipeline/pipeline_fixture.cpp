/*
 * Runs saves with both ends in one process: a client speaks HTTP to a real receiver on loopback,
 * while the test's thread pumps the main loop that turns received events into dispatched actions.
 * Commands travel the other way: a poller thread fetches them, records their names and runs the
 * handler a test registered. The fixture joins the two through shared bridge state and replaces
 * dialogs with functions that count calls and note threads. Each pump rebuilds its dependencies
 * from the fixture's members, so a test changes profile, settings or dialogs first and pumps
 * afterwards.
 */
#include "pipeline_fixture.h"

#include <algorithm>

#include "core/save/bridge_readiness.h"
#include "core/save/save_boxes.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/edition.h"
#include "support/http_client.h"

namespace quillet::testing {

namespace fs = std::filesystem;

FakeExtension::FakeExtension(unsigned short port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

FakeExtension::~FakeExtension() { stop(); }

void FakeExtension::start() {
  const HttpResult info = http_request("GET", base_ + "/bridge-info");
  // parse() is told not to throw, but value() throws on anything that is not an object. A
  // /bridge-info reply that is not a JSON object therefore ends start() before a poller exists.
  token_ = Json::parse(info.body, nullptr, false).value("token", "");
  // Both members are set before the thread is created: poll_loop() would return at once on a false
  // running_, and it reads token_ without a lock.
  running_ = true;
  poller_ = std::thread([this] { poll_loop(); });
}

// May be called repeatedly, since joinable() is false after the first join. Once it returns, no
// handler is running and none will start. Handlers run on the poller thread, so a handler must not
// call this: the thread would join itself.
void FakeExtension::stop() {
  running_ = false;
  if (poller_.joinable()) poller_.join();
}

void FakeExtension::on_command(const std::string& name, CommandHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[name] = std::move(handler);
}

std::vector<std::string> FakeExtension::commands_seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void FakeExtension::poll_loop() {
  while (running_) {
    const HttpResult r = http_request("GET", base_ + "/command/next?token=" + token_);
    const Json answer = Json::parse(r.body, nullptr, false);
    const Json command = answer.is_object() ? answer.value("command", Json(nullptr)) : Json(nullptr);
    if (command.is_object()) {
      // The handler is copied under the lock and called after its release. It can then call
      // on_command() or commands_seen() without deadlocking on the mutex, and replacing it
      // meanwhile does not destroy the copy in use.
      CommandHandler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(command.value("command", ""));
        if (auto it = handlers_.find(command.value("command", "")); it != handlers_.end()) handler = it->second;
      }
      if (handler) handler(*this, command);
      // Skips the pause, so waiting commands are fetched back to back; the 20 ms sleep follows an
      // answer without a command.
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long FakeExtension::post(const std::string& event, Json fields) {
  Json body{{"token", token_}, {"event", event}};
  // Merges at the top level, and `fields` wins: a test can even replace the token or the event
  // name.
  body.update(fields);
  return http_request("POST", base_ + "/event", body.dump(), {"Content-Type: application/json"}).status;
}

long FakeExtension::post_status(const std::string& page_state, const std::string& url) {
  return post("status", {{"source", {{"url", url}}}, {"payload", {{"pageState", page_state}, {"url", url}}}});
}

long FakeExtension::post_snapshot(const std::string& url, const std::string& title, const Json& messages,
                                  const Json& debug) {
  return post("snapshot",
              {{"source", {{"url", url}, {"title", title}}}, {"payload", {{"messages", messages}, {"debug", debug}}}});
}

long FakeExtension::post_dom_messages(const std::string& url, const std::string& title, const Json& messages,
                                      bool history_top) {
  return post("dom_messages", {{"source", {{"url", url}, {"title", title}}},
                               {"payload", {{"messages", messages}, {"historyTop", history_top}}}});
}

long FakeExtension::press_save_open(const Json& snapshot) {
  return post("widget_save_open", {{"payload", {{"snapshot", snapshot}}}});
}

// Yields 2 * pairs messages numbered from zero: pairs = 3 ends with "question 2" and "answer 2".
// The line break in each answer lets tests see how line ends are treated.
Json user_assistant_messages(int pairs, const std::string& prefix) {
  Json list = Json::array();
  for (int i = 0; i < pairs; ++i) {
    list.push_back({{"role", "user"}, {"text", prefix + " question " + std::to_string(i)}});
    list.push_back({{"role", "assistant"}, {"text", prefix + " answer " + std::to_string(i) + "\nsecond line"}});
  }
  return list;
}

SavePipeline::SavePipeline() {
  gemini::register_edition();
  save_root = out.path() / "saves";
  ReceiverOptions options;
  // Port 0 lets the system choose a free port, so port() is read after start() has bound one.
  options.port = 0;
  receiver = std::make_shared<LocalReceiver>(options);
  receiver->start();
  ext = std::make_unique<FakeExtension>(receiver->port());
  ext->start();

  edition = gemini::build_gemini_profile();
  EditionLimits& limits = edition.limits;
  limits.snapshot_timeout = Seconds(1.5);
  limits.realtime_request_timeout = Seconds(1.0);
  limits.status_wait = Seconds(1.0);
  limits.unsupported_page_retry = Seconds(0.5);
  limits.poll_interval = Seconds(0.05);

  // The fixture's own stand-ins; the windows of ui/ only where a test sets them (they need a QApplication).
  edition.dialogs = Dialogs{};
  Dialogs& dialogs = edition.dialogs;
  // Notes the calling thread, then forwards to the native box, whose messages box_bodies() reads
  // back from `boxes`.
  dialogs.show_tk_messagebox = [this, box = native_message_box_operation()](
                                   platform::MessageKind k, const std::string& t, const std::string& b) {
    note_window();
    return box(k, t, b);
  };
  dialogs.show_bridge_extension_disabled_dialog = [this] {
    note_window();
    ++disabled_notices;
  };
  dialogs.show_extension_setup_guide_if_needed = [this] {
    note_window();
    ++setup_guides;
  };
  dialogs.show_save_complete_notice = [this](const std::string& turns_text) {
    ++notices;
    notice_texts.push_back(turns_text);
  };
  dialogs.show_save_pending_dialog = [this](std::function<std::vector<WidgetAction>()> drain,
                                            const std::vector<WidgetAction>& initial, int timeout_ms, int min_show_ms) {
    SavePendingWindowOperations window;
    window.show = [this] { ++pending_windows; };
    return wait_for_save_open(drain, initial, timeout_ms, min_show_ms, window);
  };

  settings = load_settings();
  settings["OUTPUT_FORMAT"] = Json::array({"md", "txt"});
  // HTML is requested if the profile can render it, because tests expect as many files as this
  // list has entries.
  if (edition.renderers.html) settings["OUTPUT_FORMAT"] = Json::array({"md", "html", "txt"});
}

// The poller is joined while the receiver still answers and before any member that a handler may
// use is destroyed.
SavePipeline::~SavePipeline() {
  ext->stop();
  receiver->stop();
}

void SavePipeline::note_window() {
  std::lock_guard lock(window_mutex);
  window_threads.push_back(std::this_thread::get_id());
}

SaveServices SavePipeline::services() {
  SaveServices services;
  // The profile is copied here, so later changes to `edition` reach the next call's services and
  // not these. The ledger callback holds `this`, so the services must not outlive the fixture.
  services.edition = std::make_shared<const EditionProfile>(edition);
  services.receiver = receiver;
  services.bridge_state = bridge_state;
  services.bridge_runtime = bridge_runtime;
  services.external_extension_mode = external_extension_mode;
  services.default_save_dir = save_root;
  services.record_saved_conversation = [this](const SavedConversationRecord& record) { ledger.push_back(record); };
  return services;
}

WidgetDispatchDeps SavePipeline::dispatch_deps() {
  const SaveServices run = services();
  SaveDestination save = make_save_destination(run);
  save.load_settings = [this] { return settings; };
  save.current_save_dir = [this] { return save_root; };

  WidgetDispatchDeps deps;
  deps.save_once = make_save_once(make_snapshot_source(run), std::move(save));
  deps.dialogs = edition.dialogs;
  deps.drain_widget_actions = [this] { return receiver->drain_widget_actions(); };
  deps.page_gone = [bridge = make_snapshot_source(run), run] { return chat_page_gone(bridge); };
  deps.load_settings = [this] { return settings; };
  deps.apply_setting = [this](const std::string& key, const Json& value) -> std::optional<Json> {
    settings[key] = value;
    return settings;
  };
  return deps;
}

bool SavePipeline::pump_once() {
  WidgetLoop loop;
  loop.receiver = receiver;
  loop.bridge_state = bridge_state;
  loop.bridge_runtime = bridge_runtime;
  bool dispatched = false;
  loop.dispatcher = [this, &dispatched, dispatch = make_widget_dispatcher(dispatch_deps())](
                        const WidgetAction& action, const std::vector<WidgetAction>& further) {
    // Set before the action runs: true means an action was handed over, not that a save succeeded.
    dispatched = true;
    dispatch(action, further);
  };
  run_main_loop_pass(loop);
  return dispatched;
}

// The deadline is checked between passes, so it limits the wait for an action and does not
// interrupt a dispatch that takes longer.
bool SavePipeline::pump_until_dispatched(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pump_once()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(kMainLoopIntervalMs));
  }
  return false;
}

// A missing folder gives an empty list. Sorting makes front() and comparisons independent of the
// directory's own order.
std::vector<fs::path> SavePipeline::saved_files() const {
  std::vector<fs::path> files;
  std::error_code ec;
  if (!fs::exists(save_root, ec)) return files;
  for (auto it = fs::recursive_directory_iterator(save_root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) files.push_back(it->path());
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> SavePipeline::box_bodies() const {
  std::vector<std::string> bodies;
  for (const auto& box : boxes.shown()) bodies.push_back(box.message);
  return bodies;
}

}  // namespace quillet::testing
