/*
 * Keeps a one-line entry's text in a permitted form while the user types. Typed text goes through
 * edit(), which turns visible-space marks into spaces, applies translate_fs_chars and then the
 * optional normalizer, rewrites the shown text if it differs and hands the kept value to the
 * callback. Programmatic setText does not emit textEdited, so neither that rewrite nor set_value()
 * runs edit() again.
 */
#include "ui/settings/symbol_entry.h"

#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimer>
#include <algorithm>

#include "core/settings/settings_store.h"
#include "ui/dialog_theme.h"

namespace quillet::ui {

namespace {
const QString kVisibleSpace = QString::fromUtf8("\u2423");
}

SymbolEntry::SymbolEntry(QWidget* parent, bool show_spaces, Normalizer normalize)
    : QLineEdit(parent), show_spaces_(show_spaces), normalize_(std::move(normalize)) {
  notice_ = new QLabel(nullptr);
  // The window flags make the label a top-level window that can reach outside the entry, while the
  // entry still owns and deletes it.
  notice_->setParent(this, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
  notice_->setObjectName("invalidCharsNotice");
  notice_->setStyleSheet("QLabel { border: 1px solid palette(window-text); padding: 2px; }");
  notice_timer_ = new QTimer(this);
  notice_timer_->setSingleShot(true);
  connect(notice_timer_, &QTimer::timeout, notice_, &QWidget::hide);
  connect(this, &QLineEdit::textEdited, this, [this](const QString& text) { edit(text); });
}

std::string SymbolEntry::value() const {
  QString text = this->text();
  // With show_spaces_ on, a mark the user typed literally also reads back as a space, so the mark
  // itself can never be part of the value.
  if (show_spaces_) text.replace(kVisibleSpace, " ");
  return text.toStdString();
}

QString SymbolEntry::display(const std::string& value) const {
  QString text = QString::fromStdString(value);
  if (show_spaces_) text.replace(' ', kVisibleSpace);
  return text;
}

void SymbolEntry::set_value(const std::string& value) { setText(display(value)); }

void SymbolEntry::set_notice_text(const QString& text) {
  notice_->setText(text);
  notice_->adjustSize();
}

QWidget* SymbolEntry::notice() const { return notice_->isVisible() ? notice_ : nullptr; }

void SymbolEntry::edit(const QString& text) {
  // Already equal when called from textEdited; only a direct call needs the text put in first.
  if (this->text() != text) setText(text);
  const int cursor = cursorPosition();
  QString typed = text;
  if (show_spaces_) typed.replace(kVisibleSpace, " ");
  const std::string raw = typed.toStdString();
  const std::string safe = translate_fs_chars(raw);
  if (safe != raw) {
    notice_->adjustSize();
    notice_->move(mapToGlobal(QPoint(0, height() + 2)));
    notice_->show();
    // Starting a running timer restarts it, so each further replaced character gives the notice
    // its full time again.
    notice_timer_->start(kNoticeMs);
  }
  const std::string kept = normalize_ ? normalize_(safe) : safe;
  const QString shown = display(kept);
  if (shown != this->text()) {
    setText(shown);
    // setText moved the cursor to the end. The old position is clamped: cursor 5 in a text
    // shortened to 3 characters becomes 3.
    setCursorPosition(std::min(cursor, static_cast<int>(shown.size())));
  }
  if (changed_) changed_(kept);
}

void SymbolEntry::set_placeholder(const QString& text) {
  placeholder_ = text;
  update();
}

void SymbolEntry::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);
  if (!text().isEmpty() || placeholder_.isEmpty()) return;
  QStyleOptionFrame option;
  initStyleOption(&option);
  QRect area = style()->subElementRect(QStyle::SE_LineEditContents, &option, this).marginsRemoved(textMargins());
  area.adjust(2, 0, -2, 0);  // the line edit's own inner margin
  QPainter painter(this);
  QFont italic = font();
  italic.setItalic(true);
  painter.setFont(italic);
  painter.setPen(theme_colors(window_theme_name(this)).muted);  // secondary text, readable on every theme
  painter.drawText(area, static_cast<int>(alignment()) | Qt::AlignVCenter,
                   painter.fontMetrics().elidedText(placeholder_, Qt::ElideRight, area.width()));
}

void SymbolEntry::focusOutEvent(QFocusEvent* event) {
  notice_->hide();
  QLineEdit::focusOutEvent(event);
}

}  // namespace quillet::ui
