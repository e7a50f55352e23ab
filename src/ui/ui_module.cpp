// Qt Widgets code of the program (dialogs, settings window) lives under ui/.
namespace quillet::ui {
int ui_module_anchor() { return 0; }
}  // namespace quillet::ui
