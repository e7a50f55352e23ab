/*
 * Routes each box either to the script in force, which records it and answers from a queue, or to
 * the native presentation. The global mutex guards which script and presenter are installed, while
 * each script's state has its own mutex. The two are not held together, so they need no lock
 * order.
 */
#include <deque>
#include <mutex>

#include "platform/message_box.h"
#include "platform/message_box_native.h"
#include "platform/report.h"

namespace quillet::platform {

struct MessageBoxScript::State {
  mutable std::mutex mutex;
  std::deque<bool> answers;
  std::vector<MessageBoxRequest> shown;
};

namespace {

std::mutex g_mutex;
MessageBoxPresenter g_presenter;
std::shared_ptr<MessageBoxScript::State> g_script;

// Takes its own references under the lock and then lets go: the state outlives a script destroyed
// meanwhile, and an open box does not block set_message_box_presenter.
MessageAnswer present(const MessageBoxRequest& request) {
  std::shared_ptr<MessageBoxScript::State> script;
  MessageBoxPresenter presenter;
  {
    std::lock_guard lock(g_mutex);
    script = g_script;
    presenter = g_presenter;
  }
  if (script) {
    std::lock_guard lock(script->mutex);
    script->shown.push_back(request);
    // A notice leaves the queue alone. With one queued `true`, an info box returns ok and the next
    // ask_ok_cancel box still takes that answer.
    if (!request.yes_no() || script->answers.empty()) return dismissed_answer(request.kind);
    const bool yes = script->answers.front();
    script->answers.pop_front();
    if (!yes) return dismissed_answer(request.kind);
    return request.kind == MessageKind::ask_yes_no ? MessageAnswer::yes : MessageAnswer::ok;
  }
  return present_native_message_box(request, presenter);
}

}  // namespace

MessageBoxScript::MessageBoxScript(std::vector<bool> yes_no_answers) : state_(std::make_shared<State>()) {
  // Filled before g_script publishes the state, so the state's own mutex is not needed yet.
  state_->answers.assign(yes_no_answers.begin(), yes_no_answers.end());
  std::lock_guard lock(g_mutex);
  g_script = state_;
}

MessageBoxScript::~MessageBoxScript() {
  std::lock_guard lock(g_mutex);
  // Only the script still in force is removed; one installed later stays.
  if (g_script == state_) g_script.reset();
}

void MessageBoxScript::push_answer(bool yes) {
  std::lock_guard lock(state_->mutex);
  state_->answers.push_back(yes);
}

std::vector<MessageBoxRequest> MessageBoxScript::shown() const {
  std::lock_guard lock(state_->mutex);
  return state_->shown;
}

void set_message_box_presenter(MessageBoxPresenter presenter) {
  std::lock_guard lock(g_mutex);
  g_presenter = std::move(presenter);
}

void show_win_message(const std::string& title, const std::string& message, MessageKind kind) {
  // A presenter may throw, and building the request may too, so both happen inside the try.
  try {
    present({title, message, kind});
  } catch (...) {
    report(ReportLevel::swallowed_exception, "show_win_message failed", {{"title", title}});
  }
}

bool confirm_yes_no(const std::string& title, const std::string& message) {
  try {
    return present({title, message, MessageKind::ask_yes_no}) == MessageAnswer::yes;
  } catch (...) {
    report(ReportLevel::swallowed_exception, "confirm_yes_no failed", {{"title", title}});
    return false;
  }
}

}  // namespace quillet::platform
