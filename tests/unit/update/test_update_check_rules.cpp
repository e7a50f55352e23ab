// The rules of the update check that need no network: version comparison, the once-a-day rule,
// and what the notice takes from a version document.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/update/update_check.h"

namespace quillet::update {
namespace {

using namespace std::chrono_literals;

TEST(IsNewerVersion, ComparesDottedWholeNumbers) {
  struct Case {
    const char* installed;
    std::string latest;
    bool newer;
  };
  const Case cases[] = {
      {"1.0.9", "1.0.10", true},   // numbers, not texts
      {"1.0.10", "1.0.9", false},  //
      {"1.0.10", "1.0.10", false},
      {"1.2", "1.2.0", false},  // padded with zeros
      {"1.2.0", "1.2", false},
      {"1.2", "1.2.0.1", true},
      {"1.0.5.5", "1.0.6", true},
      {"1.2", "1.2.x", false},   // a piece that is no number counts as 0
      {"1.2", " 1 . 3 ", true},  // pieces are trimmed
      {"", "9.9", false},        // unknown installed version: never newer
      {"1.0", "", false},
      {"1.0", "   ", false},
      {"1.0", "latest", false},
      {"1.0", "0001.0.0", false},                     // leading zeros
      {"1.0", "99999999999999999999999999.0", true},  // longer than any machine number
      {"99999999999999999999999999", "99999999999999999999999998", false},
      {"1.0", std::string(10'000, '.'), false},  // 10,000 dots: all zeros, quickly
      {"0.0", "0" + std::string(10'000, '.') + "1", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_newer_version(c.installed, c.latest), c.newer) << c.installed << " vs " << c.latest.substr(0, 40);
}

TEST(IsDottedVersion, AcceptsOnlyDigitsBetweenSingleDots) {
  for (const std::string good : {"1", "1.0.10", "1.0.5.5", "2026.12.15"}) EXPECT_TRUE(is_dotted_version(good)) << good;
  const std::string bad[] = {"",
                             "1.",
                             ".1",
                             "1..2",
                             "1.2.x",
                             "v1.2",
                             " 1.2",
                             "1.2-beta",
                             std::string(10'000, '.'),
                             "1." + std::string(kMaxVersionLength, '1')};
  for (const std::string& text : bad) EXPECT_FALSE(is_dotted_version(text)) << text.substr(0, 40);
}

TEST(UpdateCheckDue, OnceEvery24HoursAndNeverBlockedByAClockSetBack) {
  const auto now = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + 12h;
  struct Case {
    const char* stored;
    bool due;
  };
  const Case cases[] = {
      {"", true},
      {"yesterday", true},                   // unreadable counts as never
      {"2026-12-14T13:00:00+00:00", false},  // 23 h ago
      {"2026-12-14T11:00:00+00:00", true},   // 25 h ago
      {"2026-12-14T12:00:00+00:00", true},   // exactly 24 h
      {"2026-12-14T13:00:00", false},        // without offset: UTC
      {"2026-12-14T13:00:00Z", false},
      {"2026-12-14T20:00:00+09:00", true},  // 11:00 UTC: 25 h ago
      // Stored times ahead of now: the clock was set back; waiting would block checks as long.
      {"2026-12-15T22:00:00+09:00", true},  // 13:00 UTC, an hour ahead
      {"2027-12-15T12:00:00+00:00", true},  // a year ahead
  };
  for (const Case& c : cases) EXPECT_EQ(update_check_due(c.stored, now), c.due) << c.stored;
  EXPECT_EQ(iso_with_offset(now), "2026-12-15T12:00:00+00:00");
  EXPECT_FALSE(update_check_due(iso_with_offset(now), now + 1h)) << "the stored form reads back";
}

TEST(UpdateSummary, TakesTheUiLanguageThenJapaneseThenEnglish) {
  const Json both{{"summary_ja", " 修正 "}, {"summary_en", " Fixes "}};
  EXPECT_EQ(update_summary(both, "en"), "Fixes");
  EXPECT_EQ(update_summary(both, "ja"), "修正");
  EXPECT_EQ(update_summary(both, "fr"), "修正");
  EXPECT_EQ(update_summary(Json{{"summary_en", "Fixes"}}, "ja"), "Fixes");
  EXPECT_EQ(update_summary(Json{{"summary_en", "  "}, {"summary_ja", 5}}, "en"), "");
  EXPECT_EQ(update_summary(Json::object(), "en"), "");
}

TEST(StoreLinks, HttpsPagesInStoreOrderOthersLeftOut) {
  const Json document{{"github_url", "https://github.example/quillet"},
                      {"stallo_url", " https://stallo.example/q "},
                      {"korvane_url", "http://korvane.example/q"}};
  const auto links = store_links(document);
  ASSERT_EQ(links.size(), 2u);
  EXPECT_STREQ(links[0].text_key, "update.notice.stallo");
  EXPECT_EQ(links[0].url, "https://stallo.example/q");
  EXPECT_STREQ(links[1].text_key, "update.notice.github");

  const Json odd{
      {"stallo_url", ""}, {"korvane_url", Json::array({"https://x.example"})}, {"github_url", "file:///etc/passwd"}};
  EXPECT_TRUE(store_links(odd).empty());
}

}  // namespace
}  // namespace quillet::update
