/*
 * Builds and runs the settings window, from loading the settings to writing or undoing the edits.
 * The constructor loads the settings, takes the environment snapshot and then builds the sections,
 * which share one context; the state collected afterwards becomes the baseline for unsaved
 * changes. Apply, cancel and the answers to the close question all end in finish, which records
 * the result and lets the window close. The window deletes itself, so the open window and the last
 * result are kept outside it, where show_settings_panel can read the result after its event loop
 * ends.
 */
#include "ui/settings/settings_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "ui/dialog_language.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/native_message_box.h"
#include "ui/settings/settings_sections.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

constexpr const char* kGeometryName = "settings_ui";
// The QPointer turns null by itself when the window is destroyed, so callers can test it without
// tracking the window's lifetime.
QPointer<SettingsWindow>& open_window() {
  static QPointer<SettingsWindow> window;
  return window;
}
// Kept outside the window because show_settings_panel reads it after the window has been
// destroyed.
bool& last_applied() {
  static bool applied = false;
  return applied;
}

using Builder = std::function<int(SettingsContext&)>;

void build_guarded(SettingsContext& ctx, const char* name, const Builder& builder) {
  try {
    // The assignment is skipped when the builder throws, so the next section goes on from whatever
    // row the context holds at that moment.
    ctx.row = builder(ctx);
  } catch (...) {
    // A section that fails to build is left out; the rest of the window still works.
    log_swallowed_exception(std::string("settings section failed: ") + name);
  }
}

std::string details_open_question(bool applying) {
  return t(applying ? "settings.details.open.confirm" : "settings.details.open.confirm_close");
}

// The buttons of the right-hand column (the details buttons beside their sections) share one
// width, the widest text's, so that they line up whatever the language.
void equalise_details_buttons(QWidget* frame) {
  std::vector<QPushButton*> buttons;
  // The buttons are found by object name, so a new details button lines up only if its name has
  // the form btn_..._details.
  for (QPushButton* button : frame->findChildren<QPushButton*>())
    if (button->objectName().startsWith("btn_") && button->objectName().endsWith("_details")) buttons.push_back(button);
  int widest = 0;
  for (QPushButton* button : buttons) {
    button->setMinimumWidth(0);
    widest = std::max(widest, button->sizeHint().width());
  }
  // Fourteen average characters is the least width, so short labels don't shrink the column.
  for (QPushButton* button : buttons) button->setFixedWidth(std::max(widest, char_width(button, 14)));
}

}  // namespace

SettingsWindow::SettingsWindow(DialogConfig config, QWidget* parent) : QDialog(parent) {
  ctx_.config = std::move(config);
  ctx_.root = this;
  // Closing destroys the window, and show_settings_panel waits for exactly that. Code that keeps a
  // pointer to the window needs a QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setWindowFlag(Qt::WindowMinMaxButtonsHint, true);
  setSizeGripEnabled(true);
  ctx_.persisted = load_settings();
  // Must follow the load, since persisted values take precedence over the environment, and must
  // precede build, so that the sections start from variables that match the settings.
  ctx_.env_snapshot = take_env_snapshot(ctx_.persisted, restore_keys(ctx_.config));
  if (parent) {
    apply_theme(this, window_theme_name(parent));
    set_dialog_title(this, t("settings.title"));
    setWindowFlag(Qt::WindowStaysOnTopHint, get_dialog_topmost());
    register_dialog_root(this);
  } else {
    prepare_own_root(this, t("settings.title"));
  }
  setObjectName("settingsWindow");
  build();
  open_window() = this;
}

SettingsWindow::~SettingsWindow() {
  // finish has usually cleared the entry already, and a newer window may have registered since;
  // the comparison keeps this destructor from erasing that one.
  if (open_window() == this) open_window() = nullptr;
}

void SettingsWindow::build() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 8);
  ctx_.canvas = new QScrollArea(this);
  ctx_.canvas->setObjectName("settingsCanvas");
  ctx_.canvas->setWidgetResizable(true);
  ctx_.canvas->setFrameShape(QFrame::NoFrame);
  ctx_.canvas->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  ctx_.frm = new QWidget(ctx_.canvas);
  ctx_.frm->setObjectName("settingsFrame");
  // Lets the frame hold the focus, so that a click on empty space ends the editing of an entry.
  ctx_.frm->setFocusPolicy(Qt::ClickFocus);
  ctx_.grid = new QGridLayout(ctx_.frm);
  ctx_.grid->setContentsMargins(24, 4, 24, 4);
  ctx_.grid->setColumnStretch(0, 1);
  ctx_.grid->setVerticalSpacing(4);
  ctx_.grid->setHorizontalSpacing(8);
  ctx_.canvas->setWidget(ctx_.frm);
  outer->addWidget(ctx_.canvas, 1);

  // The order of these calls is the order on screen, because each section starts at the row the
  // previous one left in the context.
  build_guarded(ctx_, "language", build_language_section);
  build_guarded(ctx_, "appearance", build_appearance_section);
  add_separator(ctx_);
  build_guarded(ctx_, "save location", build_save_location_section);
  build_guarded(ctx_, "output formats", build_output_formats_section);
  add_separator(ctx_);
  build_guarded(ctx_, "quick toggles", build_quick_toggles_section);
  build_guarded(ctx_, "auto-recovery", build_auto_recovery_section);
  const bool project = ctx_.config.include_project_title;
  build_guarded(ctx_, "title", [project](SettingsContext& c) { return build_title_settings_section(c, project); });
  build_guarded(ctx_, "body header", build_body_header_section);
  add_separator(ctx_);
  build_guarded(ctx_, "advanced", build_advanced_section);
  build_guarded(ctx_, "update", build_update_section);
  // The empty row after the last section takes the spare height, so the sections stay together at
  // the top of a tall window.
  ctx_.grid->setRowStretch(ctx_.row, 1);
  equalise_details_buttons(ctx_.frm);

  auto* line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  outer->addWidget(line);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  apply_ = new QPushButton(this);
  cancel_ = new QPushButton(this);
  ctx_.name("btn_apply", apply_);
  ctx_.name("btn_cancel", cancel_);
  ctx_.bind_text(apply_, "settings.apply_and_close", "適用して閉じる");
  ctx_.bind_text(cancel_, "common.cancel", "キャンセル");
  for (QPushButton* button : {apply_, cancel_}) {
    button->setMinimumWidth(char_width(button, 16));
    // Buttons in a QDialog are auto-default unless told otherwise, and Enter in an entry could
    // then press Apply.
    button->setAutoDefault(false);
    buttons->addWidget(button);
  }
  set_text_role(apply_, "primary");
  buttons->addStretch();
  outer->addLayout(buttons);
  connect(apply_, &QPushButton::clicked, this, [this] { apply_and_close(); });
  connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });

  relabel_on_language_change(this, [this] { relabel(); });
  enable_drag_move(this);
  // An application-wide filter sees the events of other windows too, hence the window check in
  // eventFilter.
  qApp->installEventFilter(this);
  start_dialog_widget_poll(this);

  // Filling the widgets is not an edit, so anything marked or staged while building is dropped
  // before the baseline is taken.
  ctx_.dirty = false;
  ctx_.staged = Json::object();
  ctx_.tag_draft.dirty = false;
  ctx_.close_baseline = collect_state();
  // Taken again once the event loop runs, so that values which settle through queued events don't
  // look like edits. An edit made before then keeps the first baseline, or it would vanish from
  // the comparison.
  QTimer::singleShot(0, this, [this] {
    if (!ctx_.dirty && ctx_.staged.empty()) ctx_.close_baseline = collect_state();
  });
}

void SettingsWindow::relabel() {
  set_dialog_title(this, t("settings.title"));
  // Each operation is guarded on its own, so one failure doesn't leave the remaining texts in the
  // old language.
  for (const auto& relabel : ctx_.relabelers) {
    try {
      relabel();
    } catch (...) {
      log_swallowed_exception("settings relabel failed");
    }
  }
  if (ctx_.update_preview) ctx_.update_preview();
  // Comes last, because the new texts decide the widths.
  equalise_details_buttons(ctx_.frm);
}

Json SettingsWindow::collect_state() const {
  Json state = collect_section_state(ctx_);
  // Staged edits are laid over the sections' values, so a staged key wins when both hold it.
  for (auto it = ctx_.staged.begin(); it != ctx_.staged.end(); ++it) state[it.key()] = it.value();
  return state;
}

// If the comparison fails, the plain edit flags decide, so the question is still asked when
// something was edited.
bool SettingsWindow::has_unsaved_changes() const {
  try {
    return !changed_entries(collect_state(), ctx_.close_baseline, ctx_.persisted).empty();
  } catch (...) {
    log_swallowed_exception("settings comparison failed");
    return ctx_.dirty || !ctx_.staged.empty() || ctx_.tag_draft.dirty;
  }
}

bool SettingsWindow::save_open_details(const std::string& question) {
  // This is a separate list, so a dialog that unregisters itself while saving doesn't disturb the
  // loop below.
  const auto open = ctx_.open_child_dialogs();
  if (open.empty()) return true;
  const auto answer = ctx_.message(platform::MessageKind::ask_ok_cancel, t("settings.title"), question);
  // An absent answer also differs from ok, so a box closed without a choice stops the apply.
  if (answer != platform::MessageAnswer::ok) return false;
  for (const auto& child : open) {
    try {
      // The first dialog that cannot save stops the whole apply; the dialogs before it have
      // already run their save.
      if (!child.save || !child.save()) return false;
    } catch (...) {
      log_swallowed_exception("detail dialog save failed");
      return false;
    }
  }
  return true;
}

// Detail dialogs are saved first, so that the state collected next includes their values. On any
// failure the window stays open with its edits, and the result is false.
bool SettingsWindow::apply_and_close() {
  if (!save_open_details(details_open_question(true))) return false;
  Json changes;
  try {
    const Json state = collect_state();
    // Only differences from the baseline are written, so a key that changed in the settings file
    // while the window was open survives unless it was edited here too.
    changes = changed_entries(state, ctx_.close_baseline, ctx_.persisted);
    // The draft's keys are added even where they equal the baseline, since changed_entries would
    // have left those out.
    if (ctx_.tag_draft.dirty) {
      // An edited draft is written whole, so the file holds what the window showed.
      for (const char* key : {"TAG_LIST", "TAG_ENABLED", "TAG_PATTERN", "TAG_POSITION", "TAG_APPLY_TO_FILENAME",
                              "TAG_APPLY_TO_BODY_TITLE", "SELECTION_ORDER"})
        if (state.contains(key)) changes[key] = state[key];
    }
    if (!changes.empty()) update_settings(changes);
  } catch (const std::exception& e) {
    log_warning("Settings not applied", {{"error", e.what()}});
    ctx_.message(platform::MessageKind::error, t("settings.title"),
                 fill_placeholders(t("settings.save_failed.dialog"), Json{{"error", e.what()}}));
    return false;
  }
  finish(true);
  return true;
}

void SettingsWindow::cancel() {
  // Edits can reach the environment, the language and the theme while the window is open, so
  // cancel has to undo them and not just skip the write.
  auto restore = [this] {
    restore_env_snapshot(ctx_.env_snapshot);
    const auto lang = ctx_.env_snapshot.count("LANGUAGE") ? ctx_.env_snapshot.at("LANGUAGE") : std::nullopt;
    set_lang_override(lang);
  };
  restore();
  const auto theme =
      ctx_.env_snapshot.count("QUILLET_TTK_THEME") ? ctx_.env_snapshot.at("QUILLET_TTK_THEME") : std::nullopt;
  // With no theme in the snapshot, "flatly" is used.
  apply_theme_to_all_windows(effective_theme_name(theme.value_or("flatly")));
  ctx_.staged = Json::object();
  finish(false);
  // Closing moves the focus and can make an entry stage its value, which writes the variable
  // again; this second restore undoes that. The context is still valid here because Qt defers the
  // deletion of a window that deletes itself on close.
  restore();
}

void SettingsWindow::finish(bool applied) {
  ctx_.saved = applied;
  // Must be set before close, because the destruction of the window ends the loop in
  // show_settings_panel, which then reads it.
  last_applied() = applied;
  // Without this flag, closeEvent would refuse the close below and ask its question again.
  closing_ = true;
  // A request arriving while the window goes opens a new one instead of raising this one.
  if (open_window() == this) open_window() = nullptr;
  for (const auto& child : ctx_.child_dialogs)
    if (child.dialog) child.dialog->close();
  ctx_.child_dialogs.clear();
  close();
}

// OK to the first question gives up the open detail dialogs' edits unless the second question
// leads to apply, which offers to save them. At the second question, Yes applies, No cancels, and
// any other outcome leaves the window open.
void SettingsWindow::request_close() {
  if (!ctx_.open_child_dialogs().empty()) {
    const auto answer =
        ctx_.message(platform::MessageKind::ask_ok_cancel, t("settings.title"), details_open_question(false));
    if (answer != platform::MessageAnswer::ok) return;
  }
  if (!has_unsaved_changes()) {
    cancel();
    return;
  }
  const std::string text = t("settings.close.confirm.message");
  const auto answer = ctx_.question(this, t("settings.title"), text);
  if (answer == platform::MessageAnswer::yes) {
    apply_and_close();
  } else if (answer == platform::MessageAnswer::no) {
    cancel();
  }
}

void SettingsWindow::closeEvent(QCloseEvent* event) {
  if (closing_) {
    event->accept();
    return;
  }
  event->ignore();
  // The question is put after the close event has been handled, not from inside it. Passing `this`
  // as context drops the call if the window is gone by then.
  QTimer::singleShot(0, this, [this] { request_close(); });
}

void SettingsWindow::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    // Escape is the close box from the keyboard: edits are never dropped without the question.
    request_close();
    return;
  }
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter presses only the button that has the focus; in an entry it does nothing here.
    if (auto* button = qobject_cast<QAbstractButton*>(focusWidget())) button->click();
    return;
  }
  // Other keys go to QDialog. Escape and Enter must not get there, as it would reject the dialog
  // on Escape and could press a default button on Enter.
  QDialog::keyPressEvent(event);
}

bool SettingsWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonPress) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // A click outside the entries takes the focus from the entry being edited, so its value is staged.
    if (widget && widget->window() == this && !qobject_cast<QLineEdit*>(widget) && !qobject_cast<QComboBox*>(widget) &&
        widget->focusPolicy() == Qt::NoFocus)
      ctx_.frm->setFocus(Qt::MouseFocusReason);
  }
  // The event is passed on, so the click still reaches the widget under the pointer.
  return QDialog::eventFilter(watched, event);
}

void SettingsWindow::place_and_show() {
  int height = 720;
  if (const QScreen* screen = QApplication::primaryScreen())
    height = std::min(720, static_cast<int>(screen->availableGeometry().height() * 0.85));
  const GeomRect fallback = default_geom_primary_center(840, height);
  std::string geometry = format_geometry(fallback);
  try {
    // Any failure or unreadable text from here on leaves `geometry` at the centred default set
    // above.
    sanitize_saved_geom_or_reset(kGeometryName, fallback);
    if (auto saved = get_window_geometry(kGeometryName)) {
      if (auto parsed = parse_geom_xywh(*saved)) {
        // A size remembered on a larger screen gives way to the default size at the saved place.
        const GeomRect area = work_area_for(*parsed).value_or(*parsed);
        geometry = format_geometry(fit_to_area(*parsed, fallback.w, fallback.h, area));
      }
    }
  } catch (...) {
    log_swallowed_exception("settings geometry unreadable");
  }
  const auto rect = parse_geom_xywh(geometry).value_or(fallback);
  resize(rect.w, rect.h);
  // Size and place are set before the window is shown, so it doesn't appear elsewhere first and
  // then jump.
  set_window_pos_abs(this, rect.x, rect.y);
  remember_geometry_on_hide(this, kGeometryName);
  show_dialog_window(this);
  set_window_icon_now(this);
}

SettingsWindow* open_settings_window() { return open_window().data(); }

// While a window is open, the config and parent passed here are ignored and the existing window is
// brought forward. The window returned deletes itself on close, so the caller must not delete it.
SettingsWindow* open_settings(DialogConfig config, QWidget* parent) {
  if (SettingsWindow* existing = open_window().data()) {
    existing->showNormal();
    force_dialog_initial_front(existing);
    return existing;
  }
  auto* window = new SettingsWindow(std::move(config), parent);
  window->place_and_show();
  return window;
}

bool show_settings_panel(DialogConfig config, QWidget* parent) {
  // With a window already open, this answers false at once and doesn't wait for that window's
  // result.
  if (open_window()) {
    open_settings(std::move(config), parent);
    return false;
  }
  SettingsWindow* window = open_settings(std::move(config), parent);
  // Clears the result of an earlier window, so one that is destroyed without passing through
  // finish counts as not applied.
  last_applied() = false;
  QEventLoop loop;
  // After this signal the window pointer is dangling, so the result comes from last_applied.
  QObject::connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
  loop.exec();
  return last_applied();
}

std::optional<platform::MessageAnswer> ask_yes_no_cancel(QWidget* parent, const std::string& title,
                                                         const std::string& text) {
  // Nobody can answer a box on the offscreen platform, and exec would block. Cancel is the answer
  // that changes nothing.
  if (QGuiApplication::platformName() == "offscreen") {
    log_info("question not shown (offscreen)", {{"title", title}, {"text", text}});
    return platform::MessageAnswer::cancel;
  }
  const auto box =
      make_message_box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel,
                       QMessageBox::Cancel, parent);
  switch (box->exec()) {
    case QMessageBox::Yes:
      return platform::MessageAnswer::yes;
    case QMessageBox::No:
      return platform::MessageAnswer::no;
    // Covers Cancel and a box closed without a choice.
    default:
      return platform::MessageAnswer::cancel;
  }
}

}  // namespace quillet::ui
