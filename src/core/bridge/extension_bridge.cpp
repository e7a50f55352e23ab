/*
 * Keeps the latest state reported by receiver events and answers queries about it. ingest_one
 * sorts each event by name: snapshots, status, tab and DOM records replace the one before, images
 * go into a bounded store, and confirmations pile up until they are consumed. Images and snapshots
 * may arrive in either order, so apply_images runs when either comes in and again when a snapshot
 * is read. The latest_ queries with an age limit pass through is_fresh and return copies.
 */
#include "core/bridge/extension_bridge.h"

#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "common/iso_time.h"
#include "common/json_fields.h"
#include "common/text.h"
#include "common/time_text.h"
#include "core/registry/tool_registry.h"

namespace quillet {

namespace {

const Json kNull = nullptr;

// Turns a member of any other kind into null, on which further json_member lookups give null
// again, so callers can chain reads without checks.
const Json& member_map(const Json& object, const char* key) {
  const Json& value = json_member(object, key);
  return value.is_object() ? value : kNull;
}

std::string default_title() {
  const Json config = tool_config();
  const std::string title = trim(json_text(config, "default_title"));
  return title.empty() ? "Conversation" : title;
}

std::string default_for_missing(const Json& value) { return value.is_null() ? std::string() : json_text(value); }

}  // namespace

std::string status_page_state(const StatusRecord& status) {
  if (!status.payload.is_object()) return {};
  // The fallback depends on null, not on emptiness: a pageState of "" gives an empty state and
  // "state" is not consulted.
  const Json& page_state = json_member(status.payload, "pageState");
  return trim(json_text(page_state.is_null() ? json_member(status.payload, "state") : page_state));
}

std::string status_page_url(const StatusRecord& status) {
  const Json& url = json_member(status.payload, "url");
  return trim(json_text(url.is_null() ? json_member(status.source, "url") : url));
}

// Holds images in order of first arrival, with index_ leading from key to entry. A known key gets
// new data but keeps its place, so storing it again does not protect it from being dropped early.
void ImageStore::store(const std::string& key, std::string data_uri) {
  if (key.empty() || data_uri.empty()) return;
  if (auto it = index_.find(key); it != index_.end()) {
    total_chars_ = total_chars_ - it->second->second.size() + data_uri.size();
    it->second->second = std::move(data_uri);
    return;
  }
  // Drops the oldest entries until the new one fits. With room for two, storing c after a and b
  // drops a. An image larger than the whole character limit empties the store and is still kept,
  // as the loop ends when nothing is left.
  while (!entries_.empty() && (entries_.size() >= max_entries_ || total_chars_ + data_uri.size() > max_total_chars_)) {
    total_chars_ -= entries_.front().second.size();
    // The index entry goes first, because its key is read from the front entry that the next line
    // destroys.
    index_.erase(entries_.front().first);
    entries_.pop_front();
  }
  total_chars_ += data_uri.size();
  entries_.emplace_back(key, std::move(data_uri));
  // The index holds iterators, so entries_ must be a container whose iterators survive adding and
  // removing other entries.
  index_[key] = std::prev(entries_.end());
}

// The pointer leads into the store and holds only until that entry is replaced or dropped, so
// callers copy the text at once.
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

// Brings ISO times into the display form. A time with an offset is converted to local time; one
// without keeps its written clock, so "2026-03-01T09:05:00.5" becomes "2026-03-01 09:05:00". Text
// without a capital T, or text that cannot be parsed, comes back trimmed but otherwise unchanged.
std::optional<std::string> normalize_snapshot_timestamp(const std::string& text) {
  std::string value = trim(text);
  if (value.empty()) return std::nullopt;
  if (value.find('T') == std::string::npos) return value;
  const auto parsed = parse_iso_datetime(value);
  if (!parsed) return value;
  if (parsed->offset) return local_display_time(std::chrono::system_clock::time_point(parsed->instant()));
  // Rounding down to the day splits the wall time into a date and the time since midnight, with no
  // time zone involved.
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

// No limit means that any record is fresh, even one with an unreadable time. With a limit, a zero,
// negative or non-finite value and an unreadable time all count as stale. An age equal to the
// limit passes, and so does a time in the future, whose age is negative.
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
  // Static, so the pattern is compiled once. It matches Markdown images with an http or https
  // address, in either case, and stops before a space or the closing bracket.
  static const RE2 kWebImage(R"(!\[[^\]]*\]\(\s*(?i:https?://)[^)\s]*)");
  std::size_t captured = 0, total = 0;
  for (const Message& m : messages) {
    for (const ImageBlock& b : m.image_blocks) {
      const bool has_bytes = !trim(b.data_uri).empty() || !trim(b.src).empty();
      // A block with neither data nor a reference is not an image. One with a reference alone
      // counts in the total but not as captured: one block with data, one with a reference only
      // and one web image in the text give 2 of 3.
      if (!has_bytes && trim(b.img_ref).empty()) continue;
      ++total;
      if (has_bytes) ++captured;
    }
    // A view of the message text; each match moves its start forward, which is what ends the loop.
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
      // Data already present is not overwritten, so repeated calls do no harm. A reference without
      // a stored image stays as it is and can be filled by a later call.
      if (!b.data_uri.empty() || b.img_ref.empty()) continue;
      if (const std::string* stored = images_.find(b.img_ref)) b.data_uri = *stored;
    }
}

// Builds a snapshot, or nothing when the message list is not an array, the address is empty or no
// message is left after normalizing. The references taken at the top point into the event, so the
// event may be moved into raw_event only after the last of them has been read.
std::optional<SnapshotPayload> ExtensionBridgeState::normalize_snapshot(ReceiverEvent&& event) const {
  const Json& body = event.body;
  const Json& source = member_map(body, "source");
  const Json& payload = member_map(body, "payload");
  const Json& list = json_member(payload, "messages");
  if (!list.is_array()) return std::nullopt;
  SnapshotPayload snap;
  snap.url = json_trimmed(source, "url");
  if (snap.url.empty()) return std::nullopt;
  snap.messages = normalize_messages(list);
  if (snap.messages.empty()) return std::nullopt;
  const Json& stamp = json_member(payload, "timestamp");
  snap.timestamp =
      normalize_snapshot_timestamp(default_for_missing(stamp.is_null() ? json_member(body, "timestamp") : stamp));
  apply_images(snap.messages);
  snap.title = json_trimmed(source, "title");
  if (snap.title.empty()) snap.title = default_title();
  // A non-empty project of the source wins. Otherwise a project in the body is taken whenever it
  // is not null, even if its text is empty, so project can be present and empty.
  if (std::string project = json_trimmed(source, "project"); !project.empty())
    snap.project = std::move(project);
  else if (const Json& own = json_member(body, "project"); !own.is_null())
    snap.project = trim(json_text(own));
  if (const Json& debug = json_member(payload, "debug"); debug.is_object()) {
    snap.debug = debug;
    snap.is_temporary_chat = json_truth(json_member(debug, "isTemporaryChat"));
  }
  snap.received_at = event.received_at;
  snap.raw_event = std::move(event);
  return snap;
}

void ExtensionBridgeState::ingest(std::vector<ReceiverEvent> events) {
  for (ReceiverEvent& event : events) ingest_one(std::move(event));
}

// Handles one event; its name is compared without regard to case or outer white space, and an
// unknown name changes nothing.
void ExtensionBridgeState::ingest_one(ReceiverEvent event) {
  const std::string name = ascii_lower(trim(event.event));
  if (!event.body.is_object()) event.body = Json::object();
  const Json& body = event.body;
  const Json& source = member_map(body, "source");
  const Json& payload_map = member_map(body, "payload");
  // Messages may carry their fields in a payload object or directly in the body; the branches
  // below read both forms through this one reference.
  const Json& payload_or_body = payload_map.is_null() ? body : payload_map;

  if (name == "snapshot") {
    // A snapshot that cannot be normalized leaves the earlier one in place.
    if (auto snap = normalize_snapshot(std::move(event))) snapshot_ = std::move(*snap);
  } else if (name == "image") {
    std::string key = json_trimmed(payload_or_body, "key");
    std::string data_uri = json_trimmed(payload_or_body, "data_uri");
    if (key.empty() || data_uri.empty()) return;
    images_.store(key, std::move(data_uri));
    // The snapshot may have come before its images, so its open references are tried again now.
    if (snapshot_) apply_images(snapshot_->messages);
  } else if (name == "status" || name == "tab_closed") {
    PageRecord record{event.received_at, source, payload_or_body};
    (name == "status" ? status_ : tab_) = std::move(record);
  } else if (name == "conversation_id_confirmed") {
    std::string uuid = json_trimmed(payload_or_body, "real_uuid");
    if (uuid.empty()) return;
    std::string url = json_trimmed(source, "url");
    // The payload's address is used only if the source has none at all; an empty one in the source
    // stays empty.
    if (json_member(source, "url").is_null()) url = json_trimmed(payload_or_body, "url");
    confirmations_.push_back(ConversationIdConfirmation{std::move(uuid), json_member(payload_or_body, "tab_id"),
                                                        std::move(url), event.received_at});
  } else if (name == "dom_messages") {
    DomBatch batch;
    batch.received_at = event.received_at;
    batch.messages = normalize_messages(json_member(payload_or_body, "messages"));
    batch.url = json_trimmed(source, "url");
    batch.title = json_trimmed(source, "title");
    if (const Json& project = json_member(source, "project"); !project.is_null())
      batch.project = trim(json_text(project));
    // Passes a scroll value on in the JSON kind it was sent in, with 0 for a missing or null one.
    auto as_sent = [&](const char* key) {
      const Json& v = json_member(payload_or_body, key);
      return v.is_null() ? Json(0) : v;
    };
    const Json& top = json_member(payload_or_body, "historyTop");
    // Only a real true counts here; a number such as 1 does not, unlike with json_truth.
    batch.history_top = top.is_boolean() && top.get<bool>();
    // Clamped as a 64-bit number before the cast, so the value fits an int: 5000000 becomes
    // 1048576 and -3 becomes 0. Any other kind leaves the field at its default.
    if (const Json& loaded = json_member(payload_or_body, "loadedTurns"); loaded.is_number_integer())
      batch.loaded_turns = static_cast<int>(std::clamp<std::int64_t>(loaded.get<std::int64_t>(), 0, 1 << 20));
    batch.scroll_top = as_sent("scrollTop");
    batch.scroll_height = as_sent("scrollHeight");
    batch.client_height = as_sent("clientHeight");
    dom_batch_ = std::move(batch);
  }
}

std::optional<SnapshotPayload> ExtensionBridgeState::latest_snapshot(std::optional<double> max_age_seconds) {
  if (!snapshot_ || !is_fresh(snapshot_->received_at, max_age_seconds)) return std::nullopt;
  // Fills the kept snapshot, not just the returned copy, which is why this query is not const.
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

// Applies no age limit, so a snapshot that latest_snapshot would refuse as stale still gives its
// time here.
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
  // The swap empties the list, so each confirmation is handed out once.
  out.swap(confirmations_);
  return out;
}

}  // namespace quillet
