#pragma once
// Internal to the OS layer: the per-system way to show one message box.
#include "platform/message_box.h"

namespace quillet::platform {

/// @brief Shows the box natively (Windows) or through `presenter` (elsewhere); without either the
/// text is logged and the box counts as dismissed (No for a yes/no box).
MessageAnswer present_native_message_box(const MessageBoxRequest& request, const MessageBoxPresenter& presenter);

}  // namespace quillet::platform
