// Importing a large Gemini export: listing its conversations, loading one, and saving conversations
// without dialogs. The archive (an activity page of about 100 MB with 20,000 records and 2,000
// pictures) is generated once per run in the temporary folder.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/import/import_ledger.h"
#include "core/import/unattended_save.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/edition.h"
#include "edition/gemini/import/activity_export_reader.h"

namespace {

using namespace quillet;
namespace fs = std::filesystem;

// 20,000 records over 2,000 conversations make ten records for each conversation. Every tenth
// record shows a picture, which is 2,000 references, so each picture is used once. Changing one of
// the three constants shifts these ratios.
constexpr int kRecords = 20000;
constexpr int kConversations = 2000;
constexpr int kPictures = 2000;

/// Peak resident memory since the last reset, in bytes (Linux).
long peak_rss_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  // The text after the label is a padded number followed by its unit; stol skips the blanks and
  // stops at the unit. The kernel counts in KiB, so 2048 becomes 2,097,152 bytes.
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6)) * 1024;
  // Reached when the status file cannot be read or has no such line.
  return 0;
}
// Writing 5 to this file makes Linux set the recorded peak back to the current resident size. If
// the write fails, nothing is reported and the old peak stays.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Seeded with the picture's number: the content is the same on every run, yet differs between
// pictures. Random bytes hardly compress, so each picture adds about its full 4,100 bytes to the
// archive.
std::string picture(int i) {
  std::string bytes("\xFF\xD8\xFF\xE0", 4);
  std::mt19937 rng(static_cast<unsigned>(i));
  for (int k = 0; k < 4096; ++k) bytes.push_back(static_cast<char>(rng()));
  return bytes;
}

// The uncompressed page size is kept because the memory counter is expressed in multiples of it.
struct Archive {
  fs::path path;
  std::size_t page_bytes = 0;
};

// The static is filled on the first call, so benchmarks fetch the archive before their timed loop
// to keep the generation out of the figures.
const Archive& archive() {
  static const Archive made = [] {
    Archive a;
    a.path = fs::temp_directory_path() / "quillet_bench_takeout.zip";
    const std::string paragraph =
        "<p>これは答えの段落です。表やコードを含む長い回答を模しています。The quick brown fox jumps over the lazy "
        "dog.</p>";
    std::string page = "<html><body><div class=\"mdl-grid\">\n";
    for (int i = kRecords - 1; i >= 0; --i) {
      char conv[32];
      // Twelve hex digits, the same for record numbers 2,000 apart: 123, 2123 and so on up to
      // 18123 all give 000000abc07b, the id that BM_LoadOneConversation asks for.
      std::snprintf(conv, sizeof conv, "%012x", i % kConversations + 0xabc000);
      // The minute is 10 + i % 50, from 10 to 59, so it has two digits without padding.
      page +=
          "<div class=\"outer-cell mdl-cell\"><div class=\"content-cell mdl-typography--body-1\">送信したメッセージ: "
          "質問 " +
          std::to_string(i) + "<br>2025/01/02 10:" + std::to_string(10 + i % 50) + ":00 JST<br>";
      // These repeated paragraphs supply most of the page's size.
      for (int k = 0; k < 30; ++k) page += paragraph;
      page += "<table><tr><td>" + std::to_string(i) + "</td></tr></table><pre><code>print(" + std::to_string(i) +
              ")</code></pre>";
      // Record 0 shows pic0, record 10 pic1 and record 19990 pic1999, matching the file names
      // added to the archive below.
      if (i % 10 == 0) page += "<img src=\"pic" + std::to_string(i / 10 % kPictures) + ".jpg\">";
      page += "</div><div class=\"caption\"><a href=\"https://gemini.google.com/app/" + std::string(conv) +
              "\">会話</a></div></div>\n";
    }
    page += "</div></body></html>";
    a.page_bytes = page.size();
    int error = 0;
    zip_t* za = zip_open(a.path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    // libzip does not copy a source buffer: with 0 as the last argument it neither owns nor frees
    // the data and reads it when the archive is closed. The page and these strings must therefore
    // stay alive and unchanged until zip_close.
    std::vector<std::string> pictures;
    pictures.reserve(kPictures);
    for (int i = 0; i < kPictures; ++i) pictures.push_back(picture(i));
    const std::string folder = "Takeout/My Activity/Gemini Apps/";
    zip_file_add(za, (folder + "アクティビティ.html").c_str(), zip_source_buffer(za, page.data(), page.size(), 0),
                 ZIP_FL_ENC_UTF_8);
    for (int i = 0; i < kPictures; ++i)
      zip_file_add(za, (folder + "pic" + std::to_string(i) + ".jpg").c_str(),
                   zip_source_buffer(za, pictures[static_cast<std::size_t>(i)].data(),
                                     pictures[static_cast<std::size_t>(i)].size(), 0),
                   ZIP_FL_ENC_UTF_8);
    // The entries are compressed and written here, not when they are added.
    zip_close(za);
    return a;
  }();
  return made;
}

void BM_ListTakeout(benchmark::State& state) {
  const Archive& a = archive();
  std::size_t rows = 0;
  long peak = 0;
  for (auto _ : state) {
    // Reset and base value are taken anew in each iteration, so the difference is the growth of
    // this one listing and excludes the peak left by generating the archive.
    reset_peak_rss();
    const long before = peak_rss_bytes();
    ExportZip zip(a.path);
    rows = gemini_export::list_conversations(zip).size();
    peak = std::max(peak, peak_rss_bytes() - before);
  }
  state.counters["conversations"] = static_cast<double>(rows);
  state.counters["page_MB"] = static_cast<double>(a.page_bytes) / 1e6;
  // A value of 1.5 means that listing needed one and a half times the uncompressed page on top of
  // what the process already held.
  state.counters["peak_over_page"] = static_cast<double>(peak) / static_cast<double>(a.page_bytes);
}
BENCHMARK(BM_ListTakeout)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_LoadOneConversation(benchmark::State& state) {
  const Archive& a = archive();
  for (auto _ : state) {
    // Opened inside the loop, so each iteration pays for opening the archive as well as for
    // loading.
    ExportZip zip(a.path);
    benchmark::DoNotOptimize(gemini_export::load_conversation(zip, "000000abc07b"));
  }
}
BENCHMARK(BM_LoadOneConversation)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnattendedSave(benchmark::State& state) {
  gemini::register_edition();
  // The random suffix gives every run an empty folder, so no files of an earlier run affect the
  // saving.
  const fs::path root = fs::temp_directory_path() / ("quillet_bench_import_" + std::to_string(std::random_device{}()));
  SaveServices services;
  services.edition = std::make_shared<const EditionProfile>(gemini::build_gemini_profile());
  services.default_save_dir = root;
  SaveDestination save = make_save_destination(services);
  Json settings = load_settings();
  settings["OUTPUT_FORMAT"] = Json::array({"html", "md"});
  // Both callbacks are replaced by ones that return captured values: the settings are read once,
  // before the timing, and the output goes to the temporary folder.
  save.load_settings = [settings] { return settings; };
  save.current_save_dir = [root] { return root; };
  std::vector<Message> messages(8);
  for (std::size_t i = 0; i < messages.size(); ++i) {
    messages[i].role = i % 2 ? "assistant" : "user";
    messages[i].text =
        std::string(i % 2 ? "答えの段落。\n\n| a | b |\n|---|---|\n| 1 | 2 |\n" : "質問") + std::to_string(i);
  }
  // Counts on across iterations, so no title or id repeats within the run; with argument 500 the
  // ids are id0 to id499.
  int n = 0;
  ImportLedger ledger = load_ledger(root, root / "ledger.json");
  for (auto _ : state) {
    for (int i = 0; i < state.range(0); ++i, ++n)
      save_imported_conversation(save, messages, "会話 " + std::to_string(n), "https://gemini.google.com/app/x",
                                 "id" + std::to_string(n), 1735780000.0, &ledger, false);
  }
  // kIsRate divides by the measured time: 500 conversations in 2.5 s are shown as 200 per second.
  state.counters["conversations_per_s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate);
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_UnattendedSave)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
