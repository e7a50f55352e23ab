// The update notice on the offscreen platform: what it shows for a version document, the store
// buttons opening their pages, and the "don't notify" box read when the notice closes.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <string>
#include <vector>

#include "core/i18n/i18n.h"
#include "dialog_test_support.h"
#include "platform/default_browser.h"
#include "support/test_support.h"
#include "ui/update_notice_dialog.h"

namespace quillet::ui {
namespace {

using quillet::testing::dialog_app;
using quillet::testing::ScopedDataHome;
using quillet::testing::when_shown;

// Builds the update notice from a small version document and checks its texts, its store buttons
// and the answer it returns. The fixture swaps the browser opener for one that records addresses,
// so clicking a button opens no page and the test can see which one was asked for. Most tests read
// a notice that is never shown; the closing test goes through show_update_notice_dialog and needs
// its callback registered first. The empty third link in this document stands for a store without
// a page.
const Json kDocument{{"latest_version", "1.0.10"},
                     {"summary_en", "Faster PDF output."},
                     {"summary_ja", "PDF 出力が速くなりました。"},
                     {"github_url", "https://github.example/quillet/releases"},
                     {"stallo_url", "https://stallo.example/quillet"},
                     {"korvane_url", ""}};

class UpdateNotice : public ::testing::Test {
 protected:
  void SetUp() override {
    dialog_app();
    set_lang_override("en");
    // Returning true reports the page as opened. The callback holds a pointer to this fixture, so
    // TearDown must remove it before the fixture is destroyed.
    platform::set_browser_opener([this](const std::string& url, std::string&) {
      opened.push_back(url);
      return true;
    });
  }
  void TearDown() override {
    platform::set_browser_opener({});
    set_lang_override(std::nullopt);
  }
  ScopedDataHome home;
  std::vector<std::string> opened;
};

TEST_F(UpdateNotice, ShowsTheVersionsSummaryAndOneButtonPerStorePage) {
  UpdateNoticeDialog notice(kDocument, "1.0.9");
  EXPECT_EQ(notice.windowTitle(), "Quillet");
  EXPECT_EQ(notice.header()->text(), "A new version (1.0.10) is available (current: 1.0.9)");
  EXPECT_TRUE(notice.header()->font().bold());
  // The accessors for the summary and the hint return null when there is nothing to show, so this
  // must stop the test before the pointer is used.
  ASSERT_NE(notice.summary(), nullptr);
  EXPECT_EQ(notice.summary()->text(), "Faster PDF output.");
  // Three link keys but two buttons, because the empty link gets none.
  ASSERT_EQ(notice.store_buttons().size(), 2u);
  // The button order is the dialog's own: GitHub comes second although the document names it
  // first.
  EXPECT_EQ(notice.store_buttons()[0]->text(), "Stallo");
  EXPECT_EQ(notice.store_buttons()[1]->text(), "GitHub");
  EXPECT_EQ(notice.store_buttons()[0]->width(), notice.store_buttons()[1]->width()) << "equal widths";
  ASSERT_NE(notice.hint(), nullptr);
  EXPECT_EQ(notice.hint()->text(), "Open where you got Quillet.\nCheck for the latest version and download it there.");
  EXPECT_FALSE(notice.dismiss_box()->isChecked());
  EXPECT_EQ(notice.dismiss_box()->text(), "Don't notify me about this version again");
  EXPECT_EQ(notice.close_button()->text(), "Close");

  // Clicked in reverse order, so the recorded list proves that each button opens its own page.
  notice.store_buttons()[1]->click();
  notice.store_buttons()[0]->click();
  EXPECT_EQ(opened,
            (std::vector<std::string>{"https://github.example/quillet/releases", "https://stallo.example/quillet"}));
}

TEST_F(UpdateNotice, WithoutLinksNoButtonsAndNoHint) {
  // The only link has a scheme that is not a web address, so it must count as no link at all: no
  // button, and no hint either.
  const Json bare{{"latest_version", "2.0"}, {"stallo_url", "javascript:alert(1)"}};
  UpdateNoticeDialog notice(bare, "");
  // An empty current version is shown as a question mark.
  EXPECT_EQ(notice.header()->text(), "A new version (2.0) is available (current: ?)");
  EXPECT_EQ(notice.summary(), nullptr);
  EXPECT_TRUE(notice.store_buttons().empty());
  EXPECT_EQ(notice.hint(), nullptr);
  EXPECT_TRUE(opened.empty());
}

TEST_F(UpdateNotice, DocumentTextStaysPlainAndALongSummaryIsCut) {
  // The markup checks that tags are shown as text, and the 2000 letters push the summary past its
  // limit.
  const Json odd{{"latest_version", "2.0"}, {"summary_en", "<b>bold</b><img src=x> " + std::string(2000, 'z')}};
  UpdateNoticeDialog notice(odd, "1.0");
  ASSERT_NE(notice.summary(), nullptr);
  // A label left to detect the format itself would render the tags and could try to load the
  // image.
  EXPECT_EQ(notice.summary()->textFormat(), Qt::PlainText);
  const QString summary = notice.summary()->text();
  EXPECT_TRUE(summary.startsWith("<b>bold</b>"));
  EXPECT_TRUE(summary.endsWith("…"));
  // A loose bound: it proves the cut without fixing the exact limit.
  EXPECT_LT(summary.size(), 700);
}

TEST_F(UpdateNotice, TheBoxIsReadWhenTheNoticeClosesEitherWay) {
  struct Case {
    const char* name;
    bool tick;
    bool by_close_button;
  };
  const Case cases[] = {{"ticked, Close", true, true},
                        {"ticked, window closed", true, false},
                        {"unticked, Close", false, true},
                        {"unticked, window closed", false, false}};
  for (const Case& c : cases) {
    // Registered anew for each case, before the notice is shown, because the call below returns
    // only after the notice has closed.
    auto closer = when_shown<UpdateNoticeDialog>([&c](UpdateNoticeDialog* notice) {
      notice->dismiss_box()->setChecked(c.tick);
      if (c.by_close_button)
        notice->close_button()->click();
      else
        notice->close();
    });
    // The result depends on the tick alone. Closing the window counts like the button, so a tick
    // is not lost that way.
    EXPECT_EQ(show_update_notice_dialog(kDocument, "1.0.9"), c.tick) << c.name;
  }
}

TEST_F(UpdateNotice, TheSummaryFollowsTheLanguage) {
  // Set before the notice is built, so that its texts are chosen in Japanese from the start.
  set_lang_override("ja");
  UpdateNoticeDialog notice(kDocument, "1.0.9");
  EXPECT_EQ(notice.header()->text().toStdString(), "新しいバージョン（1.0.10）があります（現在: 1.0.9）");
  ASSERT_NE(notice.summary(), nullptr);
  EXPECT_EQ(notice.summary()->text().toStdString(), "PDF 出力が速くなりました。");
  EXPECT_EQ(notice.close_button()->text().toStdString(), "閉じる");
}

}  // namespace
}  // namespace quillet::ui
