#pragma once
// Open dialogs follow a language switch: the relabel function runs on the main thread after every
// change, for as long as the owner window lives.
#include <functional>

class QWidget;

namespace quillet::ui {

void relabel_on_language_change(QWidget* owner, std::function<void()> relabel);

}  // namespace quillet::ui
