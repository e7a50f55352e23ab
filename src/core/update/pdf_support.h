#pragma once
// The PDF component as an optional part of the program: whether it can be found, and the small
// installer that the PDF dependency warning and the settings window call.
#include "platform/message_box.h"

namespace quillet::update {

/// @brief Whether the PDF drawing library can be found. Looks it up, never loads it.
bool has_pdf_support();

/// @brief Makes the PDF component available; true when it is available afterwards. With
/// `owner_box` the outcome is reported in boxes shown through it; without one nothing is shown
/// (the caller reports). Blocks until an installation ends; touches no window itself.
bool install_pdf_support(const platform::MessageBoxOperation& owner_box = {});

}  // namespace quillet::update
