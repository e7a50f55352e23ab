// The recovery flow over real buffer files: what start-up and the on-demand check delete, offer,
// save, discard and keep.
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "recovery_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::message;
using testing::RecoveryTest;
using testing::ScopedRecoveryUi;

// A recovery window that decides per conversation id: 's'ave, 'd'iscard, anything else later.
class ScriptedDialog {
 public:
  // With no choices given, every conversation offered is put off until later.
  explicit ScriptedDialog(std::map<std::string, char> choices = {}) : choices_(std::move(choices)) {}

  // The returned function keeps a pointer to this object, so the dialog must outlive its
  // installation. The tests declare it before the ScopedRecoveryUi, which is destroyed first.
  RecoveryDialogFn operation() {
    return [this](const BufferManager& manager, void* parent) {
      ++shown;
      last_parent = parent;
      // Cleared at each showing, so `offered` describes the latest one, while `shown` keeps adding
      // up.
      offered.clear();
      RecoveryDecision decision;
      for (const BufferInfo& info : manager.scan_orphans()) {
        offered.insert(info.conversation_id);
        const auto it = choices_.find(info.conversation_id);
        // An id missing from the map counts as 'l'. Since whatever is neither 's' nor 'd' lands in
        // `later`, each orphan ends up in exactly one of the three lists.
        const char choice = it == choices_.end() ? 'l' : it->second;
        (choice == 's' ? decision.save : choice == 'd' ? decision.discard : decision.later).push_back(info.path);
      }
      return decision;
    };
  }

  // Counts calls of the dialog function; 0 after a run means the window never opened, which an
  // empty `offered` alone would not prove.
  int shown = 0;
  void* last_parent = nullptr;
  std::set<std::string> offered;

 private:
  std::map<std::string, char> choices_;
};

// Holds copies of the arguments, because the save function receives references that need not
// outlive the call.
struct SaveCall {
  std::string id, title, url;
  std::vector<Message> messages;
};

// Six buffers meet six fates: one is saved, one discarded, one deferred and one purged by age. The
// two whose save is refused or throws appear in no count, so the counts add up to four.
TEST_F(RecoveryTest, CountsFollowTheDecisionAndTheSaveResults) {
  settings({{"CRASH_BUFFER_ENABLED", true}, {"CRASH_BUFFER_AUTO_DELETE_DAYS", 7}});
  const std::vector<Message> chat = {message("user", "question"), message("model", "answer")};
  const fs::path saved = journal("saved", "Saved chat", chat);
  const fs::path refused = journal("refused", "Refused", chat);
  const fs::path throws = journal("throws", "Throws", chat);
  const fs::path discarded = journal("discarded", "Discarded", chat);
  const fs::path later = journal("later", "Later", chat);
  const fs::path expired = journal("expired", "Expired", chat);
  // Ten days is past the limit of 7; the other five buffers have just been written and stay below
  // it.
  age(expired, 10);

  ScriptedDialog dialog({{"saved", 's'}, {"refused", 's'}, {"throws", 's'}, {"discarded", 'd'}, {"later", 'l'}});
  ScopedRecoveryUi ui(dialog.operation());
  std::vector<SaveCall> calls;
  const RecoverySaveFn save_fn = [&](const std::string& id, const std::string& title, const std::string& url,
                                     const std::vector<Message>& messages) {
    // Recorded before the throw, so the failing conversation is among the three calls counted
    // below.
    calls.push_back({id, title, url, messages});
    if (id == "throws") throw std::runtime_error("renderer exploded");
    return id == "saved";
  };

  const RecoveryCounts counts = run_startup_recovery("Gemini", nullptr, save_fn, log_fn);

  EXPECT_EQ(counts.saved, 1);
  EXPECT_EQ(counts.discarded, 1);
  EXPECT_EQ(counts.deferred, 1);
  EXPECT_EQ(counts.purged, 1);
  // "expired" is missing here, which shows that old buffers are deleted before the dialog lists
  // what is left.
  EXPECT_EQ(dialog.offered, (std::set<std::string>{"saved", "refused", "throws", "discarded", "later"}));
  EXPECT_FALSE(exists(saved));
  EXPECT_FALSE(exists(discarded));
  EXPECT_FALSE(exists(expired));
  EXPECT_TRUE(exists(refused)) << "a save that wrote nothing keeps its buffer";
  EXPECT_TRUE(exists(throws)) << "a save that failed keeps its buffer";
  EXPECT_TRUE(exists(later));

  ASSERT_EQ(calls.size(), 3u);
  // Looked up by id, so the check does not depend on the order in which the conversations are
  // saved.
  const SaveCall& first = *std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.id == "saved"; });
  EXPECT_EQ(first.title, "Saved chat");
  EXPECT_EQ(first.url, "https://gemini.google.com/app/x");
  ASSERT_EQ(first.messages.size(), 2u);
  EXPECT_EQ(first.messages[1].role, "model");
  EXPECT_EQ(first.messages[1].text, "answer");
  // The exception must end up in the log with its conversation id and its what() text, and must
  // not stop the run.
  const auto* failure = find_logged("recovery save_fn failed");
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->values["conversation_id"], "throws");
  EXPECT_EQ(failure->values["error"], "renderer exploded");
}

TEST_F(RecoveryTest, EnableGateAndAutomaticDeletion) {
  struct Case {
    const char* name;
    Json enabled;
    Json days;
    bool with_orphans;
    int expect_purged;
    int expect_shown;
    std::set<std::string> expect_offered;
    // Buffers still on disk after the run, whether they were deferred or never offered.
    std::size_t expect_left;
  };
  // With orphans, each case starts with "fresh" and a ten-day-old "old". A limit of 7 deletes
  // "old" even when the switch is off, leaving one buffer. With null as the limit nothing is
  // deleted, so both are offered and both remain.
  const Case cases[] = {
      {"disabled: expired deleted, nothing shown", false, 7, true, 1, 0, {}, 1},
      {"enabled: expired deleted, the rest offered", true, 7, true, 1, 1, {"fresh"}, 1},
      {"enabled without days: everything offered", true, nullptr, true, 0, 1, {"fresh", "old"}, 2},
      {"enabled without orphans: nothing shown", true, 7, false, 0, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one data home, and a deferred buffer stays on disk, so leftovers of the
    // previous case have to go before the next one counts its own.
    for (const BufferInfo& info : manager.scan_orphans()) manager.purge_path(info.path);
    settings({{"CRASH_BUFFER_ENABLED", c.enabled}, {"CRASH_BUFFER_AUTO_DELETE_DAYS", c.days}});
    if (c.with_orphans) {
      journal("fresh", "Fresh", {message("user", "hi")});
      age(journal("old", "Old", {message("user", "hi")}), 10);
    }
    ScriptedDialog dialog;
    ScopedRecoveryUi ui(dialog.operation());
    // The empty save function is enough, as this dialog never chooses to save.
    const RecoveryCounts counts = run_startup_recovery("Gemini", nullptr, {}, log_fn);
    EXPECT_EQ(counts.purged, c.expect_purged);
    EXPECT_EQ(dialog.shown, c.expect_shown);
    EXPECT_EQ(dialog.offered, c.expect_offered);
    // This dialog defers all it is offered. In the disabled case the count is therefore 0, even
    // though "fresh" remains on disk.
    EXPECT_EQ(counts.deferred, static_cast<int>(c.expect_offered.size()));
    EXPECT_EQ(manager.scan_orphans().size(), c.expect_left);
  }
}

TEST_F(RecoveryTest, OnlyWholeDaysAboveZeroDeleteOldBuffers) {
  // None of these is a whole number above zero. `true` and "7" are the tricky ones, since a loose
  // conversion would read them as 1 and 7.
  const Json values[] = {0, -3, true, "7", 7.5, nullptr};
  for (const Json& days : values) {
    SCOPED_TRACE(days.dump());
    // The settings file as a hand edit may leave it, whatever the store makes of it.
    Json document = load_settings();
    document["CRASH_BUFFER_AUTO_DELETE_DAYS"] = days;
    save_settings(document);
    const fs::path old = journal("old", "Old", {message("user", "hi")});
    // At 400 days the buffer is older than any limit these values could be mistaken for, so a
    // wrong reading would delete it and show up as a purge.
    age(old, 400);
    EXPECT_EQ(run_startup_recovery("Gemini", nullptr, {}, log_fn).purged, 0);
    EXPECT_TRUE(exists(old));
    // The next round journals the same id again and should find no older buffer beside it.
    manager.purge_path(old);
  }
}

// No dialog is installed here, so nobody can decide: the buffer counts as deferred and stays on
// disk.
TEST_F(RecoveryTest, AStartWithoutDialogKeepsEveryBuffer) {
  settings({{"CRASH_BUFFER_ENABLED", true}});
  const fs::path path = journal("kept", "Kept", {message("user", "hi")});
  // The callback would report success if it ran, so a `saves` of 0 proves that nothing is saved
  // without a decision.
  int saves = 0;
  const RecoveryCounts counts = run_startup_recovery(
      "Gemini", nullptr, [&](auto&&...) { return ++saves > 0; }, log_fn);
  EXPECT_EQ(counts.deferred, 1);
  EXPECT_EQ(counts.saved + counts.discarded, 0);
  EXPECT_EQ(saves, 0);
  EXPECT_TRUE(exists(path));
}

TEST_F(RecoveryTest, DialogFailureTouchesNothing) {
  settings({{"CRASH_BUFFER_ENABLED", true}});
  const fs::path path = journal("kept", "Kept", {message("user", "hi")});
  // The return type is spelled out because a lambda that only throws would be deduced as returning
  // void, which does not fit RecoveryDialogFn.
  ScopedRecoveryUi ui([](const BufferManager&, void*) -> RecoveryDecision { throw std::runtime_error("no display"); });
  const RecoveryCounts counts = run_startup_recovery("Gemini", nullptr, {}, log_fn);
  // Unlike a start without a dialog, a failing dialog leaves even the deferred count at 0.
  EXPECT_EQ(counts.saved + counts.discarded + counts.deferred, 0);
  ASSERT_TRUE(find_logged("recovery dialog failed"));
  EXPECT_EQ(find_logged("recovery dialog failed")->values["error"], "no display");
  EXPECT_TRUE(exists(path));
}

// The switch is off and the buffer is 30 days old with a limit of 7, yet the check still offers it
// and purges nothing.
TEST_F(RecoveryTest, OnDemandCheckIgnoresTheSwitchAndTheAge) {
  settings({{"CRASH_BUFFER_ENABLED", false}, {"CRASH_BUFFER_AUTO_DELETE_DAYS", 7}});
  std::vector<std::pair<std::string, std::string>> notices;
  ScriptedDialog dialog({{"old", 'd'}});
  ScopedRecoveryUi ui(dialog.operation(), [&](void*, const std::string& title, const std::string& body) {
    notices.emplace_back(title, body);
  });
  age(journal("old", "Old", {message("user", "hi")}), 30);
  // Only the address matters: it travels as a void* and is compared with what the dialog received.
  int parent = 0;

  const RecoveryCounts counts = run_recovery_now("Gemini", &parent, {}, log_fn);
  EXPECT_EQ(dialog.shown, 1);
  EXPECT_EQ(dialog.last_parent, &parent) << "the dialog opens over the settings window";
  EXPECT_EQ(counts.purged, 0);
  EXPECT_EQ(counts.discarded, 1);
  EXPECT_TRUE(notices.empty());

  // The first check discarded the only buffer, so this one finds nothing and must answer with a
  // notice instead of the window.
  run_recovery_now("Gemini", &parent, {}, log_fn);
  EXPECT_EQ(dialog.shown, 1) << "nothing left to offer";
  ASSERT_EQ(notices.size(), 1u);
  // The wording is left open; the notice only has to have a title and a body.
  EXPECT_FALSE(notices[0].first.empty());
  EXPECT_FALSE(notices[0].second.empty());
}

TEST(RecoveryNames, ConversationIdIsTheThirdPieceOfTheName) {
  // The name is split at underscores after the extension is dropped, so hyphens stay inside the
  // id. A missing third piece ("buffer_gemini") or an empty one ("buffer_gemini__2025") gives
  // "unknown".
  const std::pair<const char*, const char*> cases[] = {
      {"buffer_gemini_abc-123_2025-01-31T140509Z.jsonl", "abc-123"},
      {"buffer_gemini_pending-3f00_2025-01-31T140509Z.jsonl", "pending-3f00"},
      {"buffer_gemini_only.jsonl", "only"},
      {"buffer_gemini.jsonl", "unknown"},
      {"buffer.jsonl", "unknown"},
      {"buffer_gemini__2025.jsonl", "unknown"},
      {"buffer_gemini_x", "x"},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(buffer_conversation_id(fs::path("/tmp") / name), id) << name;
}

TEST_F(RecoveryTest, TitleUrlAndMessagesComeFromTheRecords) {
  settings({{"CRASH_BUFFER_ENABLED", true}});
  const Json picture = {{"alt", "a"}, {"src", "https://x/p.png"}};
  raw_buffer("conv", {
                         {{"_meta", true}, {"title", "First"}, {"url", "https://a"}},
                         {{"seq", 1}, {"msg_id", "m1"}, {"role", ""}, {"content", "no role"}},
                         {{"_meta", true}, {"title", "Second"}, {"url", ""}},
                         {{"seq", 2}, {"msg_id", "m2"}, {"role", "model"}, {"image_blocks", Json::array({picture})}},
                         {{"_meta", true}, {"title", "  "}, {"url", "https://b"}},
                         {{"seq", 3},
                          {"msg_id", "m3"},
                          {"role", "user"},
                          {"content", "code"},
                          {"code_blocks", Json::array({{{"body", "x = 1"}, {"lang", "py"}}})},
                          {"image_blocks", Json::array()}},
                     });
  ScriptedDialog dialog({{"conv", 's'}});
  ScopedRecoveryUi ui(dialog.operation());
  // Stays empty unless the save function runs, so the ASSERT below tells a missing call from one
  // with empty values.
  std::optional<SaveCall> call;
  run_startup_recovery(
      "Gemini", nullptr,
      [&](const std::string& id, const std::string& title, const std::string& url, const std::vector<Message>& m) {
        call = SaveCall{id, title, url, m};
        return false;
      },
      log_fn);

  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, "conv");
  EXPECT_EQ(call->title, "Second") << "a later blank title does not erase an earlier one";
  EXPECT_EQ(call->url, "https://b");
  // Of the six records, the three meta records do not count as messages.
  ASSERT_EQ(call->messages.size(), 3u);
  // An empty role is replaced with "message".
  EXPECT_EQ(call->messages[0].role, "message");
  // A record without content is kept with empty text, because its picture still matters.
  EXPECT_EQ(call->messages[1].text, "");
  ASSERT_EQ(call->messages[1].image_blocks.size(), 1u);
  EXPECT_EQ(call->messages[1].image_blocks[0].src, "https://x/p.png");
  ASSERT_EQ(call->messages[2].code_blocks.size(), 1u);
  EXPECT_EQ(call->messages[2].code_blocks[0].lang, "py");
  EXPECT_TRUE(call->messages[2].image_blocks.empty());
}

TEST_F(RecoveryTest, CallbacksKeptForTheSettingsWindow) {
  EXPECT_FALSE(installed_recovery_callbacks().save_fn);
  int saves = 0;
  // The pair is held outside the fixture, where the settings window can fetch it later with
  // installed_recovery_callbacks().
  install_recovery_callbacks([&](auto&&...) { return ++saves > 0; }, log_fn);
  const RecoveryCallbacks callbacks = installed_recovery_callbacks();
  ASSERT_TRUE(callbacks.save_fn && callbacks.log_fn);
  EXPECT_TRUE(callbacks.save_fn("id", "t", "u", {}));
  callbacks.log_fn("hello", {{"k", 1}});
  EXPECT_EQ(saves, 1);
  EXPECT_TRUE(find_logged("hello"));
  // Uninstalled because the save callback refers to the local `saves` and the log callback to this
  // fixture; both would dangle once the test ends.
  install_recovery_callbacks({}, {});
}

TEST(RecoveryLog, WarningLogGetsTheValuesAndItsFailuresAreSwallowed) {
  std::string seen;
  // The log function receives the message and the values separately; joining them here lets a
  // single comparison cover both.
  make_recovery_log_fn([&](std::string_view message, const LogContext& context) {
    seen = std::string(message) + " " + context.dump();
  })("recovery render failed", {{"format", "md"}});
  EXPECT_EQ(seen, R"(recovery render failed {"format":"md"})");
  // Logging happens while a failure is already being handled, so an exception from the log itself
  // must not escape. An empty log function is accepted as well.
  EXPECT_NO_THROW(make_recovery_log_fn([](auto&&...) { throw std::runtime_error("log down"); })("x", {}));
  EXPECT_NO_THROW(make_recovery_log_fn({})("x", {}));
}

}  // namespace
}  // namespace quillet
