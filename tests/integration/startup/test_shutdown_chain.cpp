// The shutdown chain: the Chrome window placement outside extension mode, and the receiver's files.
#include <gtest/gtest.h>

#include "core/receiver/local_receiver.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/main_loop_shell.h"
#include "support/test_support.h"

namespace quillet::gemini {
namespace {

namespace fs = std::filesystem;

// One row of the shutdown table. An empty placement means that no window was found; an empty
// geometry or state means that the chrome_main key must be absent afterwards.
struct ShutdownCase {
  const char* name;
  bool extension_mode;
  std::optional<platform::WindowPlacement> placement;
  std::optional<std::string> geometry;  // expected WINDOW_GEOMETRIES.chrome_main
  std::optional<std::string> state;     // expected WINDOW_STATES.chrome_main
};

TEST(ShutdownChain, RecordsThePlacementOnlyOutsideExtensionModeAndAlwaysStopsTheReceiver) {
  // The geometry text is width x height + x + y, so {10, 20, 800, 600} becomes "800x600+10+20". In
  // the last row a width of 0 blocks the geometry and "minimized" is not kept as a state.
  const std::vector<ShutdownCase> cases = {
      {"placement recorded", false, platform::WindowPlacement{10, 20, 800, 600, "maximized"}, "800x600+10+20",
       "maximized"},
      {"extension mode writes nothing", true, platform::WindowPlacement{10, 20, 800, 600, "normal"}, std::nullopt,
       std::nullopt},
      {"no window found", false, std::nullopt, std::nullopt, std::nullopt},
      {"zero size and odd state", false, platform::WindowPlacement{5, 5, 0, 600, "minimized"}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new data home for each row, so no settings or receiver files carry over from the row
    // before.
    testing::ScopedDataHome home;
    update_settings(Json{{"WINDOW_GEOMETRIES", Json{{"title_dialog", "300x200+1+1"}}}});

    ReceiverOptions options;
    // Port 0 lets the system choose a free port, so runs side by side do not collide.
    options.port = 0;
    auto receiver = std::make_shared<LocalReceiver>(options);
    receiver->listen();
    receiver->start();
    ASSERT_TRUE(receiver->flush_bridge_info());
    // Checked before the shutdown, because the file being gone afterwards proves a removal only if
    // it was there.
    ASSERT_TRUE(fs::exists(receiver->info_path()));

    GeminiAppContext context;
    context.runtime = std::make_shared<GeminiAppRuntime>();
    context.receiver = receiver;
    context.external_extension_mode = c.extension_mode;
    context.user_data_dir = (home.root() / "chrome").string();
    // Stays blank unless the hook is called, which lets the check below tell "not asked" from
    // "asked and ignored".
    std::string asked_for;
    ShutdownDeps deps;
    deps.window_placement = [&](const std::string& dir) {
      asked_for = dir;
      return c.placement;
    };
    run_finally_chain(context, deps);

    const Json settings = load_settings();
    const Json geometries = settings["WINDOW_GEOMETRIES"];
    EXPECT_EQ(geometries["title_dialog"], "300x200+1+1") << "other windows keep their geometry";
    // The contains test comes first because operator[] on a const Json requires the key to exist.
    EXPECT_EQ(geometries.contains("chrome_main") ? std::optional<std::string>(geometries["chrome_main"]) : std::nullopt,
              c.geometry);
    const Json states = settings["WINDOW_STATES"];
    EXPECT_EQ(states.contains("chrome_main") ? std::optional<std::string>(states["chrome_main"]) : std::nullopt,
              c.state);
    // Extension mode does not even look for the window; otherwise the lookup gets the folder from
    // the context.
    EXPECT_EQ(asked_for, c.extension_mode ? "" : context.user_data_dir);
    // The runtime takes the rectangle as found: in the zero-size row it holds a width of 0
    // although the settings get no geometry.
    EXPECT_EQ(context.runtime->chrome_last_rect.w,
              c.placement && !c.extension_mode ? std::optional<int>(c.placement->w) : std::nullopt);

    EXPECT_FALSE(fs::exists(receiver->info_path())) << "the bridge-info file is removed";
    // Unlike the info file, the token file outlives the shutdown and still holds the token of this
    // receiver.
    const std::string token_file = testing::slurp(receiver->info_path().parent_path() / "extension_bridge_token.json");
    ASSERT_FALSE(token_file.empty());
    EXPECT_EQ(Json::parse(token_file)["token"], receiver->token());
  }
}

}  // namespace
}  // namespace quillet::gemini
