#include "core/bridge/extension_bridge.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/text.h"
#include "common/time_text.h"
#include "core/bridge/iso_time.h"
#include "core/registry/tool_registry.h"

namespace quillet {

namespace {

const Json kNull = nullptr;

const Json& member(const Json& object, const char* key) {
  if (!object.is_object()) return kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

const Json& member_map(const Json& object, const char* key) {
  const Json& value = member(object, key);
  return value.is_object() ? value : kNull;
}

/// Text of a member: strings as they are, numbers in their JSON form, anything else (null included) empty.
std::string text_of(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return value.dump();
  return {};
}
std::string text_of(const Json& object, const char* key) { return text_of(member(object, key)); }
std::string trimmed(const Json& object, const char* key) { return trim(text_of(object, key)); }

bool truth_of(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0.0;
  return false;
}

bool is_blank(const std::string& text) { return trim(text).empty(); }

ImageBlock normalize_image_block(const Json& entry) {
  ImageBlock block;
  block.alt = text_of(entry, "alt");
  block.src = trimmed(entry, "src");
  block.data_uri = trimmed(entry, "data_uri");
  block.title = trimmed(entry, "title");
  block.img_ref = trimmed(entry, "img_ref");
  block.inline_ = truth_of(member(entry, "inline"));
  block.gen = truth_of(member(entry, "gen"));
  block.render_as = trimmed(entry, "render_as");
  return block;
}

std::string default_title() {
  const Json config = tool_config();
  const std::string title = trim(text_of(config, "default_title"));
  return title.empty() ? "Conversation" : title;
}

std::string default_for_missing(const Json& value) { return value.is_null() ? std::string() : text_of(value); }

}  // namespace

std::string status_page_state(const StatusRecord& status) {
  if (!status.payload.is_object()) return {};
  const Json& page_state = member(status.payload, "pageState");
  return trim(text_of(page_state.is_null() ? member(status.payload, "state") : page_state));
}

std::string status_page_url(const StatusRecord& status) {
  const Json& url = member(status.payload, "url");
  return trim(text_of(url.is_null() ? member(status.source, "url") : url));
}

void ImageStore::store(const std::string& key, std::string data_uri) {
  if (key.empty() || data_uri.empty()) return;
  if (auto it = index_.find(key); it != index_.end()) {
    total_chars_ = total_chars_ - it->second->second.size() + data_uri.size();
    it->second->second = std::move(data_uri);
    return;
  }
  while (!entries_.empty() && (entries_.size() >= max_entries_ || total_chars_ + data_uri.size() > max_total_chars_)) {
    total_chars_ -= entries_.front().second.size();
    index_.erase(entries_.front().first);
    entries_.pop_front();
  }
  total_chars_ += data_uri.size();
  entries_.emplace_back(key, std::move(data_uri));
  index_[key] = std::prev(entries_.end());
}

const std::string* ImageStore::find(const std::string& key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->second;
}

std::vector<std::string> ImageStore::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  for (const auto& entry : entries_) out.push_back(entry.first);
  return out;
}

std::optional<Message> normalize_message(const Json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Message m;
  m.role = ascii_lower(trim(text_of(entry, "role")));
  m.text = text_of(entry, "text");
  if (m.role.empty() || is_blank(m.text)) return std::nullopt;
  if (std::string id = trimmed(entry, "msg_id"); !id.empty()) m.msg_id = std::move(id);
  if (const Json& blocks = member(entry, "code_blocks"); blocks.is_array())
    for (const Json& block : blocks)
      if (block.is_object()) m.code_blocks.push_back(CodeBlock{text_of(block, "body"), trimmed(block, "lang")});
  if (const Json& blocks = member(entry, "image_blocks"); blocks.is_array())
    for (const Json& block : blocks)
      if (block.is_object()) m.image_blocks.push_back(normalize_image_block(block));
  if (std::string label = text_of(entry, "display_role"); !is_blank(label)) m.display_role = std::move(label);
  m.attachment_only = truth_of(member(entry, "attachment_only"));
  return m;
}

std::vector<Message> normalize_messages(const Json& list) {
  std::vector<Message> out;
  if (!list.is_array()) return out;
  out.reserve(list.size());
  for (const Json& entry : list)
    if (auto m = normalize_message(entry)) out.push_back(std::move(*m));
  return out;
}

std::optional<std::string> normalize_snapshot_timestamp(const std::string& text) {
  std::string value = trim(text);
  if (value.empty()) return std::nullopt;
  if (value.find('T') == std::string::npos) return value;
  const auto parsed = parse_iso_datetime(value);
  if (!parsed) return value;
  if (parsed->offset) return local_display_time(std::chrono::system_clock::time_point(parsed->instant()));
  const auto day = std::chrono::floor<std::chrono::days>(parsed->wall);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss clock{parsed->wall - day};
  char out[32];
  std::snprintf(out, sizeof out, "%04d-%02u-%02u %02d:%02d:%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return std::string(out);
}

bool is_fresh(const std::string& received_at, std::optional<double> max_age_seconds,
              std::chrono::system_clock::time_point now) {
  if (!max_age_seconds) return true;
  const double max_age = *max_age_seconds;
  if (!std::isfinite(max_age) || max_age <= 0) return false;
  const auto parsed = parse_iso_datetime(trim(received_at));
  if (!parsed) return false;
  const std::chrono::duration<double> age = now - std::chrono::system_clock::time_point(parsed->instant());
  return age.count() <= max_age;
}

std::pair<std::size_t, std::size_t> count_snapshot_images(const std::vector<Message>& messages) {
  static const RE2 kWebImage(R"(!\[[^\]]*\]\(\s*(?i:https?://)[^)\s]*)");
  std::size_t captured = 0, total = 0;
  for (const Message& m : messages) {
    for (const ImageBlock& b : m.image_blocks) {
      const bool has_bytes = !trim(b.data_uri).empty() || !trim(b.src).empty();
      if (!has_bytes && trim(b.img_ref).empty()) continue;
      ++total;
      if (has_bytes) ++captured;
    }
    re2::StringPiece rest(m.text);
    while (RE2::FindAndConsume(&rest, kWebImage)) {
      ++captured;
      ++total;
    }
  }
  return {captured, total};
}

void ExtensionBridgeState::apply_images(std::vector<Message>& messages) const {
  if (images_.size() == 0) return;
  for (Message& m : messages)
    for (ImageBlock& b : m.image_blocks) {
      if (!b.data_uri.empty() || b.img_ref.empty()) continue;
      if (const std::string* stored = images_.find(b.img_ref)) b.data_uri = *stored;
    }
}

std::optional<SnapshotPayload> ExtensionBridgeState::normalize_snapshot(ReceiverEvent&& event) const {
  const Json& body = event.payload;
  const Json& source = member_map(body, "source");
  const Json& payload = member_map(body, "payload");
  const Json& list = member(payload, "messages");
  if (!list.is_array()) return std::nullopt;
  SnapshotPayload snap;
  snap.url = trimmed(source, "url");
  if (snap.url.empty()) return std::nullopt;
  snap.messages = normalize_messages(list);
  if (snap.messages.empty()) return std::nullopt;
  const Json& stamp = member(payload, "timestamp");
  snap.timestamp =
      normalize_snapshot_timestamp(default_for_missing(stamp.is_null() ? member(body, "timestamp") : stamp));
  apply_images(snap.messages);
  snap.title = trimmed(source, "title");
  if (snap.title.empty()) snap.title = default_title();
  if (std::string project = trimmed(source, "project"); !project.empty())
    snap.project = std::move(project);
  else if (const Json& own = member(body, "project"); !own.is_null())
    snap.project = trim(text_of(own));
  if (const Json& debug = member(payload, "debug"); debug.is_object()) {
    snap.debug = debug;
    snap.is_temporary_chat = truth_of(member(debug, "isTemporaryChat"));
  }
  snap.received_at = event.received_at;
  snap.raw_event = std::move(event);
  return snap;
}

void ExtensionBridgeState::ingest(std::vector<ReceiverEvent> events) {
  for (ReceiverEvent& event : events) ingest_one(std::move(event));
}

void ExtensionBridgeState::ingest_one(ReceiverEvent event) {
  const std::string name = ascii_lower(trim(event.event));
  if (!event.payload.is_object()) event.payload = Json::object();
  const Json& body = event.payload;
  const Json& source = member_map(body, "source");
  const Json& payload_map = member_map(body, "payload");
  const Json& payload_or_body = payload_map.is_null() ? body : payload_map;

  if (name == "snapshot") {
    if (auto snap = normalize_snapshot(std::move(event))) snapshot_ = std::move(*snap);
  } else if (name == "image") {
    std::string key = trimmed(payload_or_body, "key");
    std::string data_uri = trimmed(payload_or_body, "data_uri");
    if (key.empty() || data_uri.empty()) return;
    images_.store(key, std::move(data_uri));
    if (snapshot_) apply_images(snapshot_->messages);
  } else if (name == "status" || name == "tab_closed") {
    PageRecord record{event.received_at, source, payload_or_body};
    (name == "status" ? status_ : tab_) = std::move(record);
  } else if (name == "conversation_id_confirmed") {
    std::string uuid = trimmed(payload_or_body, "real_uuid");
    if (uuid.empty()) return;
    std::string url = trimmed(source, "url");
    if (member(source, "url").is_null()) url = trimmed(payload_or_body, "url");
    confirmations_.push_back(ConversationIdConfirmation{std::move(uuid), member(payload_or_body, "tab_id"),
                                                        std::move(url), event.received_at});
  } else if (name == "dom_messages") {
    DomBatch batch;
    batch.received_at = event.received_at;
    batch.messages = normalize_messages(member(payload_or_body, "messages"));
    batch.url = trimmed(source, "url");
    batch.title = trimmed(source, "title");
    if (const Json& project = member(source, "project"); !project.is_null()) batch.project = trim(text_of(project));
    auto as_sent = [&](const char* key) {
      const Json& v = member(payload_or_body, key);
      return v.is_null() ? Json(0) : v;
    };
    const Json& top = member(payload_or_body, "historyTop");
    batch.history_top = top.is_boolean() && top.get<bool>();
    if (const Json& loaded = member(payload_or_body, "loadedTurns"); loaded.is_number_integer())
      batch.loaded_turns = static_cast<int>(std::clamp<std::int64_t>(loaded.get<std::int64_t>(), 0, 1 << 20));
    batch.scroll_top = as_sent("scrollTop");
    batch.scroll_height = as_sent("scrollHeight");
    batch.client_height = as_sent("clientHeight");
    dom_batch_ = std::move(batch);
  }
}

std::optional<SnapshotPayload> ExtensionBridgeState::latest_snapshot(std::optional<double> max_age_seconds) {
  if (!snapshot_ || !is_fresh(snapshot_->received_at, max_age_seconds)) return std::nullopt;
  apply_images(snapshot_->messages);
  return snapshot_;
}

std::optional<StatusRecord> ExtensionBridgeState::latest_status(std::optional<double> max_age_seconds) const {
  if (!status_ || !is_fresh(status_->received_at, max_age_seconds)) return std::nullopt;
  return status_;
}

std::optional<TabRecord> ExtensionBridgeState::latest_tab_event(std::optional<double> max_age_seconds) const {
  if (!tab_ || !is_fresh(tab_->received_at, max_age_seconds)) return std::nullopt;
  return tab_;
}

std::optional<DomBatch> ExtensionBridgeState::latest_dom_batch(std::optional<double> max_age_seconds) const {
  if (!dom_batch_ || !is_fresh(dom_batch_->received_at, max_age_seconds)) return std::nullopt;
  return dom_batch_;
}

std::optional<std::string> ExtensionBridgeState::latest_snapshot_received_at() const {
  if (!snapshot_) return std::nullopt;
  return snapshot_->received_at;
}

std::optional<std::string> ExtensionBridgeState::latest_dom_batch_received_at() const {
  if (!dom_batch_) return std::nullopt;
  return dom_batch_->received_at;
}

std::vector<ConversationIdConfirmation> ExtensionBridgeState::consume_conversation_id_confirmations() {
  std::vector<ConversationIdConfirmation> out;
  out.swap(confirmations_);
  return out;
}

}  // namespace quillet
