// Cost of naming a save and of writing its files through the output dispatch.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "core/save/conversation_writer.h"
#include "core/save/output_dispatch.h"
#include "core/save/titles.h"

namespace {

using namespace quillet;
namespace fs = std::filesystem;

// Counts characters, not bytes. Every seventh one, starting with the first, is a slash, which
// cannot stand in a file name; the others take three bytes in UTF-8. For 60 that makes 9 slashes
// and 51 wide characters, 162 bytes.
std::string long_title(int chars) {
  std::string title;
  for (int i = 0; i < chars; ++i) title += (i % 7 == 0) ? "/" : "会";
  return title;
}

// Times the whole naming chain: the cleaned title feeds the base name, and the tags are then
// applied to that. The raw title and the settings are built once, outside the timing.
void BM_SanitizeAndBuildBasename(benchmark::State& state) {
  const std::string raw = long_title(static_cast<int>(state.range(0)));
  const Json settings = {
      {"TITLE_PARTS", "date,time,project,title"}, {"TAG_LIST", {"AI", "仕事"}}, {"TAG_PATTERN", "[{tag}]"}};
  for (auto _ : state) {
    const std::string title = sanitize_title(raw, "Gemini_Conversation");
    const auto named = resolve_project_and_basename("Notebook", title, false, settings);
    const auto tags = read_tag_settings(settings);
    benchmark::DoNotOptimize(apply_tags_to_basename(named.basename, title, tags, false, std::nullopt, {}));
  }
}
BENCHMARK(BM_SanitizeAndBuildBasename)->Arg(60)->Arg(10000);

// A fresh base name per save: the cost of a save into a folder without clashes.
void BM_DispatchThreeFormats(benchmark::State& state) {
  // The random number keeps separate calls and processes out of each other's folders, since the
  // library may call this function several times while it settles on an iteration count.
  const fs::path root = fs::temp_directory_path() / ("quillet_bench_" + std::to_string(std::random_device{}()));
  std::vector<Message> messages(static_cast<std::size_t>(state.range(0)));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].role = i % 2 ? "assistant" : "user";
    messages[i].text = std::string(400, 'x') + "\n" + std::string(400, 'y');
  }
  auto render = [](const std::string& title, const std::string&, const std::string&, const std::vector<Message>& msgs,
                   const std::optional<std::string>&, bool, const Json&) {
    std::string out = title + "\n";
    for (const Message& m : msgs) out += m.role + "\n" + m.text + "\n";
    return out;
  };
  OutputPlan plan;
  plan.save_root = root;
  plan.settings = Json{{"OUTPUT_FORMAT", {"md", "html", "txt"}}};
  // The last slot stays empty; OUTPUT_FORMAT above names just three formats.
  plan.output.renderers = {render, render, render, {}};
  plan.output.edition_name = "gemini";
  Document document;
  document.title = "Plan";
  document.messages = messages;
  long n = 0;
  for (auto _ : state) {
    // The counter lives outside the loop, giving "Plan 0", "Plan 1" and so on, so no save meets an
    // earlier one's files.
    plan.title.fixed_basename = "Plan " + std::to_string(n++);
    benchmark::DoNotOptimize(write_conversation(document, plan));
  }
  std::error_code ec;
  // The error_code overload keeps a failed cleanup from throwing out of the benchmark.
  fs::remove_all(root, ec);
}
BENCHMARK(BM_DispatchThreeFormats)->Arg(10)->Arg(1000)->Unit(benchmark::kMillisecond);

// Saves of one name into a folder that already holds `range` files of that name: the numbering scan.
void BM_NumberedNameAfterExisting(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / ("quillet_bench_" + std::to_string(std::random_device{}()));
  fs::create_directories(root);
  // Fills the folder before the timing starts, through the same function that is measured below.
  for (long i = 0; i < state.range(0); ++i) create_numbered_file(root, "Plan", "txt", "x");
  for (auto _ : state) {
    state.PauseTiming();
    // Removing this file before each pass, with the clock stopped, keeps the folder from growing
    // as the iterations add up. For an argument of 1000 it is "Plan (1000).txt". A file that is
    // not there is no error.
    const fs::path extra = root / ("Plan (" + std::to_string(state.range(0)) + ").txt");
    std::error_code ec;
    fs::remove(extra, ec);
    state.ResumeTiming();
    benchmark::DoNotOptimize(create_numbered_file(root, "Plan", "txt", "x"));
  }
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_NumberedNameAfterExisting)->Arg(1)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
