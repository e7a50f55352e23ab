#pragma once
// The receiver's queues — events, widget actions, commands — and the widget state, each safe for
// concurrent use.
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "core/receiver/receiver_event.h"

namespace quillet {

/// @brief One queued command as the extension receives it.
struct CommandItem {
  std::string command;  // trimmed
  Json payload = Json::object();
  std::string queued_at;
};
Json to_json(const CommandItem& item);

class ReceiverQueues {
 public:
  /// @brief A name starting with "widget_" (case-sensitive) goes to the widget actions, any other to the events.
  void push_event(ReceiverEvent event);
  std::vector<ReceiverEvent> drain_widget_actions();
  std::vector<ReceiverEvent> drain_events();
  CommandItem push_command(const std::string& command, const Json& payload);
  std::optional<CommandItem> pop_command();
  std::size_t pending_commands() const;

  /// @brief Merges a map of updates; anything but a map is ignored.
  void set_widget_state(const Json& updates);
  Json widget_state() const;

 private:
  mutable std::mutex queue_mutex_;
  std::deque<ReceiverEvent> events_;
  std::deque<ReceiverEvent> widget_actions_;
  std::deque<CommandItem> commands_;

  mutable std::mutex widget_mutex_;
  Json widget_state_ = Json::object();
};

}  // namespace quillet
