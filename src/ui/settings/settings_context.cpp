/*
 * Shared groundwork for the settings pages: it stages edited values, keeps visible texts in step
 * with the language, tracks child dialogs, and lays out common rows and notices. Edits collect in
 * the context's staged map and can be mirrored into the process environment. Widgets built here
 * register callbacks that reread their translation, so a language change can be replayed over the
 * existing widgets. The row builders share the context's grid and row counter, so the order of
 * calls is the order on screen.
 */
#include "ui/settings/settings_context.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "common/env.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/settings/settings_store.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/native_message_box.h"
#include "ui/settings/settings_window.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Marks the context dirty even when the value equals the one already staged. With update_env
// false, the environment keeps its previous value.
void SettingsContext::stage(const std::string& key, const Json& value, bool update_env) {
  // Normalized before either use, so the staged map and the environment get the same separator.
  const Json stored = key == "TITLE_SEPARATOR" ? Json(normalize_title_separator(value)) : value;
  staged[key] = stored;
  dirty = true;
  if (!update_env) return;
  // A value with no text form removes the variable instead of setting it to an empty string.
  if (auto text = staged_env_text(stored)) {
    set_env(key, *text);
  } else {
    unset_env(key);
  }
}

// A callback in config takes precedence over the native box; question() follows the same pattern.
std::optional<platform::MessageAnswer> SettingsContext::message(platform::MessageKind kind, const std::string& title,
                                                                const std::string& text) const {
  if (config.message_box) return config.message_box(kind, title, text);
  return show_tk_messagebox(kind, title, text);
}

std::optional<platform::MessageAnswer> SettingsContext::question(QWidget* parent, const std::string& title,
                                                                 const std::string& text) const {
  if (config.ask_yes_no_cancel) return config.ask_yes_no_cancel(title, text);
  return ask_yes_no_cancel(parent, title, text);
}

// Registering an id again replaces the earlier widget in tag_ui.
void SettingsContext::name(const std::string& id, QWidget* widget) {
  if (!widget) return;
  widget->setObjectName(qt(id));
  tag_ui[id] = widget;
}

void SettingsContext::bind_text(QWidget* widget, const std::string& key, const std::optional<std::string>& fallback) {
  // The callback stays in relabelers after the widget is destroyed; the guarded pointer then turns
  // it into a no-op.
  QPointer<QWidget> guarded(widget);
  auto relabel = [guarded, key, fallback] {
    if (!guarded) return;
    const QString text = qt(t(key, fallback));
    if (auto* label = qobject_cast<QLabel*>(guarded.data())) {
      label->setText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(guarded.data())) {
      button->setText(text);
    }
    // Runs for every widget type, so one that is neither label nor button still gets a translated
    // accessible name.
    guarded->setAccessibleName(text);
  };
  relabel();
  add_relabel(relabel);
}

// With an owner, the callback is skipped once that object is destroyed. Without one, it must check
// the lifetime of what it captures, as bind_text does.
void SettingsContext::add_relabel(std::function<void()> relabel, QObject* owner) {
  if (!owner) {
    relabelers.push_back(std::move(relabel));
    return;
  }
  QPointer<QObject> guarded(owner);
  relabelers.push_back([guarded, relabel = std::move(relabel)] {
    if (guarded) relabel();
  });
}

void SettingsContext::add_child_dialog(QWidget* dialog, std::function<bool()> save) {
  // Removing first means that registering a dialog again replaces its save callback rather than
  // adding a second entry.
  remove_child_dialog(dialog);
  child_dialogs.push_back({dialog, std::move(save)});
}

// Also prunes entries whose dialog pointer has become null.
void SettingsContext::remove_child_dialog(QWidget* dialog) {
  child_dialogs.erase(std::remove_if(child_dialogs.begin(), child_dialogs.end(),
                                     [dialog](const ChildDialog& c) { return !c.dialog || c.dialog == dialog; }),
                      child_dialogs.end());
}

// Returns copies, so a caller can loop over the result while child_dialogs changes.
std::vector<ChildDialog> SettingsContext::open_child_dialogs() const {
  std::vector<ChildDialog> open;
  for (const auto& child : child_dialogs)
    if (child.dialog && child.dialog->isVisible()) open.push_back(child);
  return open;
}

std::string reset_label() {
  std::string text = t("settings.details.reset");
  // Getting the key itself back is treated as a missing translation, which selects the built-in
  // text.
  if (text != "settings.details.reset") return text;
  return get_lang() == "en" ? "Reset" : "既定に戻す";
}

QLabel* add_heading(SettingsContext& ctx, const std::string& id, const std::string& key, int point_size,
                    int gap_above) {
  auto* label = new QLabel(ctx.frm);
  QFont font = label->font();
  font.setBold(true);
  font.setPointSize(point_size);
  label->setFont(font);
  label->setContentsMargins(0, gap_above, 0, 6);
  ctx.name(id, label);
  ctx.bind_text(label, key);
  ctx.grid->addWidget(label, ctx.row++, 0, 1, 2);
  return label;
}

// Returns the next free row: with ctx.row at 4, the line goes into row 4 and 5 is returned. The
// holder widget supplies the spacing, 8 pixels above and 12 below.
int add_separator(SettingsContext& ctx) {
  auto* line = new QFrame(ctx.frm);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  auto* holder = new QWidget(ctx.frm);
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(0, 8, 0, 12);
  box->addWidget(line);
  ctx.grid->addWidget(holder, ctx.row++, 0, 1, 2);
  return ctx.row;
}

// Fills column 0 only, but still advances the row; anything meant for column 1 beside it belongs
// in ctx.row - 1.
QCheckBox* add_check_row(SettingsContext& ctx, const std::string& id, const std::string& key) {
  auto* box = new QCheckBox(ctx.frm);
  ctx.name(id, box);
  ctx.bind_text(box, key);
  ctx.grid->addWidget(box, ctx.row++, 0);
  return box;
}

// An estimate from the average glyph plus 16 pixels of padding: 10 characters at 7 pixels each
// give 86.
int char_width(const QWidget* widget, int chars) { return widget->fontMetrics().averageCharWidth() * chars + 16; }

DetailButtons add_detail_buttons(SettingsContext& ctx, QWidget* owner, QHBoxLayout* row, const std::string& save_key,
                                 const std::optional<std::string>& save_fallback, const std::string& cancel_key,
                                 const std::optional<std::string>& cancel_fallback) {
  DetailButtons buttons{new QPushButton(owner), new QPushButton(owner)};
  // Set directly rather than through name(), so these repeated ids don't enter tag_ui and
  // overwrite each other there.
  buttons.save->setObjectName("btn_details_save");
  buttons.cancel->setObjectName("btn_details_cancel");
  ctx.bind_text(buttons.save, save_key, save_fallback);
  ctx.bind_text(buttons.cancel, cancel_key, cancel_fallback);
  row->addStretch();
  for (QPushButton* b : {buttons.save, buttons.cancel}) {
    b->setMinimumWidth(char_width(b, 10));
    // Keeps Enter in a dialog's input field from pressing one of these buttons.
    b->setAutoDefault(false);
    row->addWidget(b);
  }
  return buttons;
}

// Cancel, or no answer at all, matches neither branch, so neither callback runs.
void ask_to_save_details(SettingsContext& ctx, QWidget* dialog, const std::string& title,
                         const std::function<void()>& save, const std::function<void()>& discard) {
  const auto answer = ctx.question(dialog, title, t("settings.close.confirm.message"));
  if (answer == platform::MessageAnswer::yes) {
    save();
  } else if (answer == platform::MessageAnswer::no) {
    discard();
  }
}

// Shows at most one visible warning per geometry_key; a repeated call raises the existing window,
// which keeps its text. The window deletes itself on close, so the returned pointer must not be
// used after that.
QWidget* show_warning_window(QWidget* parent, const std::string& geometry_key, const std::string& text) {
  const QString name = qt("warning_" + geometry_key);
  for (QWidget* top : QApplication::topLevelWidgets())
    if (top->objectName() == name && top->isVisible()) {
      top->raise();
      return top;
    }
  auto* window = new QWidget(nullptr, Qt::Window | Qt::WindowStaysOnTopHint);
  window->setAttribute(Qt::WA_DeleteOnClose);
  apply_theme(window, window_theme_name(parent));
  set_dialog_title(window, t("app.name"));
  window->setObjectName(name);
  auto* layout = new QVBoxLayout(window);
  auto* label = new QLabel(qt(text), window);
  label->setWordWrap(true);
  label->setMaximumWidth(360);
  label->setAlignment(Qt::AlignCenter);
  layout->addWidget(label, 1, Qt::AlignCenter);
  auto* ok = new QPushButton(qt(t("common.ok")), window);
  ok->setMinimumWidth(char_width(ok, 10));
  ok->setAccessibleName(ok->text());
  layout->addWidget(ok, 0, Qt::AlignCenter);
  QObject::connect(ok, &QPushButton::clicked, window, &QWidget::close);
  // Losing the focus to another window closes the warning, as a passing notice; watched only once
  // the window manager had time to give it the focus.
  QTimer::singleShot(300, window, [window] {
    QObject::connect(qApp, &QApplication::focusChanged, window, [window](QWidget*, QWidget* now) {
      // A null widget means that focus left the application, so switching to another program
      // doesn't close the warning.
      if (now && now->window() != window && window->isVisible()) window->close();
    });
  });
  window->setMinimumSize(420, 160);
  // Needs the label and button already in the layout. A hint of 380 by 190 becomes 420 by 190.
  window->setFixedSize(window->sizeHint().expandedTo(QSize(420, 160)));
  apply_floor_geometry(window, geometry_key, 420, 160);
  set_window_icon_now(window);
  show_dialog_window(window);
  ok->setFocus();
  return window;
}

// Detects refused characters by comparing the text before and after translation, so the flag is
// set exactly when something changed.
SafeText convert_refused_chars(const std::string& text) {
  SafeText out;
  out.text = translate_fs_chars(text);
  out.had_refused = out.text != text;
  return out;
}

}  // namespace quillet::ui
