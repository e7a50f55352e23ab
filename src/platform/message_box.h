#pragma once
// Native top-most message boxes. On Windows they are the system's boxes; elsewhere the UI layer
// installs a presenter (ui/ owns the toolkit), and without one the text is only logged.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillet::platform {

/// Flags, as the Windows message box takes them.
inline constexpr unsigned MB_FLAG_OK = 0x0;
inline constexpr unsigned MB_FLAG_YESNO = 0x4;
inline constexpr unsigned MB_FLAG_ICON_ERROR = 0x10;
inline constexpr unsigned MB_FLAG_ICON_WARNING = 0x30;
inline constexpr unsigned MB_FLAG_ICON_INFORMATION = 0x40;
inline constexpr unsigned MB_FLAG_SETFOREGROUND = 0x10000;
inline constexpr unsigned MB_FLAG_TOPMOST = 0x40000;
/// Answers, as the Windows message box returns them.
inline constexpr int MB_ANSWER_NONE = 0;
inline constexpr int MB_ANSWER_OK = 1;
inline constexpr int MB_ANSWER_YES = 6;
inline constexpr int MB_ANSWER_NO = 7;

struct MessageBoxRequest {
  std::string title;
  std::string message;
  unsigned flags = 0;  // including MB_FLAG_TOPMOST | MB_FLAG_SETFOREGROUND
  bool yes_no() const { return (flags & 0xF) == MB_FLAG_YESNO; }
};

/// @brief Shows one box and returns the pressed answer (MB_ANSWER_*). May throw; callers guard.
using MessageBoxPresenter = std::function<int(const MessageBoxRequest&)>;

/// @brief Installs the presenter used off Windows (the UI layer installs the toolkit's boxes);
/// an empty function removes it.
void set_message_box_presenter(MessageBoxPresenter presenter);

/// @brief A box with the OK button, no owner, `flags` plus top-most and set-foreground.
/// Never throws.
void show_win_message(const std::string& title, const std::string& message, unsigned flags = 0);
/// @brief A yes/no warning box; true only for Yes. Any failure answers false.
bool confirm_yes_no(const std::string& title, const std::string& message);

/// @brief While alive, every box is recorded instead of shown, and yes/no boxes take the next
/// queued answer (No when the queue is empty). For tests and headless runs; one at a time.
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
