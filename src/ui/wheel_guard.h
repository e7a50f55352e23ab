#pragma once
// Menus, spin boxes and sliders change their value with the mouse wheel only while they have the
// keyboard focus; over an unfocused one the wheel scrolls the page that holds it, so scrolling
// through a long window never switches a setting by accident.

namespace quillet::ui {

/// @brief Installs the guard on the application once; later calls do nothing.
void install_wheel_guard();

}  // namespace quillet::ui
