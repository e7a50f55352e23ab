/*
 * Offers captures left over from earlier runs and collects what the person wants done with each.
 * show_recovery_dialog scans for orphaned buffers, turns each into a display row with
 * describe_buffer, and runs the dialog modally. The dialog keeps one checkbox per row, and its
 * buttons sort the row paths into save, discard and later. Nothing is saved or deleted here: the
 * resulting RecoveryDecision goes back to the caller, who must act on it.
 */
#include "ui/recovery_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "ui/dialog_language.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/scripted_press.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

constexpr const char* kWindowName = "recovery_dialog";
constexpr std::size_t kExcerptChars = 100;
constexpr int kScriptedPressPollMs = 500;  // a test installation's presses (the window has no poll of its own)
// Left to right as the row shows them, which is also the order Tab visits them.
constexpr const char* kButtonKeys[] = {"recovery.select_all", "recovery.clear_all", "recovery.later",
                                       "recovery.discard_selected", "recovery.save_selected"};

QString qt(const std::string& text) { return QString::fromStdString(text); }

std::string local_minutes(const QDateTime& time) {
  return time.toLocalTime().toString("yyyy-MM-dd HH:mm").toStdString();
}

// Looks at the first user record only: if its content is missing or not a string, the result is
// empty and later user records are not tried. The role is compared without regard to ASCII case.
std::string first_user_text(const std::vector<Json>& records) {
  for (const Json& record : records) {
    if (is_meta_record(record) || !record.is_object()) continue;
    const auto role = record.find("role");
    if (role == record.end() || !role->is_string() || ascii_lower(role->get<std::string>()) != "user") continue;
    const auto content = record.find("content");
    return content != record.end() && content->is_string() ? content->get<std::string>() : std::string();
  }
  return {};
}

bool default_confirm(QWidget* owner, int count) {
  const auto answer =
      QMessageBox::question(owner, qt(t("recovery.discard_confirm_title")),
                            qt(fill_placeholders(t("recovery.discard_confirm_body"), Json{{"n", count}})),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
  return answer == QMessageBox::Yes;
}

}  // namespace

// Turns a buffer's start stamp into local time, and returns the stamp unchanged whenever it cannot
// be read. A time without colons is rebuilt first: "2024-05-01T093015Z" gives zone "+00:00" and
// digits "093015", is parsed as "2024-05-01T09:30:15+00:00", and shows as "2024-05-01 18:30" on a
// machine at UTC+9.
std::string format_buffer_start(const std::string& stamp) {
  const std::size_t t_at = stamp.find('T');
  if (t_at == std::string::npos) return stamp;
  const std::string date = stamp.substr(0, t_at);
  std::string time = stamp.substr(t_at + 1);
  std::string zone;
  if (time.find(':') == std::string::npos) {
    if (!time.empty() && (time.back() == 'Z' || time.back() == 'z')) {
      zone = "+00:00";
      time.pop_back();
    } else {
      // The date was split off before this search, so its hyphens cannot be mistaken for the sign
      // of an offset. A sign at position 0 is ignored because it would leave no time in front of
      // it.
      const std::size_t sign = time.find_last_of("+-");
      if (sign != std::string::npos && sign > 0) {
        zone = time.substr(sign);
        time = time.substr(0, sign);
      }
    }
    std::string digits;
    for (char c : time)
      if (c >= '0' && c <= '9') digits.push_back(c);
    // Hours, minutes and seconds need six digits; further ones, such as fractions of a second, are
    // dropped below.
    if (digits.size() < 6) return stamp;
    time = digits.substr(0, 2) + ":" + digits.substr(2, 2) + ":" + digits.substr(4, 2);
  }
  QDateTime parsed = QDateTime::fromString(qt(date + "T" + time + zone), Qt::ISODate);
  if (!parsed.isValid()) return stamp;
  // setTimeSpec keeps the clock reading and changes only its meaning, so 09:30 stays 09:30 but now
  // in UTC; the conversion to local time follows afterwards.
  if (parsed.timeSpec() == Qt::LocalTime) parsed.setTimeSpec(Qt::UTC);  // a time without a zone counts as UTC
  return local_minutes(parsed);
}

std::string format_local_minutes(std::chrono::system_clock::time_point time) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  return local_minutes(QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC));
}

RecoveryRow describe_buffer(const BufferInfo& info, const std::vector<Json>& records) {
  RecoveryRow row;
  row.path = info.path;
  row.title = buffer_title_and_url(records).title;
  // A pending buffer without a title keeps an empty one, which the dialog shows as untitled;
  // others fall back to the conversation id.
  if (trim(row.title).empty()) row.title = info.pending ? std::string() : info.conversation_id;
  const std::string first = first_user_text(records);
  // A blank text leaves the excerpt unset, and the dialog then shows its empty-preview wording. A
  // text of exactly 100 characters stays whole; from 101 on it is cut and gets the ellipsis.
  if (!trim(first).empty())
    row.excerpt = utf8_length(first) > kExcerptChars ? utf8_truncate(first, kExcerptChars) + "…" : first;
  const auto count = std::count_if(records.begin(), records.end(), [](const Json& r) { return !is_meta_record(r); });
  row.meta = fill_placeholders(t("recovery.meta_template"), Json{{"start", format_buffer_start(info.start_stamp)},
                                                                 {"mtime", format_local_minutes(info.modified)},
                                                                 {"count", count}});
  return row;
}

RecoveryDialog::RecoveryDialog(std::vector<RecoveryRow> rows, QWidget* parent, DiscardConfirmFn confirm)
    : QDialog(parent),
      rows_(std::move(rows)),
      confirm_(confirm ? std::move(confirm) : DiscardConfirmFn(default_confirm)) {
  // With a parent the dialog takes over its theme and blocks only that window and its ancestors;
  // without one it is prepared as a root window of its own.
  if (parent) {
    apply_theme(this, window_theme_name(parent));
    set_dialog_title(this, t("recovery.title"));
    setWindowModality(Qt::WindowModal);
  } else {
    prepare_own_root(this, t("recovery.title"));
  }
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  setSizeGripEnabled(true);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 10);
  description_ = new QLabel(this);
  description_->setWordWrap(true);
  layout->addWidget(description_);

  list_ = new QScrollArea(this);
  list_->setObjectName("recoveryList");
  list_->setWidgetResizable(true);
  list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  list_->setMinimumHeight(320);
  auto* content = new QWidget(list_);
  auto* rows_layout = new QVBoxLayout(content);
  rows_layout->setSpacing(4);
  QFont title_font = font();
  title_font.setPointSize(10);
  title_font.setBold(true);
  QFont meta_font = font();
  meta_font.setPointSize(8);
  for (const RecoveryRow& row : rows_) {
    auto* line = new QHBoxLayout;
    auto* box = new QCheckBox(content);
    box->setChecked(true);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* title = new QLabel(content);
    title->setFont(title_font);
    title->setText(qt(row.title.empty() ? t("recovery.untitled") : row.title));
    // Remembered so that relabel can translate the placeholder; rows with a real title are left
    // alone.
    if (row.title.empty()) titles_untitled_.push_back(title);
    box->setAccessibleName(title->text());
    auto* excerpt = new QLabel(qt(row.excerpt.value_or(t("recovery.empty_preview"))), content);
    excerpt->setWordWrap(true);
    excerpt->setMaximumWidth(520);
    // Captured text may look like markup, which QLabel would otherwise detect and render as rich
    // text.
    excerpt->setTextFormat(Qt::PlainText);
    title->setTextFormat(Qt::PlainText);
    set_text_role(excerpt, "muted");
    auto* meta = new QLabel(qt(row.meta), content);
    meta->setFont(meta_font);
    set_text_role(meta, "muted");
    texts->addWidget(title);
    texts->addWidget(excerpt);
    texts->addWidget(meta);
    line->addWidget(box, 0, Qt::AlignTop);
    line->addLayout(texts, 1);
    rows_layout->addLayout(line);
    // boxes_ gains one entry per row in the order of rows_; paths depends on the two sharing their
    // indexes.
    boxes_.push_back(box);
  }
  rows_layout->addStretch();
  list_->setWidget(content);
  layout->addWidget(list_, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(6);
  for (const char* key : kButtonKeys) {
    auto* button = new QPushButton(this);
    button->setObjectName(key);
    // Push buttons in a QDialog are auto-default, so a focused one would take over Enter; switched
    // off, the default stays with the save button chosen below.
    button->setAutoDefault(false);
    buttons_.emplace_back(key, button);
    buttons->addWidget(button);
    if (std::string_view(key) == "recovery.clear_all") buttons->addStretch();
  }
  set_text_role(button("recovery.save_selected"), "primary");
  button("recovery.save_selected")->setDefault(true);
  layout->addLayout(buttons);

  connect(button("recovery.select_all"), &QPushButton::clicked, this, [this] {
    for (QCheckBox* box : boxes_) box->setChecked(true);
  });
  connect(button("recovery.clear_all"), &QPushButton::clicked, this, [this] {
    for (QCheckBox* box : boxes_) box->setChecked(false);
  });
  connect(button("recovery.save_selected"), &QPushButton::clicked, this, [this] { decide(true); });
  connect(button("recovery.discard_selected"), &QPushButton::clicked, this, [this] { decide(false); });
  connect(button("recovery.later"), &QPushButton::clicked, this, &QDialog::reject);

  // Gives the description and the buttons their first texts, so it must run before adjustSize
  // measures the layout.
  relabel();
  relabel_on_language_change(this, [this] { relabel(); });
  // Installed on the application, not on this dialog, so that eventFilter also sees wheel events
  // meant for other windows; the destructor takes it off again.
  qApp->installEventFilter(this);
  adjustSize();
  apply_floor_geometry(this, kWindowName, 640, 480);
}

RecoveryDialog::~RecoveryDialog() { qApp->removeEventFilter(this); }

// Compares the text of the keys, not their addresses, and returns null for an unknown one. The
// constructor uses the result unchecked, so the keys it asks for must stay in kButtonKeys.
QPushButton* RecoveryDialog::button(const char* key) const {
  for (const auto& [k, b] : buttons_)
    if (std::string_view(k) == key) return b;
  return nullptr;
}

void RecoveryDialog::relabel() {
  set_dialog_title(this, t("recovery.title"));
  description_->setText(qt(t("recovery.description")));
  for (const auto& [key, b] : buttons_) {
    b->setText(qt(t(key)));
    b->setAccessibleName(b->text());
  }
  for (QLabel* title : titles_untitled_) title->setText(qt(t("recovery.untitled")));
}

std::vector<std::filesystem::path> RecoveryDialog::paths(bool checked) const {
  std::vector<std::filesystem::path> out;
  for (std::size_t i = 0; i < boxes_.size(); ++i)
    if (boxes_[i]->isChecked() == checked) out.push_back(rows_[i].path);
  return out;
}

// Discarding with nothing ticked, or declining the confirmation, leaves the dialog open and
// unchanged. Saving with nothing ticked does close it, with every row under later. With two of
// three rows ticked, a confirmed discard asks about 2, puts those two paths in discard and the
// third in later.
void RecoveryDialog::decide(bool save) {
  const auto checked = paths(true);
  if (!save) {
    if (checked.empty()) return;
    if (!confirm_(this, static_cast<int>(checked.size()))) return;
  }
  decision_ = {};
  (save ? decision_.save : decision_.discard) = checked;
  decision_.later = paths(false);
  QDialog::accept();
}

// Escape and closing the window end up here as well as the later button. Ticks are ignored: all
// rows go to later, so dismissing the dialog neither saves nor discards a capture.
void RecoveryDialog::reject() {
  decision_ = {};
  for (const RecoveryRow& row : rows_) decision_.later.push_back(row.path);
  QDialog::reject();
}

bool RecoveryDialog::eventFilter(QObject* watched, QEvent* event) {
  // The wheel scrolls the list wherever the pointer is in the program while the dialog is open.
  if (event->type() != QEvent::Wheel) return false;
  // Receivers that are not widgets, such as the native window object, are passed on, and so are
  // the list and its children, which already scroll by themselves.
  auto* widget = qobject_cast<QWidget*>(watched);
  if (!widget || widget == list_ || list_->isAncestorOf(widget)) return false;
  const int delta = static_cast<QWheelEvent*>(event)->angleDelta().y();
  QScrollBar* bar = list_->verticalScrollBar();
  // One wheel notch is 120, negative when turned down, hence the minus: with the bar at 100 and a
  // step of 20, a delta of -120 moves it to 120.
  bar->setValue(bar->value() - delta / 120 * bar->singleStep());
  // Consumes the event, so the widget under the pointer does not scroll too.
  return true;
}

RecoveryDecision show_recovery_dialog(const BufferManager& manager, QWidget* parent, DiscardConfirmFn confirm) {
  const std::vector<BufferInfo> orphans = manager.scan_orphans();
  // With nothing to recover, no window appears and the caller gets an empty decision.
  if (orphans.empty()) return {};
  std::vector<RecoveryRow> rows;
  rows.reserve(orphans.size());
  for (const BufferInfo& info : orphans) rows.push_back(describe_buffer(info, manager.restore(info.path)));
  log_info("Recovery window offers unsaved captures", {{"count", rows.size()}});
  RecoveryDialog dialog(std::move(rows), parent, std::move(confirm));
  set_window_icon_delayed(&dialog);
  show_dialog_window(&dialog);
  QTimer* poll = start_dialog_widget_poll(&dialog);
  if (scripted_presses_on()) {
    // The timer is a child of the dialog, so it cannot fire after the dialog it captures by
    // reference is gone.
    auto* scripted = new QTimer(&dialog);
    QObject::connect(scripted, &QTimer::timeout, &dialog, [&dialog] {
      press_scripted({{"save", dialog.button("recovery.save_selected")}, {"later", dialog.button("recovery.later")}});
    });
    scripted->start(kScriptedPressPollMs);
  }
  // Blocks here while a nested event loop runs, which is what lets the timers started above fire.
  dialog.exec();
  stop_dialog_widget_poll(poll);
  return dialog.decision();
}

}  // namespace quillet::ui
