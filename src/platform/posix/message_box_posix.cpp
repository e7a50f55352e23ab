#include "core/log/logger.h"
#include "platform/message_box_native.h"

namespace quillet::platform {

int present_native_message_box(const MessageBoxRequest& request, const MessageBoxPresenter& presenter) {
  if (presenter) return presenter(request);
  log_info("Message box (no display)", {{"title", request.title}, {"message", request.message},
                                        {"flags", request.flags}});
  return request.yes_no() ? MB_ANSWER_NO : MB_ANSWER_OK;
}

}  // namespace quillet::platform
