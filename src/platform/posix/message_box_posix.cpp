/*
 * Hands the request to the presenter if there is one; otherwise it reports the text and answers as
 * if the box had been dismissed, so no caller waits for a click.
 */
#include "platform/message_box_native.h"
#include "platform/report.h"

namespace quillet::platform {

MessageAnswer present_native_message_box(const MessageBoxRequest& request, const MessageBoxPresenter& presenter) {
  if (presenter) return presenter(request);
  report(ReportLevel::info, "Message box (no display)",
         {{"title", request.title}, {"message", request.message}, {"kind", message_kind_name(request.kind)}});
  return dismissed_answer(request.kind);
}

}  // namespace quillet::platform
