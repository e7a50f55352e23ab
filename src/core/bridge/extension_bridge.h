#pragma once
// What the program knows of the chat page: the raw events the receiver queued, turned into the latest
// snapshot, page status, tab record, scroll batch, conversation-id confirmations and a store of pictures
// that arrive apart from their snapshot. Used by one thread at a time; not synchronised.
#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/wall_clock.h"
#include "core/model/message.h"
#include "core/receiver/receiver_event.h"

namespace quillet {

/// @brief One conversation as seen on the page.
// The check reports the implicit members of any record that holds a Json value: it follows Json's own
// code into throwing paths those members never take.
// NOLINTNEXTLINE(bugprone-exception-escape)
struct SnapshotPayload {
  std::string url;
  std::string title;
  std::vector<Message> messages;
  std::optional<std::string> timestamp;  // display time, normally "%Y-%m-%d %H:%M:%S" local
  std::string received_at;               // receipt time of the event; identifies the snapshot
  std::optional<Json> debug;             // the extension's diagnostic object
  ReceiverEvent raw_event;
  std::optional<std::string> project;
  bool is_temporary_chat = false;
};

/// @brief A `status` or `tab_closed` event.
struct PageRecord {
  std::string received_at;
  Json source;   // the body's `source` map, or null
  Json payload;  // the body's `payload` map, or the whole body when that is not a map
};
using StatusRecord = PageRecord;
using TabRecord = PageRecord;

/// @brief The payload's `pageState`, else its `state`, trimmed; empty without a payload map.
std::string status_page_state(const StatusRecord& status);
/// @brief The payload's `url`, else the source's `url`, trimmed; empty when neither exists.
std::string status_page_url(const StatusRecord& status);

/// @brief Messages read from the page for a scroll-snap save.
struct DomBatch {
  std::string received_at;
  std::vector<Message> messages;
  std::string url;
  std::string title;
  std::optional<std::string> project;
  bool history_top = false;  // the messages start at the first turn of the conversation
  int loaded_turns = 0;      // turns the page held when it read them
  Json scroll_top = 0;       // as sent
  Json scroll_height = 0;
  Json client_height = 0;
};

struct ConversationIdConfirmation {
  std::string real_uuid;  // trimmed, never empty
  Json tab_id;            // as sent (null when missing)
  std::string source_url;
  std::string received_at;
};

/// @brief Pictures keyed by reference, bounded in count and total characters; the oldest go first.
class ImageStore {
 public:
  static constexpr std::size_t kMaxEntries = 400;
  static constexpr std::size_t kMaxTotalChars = 268'435'456;

  explicit ImageStore(std::size_t max_entries = kMaxEntries, std::size_t max_total_chars = kMaxTotalChars)
      : max_entries_(max_entries), max_total_chars_(max_total_chars) {}

  /// @brief An empty key or value does nothing; a known key is replaced in place and keeps its age.
  void store(const std::string& key, std::string data_uri);
  const std::string* find(const std::string& key) const;
  std::size_t size() const { return index_.size(); }
  std::size_t total_chars() const { return total_chars_; }
  /// @brief Keys from the oldest to the newest.
  std::vector<std::string> keys() const;

 private:
  using Entry = std::pair<std::string, std::string>;
  std::size_t max_entries_;
  std::size_t max_total_chars_;
  std::list<Entry> entries_;  // oldest first
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
  std::size_t total_chars_ = 0;
};

/// @brief Trimmed; empty gives absent; an ISO 8601 text (with a T) becomes "%Y-%m-%d %H:%M:%S", converted
/// to local time when it carries an offset; anything else stays as trimmed text.
std::optional<std::string> normalize_snapshot_timestamp(const std::string& text);
/// @brief No maximum: fresh. A maximum that is not a positive number, or an unreadable time: not fresh.
bool is_fresh(const std::string& received_at, std::optional<double> max_age_seconds,
              std::chrono::system_clock::time_point now = wall_clock_now());

/// @brief (captured, total) pictures of a conversation: image blocks with a reference, data or address,
/// plus Markdown web pictures in the texts (counted in both).
std::pair<std::size_t, std::size_t> count_snapshot_images(const std::vector<Message>& messages);

class ExtensionBridgeState {
 public:
  /// @brief Applies the events in order; malformed ones are dropped.
  void ingest(std::vector<ReceiverEvent> events);

  std::optional<SnapshotPayload> latest_snapshot(std::optional<double> max_age_seconds = std::nullopt);
  std::optional<StatusRecord> latest_status(std::optional<double> max_age_seconds = std::nullopt) const;
  std::optional<TabRecord> latest_tab_event(std::optional<double> max_age_seconds = std::nullopt) const;
  std::optional<DomBatch> latest_dom_batch(std::optional<double> max_age_seconds = std::nullopt) const;
  std::optional<std::string> latest_snapshot_received_at() const;
  std::optional<std::string> latest_dom_batch_received_at() const;
  std::vector<ConversationIdConfirmation> consume_conversation_id_confirmations();

  /// @brief Fills `data_uri` of every image block that has none and whose `img_ref` is stored. Repeatable.
  void apply_images(std::vector<Message>& messages) const;
  const ImageStore& images() const { return images_; }

 private:
  void ingest_one(ReceiverEvent event);
  std::optional<SnapshotPayload> normalize_snapshot(ReceiverEvent&& event) const;

  std::optional<SnapshotPayload> snapshot_;
  std::optional<StatusRecord> status_;
  std::optional<TabRecord> tab_;
  std::optional<DomBatch> dom_batch_;
  std::vector<ConversationIdConfirmation> confirmations_;
  ImageStore images_;
};

}  // namespace quillet
