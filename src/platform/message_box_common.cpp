#include <deque>
#include <mutex>

#include "core/log/logger.h"
#include "platform/message_box.h"
#include "platform/message_box_native.h"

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

int present(const MessageBoxRequest& request) {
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
    if (!request.yes_no()) return MB_ANSWER_OK;
    if (script->answers.empty()) return MB_ANSWER_NO;
    const bool yes = script->answers.front();
    script->answers.pop_front();
    return yes ? MB_ANSWER_YES : MB_ANSWER_NO;
  }
  return present_native_message_box(request, presenter);
}

}  // namespace

MessageBoxScript::MessageBoxScript(std::vector<bool> yes_no_answers) : state_(std::make_shared<State>()) {
  state_->answers.assign(yes_no_answers.begin(), yes_no_answers.end());
  std::lock_guard lock(g_mutex);
  g_script = state_;
}

MessageBoxScript::~MessageBoxScript() {
  std::lock_guard lock(g_mutex);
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

void show_win_message(const std::string& title, const std::string& message, unsigned flags) {
  try {
    present({title, message, flags | MB_FLAG_TOPMOST | MB_FLAG_SETFOREGROUND});
  } catch (...) {
    log_swallowed_exception("show_win_message failed", {{"title", title}});
  }
}

bool confirm_yes_no(const std::string& title, const std::string& message) {
  try {
    const unsigned flags = MB_FLAG_YESNO | MB_FLAG_ICON_WARNING | MB_FLAG_TOPMOST | MB_FLAG_SETFOREGROUND;
    return present({title, message, flags}) == MB_ANSWER_YES;
  } catch (...) {
    log_swallowed_exception("confirm_yes_no failed", {{"title", title}});
    return false;
  }
}

}  // namespace quillet::platform
