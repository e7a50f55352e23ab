// End to end: a capture journaled by the save pipeline's own manager, a crash, and the next
// start saving it through the edition's renderers.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "common/path_text.h"
#include "edition/gemini/app/startup_recovery.h"
#include "edition/gemini/edition.h"
#include "recovery_fixture.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;
using testing::message;
using testing::RecoveryTest;
using testing::ScopedRecoveryUi;
using testing::slurp;

// Lists the direct entries of a folder, subfolders included. A missing folder gives an empty list,
// where directory_iterator would throw, so a format that wrote nothing can be checked with
// empty().
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  if (fs::exists(folder))
    for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path());
  return out;
}

// The capture is written where a live save of it goes (the save folder's "Gemini_Quillet_Log"), named
// as a live save names it (date, time, title), and the notice says where.
TEST_F(RecoveryTest, JournaledCaptureIsSavedAtTheNextStartWhereALiveSaveGoes) {
  gemini::register_edition();  // the notice's text
  const fs::path chosen = saves.path() / "root";
  const fs::path root = chosen / "Gemini_Quillet_Log";
  settings({{"CRASH_BUFFER_ENABLED", true},
            {"OUTPUT_FORMAT", Json::array({"md", "html"})},
            {"SAVE_DIRECTORY", chosen.string()}});

  // The capture, journaled as the realtime dialog does, then the process dies (no close).
  BufferManager pipeline = build_crash_buffer_manager("gemini", "Gemini_Quillet/buffer");
  ASSERT_TRUE(pipeline.enabled());
  auto handle = pipeline.open("c0ffee", "Trip plan", "https://gemini.google.com/app/c0ffee");
  ASSERT_TRUE(handle);
  // The text carries only the marker for code block 0; the code itself travels in code_blocks.
  // Finding it in the saved files shows that both parts came back from the journal.
  Message answer = message("model", "Take the early train.\n[[QUILLET_CODE_BLOCK_0]]");
  answer.code_blocks.push_back({"print('ok')", "python"});
  // The initializer list copies `answer`, so its code block has to be added before this line.
  ASSERT_EQ(pipeline.write_batch(handle.get(), "b1", {message("user", "Plan my trip"), answer}), 2u);
  // Taken while the handle still exists, because reset() leaves nothing to ask for the path.
  const fs::path buffer = handle->path();
  handle.reset();

  // Both lists are captured by reference, so they are declared before `ui`: it is destroyed first
  // and uninstalls the callbacks while the lists still exist.
  std::vector<std::string> offered;
  std::vector<std::string> notices;
  ScopedRecoveryUi ui(
      [&](const BufferManager& m, void*) {
        RecoveryDecision decision;
        for (const BufferInfo& info : m.scan_orphans()) {
          offered.push_back(info.conversation_id);
          decision.save.push_back(info.path);
        }
        return decision;
      },
      [&](void*, const std::string&, const std::string& body) { notices.push_back(body); });
  // The folder passed here is only the fallback. SAVE_DIRECTORY is set, so the files are expected
  // below `chosen`.
  const RecoveryCallbacks callbacks = gemini::run_gemini_startup_recovery(saves.path() / "default");

  EXPECT_EQ(offered, std::vector<std::string>{"c0ffee"});
  EXPECT_TRUE(callbacks.save_fn && callbacks.log_fn) << "kept for the settings window";
  EXPECT_FALSE(fs::exists(buffer));
  EXPECT_TRUE(manager.scan_orphans().empty());
  for (const std::string fmt : {"md", "html"}) {
    SCOPED_TRACE(fmt);
    const auto files = files_in(root / fmt);
    ASSERT_EQ(files.size(), 1u);
    const std::string name = files[0].filename().string();
    // Matches a name such as "2025_01_31_140509_Trip plan.md"; the digits stay open because the
    // time of the save is not fixed.
    EXPECT_TRUE(RE2::FullMatch(name, R"(\d{4}_\d\d_\d\d_\d{6}_Trip plan\.\w+)")) << name;
    EXPECT_EQ(files[0].extension(), std::string(".") + fmt);
    const std::string text = slurp(files[0]);
    EXPECT_NE(text.find("Plan my trip"), std::string::npos);
    EXPECT_NE(text.find("Take the early train."), std::string::npos);
    // HTML may escape the quotes or wrap parts of the code in tags, so only the bare word is
    // looked for there.
    EXPECT_NE(text.find(fmt == "md" ? "print('ok')" : "print"), std::string::npos);
  }
  EXPECT_TRUE(files_in(root / "txt").empty());
  ASSERT_EQ(notices.size(), 1u) << "one notice for the conversations saved";
  EXPECT_NE(notices[0].find(path_to_utf8(root / "md")), std::string::npos) << notices[0];
  EXPECT_NE(notices[0].find(path_to_utf8(root / "html")), std::string::npos) << notices[0];
}

// PDF is the one format asked for and its renderer is absent, so the save writes nothing. The
// journal must then survive, although the dialog chose to save it.
TEST_F(RecoveryTest, FailingSaveKeepsTheJournalForTheNextStart) {
  const fs::path root = saves.path() / "root";
  settings(
      {{"CRASH_BUFFER_ENABLED", true}, {"OUTPUT_FORMAT", Json::array({"pdf"})}, {"SAVE_DIRECTORY", root.string()}});
  const fs::path buffer = journal("c0ffee", "Trip plan", {message("user", "Plan my trip")});
  ScopedRecoveryUi ui([](const BufferManager& m, void*) {
    RecoveryDecision decision;
    for (const BufferInfo& info : m.scan_orphans()) decision.save.push_back(info.path);
    return decision;
  });
  RendererSet without_pdf = {};  // PDF support missing: the renderer is absent
  const RecoveryCallbacks callbacks = gemini::run_gemini_startup_recovery(
      saves.path() / "default", without_pdf, [](std::string_view t, std::string_view) { return std::string(t); },
      [](std::string_view, const LogContext&) {});
  EXPECT_TRUE(callbacks.save_fn);
  EXPECT_TRUE(fs::exists(buffer));
  // A save with nothing to write must not leave an empty save folder behind either.
  EXPECT_FALSE(fs::exists(root));
}

}  // namespace
}  // namespace quillet
