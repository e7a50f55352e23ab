#pragma once
// The message boxes of a save: through the edition's operation, else the native top-most box.
#include <string>

#include "core/edition_profile/dialogs.h"

namespace quillet {

/// @brief A message box operation that shows native top-most boxes (`platform/message_box.h`).
MessageBoxOperation native_message_box_operation();

/// @brief Shows a box through `dialogs.show_tk_messagebox`, or the native box when it is empty.
/// A failing box is logged and the save goes on.
void show_message_box(const Dialogs& dialogs, platform::MessageKind kind, const std::string& title,
                      const std::string& body);

}  // namespace quillet
