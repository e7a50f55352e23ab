// The title confirmation: tags attached to the edited title, the cleaning of typed text, and the
// dialog driven by keyboard and mouse.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/i18n/i18n.h"
#include "core/settings/settings_store.h"
#include "dialog_test_support.h"
#include "support/test_support.h"
#include "ui/title_confirm_dialog.h"
#include "ui/title_tags.h"

namespace quillet::ui {
namespace {

using quillet::testing::dialog_app;
using quillet::testing::ScopedDataHome;
using quillet::testing::ScopedEnv;
using quillet::testing::when_shown;

// Checks the title editor and the settings reader as plain objects, then the dialog as a user
// meets it. The editor tests pass whole entry texts in and read back how title and tags were put
// together. The dialog tests share a fixture that switches confirmation on. They register a
// callback with when_shown before calling confirm_title_prompt, because that call returns only
// once the dialog is answered. The callback plays the user, and the returned answer and the last
// selected tags are checked afterwards.
TitleTagOptions options(std::vector<std::string> tags, std::vector<std::string> selected, std::string pattern = "{tag}",
                        std::string position = "tail", bool show = true) {
  TitleTagOptions o;
  o.tags = std::move(tags);
  o.selected = std::move(selected);
  o.pattern = std::move(pattern);
  o.position = std::move(position);
  o.show_in_title = show;
  return o;
}

TEST(TitleTagEditor, TagsFollowTheSelectionAtTheHeadOrTheTail) {
  // Tags are kept apart from each other and from the title by the title separator.
  TitleTagEditor tail(options({"a", "b"}, {"a", "b"}, "【{tag}】"), "Base");
  EXPECT_EQ(tail.entry(), "Base_【a】_【b】");
  // Unchecking takes the separator away with the tag, and checking again appends the tag behind
  // those still selected.
  tail.set_checked("a", false);
  EXPECT_EQ(tail.entry(), "Base_【b】");
  tail.set_checked("a", true);
  EXPECT_EQ(tail.entry(), "Base_【b】_【a】");  // selection order, not list order
  tail.clear();
  EXPECT_EQ(tail.entry(), "Base");
  // The selection is empty after clear, so select_all adds the tags in list order again.
  tail.select_all();
  EXPECT_EQ(tail.entry(), "Base_【a】_【b】");

  TitleTagEditor head(options({"x"}, {"x"}, "#{tag}", "head"), "Title");
  EXPECT_EQ(head.entry(), "#x_Title");
  // An edit passes the whole entry, tags included. The editor has to recognise "#x_" at the head
  // and keep only "New title" as the title, which the uncheck below proves by leaving exactly
  // that.
  head.edit("#x_New title");
  EXPECT_EQ(head.entry(), "#x_New title");
  head.set_checked("x", false);
  EXPECT_EQ(head.entry(), "New title");

  TitleTagOptions glued = options({"a", "b"}, {"a", "b"});
  // An empty separator is valid and joins the parts directly: "Base" + "a" + "b" gives "Baseab".
  glued.separator = "";
  EXPECT_EQ(TitleTagEditor(glued, "Base").entry(), "Baseab");
  TitleTagOptions dashed = options({"a", "b"}, {"a", "b"}, "{tag}", "head");
  dashed.separator = "-";
  EXPECT_EQ(TitleTagEditor(dashed, "Base").entry(), "a-b-Base");
}

TEST(TitleTagEditor, EditsInsideTheTagPartAreUndoneAndTitleEditsStay) {
  TitleTagEditor editor(options({"a"}, {"a"}, "[{tag}]"), "Base");
  EXPECT_EQ(editor.entry(), "Base_[a]");
  // The entry no longer ends with the full "_[a]", so the tag part is rebuilt and "Base" stays the
  // title, without a stray "[a" being taken into it.
  editor.edit("Base_[a");  // a character deleted inside the tag part
  EXPECT_EQ(editor.entry(), "Base_[a]");
  editor.edit("Better_[a]");
  EXPECT_EQ(editor.entry(), "Better_[a]");
  editor.edit("Better[a]");  // the separator deleted: it belongs to the tag part and comes back
  EXPECT_EQ(editor.entry(), "Better_[a]");
}

TEST(TitleTagEditor, WithTagsKeptOutOfTheTitleTheSelectionStillBecomesTheLastTags) {
  TitleTagEditor editor(options({"a", "b"}, {"b"}, "<{tag}>", "tail", false), "Base");
  EXPECT_EQ(editor.entry(), "Base");
  editor.edit("Edited");
  // "b" was selected from the start and "a" joins later, so the order is b, a although the list
  // has a first.
  editor.set_checked("a", true);
  EXPECT_EQ(editor.entry(), "Edited");
  // The formatted form applies the pattern to each tag and joins them with the separator, while
  // the raw form below keeps the bare names. Both follow the selection even though the entry shows
  // no tags.
  EXPECT_EQ(get_last_selected_tags_formatted(), "<b>_<a>");
  EXPECT_EQ(get_last_selected_tags_raw(), (std::vector<std::string>{"b", "a"}));
}

TEST(TitleTagEditor, TypedTextIsCleanedForFileNames) {
  // The hint flag separates two kinds of cleaning: characters swapped for full-width forms are
  // reported to the user, while low-line variants are normalised silently.
  const struct {
    const char* typed;
    const char* entry;
    bool hint;
  } cases[] = {
      {"a/b", "a／b", true},
      {"What? <yes>", "What？ ＜yes＞", true},
      {"low\xEF\xBC\xBFline", "low_line", false},   // full-width low line
      {"under\xCC\xB2score", "underscore", false},  // combining low line dropped
      {"plain", "plain", false},
  };
  for (const auto& c : cases) {
    // A new editor without tags for each case makes the entry exactly the cleaned text, with
    // nothing carried over from the case before.
    TitleTagEditor editor(options({}, {}), "x");
    const auto result = editor.edit(c.typed);
    EXPECT_EQ(editor.entry(), c.entry) << c.typed;
    EXPECT_EQ(result.had_invalid_chars, c.hint) << c.typed;
    // The changed flag covers the silent cleaning too: the full-width low line gives changed
    // without had_invalid_chars.
    EXPECT_EQ(result.changed, std::string(c.typed) != c.entry) << c.typed;
  }
}

// Dots, underscores and blanks are trimmed from both ends in any mixture, so "..Trip plan__" gives
// "Trip plan" with its inner space kept. When nothing is left, as with "._ _.", the title given to
// the constructor is used instead.
TEST(TitleTagEditor, FinalTitle) {
  const struct {
    const char* entry;
    const char* final_title;
  } cases[] = {
      {"..Trip plan__", "Trip plan"}, {"  Trip  ", "Trip"}, {"", "Preview"}, {"._ _.", "Preview"}, {"a:b", "a：b"},
  };
  for (const auto& c : cases) {
    TitleTagEditor editor(options({}, {}), "Preview");
    editor.edit(c.entry);
    EXPECT_EQ(editor.final_title(), c.final_title) << c.entry;
  }
}

TEST(TitleTagOptions, FromTheSettings) {
  // The list may be one string split at commas and line breaks. Names are trimmed and empty pieces
  // dropped, so the two trailing commas add no tags.
  const Json settings{{"TAG_LIST", "alpha, beta\ngamma,,"},
                      {"TAG_ENABLED", Json::array({"gamma", "alpha"})},
                      {"SELECTION_ORDER", Json::array({"gamma", "zeta"})},
                      {"TAG_PATTERN", "[{tag}]"},
                      {"TAG_POSITION", "HEAD"},
                      {"TAG_APPLY_TO_FILENAME", "off"},
                      {"TAG_APPLY_TO_BODY_TITLE", false}};
  const TitleTagOptions o = read_title_tag_options(settings, "-");
  EXPECT_EQ(o.tags, (std::vector<std::string>{"alpha", "beta", "gamma"}));
  // "zeta" stands in the selection order but is neither listed nor enabled, so it must not turn up
  // as selected.
  EXPECT_EQ(o.selected, (std::vector<std::string>{"gamma", "alpha"}));
  EXPECT_EQ(o.pattern, "[{tag}]");
  EXPECT_EQ(o.position, "head");
  EXPECT_FALSE(o.show_in_title);
  EXPECT_EQ(o.separator, "-");

  // The list may also be a JSON array. It is capped at 50 tags, so 5 of these 55 are dropped.
  Json many{{"TAG_LIST", Json::array()}};
  for (int i = 0; i < 55; ++i) many["TAG_LIST"].push_back("tag" + std::to_string(i));
  EXPECT_EQ(read_title_tag_options(many, std::nullopt).tags.size(), 50u);
  // A label of 17 letters is cut to its first 14 plus an ellipsis; a short one comes back
  // unchanged.
  EXPECT_EQ(tag_label("abcdefghijklmnopq"), "abcdefghijklmn…");
  EXPECT_EQ(tag_label("短いタグ"), "短いタグ");
}

// Fixture for the dialog tests. The data home is a member, so it is in place before SetUp writes a
// setting.
class TitleDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_app();
    set_lang_override("en");
    // With this setting off, confirm_title_prompt would answer without a window and the callbacks
    // below would never run.
    update_settings(Json{{"TITLE_CONFIRM", true}});
  }
  // The language override outlives a test unless it is cleared, and would change the texts later
  // tests see.
  void TearDown() override { set_lang_override(std::nullopt); }
  ScopedDataHome home;

  // With the default tags the dialog opens on "20250101_Trip_a": the preview followed by the one
  // selected tag.
  TitlePromptRequest request(TitleTagOptions tags = options({"a", "b"}, {"a"})) {
    TitlePromptRequest r;
    r.preview_title = "20250101_Trip";
    r.message_count = 4;
    r.captured_images = 1;
    r.total_images = 3;
    r.tags = std::move(tags);
    return r;
  }
};

TEST_F(TitleDialog, OffMeansNoWindowAndThePreviewGoesOn) {
  update_settings(Json{{"TITLE_CONFIRM", false}});
  bool window = false;
  // Should a window appear after all, rejecting it lets the call return, so the test fails instead
  // of hanging.
  auto watch = when_shown<TitleConfirmDialog>([&](TitleConfirmDialog* d) {
    window = true;
    d->reject();
  });
  const TitlePromptAnswer answer = confirm_title_prompt(request());
  EXPECT_TRUE(answer.ok);
  // The preview comes back bare: the selected tag "a" is not attached when the dialog is skipped.
  EXPECT_EQ(answer.title, "20250101_Trip");
  EXPECT_FALSE(window);
}

TEST_F(TitleDialog, KeyboardEditsTagsAndAnswers) {
  const struct {
    const char* label;
    int key;
    bool ok;
    std::optional<std::string> title;
  } cases[] = {
      {"enter saves the edited title with the picked tags", Qt::Key_Return, true, "20250101_Trip!_b"},
      {"escape cancels", Qt::Key_Escape, false, std::nullopt},
  };
  for (const auto& c : cases) {
    QString info;
    auto watch = when_shown<TitleConfirmDialog>([&](TitleConfirmDialog* d) {
      // Copied out here because the dialog may be gone by the time the answer is checked.
      info = d->info_text();
      QLineEdit* entry = d->entry();
      EXPECT_EQ(entry->text(), "20250101_Trip_a");
      entry->setFocus();
      // Position 13 is 8 digits, the underscore and the 4 letters of "Trip". Typing there changes
      // the title, while further right it would fall in the tag part and be undone.
      entry->setCursorPosition(13);  // after "Trip"
      QTest::keyClicks(entry, "!");
      // The click aims at the box itself near the left edge. The centre of a stretched check box
      // can lie beyond its label, where a click does nothing.
      QTest::mouseClick(d->tag_boxes()[0], Qt::LeftButton, {}, QPoint(4, 4));  // a off
      QTest::mouseClick(d->tag_boxes()[1], Qt::LeftButton, {}, QPoint(4, 4));  // b on
      EXPECT_EQ(entry->text(), "20250101_Trip!_b");
      entry->setFocus();
      QTest::keyClick(entry, static_cast<Qt::Key>(c.key));
    });
    const TitlePromptAnswer answer = confirm_title_prompt(request());
    EXPECT_EQ(answer.ok, c.ok) << c.label;
    EXPECT_EQ(answer.title, c.title) << c.label;
    EXPECT_EQ(info, "Captured messages: 4\u3000Captured images 1/3") << c.label;
  }
}

TEST_F(TitleDialog, ASlashBecomesFullWidthWithTheHintAndTheCursorStays) {
  auto watch = when_shown<TitleConfirmDialog>([&](TitleConfirmDialog* d) {
    QLineEdit* entry = d->entry();
    entry->setFocus();
    // Typing at 4 must leave the cursor at 5. Replacing the text of a line edit normally sends the
    // cursor to the end, so the dialog has to put it back.
    entry->setCursorPosition(4);
    QTest::keyClicks(entry, "/");
    EXPECT_EQ(entry->text(), QString::fromUtf8("2025／0101_Trip"));
    EXPECT_EQ(entry->cursorPosition(), 5);
    EXPECT_NE(d->hint(), nullptr);
    // The timer fires at 120 ms, after the 60 ms hint time set below. Using the dialog as context
    // drops the timer if the dialog is destroyed first.
    QTimer::singleShot(120, d, [d] {
      EXPECT_EQ(d->hint(), nullptr);  // gone after its time
      d->reject();
    });
  });
  TitlePromptRequest r = request(options({}, {}));
  r.hint_ms = 60;
  EXPECT_FALSE(confirm_title_prompt(r).ok);
}

TEST_F(TitleDialog, LinksSelectAndClearAllAndNoTagsSaysSo) {
  auto watch = when_shown<TitleConfirmDialog>([&](TitleConfirmDialog* d) {
    // "a" is selected already, so only "b" is added and the order stays a, b.
    QTest::mouseClick(d->select_all_link(), Qt::LeftButton);
    EXPECT_EQ(d->entry()->text(), "20250101_Trip_a_b");
    for (QCheckBox* box : d->tag_boxes()) EXPECT_TRUE(box->isChecked());
    QTest::mouseClick(d->clear_link(), Qt::LeftButton);
    EXPECT_EQ(d->entry()->text(), "20250101_Trip");
    EXPECT_EQ(d->select_all_link()->accessibleName(), "Select All");
    d->accept();
  });
  EXPECT_EQ(confirm_title_prompt(request()).title, "20250101_Trip");
  // Accepting with nothing selected leaves the last tags empty too.
  EXPECT_EQ(get_last_selected_tags_formatted(), "");
}

TEST_F(TitleDialog, ClosingTheBrowserCancels) {
  TitlePromptRequest r = request();
  // No callback answers this dialog. It has to notice within its 20 ms checks that the browser is
  // gone and cancel itself.
  r.browser_alive = [] { return false; };
  r.browser_check_ms = 20;
  const TitlePromptAnswer answer = confirm_title_prompt(r);
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.title, std::nullopt);
}

TEST_F(TitleDialog, LongAndControlCharacterTitlesStayUsableAndTheWindowAtLeast560Wide) {
  const std::string long_title(10000, 'x');
  auto watch = when_shown<TitleConfirmDialog>([&](TitleConfirmDialog* d) {
    EXPECT_GE(d->width(), 560);
    // The upper bound shows that the window does not grow with a title of 10000 characters.
    EXPECT_LE(d->width(), 2000);
    d->accept();
  });
  TitlePromptRequest r = request(options({}, {}));
  r.preview_title = long_title + "\x01\x1f";
  const TitlePromptAnswer answer = confirm_title_prompt(r);
  EXPECT_TRUE(answer.ok);
  // Only the long part is compared, which leaves open what becomes of the two control characters
  // at the end.
  EXPECT_EQ(answer.title->substr(0, 10000), long_title);
}

}  // namespace
}  // namespace quillet::ui
