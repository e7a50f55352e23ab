#pragma once
// Native top-most message boxes. On Windows they are the system's boxes; elsewhere the UI layer
// installs a presenter (ui/ owns the toolkit), and without one the text is only logged.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {

/// What a box says and which buttons it offers. Every box is top-most and comes to the foreground.
enum class MessageKind {
  plain,          // OK, no icon
  info,           // OK, information icon
  warning,        // OK, warning icon
  error,          // OK, error icon
  ask_yes_no,     // Yes / No, warning icon
  ask_ok_cancel,  // OK / Cancel, warning icon
};

/// @brief The kind's name for logs ("plain", "info", "warning", "error", "ask_yes_no", "ask_ok_cancel").
constexpr const char* message_kind_name(MessageKind kind) {
  switch (kind) {
    case MessageKind::plain:
      return "plain";
    case MessageKind::info:
      return "info";
    case MessageKind::warning:
      return "warning";
    case MessageKind::error:
      return "error";
    case MessageKind::ask_yes_no:
      return "ask_yes_no";
    case MessageKind::ask_ok_cancel:
      return "ask_ok_cancel";
  }
  return "plain";
}

/// The button that closed a box.
enum class MessageAnswer { ok, cancel, yes, no };

/// @brief True for the kinds that ask a question.
constexpr bool is_question(MessageKind kind) {
  return kind == MessageKind::ask_yes_no || kind == MessageKind::ask_ok_cancel;
}
/// @brief The answer of a question box closed without a choice: No (or Cancel); OK for a notice.
constexpr MessageAnswer dismissed_answer(MessageKind kind) {
  if (kind == MessageKind::ask_yes_no) return MessageAnswer::no;
  return kind == MessageKind::ask_ok_cancel ? MessageAnswer::cancel : MessageAnswer::ok;
}

struct MessageBoxRequest {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::plain;
  bool yes_no() const { return is_question(kind); }
};

/// @brief Shows one box and returns the pressed button. May throw; callers guard.
using MessageBoxPresenter = std::function<MessageAnswer(const MessageBoxRequest&)>;

/// @brief A box shown by whoever owns the windows: kind, title, text -> the pressed button, or absent
/// when no box could be shown.
using MessageBoxOperation =
    std::function<std::optional<MessageAnswer>(MessageKind kind, const std::string& title, const std::string& message)>;

/// @brief Installs the presenter used off Windows (the UI layer installs the toolkit's boxes);
/// an empty function removes it.
void set_message_box_presenter(MessageBoxPresenter presenter);

/// @brief A notice box (OK button, no owner) of `kind` (plain, info, warning or error). Never throws.
void show_win_message(const std::string& title, const std::string& message, MessageKind kind = MessageKind::plain);
/// @brief A yes/no warning box; true only for Yes. Any failure answers false.
bool confirm_yes_no(const std::string& title, const std::string& message);

/// @brief While alive, every box is recorded instead of shown, and question boxes take the next
/// queued answer (yes: Yes or OK; no: No or Cancel; No or Cancel when the queue is empty). For tests and headless runs;
/// one at a time.
class MessageBoxScript {
 public:
  explicit MessageBoxScript(std::vector<bool> yes_no_answers = {});
  ~MessageBoxScript();
  MessageBoxScript(const MessageBoxScript&) = delete;
  MessageBoxScript& operator=(const MessageBoxScript&) = delete;
  void push_answer(bool yes);
  std::vector<MessageBoxRequest> shown() const;

  struct State;  // shared with the presenting side

 private:
  std::shared_ptr<State> state_;
};

}  // namespace quillet::platform
