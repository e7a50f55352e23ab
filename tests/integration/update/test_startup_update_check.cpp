// The start-up check end to end against a local HTTPS server: the opt-in, the once-a-day rule with
// its stored time, which documents announce a version, and the dismissed version.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/log/logger.h"
#include "core/registry/tool_registry.h"
#include "core/settings/settings_store.h"
#include "core/update/update_check.h"
#include "support/local_http_server.h"
#include "support/test_support.h"

namespace quillet::update {
namespace {

using namespace std::chrono_literals;
using testing::LocalHttpServer;

struct Notice {
  std::string latest;
  std::string current;
  Json document;
};

// Each test drives the check in the same way: set the settings, serve a document, then pass
// operations() to run_startup_update_check. The results appear as requests at the server, entries
// in notices, stored settings and log text. The clock is replaced, so days pass through advance()
// and not by waiting.
class StartupUpdateCheck : public ::testing::Test {
 protected:
  StartupUpdateCheck() {
    // The registered id is the key looked up when latest_version is a map of editions, so the
    // documents below use "Gemini_Quillet" for this edition.
    register_tool({{"tool_id", "Gemini_Quillet"}});
    init_logging(logs.path());
  }

  // Serves `document` at /version.json.
  void serve(const std::string& document) {
    // emplace destroys the previous server before it builds the new one, so requests() starts
    // again at zero after each serve(). The handler holds its own copy of the document because it
    // runs after serve() has returned.
    server.emplace(
        [document](const std::string&) {
          LocalHttpServer::Response response;
          response.body = document;
          return response;
        },
        LocalHttpServer::Tls{});
  }

  // The hooks capture the fixture and read its fields when called, so installed, tick_dismiss and
  // the server are taken as they stand during the check.
  UpdateCheckOperations operations() {
    UpdateCheckOperations ops;
    ops.fetch = [this] {
      VersionFetchOptions options;
      // Before the first serve() the address points to port 1 on this machine, where the
      // connection is expected to fail; that is how a test gets an unreachable server.
      options.url = server ? server->url("/version.json") : "https://127.0.0.1:1/version.json";
      options.ca_file = server ? server->ca_file().string() : "";
      options.timeout = 1500ms;
      return fetch_version_document(options);
    };
    ops.show_notice = [this](const Json& document, const std::string& current) -> std::optional<bool> {
      // value() throws if latest_version is present but not text. The notice therefore has to
      // receive the single version already picked out, even where the server sent a map of
      // editions.
      notices.push_back({document.value("latest_version", ""), current, document});
      return tick_dismiss;
    };
    ops.installed_version = [this] { return installed; };
    return ops;
  }

  std::size_t requests() const { return server ? server->targets().size() : 0; }
  std::string stored(const char* key) const { return load_settings().value(key, std::string()); }
  std::string run_log() const { return testing::slurp(logs.path() / "run_latest.log"); }

  testing::ScopedDataHome home;
  testing::TempDir logs;
  testing::ScopedWallClock clock;
  testing::ScopedLocalFetch local_fetch;
  std::optional<LocalHttpServer> server;
  std::string installed = "1.0.9";
  // Answer of the notice: true for a ticked "do not show again" box, false for an unticked one,
  // nullopt for a dialog that could not open.
  std::optional<bool> tick_dismiss = false;
  std::vector<Notice> notices;
};

TEST_F(StartupUpdateCheck, OffSendsNothingAndStoresNothing) {
  serve(R"({"latest_version": "9.9"})");
  // The first run has no opt-in key set at all, the second has it set to false. Both must stay
  // silent, so the check is off by default.
  run_startup_update_check(operations());
  update_settings({{"UPDATE_CHECK_ENABLED", false}});
  run_startup_update_check(operations());
  EXPECT_EQ(requests(), 0u);
  EXPECT_TRUE(notices.empty());
  EXPECT_EQ(stored("UPDATE_CHECK_LAST_CHECKED_AT"), "");
}

TEST_F(StartupUpdateCheck, WhichDocumentsAnnounceANewVersion) {
  struct Case {
    const char* name;
    std::string document;
    std::string installed;
    std::optional<std::string> announced;  // the latest version the notice shows, if any
  };
  // The first row needs a comparison by number: 10 is above 9, while as plain text "1.0.10" sorts
  // before "1.0.9". The blanks around the version are trimmed as well. From "same" on, the rows
  // fetch a document but announce nothing, because the version is not higher, or one of the two is
  // unknown or unusable.
  const Case cases[] = {
      {"newer", R"({"latest_version": {"Gemini_Quillet": " 1.0.10 ", "Other": "7.0"}})", "1.0.9", "1.0.10"},
      {"plain text for every edition", R"({"latest_version": "1.1"})", "1.0.9", "1.1"},
      {"same", R"({"latest_version": {"Gemini_Quillet": "1.0.10"}})", "1.0.10", std::nullopt},
      {"older", R"({"latest_version": {"Gemini_Quillet": "1.0.8"}})", "1.0.9", std::nullopt},
      {"unknown installed version", R"({"latest_version": "2.0"})", "", std::nullopt},
      {"malformed JSON", R"({"latest_version": {"Gemini_Quillet": "2.0")", "1.0.9", std::nullopt},
      {"not an object", R"(["2.0"])", "1.0.9", std::nullopt},
      {"number instead of text", R"({"latest_version": 2.0})", "1.0.9", std::nullopt},
      {"entry not a text", R"({"latest_version": {"Gemini_Quillet": 2}})", "1.0.9", std::nullopt},
      {"not a version", R"({"latest_version": "2.0-beta"})", "1.0.9", std::nullopt},
      {"10,000 dots", R"({"latest_version": "9)" + std::string(10'000, '.') + R"(9"})", "1.0.9", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The clock stands still in this loop, so the time stored by one row would make the daily rule
    // skip the next. Clearing it lets every row send its request.
    update_settings({{"UPDATE_CHECK_ENABLED", true}, {"UPDATE_CHECK_LAST_CHECKED_AT", ""}});
    notices.clear();
    installed = c.installed;
    serve(c.document);
    run_startup_update_check(operations());
    EXPECT_EQ(requests(), 1u);
    // The time is stored in every row, with or without a notice, so a malformed document also uses
    // up the day.
    EXPECT_EQ(stored("UPDATE_CHECK_LAST_CHECKED_AT"), iso_with_offset(clock.now()));
    if (!c.announced) {
      EXPECT_TRUE(notices.empty());
      continue;
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].latest, *c.announced);
    EXPECT_EQ(notices[0].current, c.installed);
  }
}

TEST_F(StartupUpdateCheck, AMissingEditionEntryIsLoggedWithTheKeysItHas) {
  update_settings({{"UPDATE_CHECK_ENABLED", true}});
  // The document lists Zeta before Alpha while the log is expected to name Alpha first, so the
  // keys are logged in sorted order.
  serve(R"({"latest_version": {"Zeta_Quillet": "2.0", "Alpha_Quillet": "2.0"}})");
  run_startup_update_check(operations());
  EXPECT_TRUE(notices.empty());
  const std::string log = run_log();
  EXPECT_NE(log.find("update check: no entry for this edition in version.json"), std::string::npos) << log;
  EXPECT_NE(log.find("Alpha_Quillet, Zeta_Quillet"), std::string::npos) << log;
}

TEST_F(StartupUpdateCheck, AtMostOnceADayByTheStoredTime) {
  update_settings({{"UPDATE_CHECK_ENABLED", true}});
  serve(R"({"latest_version": "1.0.9"})");
  run_startup_update_check(operations());
  ASSERT_EQ(requests(), 1u);
  const std::string first = stored("UPDATE_CHECK_LAST_CHECKED_AT");

  clock.advance(23h);
  run_startup_update_check(operations());
  EXPECT_EQ(requests(), 1u) << "23 hours later";
  EXPECT_EQ(stored("UPDATE_CHECK_LAST_CHECKED_AT"), first) << "a skipped check stores nothing";

  // Together with the 23 hours above this makes 25 hours since the first check. The skipped run
  // stored nothing, so the day still counts from that first check.
  clock.advance(2h);
  run_startup_update_check(operations());
  EXPECT_EQ(requests(), 2u) << "25 hours later";

  // The clock set back a week: the stored time lies ahead, and the check still runs.
  update_settings({{"UPDATE_CHECK_LAST_CHECKED_AT", iso_with_offset(clock.now() + 7 * 24h)}});
  run_startup_update_check(operations());
  EXPECT_EQ(requests(), 3u);
  // The time that lay ahead is replaced by the present one, so the daily rule works normally again
  // from here.
  EXPECT_EQ(stored("UPDATE_CHECK_LAST_CHECKED_AT"), iso_with_offset(clock.now()));
}

TEST_F(StartupUpdateCheck, AnUnreachableServerStillCountsAsAnAttempt) {
  update_settings({{"UPDATE_CHECK_ENABLED", true}});
  run_startup_update_check(operations());  // nothing listens on port 1
  EXPECT_TRUE(notices.empty());
  // The time is stored although no document arrived, so an offline machine tries once a day and
  // not at every start.
  EXPECT_EQ(stored("UPDATE_CHECK_LAST_CHECKED_AT"), iso_with_offset(clock.now()));
  EXPECT_NE(run_log().find("update check: no version document"), std::string::npos) << "the reason is logged";
}

TEST_F(StartupUpdateCheck, ADismissedVersionIsSilentUntilANewerOne) {
  update_settings({{"UPDATE_CHECK_ENABLED", true}});
  serve(R"({"latest_version": "1.1"})");
  tick_dismiss = true;
  run_startup_update_check(operations());
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(stored("UPDATE_NOTICE_DISMISSED_VERSION"), "1.1");

  // Steps over the daily rule on purpose: the second request proves that the check ran, so the
  // missing notice comes from the dismissal alone.
  clock.advance(25h);
  run_startup_update_check(operations());
  EXPECT_EQ(requests(), 2u);
  EXPECT_EQ(notices.size(), 1u) << "1.1 was dismissed";

  // 1.2 lies above the dismissed 1.1, so the notice returns. Dismissing holds for versions and
  // does not switch the check off.
  serve(R"({"latest_version": "1.2"})");
  tick_dismiss = false;
  clock.advance(25h);
  run_startup_update_check(operations());
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[1].latest, "1.2");
  EXPECT_EQ(stored("UPDATE_NOTICE_DISMISSED_VERSION"), "1.1") << "an unticked box changes nothing";
}

TEST_F(StartupUpdateCheck, ANoticeThatCannotOpenIsLoggedAndChangesNothing) {
  update_settings({{"UPDATE_CHECK_ENABLED", true}});
  serve(R"({"latest_version": "2.0"})");
  tick_dismiss = std::nullopt;
  run_startup_update_check(operations());
  // The hook records the call before it returns nullopt, so the count of one shows that the notice
  // was tried. No dismissal may be stored, since the user never saw it.
  EXPECT_EQ(notices.size(), 1u);
  EXPECT_EQ(stored("UPDATE_NOTICE_DISMISSED_VERSION"), "");
  EXPECT_NE(run_log().find("update check: notice dialog failed to open"), std::string::npos);
}

TEST_F(StartupUpdateCheck, TheTestAddressIsHonouredOnlyInTestMode) {
  testing::ScopedEnv url("QUILLET_TEST_UPDATE_URL", "https://127.0.0.1:9/version.json");
  testing::ScopedEnv ca("QUILLET_TEST_UPDATE_CA_FILE", "/tmp/ca.pem");
  // Both variables are set but the test mode is not, so the built-in address applies and no extra
  // authority is named. The options are built anew on each call, which is why setting the mode
  // below changes the answer within one test.
  EXPECT_EQ(startup_fetch_options().url, kVersionDocumentUrl);
  EXPECT_EQ(startup_fetch_options().ca_file, "");
  testing::ScopedEnv test_mode("QUILLET_TEST_MODE", "1");
  EXPECT_EQ(startup_fetch_options().url, "https://127.0.0.1:9/version.json");
  EXPECT_EQ(startup_fetch_options().ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace quillet::update
