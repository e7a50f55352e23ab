#pragma once
// A test installation cannot click a window that has no screen: with QUILLET_TEST_MODE, the file named
// by QUILLET_TEST_CAPTURE_PRESS names a button of the open capture or recovery window, and the window
// presses it at its next poll, so end-to-end tests press the same buttons a person would.
#include <map>
#include <string>

class QPushButton;

namespace quillet::ui {

/// @brief Whether this run takes scripted presses (a test installation with the variable set).
bool scripted_presses_on();

/// @brief Carries out the scripted press, if one waits: true when a button was pressed. The press of
/// a button that shows but is not enabled yet waits for a later poll, as a person waits for it; the
/// press of a button the window does not have, or does not show, is dropped. Both are logged.
bool press_scripted(const std::map<std::string, QPushButton*>& buttons);

}  // namespace quillet::ui
