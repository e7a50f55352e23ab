// The auto-recovery section: the crash buffer switch, and its details dialog with the retention of
// recovery buffers, the number of unsaved logs and the on-demand recovery check.
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <memory>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/save/crash_buffer/crash_buffer.h"
#include "core/save/recovery.h"
#include "core/settings/settings_schema.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/settings/settings_sections.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

using Retention = RecoveryRetention;

// Stages both recovery keys together. The days are read from ctx.retention, not from the dialog's
// fields, so the dialog has to store its values there first. Unlimited retention is staged as JSON
// null, and so is a limited one whose text retention_days_from_field does not accept.
void stage_recovery(SettingsContext& ctx) {
  const Retention& retention = ctx.retention;
  const auto it = ctx.bool_widgets.find("CRASH_BUFFER_ENABLED");
  if (it != ctx.bool_widgets.end()) ctx.stage("CRASH_BUFFER_ENABLED", it->second->isChecked());
  const std::optional<int> days = retention.limited ? retention_days_from_field(retention.days) : std::nullopt;
  ctx.stage("CRASH_BUFFER_AUTO_DELETE_DAYS", days ? Json(*days) : Json());
}

// Scans for orphaned buffers afresh on each call. No platform, or a scan that throws, gives an
// empty text, so the label goes blank and the dialog stays usable; a count of 0 is still shown.
std::string unsaved_count_text(const SettingsContext& ctx) {
  if (ctx.config.recovery_platform.empty()) return "";
  try {
    const auto count = build_recovery_buffer_manager(ctx.config.recovery_platform).scan_orphans().size();
    return fill_placeholders(t("settings.crash_buffer.unsaved_log_count"), Json{{"n", count}});
  } catch (...) {
    log_swallowed_exception("orphan scan failed");
    return "";
  }
}

// Keeps the edited retention in its own fields and hands it to the context in save(), so
// cancelling has nothing staged to take back. While open it is registered with the context as a
// child dialog, together with a callback that saves it.
class RecoveryDetailsDialog : public QDialog {
 public:
  explicit RecoveryDetailsDialog(SettingsContext& ctx);
  bool save();
  void discard();

  /// Escape goes the way of the close box (asks when something changed).
  void reject() override { close(); }

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  Retention shown() const;
  void show_retention(const Retention& retention);
  void refresh_count();
  SettingsContext& ctx_;
  Retention opening_;
  QRadioButton* unlimited_;
  QRadioButton* limited_;
  QLineEdit* days_;
  QLabel* count_;
  // Set by save() and discard() before they call close(), so closeEvent can tell a settled close
  // from one that may still need a question.
  bool closing_ = false;
};

RecoveryDetailsDialog::RecoveryDetailsDialog(SettingsContext& ctx) : QDialog(ctx.root, Qt::Window), ctx_(ctx) {
  setObjectName("recoveryDetailsDialog");
  setAttribute(Qt::WA_DeleteOnClose);
  apply_theme(this, window_theme_name(ctx.root));
  register_dialog_root(this);
  ctx.add_relabel([this] { set_dialog_title(this, t("settings.crash_buffer.details_title")); }, this);
  ctx.relabelers.back()();
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  auto* hint = new QLabel(this);
  hint->setWordWrap(true);
  hint->setMaximumWidth(440);
  set_text_role(hint, "muted");
  ctx.bind_text(hint, "settings.crash_buffer.hint");
  layout->addWidget(hint);
  unlimited_ = new QRadioButton(this);
  unlimited_->setObjectName("rb_unlimited");
  ctx.bind_text(unlimited_, "settings.crash_buffer.auto_delete.unlimited");
  layout->addWidget(unlimited_);
  auto* row = new QHBoxLayout;
  limited_ = new QRadioButton(this);
  limited_->setObjectName("rb_limited");
  days_ = new QLineEdit(this);
  days_->setObjectName("entry_days");
  days_->setMaxLength(6);
  days_->setFixedWidth(char_width(days_, 6));
  // "Delete after [30] days", "[30] 日経過で削除": the text's "{n}" is where the entry sits, so each
  // language puts its words (and its unit) on its own side.
  auto* before = new QLabel(this);
  auto* after = new QLabel(this);
  before->setBuddy(limited_);
  after->setBuddy(limited_);
  ctx.add_relabel(
      [this, before, after] {
        // With "Delete after {n} days" the placeholder is at 13, so "Delete after" goes before the
        // entry and the text from 16 on, "days", after it. With "{n}" at 0 the first label is
        // empty and hidden. A text without the placeholder goes whole before the entry.
        const QString text = qt(t("settings.crash_buffer.auto_delete.limited"));
        const int at = text.indexOf("{n}");
        before->setText(at < 0 ? text : text.left(at).trimmed());
        after->setText(at < 0 ? QString() : text.mid(at + 3).trimmed());
        before->setVisible(!before->text().isEmpty());
        after->setVisible(!after->text().isEmpty());
        // Both controls get the whole sentence, less the placeholder, as their accessible name,
        // because neither carries a text of its own.
        const QString name = QString(text).replace("{n}", "").simplified();
        limited_->setAccessibleName(name);
        days_->setAccessibleName(name);
      },
      this);
  ctx.relabelers.back()();
  row->addWidget(limited_);
  row->addWidget(before);
  row->addWidget(days_);
  row->addWidget(after);
  row->addStretch();
  layout->addLayout(row);
  count_ = new QLabel(this);
  count_->setObjectName("lbl_unsaved_count");
  set_text_role(count_, "muted");
  layout->addWidget(count_);
  layout->addStretch();
  auto* buttons = new QHBoxLayout;
  auto* check = new QPushButton(this);
  check->setObjectName("btn_check_now");
  ctx.bind_text(check, "settings.crash_buffer.check_now");
  check->setEnabled(static_cast<bool>(ctx.config.recovery_save_fn));
  buttons->addWidget(check);
  check->setAutoDefault(false);
  const auto [save, cancel] = add_detail_buttons(ctx, this, buttons, "settings.crash_buffer.details_save", std::nullopt,
                                                 "settings.crash_buffer.details_cancel", std::nullopt);
  layout->addLayout(buttons);

  // The values are shown before the signals are connected, so filling the fields triggers no
  // handler; the first count is taken explicitly.
  opening_ = ctx.retention;
  show_retention(opening_);
  refresh_count();
  ctx.add_relabel([this] { refresh_count(); }, this);
  // One connection covers both choices: the two buttons exclude each other, so this one toggles
  // whichever is picked.
  connect(unlimited_, &QRadioButton::toggled, this, [this] {
    days_->setEnabled(limited_->isChecked());
    refresh_count();
  });
  connect(days_, &QLineEdit::textEdited, this, [this] { refresh_count(); });
  connect(check, &QPushButton::clicked, this, [this] {
    // A failing recovery check is logged and the dialog stays open; the count is taken again
    // either way.
    try {
      run_recovery_now(ctx_.config.recovery_platform, static_cast<QWidget*>(this), ctx_.config.recovery_save_fn,
                       ctx_.config.recovery_log_fn);
    } catch (...) {
      log_swallowed_exception("recovery check failed");
    }
    refresh_count();
  });
  connect(save, &QPushButton::clicked, this, [this] { this->save(); });
  connect(cancel, &QPushButton::clicked, this, [this] { discard(); });
  ctx.add_child_dialog(this, [this] { return this->save(); });
  enable_drag_move(this);
}

// Trimmed, so typing blanks around the same number does not count as a change in closeEvent.
Retention RecoveryDetailsDialog::shown() const { return {limited_->isChecked(), trim(days_->text().toStdString())}; }

void RecoveryDetailsDialog::show_retention(const Retention& retention) {
  (retention.limited ? limited_ : unlimited_)->setChecked(true);
  days_->setText(qt(retention.days));
  days_->setEnabled(retention.limited);
}

void RecoveryDetailsDialog::refresh_count() { count_->setText(qt(unsaved_count_text(ctx_))); }

bool RecoveryDetailsDialog::save() {
  // Must come before stage_recovery, which reads the retention from the context.
  ctx_.retention = shown();
  stage_recovery(ctx_);
  closing_ = true;
  close();
  return true;
}

void RecoveryDetailsDialog::discard() {
  ctx_.retention = opening_;
  closing_ = true;
  close();
}

void RecoveryDetailsDialog::closeEvent(QCloseEvent* event) {
  // Unchanged fields or a settled close let the window go, and it leaves the context's child list
  // first.
  if (closing_ || shown() == opening_) {
    ctx_.remove_child_dialog(this);
    QDialog::closeEvent(event);
    return;
  }
  event->ignore();
  ask_to_save_details(
      ctx_, this, t("settings.crash_buffer.details_title"), [this] { save(); }, [this] { discard(); });
}

}  // namespace

int build_auto_recovery_section(SettingsContext& ctx) {
  Retention& retention = ctx.retention;
  // A missing key reads as null. A value accepted as 14 days gives {true, "14"}; where
  // auto_delete_days_from_setting yields nothing, the retention is unlimited and "30" waits in the
  // disabled field as a suggestion.
  const Json stored = ctx.persisted.value("CRASH_BUFFER_AUTO_DELETE_DAYS", Json());
  if (const auto days = auto_delete_days_from_setting(stored)) {
    retention = {true, std::to_string(*days)};
  } else {
    retention = {false, "30"};
  }
  QCheckBox* enabled = add_check_row(ctx, "cb_crash_buffer_enabled", "settings.crash_buffer.enabled");
  enabled->setChecked(read_bool_setting(ctx.persisted, "CRASH_BUFFER_ENABLED").value_or(false));
  ctx.bool_widgets["CRASH_BUFFER_ENABLED"] = enabled;
  // In a row with the same 8 px gap as the other details buttons of the column.
  auto* buttons = new QWidget(ctx.frm);
  auto* line = new QHBoxLayout(buttons);
  line->setContentsMargins(8, 0, 0, 0);
  auto* details = new QPushButton(buttons);
  ctx.name("btn_crash_buffer_details", details);
  ctx.bind_text(details, "settings.crash_buffer.details_button");
  details->setMinimumWidth(char_width(details, 14));
  details->setAutoDefault(false);
  line->addWidget(details);
  line->addStretch();
  // add_check_row has already moved on to the next row, so row - 1 puts the button beside the
  // check box.
  ctx.grid->addWidget(buttons, ctx.row - 1, 1);
  // Not built with add_bool_setting, because toggling this box stages the days along with the
  // switch.
  QObject::connect(enabled, &QCheckBox::toggled, enabled, [&ctx] { stage_recovery(ctx); });
  QObject::connect(details, &QPushButton::clicked, details, [&ctx] { open_recovery_details_dialog(ctx); });
  return ctx.row;
}

QWidget* open_recovery_details_dialog(SettingsContext& ctx) {
  // WA_DeleteOnClose deletes the window a little after it closes, so a closed one can still be
  // found by name; isVisible keeps that one from being reused.
  if (auto* open = ctx.root->findChild<QWidget*>("recoveryDetailsDialog"); open && open->isVisible()) {
    force_dialog_initial_front(open);
    return open;
  }
  auto* dialog = new RecoveryDetailsDialog(ctx);
  dialog->setFixedSize(520, 280);
  apply_floor_geometry(dialog, "crash_buffer_details_dialog", 520, 280);
  show_dialog_window(dialog);
  QPointer<QWidget> guarded(dialog);
  // The dialog is the timer's context, so the call is dropped when the dialog goes within the 50
  // ms.
  QTimer::singleShot(50, dialog, [guarded] {
    if (!guarded) return;
    set_window_topmost(guarded, get_dialog_topmost());
    set_window_icon_now(guarded);
  });
  return dialog;
}

}  // namespace quillet::ui
