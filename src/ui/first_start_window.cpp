/*
 * Builds the first-start dialog from a set of options: where files are saved, how to load the
 * extension, and optional buttons for host registration and menu actions. Missing options leave
 * out their part of the layout. A one-second timer keeps the extension line current while the
 * window lives. Callbacks run inside try blocks, so a failure is logged or shown in the window
 * instead of escaping into Qt's event loop. Closing goes through done(), which reports the state
 * of the check box once.
 */
#include "ui/first_start_window.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "common/path_text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "ui/dialog_roots.h"
#include "ui/open_folder.h"

namespace quillet::ui {

namespace {

constexpr int kExtensionCheckMs = 1000;

QLabel* wrapped_label(const std::string& text, QWidget* parent, const char* name) {
  auto* label = new QLabel(QString::fromStdString(text), parent);
  label->setObjectName(name);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

QPushButton* button(const std::string& key, QWidget* parent, const char* name) {
  auto* b = new QPushButton(QString::fromStdString(t(key)), parent);
  b->setObjectName(name);
  // Push buttons in a QDialog are auto-default, so Enter would press whichever has the focus.
  // Turning that off leaves Enter to the one default button, Close.
  b->setAutoDefault(false);
  return b;
}

void connect_action(QPushButton* b, const std::function<void()>& action) {
  // The action is copied into the slot, so it does not depend on the caller's variable, and the
  // connection ends with the button.
  QObject::connect(b, &QPushButton::clicked, b, [action] {
    try {
      action();
    } catch (...) {
      log_swallowed_exception("first-start action failed");
    }
  });
}

}  // namespace

FirstStartWindow::FirstStartWindow(FirstStartOptions options, QWidget* parent)
    : QDialog(parent), options_(std::move(options)) {
  prepare_own_root(this, t("first_start.title"));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // Replaces the object name set by prepare_own_root. The style sheet still applies its window
  // colours, because its selector also names QDialog.
  setObjectName("firstStartWindow");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(20, 16, 20, 16);
  layout->setSpacing(10);
  layout->addWidget(wrapped_label(t("first_start.intro"), this, "intro"));
  layout->addWidget(
      wrapped_label(fill_placeholders(t("first_start.saves_to"), Json{{"folder", path_to_utf8(options_.save_folder)}}),
                    this, "saveFolder"));
  // Created empty to fix its place in the layout; refresh_extension_line fills it before the
  // window is measured.
  extension_line_ = wrapped_label({}, this, "extensionState");
  layout->addWidget(extension_line_);

  if (options_.extension_folder) {
    layout->addWidget(wrapped_label(t("first_start.steps"), this, "steps"));
    layout->addWidget(wrapped_label(path_to_utf8(*options_.extension_folder), this, "extensionFolder"));
    auto* open = button("first_start.open_extension_folder", this, "openExtensionFolder");
    connect_action(open, [folder = *options_.extension_folder] { open_folder(folder); });
    layout->addWidget(open, 0, Qt::AlignLeft);
  } else {
    layout->addWidget(wrapped_label(t("first_start.no_extension_folder"), this, "steps"));
  }

  // The result label exists only in this branch, and so does the button that leads to
  // register_host. That is why register_host uses both the callback and the label without checking
  // them.
  if (options_.register_native_host) {
    layout->addWidget(wrapped_label(t("first_start.register.explain"), this, "registerExplain"));
    auto* reg = button("first_start.register", this, "registerNativeHost");
    connect(reg, &QPushButton::clicked, this, [this] { register_host(); });
    layout->addWidget(reg, 0, Qt::AlignLeft);
    register_result_ = wrapped_label({}, this, "registerResult");
    register_result_->hide();
    layout->addWidget(register_result_);
  }

  if (options_.menu_actions) {
    auto* row = new QHBoxLayout();
    const ProgramMenuActions& a = *options_.menu_actions;
    const struct {
      const char* key;
      const char* name;
      std::function<void()> action;
    } entries[] = {{"menu.open_save_folder", "openSaveFolder", a.open_save_folder},
                   {"menu.import", "importExport", a.open_import_page},
                   {"menu.settings", "openSettings", a.open_settings},
                   {"menu.about", "about", a.show_about},
                   {"menu.quit", "quit", a.quit}};
    for (const auto& entry : entries) {
      // An action left empty gets no button, so the row shows only what can be done.
      if (!entry.action) continue;
      auto* b = button(entry.key, this, entry.name);
      connect_action(b, entry.action);
      row->addWidget(b);
    }
    layout->addLayout(row);
  }

  auto* bottom = new QHBoxLayout();
  dont_show_ = new QCheckBox(QString::fromStdString(t("first_start.dont_show")), this);
  dont_show_->setObjectName("dontShowAgain");
  bottom->addWidget(dont_show_);
  bottom->addStretch();
  auto* close = button("first_start.close", this, "close");
  close->setDefault(true);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close);
  layout->addLayout(bottom);

  setMinimumWidth(560);
  set_window_icon_now(this);
  // Must precede the sizing below, so that the height includes this line's text.
  refresh_extension_line();
  // A window sized from plain size hints cuts the last lines of wrapped texts off: it is at least as tall
  // as its texts need at its width.
  adjustSize();
  if (layout->hasHeightForWidth()) setMinimumHeight(layout->heightForWidth(width()));
  auto* timer = new QTimer(this);
  connect(timer, &QTimer::timeout, this, &FirstStartWindow::refresh_extension_line);
  timer->start(kExtensionCheckMs);
}

void FirstStartWindow::refresh_extension_line() {
  // A missing callback or one that throws counts as "not seen"; the next tick asks again.
  bool seen = false;
  try {
    seen = options_.extension_seen && options_.extension_seen();
  } catch (...) {
    log_swallowed_exception("extension state unreadable");
  }
  extension_line_->setText(
      QString::fromStdString(t(seen ? "first_start.extension_seen" : "first_start.extension_not_seen")));
}

void FirstStartWindow::register_host() {
  // If the callback throws, the assignment never happens: written stays empty and only the error
  // is filled in.
  NativeHostRegistration outcome;
  try {
    outcome = options_.register_native_host();
  } catch (const std::exception& e) {
    outcome.error = e.what();
  } catch (...) {
    outcome.error = "unknown error";
  }
  std::string files;
  // Each path gets a line break in front, so the list starts on its own line after the message:
  // "a" and "b" give "\na\nb".
  for (const auto& file : outcome.written) files += "\n" + path_to_utf8(file);
  // An empty error alone means success. Files written before a reported error appear only as a
  // count in the log.
  const std::string text = outcome.error.empty()
                               ? fill_placeholders(t("first_start.register.done"), Json{{"files", files}})
                               : fill_placeholders(t("first_start.register.failed"), Json{{"error", outcome.error}});
  log_info("Native-messaging host registration", {{"written", outcome.written.size()}, {"error", outcome.error}});
  register_result_->setText(QString::fromStdString(text));
  register_result_->show();
}

// Accepting, rejecting and closing the window all end here. The callback runs before
// QDialog::done, while the check box is sure to exist, and is then cleared so that a second call
// does not report again.
void FirstStartWindow::done(int result) {
  if (options_.on_close) {
    try {
      options_.on_close(dont_show_->isChecked());
    } catch (...) {
      log_swallowed_exception("first-start close action failed");
    }
    options_.on_close = nullptr;
  }
  QDialog::done(result);
}

FirstStartWindow* show_first_start_window(FirstStartOptions options) {
  try {
    auto* window = new FirstStartWindow(std::move(options));
    // The window deletes itself once closed, so the returned pointer is valid only until then. The
    // caller gets null if building or showing it failed.
    window->setAttribute(Qt::WA_DeleteOnClose);
    show_dialog_window(window);
    return window;
  } catch (...) {
    log_swallowed_exception("first-start window failed");
    return nullptr;
  }
}

}  // namespace quillet::ui
