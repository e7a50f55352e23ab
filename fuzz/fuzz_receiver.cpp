// libFuzzer target: request reading and routing of the receiver, the bounded JSON reader against the
// plain parser, and event normalisation of the bridge state. The first byte picks the part; "@TOKEN@" in the input
// stands for the receiver's token so that inputs can get past the token check.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/env.h"
#include "common/json_reader.h"
#include "common/text.h"
#include "core/bridge/extension_bridge.h"
#include "core/receiver/http_types.h"
#include "core/receiver/local_receiver.h"
#include "core/receiver/receiver_security.h"

namespace {

quillet::LocalReceiver& receiver() {
  static quillet::LocalReceiver* r = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet_fuzz_XXXXXX").string();
    if (const char* made = ::mkdtemp(pattern.data())) quillet::set_env("LOCALAPPDATA", made);
    quillet::ReceiverOptions options;
    options.port = 0;
    options.max_body_bytes = 1 << 20;
    return new quillet::LocalReceiver(options);  // lives for the whole run
  }();
  return *r;
}

void fuzz_request(const std::string& input) {
  quillet::Request request;
  const std::size_t end = input.find("\r\n\r\n");
  if (end == std::string::npos) return;
  if (quillet::parse_request_head(std::string_view(input).substr(0, end + 4), request.head) != quillet::HeadError::none)
    return;
  request.head.peer = "127.0.0.1";
  std::size_t length = 0;
  if (receiver().check_head(request.head, length)) return;
  request.body = input.substr(end + 4, length);
  (void)receiver().handle(request);
  std::vector<quillet::ReceiverEvent> events = receiver().drain_events();
  for (auto& e : receiver().drain_widget_actions()) events.push_back(std::move(e));
  quillet::ExtensionBridgeState state;
  state.ingest(std::move(events));
  (void)receiver().pop_next_command();
}

void fuzz_event(const std::string& input) {
  static const char* kNames[] = {"snapshot",    "image", "status", "tab_closed", "conversation_id_confirmed",
                                 "dom_messages"};
  if (!quillet::json_depth_within(input, 64)) return;
  quillet::Json body = quillet::Json::parse(input, nullptr, false);
  if (body.is_discarded()) return;
  quillet::ExtensionBridgeState state;
  std::vector<quillet::ReceiverEvent> events;
  for (const char* name : kNames) events.push_back({name, body, "2026-01-01T00:00:00+00:00", "127.0.0.1", "/event"});
  state.ingest(std::move(events));
  if (auto snap = state.latest_snapshot()) (void)quillet::count_snapshot_images(snap->messages);
  (void)state.latest_status(8.5);
  (void)state.latest_dom_batch();
  (void)quillet::normalize_snapshot_timestamp(input.substr(0, 64));
}

/// The bounded reader gives the document the plain parser gives, or refuses what the plain parser refuses.
void fuzz_json_reader(const std::string& input) {
  quillet::JsonReadLimits limits;
  limits.max_depth = 64;
  const quillet::JsonReadResult bounded = quillet::read_json_bounded(input, limits);
  if (!quillet::json_depth_within(input, 64)) return;
  const quillet::Json plain = quillet::Json::parse(input, nullptr, false);
  if (plain.is_discarded() != !bounded.ok()) std::abort();
  if (bounded.ok() && plain.dump(-1, ' ', false, quillet::Json::error_handler_t::replace) !=
                          bounded.value.dump(-1, ' ', false, quillet::Json::error_handler_t::replace))
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  input = quillet::replace_all(std::move(input), "@TOKEN@", receiver().token());
  if (data[0] & 2)
    fuzz_json_reader(input);
  else if (data[0] & 1)
    fuzz_request(input);
  else
    fuzz_event(input);
  return 0;
}
