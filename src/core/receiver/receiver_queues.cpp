/*
 * Hands posted events, widget actions and commands from the threads that push them to those that
 * take them. Events leave in whole batches, commands one at a time and oldest first. One mutex
 * covers the three queues and another the widget state; no method takes both, so there is no lock
 * order to keep.
 */
#include "core/receiver/receiver_queues.h"

#include "common/text.h"

namespace quillet {

namespace {

std::vector<ReceiverEvent> take_all(std::mutex& mutex, std::deque<ReceiverEvent>& queue) {
  std::deque<ReceiverEvent> taken;
  {
    std::lock_guard lock(mutex);
    // The swap takes constant time, so pushing threads never wait for the element moves below.
    taken.swap(queue);
  }
  return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace

Json to_json(const CommandItem& item) {
  return Json{{"command", item.command}, {"payload", item.payload}, {"queued_at", item.queued_at}};
}

void ReceiverQueues::push_event(ReceiverEvent event) {
  std::lock_guard lock(queue_mutex_);
  if (starts_with(event.event, "widget_"))
    widget_actions_.push_back(std::move(event));
  else
    events_.push_back(std::move(event));
}

std::vector<ReceiverEvent> ReceiverQueues::drain_widget_actions() { return take_all(queue_mutex_, widget_actions_); }

std::vector<ReceiverEvent> ReceiverQueues::drain_events() { return take_all(queue_mutex_, events_); }

CommandItem ReceiverQueues::push_command(const std::string& command, const Json& payload) {
  // A payload that is not an object, such as a list or null, becomes {}.
  CommandItem item{trim(command), payload.is_object() ? payload : Json::object(), receipt_time_now()};
  std::lock_guard lock(queue_mutex_);
  commands_.push_back(item);
  return item;
}

std::optional<CommandItem> ReceiverQueues::pop_command() {
  std::lock_guard lock(queue_mutex_);
  if (commands_.empty()) return std::nullopt;
  CommandItem item = std::move(commands_.front());
  commands_.pop_front();
  return item;
}

std::size_t ReceiverQueues::pending_commands() const {
  std::lock_guard lock(queue_mutex_);
  return commands_.size();
}

void ReceiverQueues::set_widget_state(const Json& updates) {
  if (!updates.is_object()) return;
  std::lock_guard lock(widget_mutex_);
  // The merge is shallow: a key's old value is replaced whole, and a null update stores null
  // instead of removing the key.
  for (auto it = updates.begin(); it != updates.end(); ++it) widget_state_[it.key()] = it.value();
}

Json ReceiverQueues::widget_state() const {
  std::lock_guard lock(widget_mutex_);
  return widget_state_;
}

}  // namespace quillet
