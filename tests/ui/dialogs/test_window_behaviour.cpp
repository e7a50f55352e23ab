// How the windows behave under a person's hands, on the offscreen platform: the wheel over menus,
// spin boxes and sliders, remembered sizes on a smaller screen, Escape in the settings window,
// the words on question-box buttons, and the order Tab visits buttons in.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "ui/dialog_roots.h"
#include "ui/native_message_box.h"
#include "ui/recovery_dialog.h"
#include "ui/settings/settings_window.h"
#include "ui/window_geometry.h"

namespace quillet::ui {
namespace {

using platform::MessageAnswer;
using quillet::testing::dialog_app;
using quillet::testing::pump_for;
using quillet::testing::ScopedDataHome;

// One notch of the wheel over the middle of `target`, delivered as the application delivers it
// (event filters first, then up the parents while nobody accepts it).
void wheel_down(QWidget* target) {
  const QPointF local(target->width() / 2.0, target->height() / 2.0);
  // The angle is in eighths of a degree, so -120 is 15 degrees, one usual notch, and the minus
  // sign turns the wheel towards the user, which scrolls down.
  QWheelEvent event(local, target->mapToGlobal(local.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &event);
}

void give_focus(QWidget* widget) {
  // A widget gets the keyboard focus only in the active window, so the window is activated first.
  // The short pump lets the focus events arrive before the caller goes on.
  QApplication::setActiveWindow(widget->window());
  widget->setFocus(Qt::OtherFocusReason);
  pump_for(5);
}

TEST(WindowBehaviour, WheelChangesAControlOnlyWhileItHasTheFocus) {
  dialog_app();
  // Each kind supplies a builder and a reader that returns an int, so one loop can test three
  // unrelated widget classes.
  const struct {
    const char* kind;
    std::function<QWidget*(QWidget*)> make;
    std::function<int(QWidget*)> value;
  } kinds[] = {
      {"menu",
       [](QWidget* parent) {
         auto* menu = new QComboBox(parent);
         // A menu filled this way starts at index 0, so a notch down has a next entry to move to.
         menu->addItems({"ja", "en", "fr"});
         return menu;
       },
       [](QWidget* w) { return static_cast<QComboBox*>(w)->currentIndex(); }},
      {"spin box",
       [](QWidget* parent) {
         auto* spin = new QSpinBox(parent);
         spin->setRange(0, 100);
         // The middle of the range leaves room both ways, so an unchanged value cannot come from
         // hitting a limit.
         spin->setValue(50);
         return spin;
       },
       [](QWidget* w) { return static_cast<QSpinBox*>(w)->value(); }},
      {"slider",
       [](QWidget* parent) {
         auto* slider = new QSlider(Qt::Horizontal, parent);
         slider->setRange(0, 100);
         slider->setValue(50);
         return slider;
       },
       [](QWidget* w) { return static_cast<QSlider*>(w)->value(); }},
  };
  for (const auto& kind : kinds) {
    for (const bool focused : {false, true}) {
      SCOPED_TRACE(std::string(kind.kind) + (focused ? ", focused" : ", not focused"));
      // A new window for every combination. It lives on the stack and deletes its children at the
      // end of the pass, so no focus or scroll position carries over.
      QWidget window;
      register_dialog_root(&window);
      auto* layout = new QVBoxLayout(&window);
      auto* page = new QScrollArea(&window);
      page->setWidgetResizable(true);
      // Created without a parent because setWidget below hands it to the scroll area.
      auto* content = new QWidget;
      auto* content_layout = new QVBoxLayout(content);
      // Something else to hold the focus in the unfocused case; otherwise the control could
      // receive it when the window opens.
      auto* other = new QPushButton("other", content);
      content_layout->addWidget(other);
      QWidget* control = kind.make(content);
      content_layout->addWidget(control);
      // Far taller than the 200 pixel window, so the page can always scroll when the wheel reaches
      // it.
      content_layout->addSpacing(3000);
      page->setWidget(content);
      layout->addWidget(page);
      window.resize(300, 200);
      window.show();
      pump_for(5);
      give_focus(focused ? control : other);

      const int before = kind.value(control);
      wheel_down(control);
      pump_for(5);

      // The notch has exactly one effect. With the focus the value changes and the page stays at
      // 0; without it the value stays and the page scrolls.
      EXPECT_EQ(kind.value(control) != before, focused);
      EXPECT_EQ(page->verticalScrollBar()->value() > 0, !focused);
      EXPECT_EQ(control->hasFocus(), focused) << "the wheel gave the focus";
    }
  }
}

// Opens the real settings window with its questions answered by the test, so no message box waits
// for a person.
class SettingsWindowBehaviour : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_app();
    // No override here, so the interface language comes from the settings, which the language menu
    // test relies on.
    set_lang_override(std::nullopt);
  }
  void TearDown() override { quillet::testing::close_settings_window_and_language(); }

  SettingsWindow* open() {
    DialogConfig config;
    config.has_pdf_support_fn = [] { return true; };
    config.message_box = [](platform::MessageKind kind, const std::string&, const std::string&) {
      return std::optional(platform::dismissed_answer(kind));
    };
    // The answer is read when the question is asked, so a test may set it at any time before that.
    // The recorded texts show whether a question came up at all.
    config.ask_yes_no_cancel = [this](const std::string&, const std::string& text) {
      questions.push_back(text);
      return std::optional(answer);
    };
    SettingsWindow* window = open_settings(config);
    pump_for(10);
    return window;
  }

  ScopedDataHome home;
  std::vector<std::string> questions;
  MessageAnswer answer = MessageAnswer::cancel;
};

TEST_F(SettingsWindowBehaviour, WheelOverTheLanguageMenuScrollsThePage) {
  SettingsWindow* window = open();
  ASSERT_NE(window, nullptr);
  // A height of 300 makes the page taller than its view; without an overflow the scroll check at
  // the end could not pass.
  window->resize(840, 300);
  pump_for(10);
  QComboBox* language = window->context().lang_selector;
  ASSERT_NE(language, nullptr);
  const int chosen = language->currentIndex();

  wheel_down(language);
  pump_for(10);

  EXPECT_EQ(language->currentIndex(), chosen);
  EXPECT_EQ(get_lang(), "ja");
  EXPECT_GT(window->context().canvas->verticalScrollBar()->value(), 0);
}

TEST_F(SettingsWindowBehaviour, EscapeAsksLikeTheCloseBox) {
  // The flags give the state after Escape: whether a question was asked, whether the window is
  // still there, and whether the edit reached the settings.
  const struct {
    const char* label;
    bool edited;
    MessageAnswer answer;
    bool asked, still_open, written;
  } cases[] = {
      {"no edits: closes at once", false, MessageAnswer::cancel, false, false, false},
      {"edits, Cancel: stays with the edits", true, MessageAnswer::cancel, true, true, false},
      {"edits, No: closes without writing", true, MessageAnswer::no, true, false, false},
      {"edits, Yes: writes and closes", true, MessageAnswer::yes, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    questions.clear();
    answer = c.answer;
    // Stored as false before each case, so one click on the box is a real edit to true, and a
    // value written by an earlier case is undone.
    update_settings(Json{{"BODY_INCLUDE_URL", false}});
    SettingsWindow* window = open();
    ASSERT_NE(window, nullptr);
    QCheckBox* box = window->context().bool_widgets.at("BODY_INCLUDE_URL");
    if (c.edited) box->click();

    QTest::keyClick(window, Qt::Key_Escape);
    pump_for(20);

    EXPECT_EQ(!questions.empty(), c.asked);
    EXPECT_EQ(open_settings_window() != nullptr, c.still_open);
    // The box belongs to the window, so it may be touched only while the window is known to be
    // open.
    if (c.still_open) {
      EXPECT_TRUE(box->isChecked()) << "the edit survived";
    }
    EXPECT_EQ(load_settings().value("BODY_INCLUDE_URL", false), c.written);
    // The Cancel case leaves its window open. It is closed here so that the next case opens a new
    // one that reads the reset setting.
    if (SettingsWindow* left = open_settings_window()) {
      left->cancel();
      pump_for(20);
    }
  }
}

TEST_F(SettingsWindowBehaviour, RememberedSizeLargerThanTheScreenGivesWayToTheDefault) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // Both sides are larger than the screen, by 700 and 400 pixels, so no shift of position alone
  // could make the saved window fit.
  set_window_geometry("settings_ui",
                      format_geometry({area.x() + 40, area.y(), area.width() + 700, area.height() + 400}));
  SettingsWindow* window = open();
  ASSERT_NE(window, nullptr);
  pump_for(100);
  const QRect placed(window->pos(), window->size());
  EXPECT_TRUE(area.contains(placed)) << "placed " << placed.x() << "," << placed.y() << " " << placed.width() << "x"
                                     << placed.height();
  // Adding the window position turns the button's place in the window into screen coordinates.
  // This checks that the button stays within reach.
  EXPECT_TRUE(area.contains(window->apply_button()->mapTo(window, QPoint(0, 0)) + window->pos()));
}

// Size is settled before position. If either saved side exceeds the area, both sides take the
// default, itself limited to the area. The result is then shifted inside. With a default height of
// 720 saved at y 900, the bottom would be at 1620, so y becomes 1000 - 720 = 280. A window 800
// wide at x 1200 would end at 2000, so x becomes 1600 - 800 = 800.
TEST(WindowGeometry, FitToArea) {
  const GeomRect area{0, 0, 1600, 1000};
  const struct {
    const char* label;
    GeomRect saved;
    int default_w, default_h;
    GeomRect expected;
  } cases[] = {
      {"fits: kept as it was", {100, 50, 900, 700}, 840, 720, {100, 50, 900, 700}},
      {"too tall: default size at the saved place", {100, 50, 1500, 1400}, 840, 720, {100, 50, 840, 720}},
      {"too wide: default size", {0, 0, 1700, 500}, 840, 720, {0, 0, 840, 720}},
      {"default size there runs off the bottom: moved up", {700, 900, 1500, 1400}, 840, 720, {700, 280, 840, 720}},
      {"fits in size but hangs off the right: moved in", {1200, 100, 800, 600}, 840, 720, {800, 100, 800, 600}},
      {"left of the area: moved in", {-300, -20, 800, 600}, 840, 720, {0, 0, 800, 600}},
      {"default larger than the area: the area", {0, 0, 2000, 2000}, 2400, 1200, {0, 0, 1600, 1000}},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_to_area(c.saved, c.default_w, c.default_h, area), c.expected) << c.label;
}

TEST(WindowBehaviour, QuestionButtonsSpeakTheInterfaceLanguage) {
  dialog_app();
  const struct {
    const char* lang;
    QMessageBox::StandardButton button;
    const char* text;
  } cases[] = {
      {"ja", QMessageBox::Yes, "はい"},          {"ja", QMessageBox::No, "いいえ"},
      {"ja", QMessageBox::Cancel, "キャンセル"}, {"ja", QMessageBox::Ok, "OK"},
      {"en", QMessageBox::Yes, "Yes"},           {"en", QMessageBox::No, "No"},
      {"en", QMessageBox::Cancel, "Cancel"},     {"en", QMessageBox::Ok, "OK"},
  };
  for (const auto& c : cases) {
    set_lang_override(c.lang);
    // Built after the language is set and anew for each case, since the button words are expected
    // in the language current at that moment.
    const auto box = make_message_box(QMessageBox::Question, "title", "text",
                                      QMessageBox::Yes | QMessageBox::No | QMessageBox::Ok | QMessageBox::Cancel,
                                      QMessageBox::Cancel);
    EXPECT_EQ(box->button(c.button)->text().toStdString(), c.text) << c.lang;
    // Cancel stays the default in both languages, so changing the words must not disturb which
    // button Enter presses.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
  }
  set_lang_override(std::nullopt);
}

TEST(WindowBehaviour, TabVisitsTheRecoveryButtonsLeftToRight) {
  dialog_app();
  ScopedDataHome home;
  RecoveryDialog dialog({RecoveryRow{"a.jsonl", "First", std::nullopt, "meta"}}, nullptr);
  dialog.show();
  pump_for(10);
  std::vector<QPushButton*> visited;
  // The walk starts at the button expected furthest left. Starting elsewhere would wrap round to
  // it later and break the rising order.
  QWidget* at = dialog.button("recovery.select_all");
  // The focus chain is a ring, so the walk needs its own end: five buttons found, or 50 steps if
  // there are fewer.
  for (int steps = 0; steps < 50 && visited.size() < 5; ++steps, at = at->nextInFocusChain())
    if (auto* button = qobject_cast<QPushButton*>(at); button && button->window() == &dialog) visited.push_back(button);
  ASSERT_EQ(visited.size(), 5u);
  // Positions are mapped to the dialog because the buttons may sit in different containers, where
  // their own x values could not be compared.
  for (std::size_t i = 1; i < visited.size(); ++i)
    EXPECT_LT(visited[i - 1]->mapTo(&dialog, QPoint()).x(), visited[i]->mapTo(&dialog, QPoint()).x())
        << visited[i - 1]->objectName().toStdString() << " before " << visited[i]->objectName().toStdString();
}

}  // namespace
}  // namespace quillet::ui
