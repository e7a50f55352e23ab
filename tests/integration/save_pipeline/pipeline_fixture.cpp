#include "pipeline_fixture.h"

#include <algorithm>

#include "core/runtime/scroll_snap_merge.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/renderers.h"
#include "edition/gemini/app/vendor_spec.h"
#include "edition/gemini/edition.h"
#include "edition/gemini/url_rules.h"
#include "support/http_client.h"

namespace quillet::testing {

namespace fs = std::filesystem;

FakeExtension::FakeExtension(unsigned short port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

FakeExtension::~FakeExtension() { stop(); }

void FakeExtension::start() {
  const HttpResult info = http_request("GET", base_ + "/bridge-info");
  token_ = Json::parse(info.body, nullptr, false).value("token", "");
  running_ = true;
  poller_ = std::thread([this] { poll_loop(); });
}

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
      CommandHandler handler;
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(command.value("command", ""));
        if (auto it = handlers_.find(command.value("command", "")); it != handlers_.end()) handler = it->second;
      }
      if (handler) handler(*this, command);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

long FakeExtension::post(const std::string& event, Json fields) {
  Json body{{"token", token_}, {"event", event}};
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

long FakeExtension::post_dom_messages(const std::string& url, const std::string& title, const Json& messages) {
  return post("dom_messages", {{"source", {{"url", url}, {"title", title}}}, {"payload", {{"messages", messages}}}});
}

long FakeExtension::press_save_open(const Json& snapshot) {
  return post("widget_save_open", {{"payload", {{"snapshot", snapshot}}}});
}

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
  options.port = 0;
  receiver = std::make_shared<LocalReceiver>(options);
  receiver->start();
  ext = std::make_unique<FakeExtension>(receiver->port());
  ext->start();

  gemini::GeminiVendorOps ops;
  ops.renderers = gemini::gemini_renderers();
  ops.is_restorable_chat_url = gemini::is_restorable_gemini_url;
  ops.is_temporary_chat_url = gemini::is_temporary_chat_url;
  vendor = gemini::build_gemini_vendor_spec(ops);
  vendor.extension_snapshot_timeout_seconds = 1.5;
  vendor.realtime_bridge_request_timeout_seconds = 1.0;
  vendor.merge_scroll_snap_batches = merge_scroll_snap_batches;

  bridge = make_bridge_context(vendor, receiver.get(), &bridge_state, true);
  bridge.status_wait_seconds = 1.0;
  bridge.unsupported_page_retry_seconds = 0.5;
  bridge.poll_interval_seconds = 0.05;
  auto recorded_box = native_message_box_operation();
  bridge.show_tk_messagebox = [this, recorded_box](platform::MessageKind k, const std::string& t, const std::string& b) {
    note_window();
    return recorded_box(k, t, b);
  };
  bridge.show_bridge_extension_disabled_dialog = [this] {
    note_window();
    ++disabled_notices;
  };
  bridge.show_extension_setup_guide_if_needed = [this] {
    note_window();
    ++setup_guides;
  };

  save = make_save_context(vendor, save_root);
  save.show_tk_messagebox = bridge.show_tk_messagebox;
  settings = load_settings();
  settings["OUTPUT_FORMAT"] = Json::array({"md", "txt"});
  if (vendor.render_html) settings["OUTPUT_FORMAT"] = Json::array({"md", "html", "txt"});
  save.load_settings = [this] { return settings; };
  save.current_save_dir = [this] { return save_root; };
  save.record_saved_conversation = [this](const SavedConversationRecord& record) { ledger.push_back(record); };
}

SavePipeline::~SavePipeline() {
  ext->stop();
  receiver->stop();
}

void SavePipeline::note_window() {
  std::lock_guard lock(window_mutex);
  window_threads.push_back(std::this_thread::get_id());
}

WidgetDispatchDeps SavePipeline::dispatch_deps() {
  WidgetDispatchDeps deps;
  deps.save_once = make_save_once(bridge, save, vendor);
  deps.show_save_complete_notice = [this] { ++notices; };
  deps.drain_widget_actions = [this] {
    std::vector<WidgetAction> actions;
    for (ReceiverEvent& e : receiver->drain_widget_actions()) actions.push_back({e.event, e.payload});
    return actions;
  };
  deps.show_save_pending_dialog = [this](std::function<std::vector<WidgetAction>()> drain,
                                         const std::vector<WidgetAction>& initial, int timeout_ms, int min_show_ms) {
    SavePendingWindowOperations window;
    window.show = [this] { ++pending_windows; };
    return wait_for_save_open(drain, initial, timeout_ms, min_show_ms, window);
  };
  deps.load_settings = [this] { return settings; };
  deps.apply_setting = [this](const std::string& key, const Json& value) -> std::optional<Json> {
    settings[key] = value;
    return settings;
  };
  return deps;
}

bool SavePipeline::pump_once() {
  bridge_state.ingest(receiver->drain_events());
  std::vector<WidgetAction> actions;
  for (ReceiverEvent& e : receiver->drain_widget_actions()) actions.push_back({e.event, e.payload});
  if (actions.empty()) return false;
  const WidgetAction first = actions.front();
  actions.erase(actions.begin());
  make_widget_dispatcher(dispatch_deps())(first, actions);
  return true;
}

bool SavePipeline::pump_until_dispatched(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (pump_once()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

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
