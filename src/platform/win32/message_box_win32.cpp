/*
 * Shows a modal Windows message box and blocks until it is answered. The message kind picks
 * buttons and icon, and the pressed button's id is turned back into an answer.
 */
#ifdef _WIN32
#include <windows.h>

#include <string>

#include "platform/message_box_native.h"
#include "platform/win32/wide_text.h"

namespace quillet::platform {

namespace {

UINT style_of(MessageKind kind) {
  // The box has no owner window, so these flags keep it from opening unseen behind others.
  constexpr UINT kAlways = MB_TOPMOST | MB_SETFOREGROUND;
  switch (kind) {
    case MessageKind::plain:
      return kAlways | MB_OK;
    case MessageKind::info:
      return kAlways | MB_OK | MB_ICONINFORMATION;
    case MessageKind::warning:
      return kAlways | MB_OK | MB_ICONWARNING;
    case MessageKind::error:
      return kAlways | MB_OK | MB_ICONERROR;
    case MessageKind::ask_yes_no:
      return kAlways | MB_YESNO | MB_ICONWARNING;
    case MessageKind::ask_ok_cancel:
      return kAlways | MB_OKCANCEL | MB_ICONWARNING;
  }
  // Reached only by a value outside the enumeration.
  return kAlways | MB_OK;
}

MessageAnswer answer_of(int pressed, MessageKind kind) {
  switch (pressed) {
    case IDYES:
      return MessageAnswer::yes;
    case IDNO:
      return MessageAnswer::no;
    case IDOK:
      return MessageAnswer::ok;
    case IDCANCEL:
      return MessageAnswer::cancel;
    default:
      // MessageBoxW returns 0 when it cannot show the box, which then counts as dismissed.
      return dismissed_answer(kind);
  }
}

}  // namespace

MessageAnswer present_native_message_box(const MessageBoxRequest& request, const MessageBoxPresenter&) {
  const int pressed = MessageBoxW(nullptr, win32::widen(request.message).c_str(), win32::widen(request.title).c_str(),
                                  style_of(request.kind));
  return answer_of(pressed, request.kind);
}

}  // namespace quillet::platform
#endif
