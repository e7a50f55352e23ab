// The edition's URL predicates and the last-URL memory.
#include <gtest/gtest.h>

#include "common/env.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/url_rules.h"
#include "support/test_support.h"

namespace quillet::gemini {
namespace {

// Family asks for https and the exact host; restorable also needs an id after an "app" segment,
// which may lie deeper, as in /gem/x/app/y. Every restorable row is a family row too, but /app and
// / are family alone. Case and outer blanks do not matter, and a host that merely begins with the
// right name fails both.
TEST(GeminiUrls, RestorableAndFamily) {
  struct Case {
    std::string url;
    bool restorable, family;
  };
  const std::vector<Case> cases = {
      {"https://gemini.google.com/app/abc123", true, true},
      {"  HTTPS://GEMINI.GOOGLE.COM/app/abc  ", true, true},
      {"https://gemini.google.com/", false, true},
      {"https://gemini.google.com/app", false, true},
      {"https://gemini.google.com/gem/x/app/y", true, true},
      {"http://gemini.google.com/app/abc", false, false},
      {"https://gemini.google.com.evil.example/app/abc", false, false},
      {"https://accounts.google.com/app/abc", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(is_restorable_gemini_url(c.url), c.restorable);
    EXPECT_EQ(is_gemini_family_url(c.url), c.family);
    EXPECT_FALSE(is_temporary_chat_url(c.url));
  }
}

/// An in-memory settings document that counts the writes.
struct RecordingSettings {
  Json document = Json{{"LAST_URL", ""}};
  // Holds the change sets as passed in, not whole documents, so a test can see exactly which keys
  // were written.
  std::vector<Json> writes;
  bool fail = false;
  // Both functions capture this, so the object must outlive the operations built from it and must
  // not be moved.
  SettingsAccess access() {
    return SettingsAccess{[this] { return document; },
                          [this](const Json& changes) {
                            // Throws before anything is recorded, so a failed save leaves both the
                            // document and the list as they were.
                            if (fail) throw std::runtime_error("disk full");
                            writes.push_back(changes);
                            document.update(changes);
                          }};
  }
};

class LastUrlTest : public ::testing::Test {
 protected:
  // Removes LAST_URL from the environment for the test, because clear() also looks there and a
  // value on the machine would cause extra writes.
  testing::ScopedEnv env{"LAST_URL", std::nullopt};
  RecordingSettings settings;
  std::shared_ptr<GeminiAppRuntime> runtime = std::make_shared<GeminiAppRuntime>();
  // Has to be the last member: its initializer uses runtime and settings, which must be built by
  // then.
  LastUrlOps ops = make_last_url_ops(runtime, is_restorable_gemini_url, is_gemini_family_url, settings.access());
};

// The first call stores the trimmed address, the second finds it unchanged and the third is not
// restorable, so three calls make one write.
TEST_F(LastUrlTest, PersistWritesARestorableUrlOnce) {
  ops.persist(" https://gemini.google.com/app/1 ");
  ops.persist("https://gemini.google.com/app/1");
  ops.persist("https://example.com/app/1");
  ASSERT_EQ(settings.writes.size(), 1u);
  EXPECT_EQ(settings.writes[0], (Json{{"LAST_URL", "https://gemini.google.com/app/1"}}));
  EXPECT_EQ(runtime->last_url_cache, "https://gemini.google.com/app/1");
}

// sync has three outcomes: a restorable page is stored, another page of the service clears, and a
// foreign or blank address leaves the memory alone.
TEST_F(LastUrlTest, SyncPersistsClearsOrIgnores) {
  ops.sync("https://gemini.google.com/app/1");
  ops.sync("https://other.example/");  // another site: untouched
  ops.sync("   ");
  EXPECT_EQ(settings.document["LAST_URL"], "https://gemini.google.com/app/1");
  ops.sync("https://gemini.google.com/");  // the bare service page clears
  EXPECT_EQ(settings.document["LAST_URL"], "");
  EXPECT_EQ(runtime->last_url_cache, "");
  // Clearing covers the document, the runtime cache and the environment, so none of them can bring
  // the old address back.
  EXPECT_EQ(get_env("LAST_URL"), "");
  const std::size_t writes = settings.writes.size();
  ops.clear();  // nothing left to clear: no write
  EXPECT_EQ(settings.writes.size(), writes);
}

// The cache is empty throughout, so each half shows that another source is enough to trigger a
// clear: first the stored document, then the environment alone.
TEST_F(LastUrlTest, ClearFindsTheStoredOrEnvironmentUrl) {
  settings.document["LAST_URL"] = "https://gemini.google.com/app/old";
  ops.clear();
  EXPECT_EQ(settings.document["LAST_URL"], "");
  settings.writes.clear();
  set_env("LAST_URL", " https://gemini.google.com/app/env ");
  ops.clear();
  EXPECT_EQ(settings.writes.size(), 1u);
  EXPECT_EQ(get_env("LAST_URL"), "");
}

// The save hook throws, and neither call may pass the exception on: remembering an address is not
// worth stopping the caller.
TEST_F(LastUrlTest, AStoreFailureIsSwallowed) {
  settings.fail = true;
  EXPECT_NO_THROW(ops.persist("https://gemini.google.com/app/1"));
  EXPECT_NO_THROW(ops.sync("https://gemini.google.com/"));
}

}  // namespace
}  // namespace quillet::gemini

namespace quillet::gemini {
namespace {

TEST(LastUrlWithSettingsStore, PersistAndClearReachSettingsJson) {
  testing::ScopedDataHome home;
  testing::ScopedEnv env("LAST_URL", std::nullopt);
  auto runtime = std::make_shared<GeminiAppRuntime>();
  // Leaves out the predicates and the settings access, so the defaults are used and the result can
  // be read back with load_settings.
  LastUrlOps ops = make_last_url_ops(runtime);
  ops.sync("https://gemini.google.com/app/abc");
  EXPECT_EQ(load_settings()["LAST_URL"], "https://gemini.google.com/app/abc");
  ops.sync("https://gemini.google.com/");
  EXPECT_EQ(load_settings()["LAST_URL"], "");
}

}  // namespace
}  // namespace quillet::gemini
