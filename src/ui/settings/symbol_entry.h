#pragma once
// A one-line entry for separators, tags and the tag pattern: characters that file names cannot hold
// become their full-width look-alikes as they are typed (a notice shows for 2 seconds), and spaces
// may be shown as "␣" while they are kept as spaces.
#include <QLineEdit>
#include <functional>
#include <string>

class QLabel;
class QTimer;

namespace quillet::ui {

class SymbolEntry : public QLineEdit {
 public:
  /// Turns the typed value into the kept one (the full-width map is already applied).
  using Normalizer = std::function<std::string(const std::string&)>;
  SymbolEntry(QWidget* parent, bool show_spaces, Normalizer normalize = {});

  /// @brief The kept value (spaces as spaces).
  std::string value() const;
  void set_value(const std::string& value);
  /// @brief Runs after every edit with the kept value.
  void on_changed(std::function<void(const std::string&)> changed) { changed_ = std::move(changed); }
  void set_notice_text(const QString& text);
  /// @brief The refused-character notice while it shows.
  QWidget* notice() const;
  /// @brief Handles a typed text as if the user had typed it (tests and input methods).
  void edit(const QString& text);
  /// @brief The word shown while the entry is empty ("none"): drawn in italics in the secondary text colour,
  /// so that it never reads as an entered value.
  void set_placeholder(const QString& text);
  QString placeholder() const { return placeholder_; }

 protected:
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  QString display(const std::string& value) const;
  bool show_spaces_;
  Normalizer normalize_;
  std::function<void(const std::string&)> changed_;
  QLabel* notice_;
  QTimer* notice_timer_;
  static constexpr int kNoticeMs = 2000;
  QString placeholder_;
};

}  // namespace quillet::ui
