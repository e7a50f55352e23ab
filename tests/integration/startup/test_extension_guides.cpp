/*
 * Exercises the extension setup guide and the notice for a disabled bridge, with MessageBoxScript
 * recording the boxes they raise. Each guide test that shows or suppresses a box runs on its own
 * GuideFixture, whose temporary folder holds the Chrome user data directory and therefore the
 * marker file. The script object has to exist before the dialog call so that its shown() list can
 * be checked afterwards.
 */
#include <gtest/gtest.h>

#include "common/json.h"
#include "edition/gemini/dialogs/extension_guides.h"
#include "edition/gemini/edition.h"
#include "platform/message_box.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
namespace gemini = quillet::gemini;
using quillet::Json;
namespace platform = quillet::platform;
using quillet::platform::MessageBoxScript;
using quillet::testing::ScopedEnv;
using quillet::testing::TempDir;

// Member order matters: ctx and inputs take their paths from tmp, so tmp must be declared before
// them. The edition is registered in the constructor body, after data_home and the other members
// are in place. The defaults describe a profile without the extension, so a test changes only what
// it needs.
struct GuideFixture {
  quillet::testing::ScopedDataHome data_home;
  TempDir tmp;
  quillet::ExtensionContext ctx{(tmp.path() / "chrome_user_data").string(), "Default", "", {}};
  gemini::SetupGuideInputs inputs{tmp.path() / "Gemini_Quillet" / "gemini_extension", [] { return false; }};
  ScopedEnv skip{"QUILLET_SKIP_EXTENSION_SETUP_PROMPT", std::nullopt};
  GuideFixture() { gemini::register_edition(); }
};

TEST(SetupGuide, ShownOnlyWhenNothingSaysTheExtensionIsThere) {
  struct Case {
    const char* name;
    std::optional<std::string> skip;
    bool has_folder;
    bool installed;
    bool ready;
    bool shown;
  };
  // Each of the first four rows has a single reason to stay silent, so a failure points at one
  // condition. The last row removes all four reasons and is the only one that expects a box.
  const std::vector<Case> cases = {
      {"skip switch on", "yes", true, false, false, false},
      {"no extension folder beside the program", std::nullopt, false, false, false, false},
      {"installed in the profile", std::nullopt, true, true, false, false},
      {"a fresh status answers", std::nullopt, true, false, true, false},
      {"nothing: show", std::nullopt, true, false, false, true},
  };
  for (const auto& c : cases) {
    GuideFixture f;
    // Overrides the fixture's own setting for this row. It is destroyed before f, so the nested
    // environment changes unwind in reverse order.
    ScopedEnv skip("QUILLET_SKIP_EXTENSION_SETUP_PROMPT", c.skip);
    if (!c.has_folder) f.inputs.default_extension_dir.reset();
    f.inputs.profile_check = [&] { return c.installed; };
    MessageBoxScript boxes;
    gemini::show_extension_setup_guide_if_needed(
        f.ctx, [&] { return c.ready; }, f.inputs);
    EXPECT_EQ(boxes.shown().size(), c.shown ? 1u : 0u) << c.name;
    // The marker must exist exactly when the guide was shown; a suppressed guide leaves none
    // behind.
    EXPECT_EQ(fs::exists(gemini::setup_marker_path(f.ctx)), c.shown) << c.name;
  }
}

TEST(SetupGuide, WritesTheMarkerAndShowsAnInformationBox) {
  GuideFixture f;
  MessageBoxScript boxes;
  gemini::show_extension_setup_guide_if_needed(
      f.ctx, [] { return false; }, f.inputs);
  const fs::path marker = f.tmp.path() / "chrome_user_data" / "Gemini_Quillet_extension_setup_prompted.json";
  const Json doc = Json::parse(quillet::testing::slurp(marker));
  EXPECT_EQ(doc["extension_dir"], f.inputs.default_extension_dir->string());
  EXPECT_EQ(doc["user_data_dir"], f.ctx.user_data_dir);
  EXPECT_EQ(doc["profile_dir"], "Default");
  // Ten characters of date, one separator and eight of time make 19; an offset or fractional
  // seconds would lengthen it.
  EXPECT_EQ(doc["setup_prompted_at"].get<std::string>().size(), 19u) << "local time to the second, no offset";
  // ASSERT stops the test here if no box was recorded, because the next line indexes the first
  // entry.
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].kind, platform::MessageKind::info);
}

TEST(SetupGuide, EnglishBodyNamesTheFolderJapaneseDoesNot) {
  const auto [ja_title, ja_body] = gemini::setup_guide_texts("ja", "/x/Gemini_Quillet");
  EXPECT_EQ(ja_title, "Gemini_Quillet 初回セットアップ方法");
  EXPECT_EQ(ja_body.find("/x/Gemini_Quillet"), std::string::npos);
  const auto [en_title, en_body] = gemini::setup_guide_texts("en", "/x/Gemini_Quillet");
  EXPECT_EQ(en_title, "Gemini_Quillet Initial Setup");
  EXPECT_NE(en_body.find("Chrome extension folder location:\n\n/x/Gemini_Quillet\n\n"), std::string::npos);
}

TEST(BridgeDisabledNotice, InformationBoxTitledQuillet) {
  MessageBoxScript boxes;
  gemini::show_bridge_extension_disabled_dialog();
  ASSERT_EQ(boxes.shown().size(), 1u);
  EXPECT_EQ(boxes.shown()[0].title, "Quillet");
  EXPECT_EQ(boxes.shown()[0].kind, platform::MessageKind::info);
  // rfind with position 0 can match only at the start, so a result of 0 means the body begins with
  // this text.
  EXPECT_EQ(gemini::bridge_disabled_texts("en").second.rfind("Could not retrieve the latest information", 0), 0u);
}

}  // namespace
