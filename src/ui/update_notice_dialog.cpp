/*
 * Builds the update notice from a version document and reports whether its box was ticked. The
 * constructor adds the rows from top to bottom, leaving out the summary or the store row when the
 * document gives none. Then it fixes the text width, lets the window take its size and places it,
 * in that order, since each step needs the one before. Closing the dialog goes through done(),
 * which records the tick for show_update_notice_dialog to return.
 */
#include "ui/update_notice_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/text.h"
#include "core/i18n/i18n.h"
#include "core/log/logger.h"
#include "core/update/update_check.h"
#include "platform/default_browser.h"
#include "ui/dialog_roots.h"
#include "ui/dialog_theme.h"
#include "ui/window_geometry.h"

namespace quillet::ui {

namespace {

// The content width below comes to 420 - 28 = 392. As a window size, these two are the fallback
// handed to apply_floor_geometry.
constexpr int kFallbackWidth = 420;
constexpr int kFallbackHeight = 200;
// A summary is a line or two; a longer one would only stretch the window off the screen.
constexpr std::size_t kSummaryChars = 600;
// The wrapped texts take the width of the window's content (the fallback width less the margins,
// or more when the buttons need it), so their height is known before the window fixes its size.
constexpr int kContentWidth = kFallbackWidth - 2 * 14;
// Caps the width a long header may ask for; a wide row of store buttons may still go beyond it.
constexpr int kMaxContentWidth = 560;

QString qt(const std::string& text) { return QString::fromStdString(text); }

QLabel* plain_label(const std::string& text, QWidget* parent) {
  auto* label = new QLabel(qt(text), parent);
  label->setTextFormat(Qt::PlainText);  // the version document comes from outside
  label->setWordWrap(true);
  return label;
}

// A failure is logged and the notice stays open; the log gets at most 300 characters of the
// address.
void open_link(const std::string& url) {
  std::string error;
  if (!platform::open_in_default_browser(url, error))
    log_warning("update notice: page not opened", {{"url", utf8_truncate(url, 300)}, {"error", error}});
}

}  // namespace

UpdateNoticeDialog::UpdateNoticeDialog(const Json& document, const std::string& current, QWidget* parent)
    : QDialog(parent) {
  const std::string title = t("update.notice.title");
  // A child notice takes its theme from the parent and blocks that window; without a parent it is
  // set up as a root of its own.
  if (parent) {
    apply_theme(this, window_theme_name(parent));
    set_dialog_title(this, title);
    setWindowModality(Qt::WindowModal);
  } else {
    prepare_own_root(this, title);
  }
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(14, 12, 14, 12);
  layout->setSpacing(0);
  // Ties the window to the layout's size hint, so the user cannot resize it and the label widths
  // decide its height.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  const auto latest = document.find("latest_version");
  // A missing or non-text version gives an empty string here instead of a failed conversion.
  const std::string latest_text = latest != document.end() && latest->is_string() ? latest->get<std::string>() : "";
  header_ = plain_label(fill_placeholders(t("update.notice.header"),
                                          Json{{"latest", latest_text}, {"current", current.empty() ? "?" : current}}),
                        this);
  // The font is set before fit_wrapped_texts, which measures the header with it.
  QFont bold = header_->font();
  bold.setPointSize(10);
  bold.setBold(true);
  header_->setFont(bold);
  layout->addWidget(header_, 0, Qt::AlignLeft);

  const std::string summary = update::update_summary(document, get_lang());
  if (!summary.empty()) {
    const bool long_text = utf8_length(summary) > kSummaryChars;
    summary_ = plain_label(long_text ? utf8_truncate(summary, kSummaryChars) + "…" : summary, this);
    layout->addSpacing(6);
    layout->addWidget(summary_, 0, Qt::AlignLeft);
    layout->addSpacing(10);
  } else {
    layout->addSpacing(10);
  }

  const std::vector<update::StoreLink> links = update::store_links(document);
  // Without links store_buttons_ stays empty and hint_ stays null, and fit_wrapped_texts relies on
  // both.
  if (!links.empty()) {
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    int widest = 0;
    for (const update::StoreLink& link : links) {
      auto* button = new QPushButton(qt(t(link.text_key)), this);
      button->setObjectName(link.text_key);
      // Push buttons in a dialog are auto-default, so a focused store button would take over as
      // default; switched off, Close keeps that role.
      button->setAutoDefault(false);
      // The address is captured by value because the list of links ends with the constructor.
      connect(button, &QPushButton::clicked, this, [url = link.url] { open_link(url); });
      widest = std::max(widest, button->sizeHint().width());
      store_buttons_.push_back(button);
      row->addWidget(button);
    }
    // A second pass, since the widest button is known only after all are made.
    for (QPushButton* button : store_buttons_) button->setFixedWidth(widest);
    row->addStretch();
    layout->addLayout(row);
    layout->addSpacing(6);
    hint_ = plain_label(t("update.notice.choose_store_hint"), this);
    set_text_role(hint_, "muted");
    layout->addWidget(hint_, 0, Qt::AlignLeft);
    layout->addSpacing(10);
  }

  dismiss_box_ = new QCheckBox(qt(t("update.notice.dismiss_checkbox")), this);
  layout->addWidget(dismiss_box_, 0, Qt::AlignLeft);
  layout->addSpacing(10);

  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  close_button_ = new QPushButton(qt(t("update.notice.close")), this);
  close_button_->setObjectName("update.notice.close");
  close_button_->setDefault(true);
  set_text_role(close_button_, "primary");
  connect(close_button_, &QPushButton::clicked, this, &QDialog::accept);
  bottom->addWidget(close_button_);
  layout->addLayout(bottom);

  fit_wrapped_texts();
  adjustSize();
  apply_floor_geometry(this, kUpdateNoticeWindow, kFallbackWidth, kFallbackHeight);
}

void UpdateNoticeDialog::fit_wrapped_texts() {
  // The header stays on one line where it can.
  const int header_line = header_->fontMetrics().horizontalAdvance(header_->text()) + 4;
  // Takes the largest need. Three store buttons of 120 ask for 3 * 126 = 378, so 392 stays; four
  // ask for 504 and widen the texts to that. A header line of 700 counts as 560 and wraps.
  int width = std::max({kContentWidth, dismiss_box_->sizeHint().width(), std::min(header_line, kMaxContentWidth)});
  int buttons = close_button_->sizeHint().width();
  if (!store_buttons_.empty())
    buttons = static_cast<int>(store_buttons_.size()) * (store_buttons_.front()->width() + 6);
  width = std::max(width, buttons);
  for (QLabel* label : {header_, summary_, hint_})
    if (label) label->setFixedWidth(width);
}

void UpdateNoticeDialog::done(int result) {
  // Read before the base call, which hides the dialog and emits its signals, so a slot run from
  // there already sees the final value.
  dismissed_ = dismiss_box_->isChecked();
  QDialog::done(result);
}

bool show_update_notice_dialog(const Json& document, const std::string& current, QWidget* parent) {
  // The dialog lives on the stack and exec() blocks until it closes. Its result code is ignored:
  // the tick counts however the notice was closed.
  UpdateNoticeDialog dialog(document, current, parent);
  set_window_icon_delayed(&dialog);
  show_dialog_window(&dialog);
  dialog.exec();
  return dialog.dismissed();
}

}  // namespace quillet::ui
