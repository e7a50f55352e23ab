/*
 * Builds the Gemini edition profile and checks its plain values, its save routines and the
 * callbacks it carries. Two tests build from an empty set of operations after registering the
 * edition, which shows what the builder supplies by itself. The last test fills in a few
 * operations and calls them back through the finished profile.
 */
#include <gtest/gtest.h>

#include "core/registry/tool_registry.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/edition.h"
#include "support/test_support.h"

namespace {

namespace gemini = quillet::gemini;
using quillet::Json;
using quillet::testing::ScopedEnv;

TEST(GeminiEditionProfile, CarriesTheEditionValues) {
  gemini::register_edition();
  const auto spec = gemini::build_gemini_profile({});
  EXPECT_EQ(spec.edition_name, "gemini");
  EXPECT_EQ(spec.package_name, "gemini_quillet");
  EXPECT_EQ(spec.default_title, "Gemini_Conversation");
  // Compared with the live tool config instead of a literal, so the two have to agree whatever URL
  // is configured.
  EXPECT_EQ(spec.fallback_url, quillet::tool_config()["app_url"]);
  EXPECT_EQ(spec.conv_id_regex, R"(/app/([A-Za-z0-9_\-]+))");
  EXPECT_EQ(spec.crash_buffer_subdir, "Gemini_Quillet/buffer");
  EXPECT_EQ(spec.crash_buffer_name, "gemini");
  EXPECT_TRUE(spec.generic_title_set.empty());
  EXPECT_EQ(spec.capabilities, (Json{{"realtime", true}, {"toggle_topmost", true}}));
  EXPECT_DOUBLE_EQ(spec.bridge_runtime_max_age_seconds, 8.5);
  EXPECT_DOUBLE_EQ(spec.bridge_action_max_age_seconds, 2.5);
  EXPECT_DOUBLE_EQ(spec.realtime_bridge_request_timeout_seconds, 7.0);
  EXPECT_DOUBLE_EQ(spec.extension_snapshot_timeout_seconds, 25.0);
  EXPECT_TRUE(spec.enable_bridge_state_max_age_filter);
  EXPECT_TRUE(spec.enable_snapshot_debug_logging);
  EXPECT_TRUE(spec.enable_synth_index_reset);
  EXPECT_FALSE(spec.have_pdf) << "no PDF renderer handed over";
  // No operations were passed in, yet these members are called directly, so the builder has to
  // give each a working default.
  EXPECT_EQ(spec.ensure_driver_alive(), (std::pair<bool, bool>{true, false}));
  EXPECT_FALSE(spec.human_check_present(false));
  EXPECT_FALSE(spec.human_check_present(true));
  EXPECT_EQ(spec.detect_project_from_title("Notebook — chat"), std::nullopt);
}

TEST(GeminiEditionProfile, SaveRoutinesAreTheEditionOnes) {
  gemini::register_edition();
  ScopedEnv env("SAVE_DIRECTORY", "/srv/logs");
  const auto spec = gemini::build_gemini_profile({});
  // The variable replaces the parent folder while the last path component is kept:
  // /a/Gemini_Quillet_Log becomes /srv/logs/Gemini_Quillet_Log.
  EXPECT_EQ(spec.current_save_dir("/a/Gemini_Quillet_Log"), "/srv/logs/Gemini_Quillet_Log");
  quillet::Message a, b;
  a.role = b.role = "user";
  a.text = "A";
  b.text = "B";
  // Three messages go in, with B in both batches. Two come out with B first, whereas plain
  // appending would give three starting with A.
  const auto merged = spec.merge_scroll_snap_batches({{a, b}, {b}});
  ASSERT_EQ(merged.size(), 2u);
  EXPECT_EQ(merged[0].text, "B");
}

TEST(GeminiEditionProfile, HandsTheGivenOperationsThrough) {
  gemini::GeminiProfileOps ops;
  std::vector<std::string> persisted;
  ops.persist_last_url = [&](const std::string& u) { persisted.push_back(u); };
  ops.is_restorable_chat_url = [](const std::string& u) { return u == "ok"; };
  ops.resolve_external_extension_mode = [] { return quillet::ExtensionModeDecision{true, "env"}; };
  // The generic lambda accepts any arguments, so this test does not depend on the renderer's
  // signature. Setting it is what turns have_pdf true.
  ops.renderers.pdf = [](auto&&...) { return true; };
  const auto spec = gemini::build_gemini_profile(ops);
  spec.persist_last_url("u1");
  EXPECT_EQ(persisted, std::vector<std::string>{"u1"});
  EXPECT_TRUE(spec.is_restorable_chat_url("ok"));
  EXPECT_EQ(spec.resolve_external_extension_mode().reason, "env");
  EXPECT_TRUE(spec.have_pdf);
  // Never set in ops, so the builder must provide it. Only its presence is tested, because calling
  // it could open a box.
  EXPECT_TRUE(static_cast<bool>(spec.show_bridge_extension_disabled_dialog));
}

}  // namespace
