// One-shot save latency: from the POST of `widget_save_open` (carrying the conversation) to the
// last output file written, through the real receiver over loopback, bridge state, dispatcher and
// save pipeline: the wait a person sees after pressing the widget's save button. Each size runs with
// HTML alone, with the PDF alone (the longest format, the floor of a save that includes it) and with
// all four formats; `vs_pdf_alone` (run with --benchmark_filter=WidgetSaveOpenToLastFile) is the
// four-format time over the PDF-alone time of the same size.
// The stage benchmarks time the same work in pieces: acquisition (drain, pushed snapshot, status
// wait), naming (title, tags, base name) and rendering (every chosen format written).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/env.h"
#include "conversation_generator.h"
#include "core/bridge/extension_bridge.h"
#include "core/main_loop/widget_dispatch.h"
#include "core/receiver/local_receiver.h"
#include "core/render/image_policy.h"
#include "core/runtime/scroll_snap_merge.h"
#include "core/save/conversation_writer.h"
#include "core/save/output_dispatch.h"
#include "core/save/save_orchestration.h"
#include "core/save/snapshot_acquisition.h"
#include "core/settings/settings_store.h"
#include "edition/gemini/app/edition_profile.h"
#include "edition/gemini/app/renderers.h"
#include "edition/gemini/edition.h"
#include "edition/gemini/url_rules.h"

namespace {

namespace fs = std::filesystem;
using quillet::Json;

constexpr const char* kUrl = "https://gemini.google.com/app/0123456789abcdef";

fs::path bench_home() {
  static const fs::path home = [] {
    std::string pattern = (fs::temp_directory_path() / "quillet_bench_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return fs::path(made ? made : "/tmp");
  }();
  return home;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

long post(unsigned short port, const std::string& body) {
  CURL* curl = curl_easy_init();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/event";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  headers = curl_slist_append(headers, "Expect:");  // as a browser: no 100-continue round trip
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
  long status = 0;
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return status;
}

struct Pipeline {
  std::shared_ptr<quillet::LocalReceiver> receiver;
  std::shared_ptr<quillet::ExtensionBridgeState> state = std::make_shared<quillet::ExtensionBridgeState>();
  quillet::SaveServices run_contexts;
  quillet::SnapshotSource bridge;
  quillet::SaveDestination save;
  Json settings;
  std::atomic<int> run{0};

  Pipeline() {
    quillet::set_env("LOCALAPPDATA", bench_home().string());
    quillet::gemini::register_edition();
    quillet::ReceiverOptions options;
    options.port = 0;
    receiver = std::make_shared<quillet::LocalReceiver>(options);
    receiver->start();
    // No windows: the benchmark has no QApplication, and a save that takes longer than the spinner's
    // delay (every PDF) would open one.
    quillet::EditionProfile profile = quillet::gemini::build_gemini_profile();
    profile.dialogs = {};
    run_contexts.edition = std::make_shared<const quillet::EditionProfile>(std::move(profile));
    run_contexts.receiver = receiver;
    run_contexts.bridge_state = state;
    run_contexts.external_extension_mode = true;
    run_contexts.default_save_dir = bench_home() / "saves";
    bridge = quillet::make_snapshot_source(run_contexts);
    save = quillet::make_save_destination(run_contexts);
    settings = quillet::load_settings();
    Json formats = Json::array({"md", "txt"});
    if (run_contexts.edition->renderers.html) formats = Json::array({"md", "html", "txt"});
    settings["OUTPUT_FORMAT"] = formats;
    save.load_settings = [this] { return settings; };
    // Pictures stay links: the generated conversations point at web pictures, and fetching them
    // would measure this machine's network (unreachable here: each save then waits out the
    // fetch budget) instead of the pipeline.
    save.apply_image_embed_policy = [](std::vector<quillet::Message>& messages, const quillet::Json&) {
      quillet::apply_image_embed_policy(messages, std::string("link"));
    };
    // A fresh folder per save, so that names never collide with the previous run's files.
    save.current_save_dir = [this] { return bench_home() / "saves" / std::to_string(run.load()); };
  }

  std::string event(const std::string& name, Json fields) const {
    Json body{{"token", receiver->token()}, {"event", name}};
    body.update(fields);
    return body.dump();
  }
};

Pipeline& pipeline() {
  static Pipeline p;
  return p;
}

Json pushed_snapshot(std::size_t messages) {
  return Json{{"url", kUrl},
              {"title", "Benchmark conversation"},
              {"messages", quillet::to_json(quillet::bench::generate_conversation(messages))}};
}

// The format sets of a press, by the benchmark's second argument.
const std::vector<std::vector<std::string>> kFormatSets = {{"html"}, {"pdf"}, {"md", "html", "txt", "pdf"}};

std::string joined(const std::vector<std::string>& formats) {
  std::string out;
  for (const std::string& fmt : formats) out += (out.empty() ? "" : ",") + fmt;
  return out;
}

// Seconds per save of the PDF alone, by message count, for the ratio of the four-format runs.
std::map<long, double>& pdf_alone_seconds() {
  static std::map<long, double> seconds;
  return seconds;
}

void BM_WidgetSaveOpenToLastFile(benchmark::State& st) {
  Pipeline& p = pipeline();
  const std::vector<std::string>& formats = kFormatSets.at(static_cast<std::size_t>(st.range(1)));
  if (std::find(formats.begin(), formats.end(), "pdf") != formats.end() && !p.run_contexts.edition->have_pdf()) {
    st.SkipWithError("this build has no PDF renderer");
    return;
  }
  p.settings["OUTPUT_FORMAT"] = formats;
  st.SetLabel(joined(formats));
  const std::string open = p.event("widget_save_open", {{"payload", {{"snapshot", pushed_snapshot(st.range(0))}}}});
  const std::string status =
      p.event("status", {{"source", {{"url", kUrl}}}, {"payload", {{"pageState", "ready"}, {"url", kUrl}}}});
  // The ledger is written once the last file of the save is: the end of the wait, before the spinner's
  // minimum showing time (which the dispatcher's return would include) runs out.
  using Clock = std::chrono::steady_clock;
  Clock::time_point last_file{};
  const auto ledger = p.save.record_saved_conversation;
  p.save.record_saved_conversation = [&](const quillet::SavedConversationRecord&) { last_file = Clock::now(); };
  quillet::WidgetDispatchDeps deps;
  deps.save_once = quillet::make_save_once(p.bridge, p.save);
  int saved = 0;
  deps.dialogs.show_save_complete_notice = [&](const std::string&) { ++saved; };
  auto dispatch = quillet::make_widget_dispatcher(deps);
  double total_s = 0;
  for (auto _ : st) {
    ++p.run;
    post(p.receiver->port(), status);
    last_file = {};
    const Clock::time_point pressed = Clock::now();
    post(p.receiver->port(), open);
    p.state->ingest(p.receiver->drain_events());
    auto actions = p.receiver->drain_widget_actions();
    if (actions.empty()) st.SkipWithError("no widget action");
    dispatch({actions.front().event, actions.front().body}, {});
    if (last_file == Clock::time_point{}) {
      st.SkipWithError("the save recorded nothing");
      break;
    }
    const double seconds = std::chrono::duration<double>(last_file - pressed).count();
    st.SetIterationTime(seconds);
    total_s += seconds;
  }
  p.save.record_saved_conversation = ledger;
  if (saved != static_cast<int>(st.iterations())) st.SkipWithError("a save failed");
  st.counters["messages"] = static_cast<double>(st.range(0));
  if (st.iterations() == 0) return;
  const double mean_s = total_s / static_cast<double>(st.iterations());
  if (formats == kFormatSets[1]) pdf_alone_seconds()[st.range(0)] = mean_s;
  if (formats.size() > 1)
    if (auto it = pdf_alone_seconds().find(st.range(0)); it != pdf_alone_seconds().end() && it->second > 0)
      st.counters["vs_pdf_alone"] = mean_s / it->second;
}

void BM_StageAcquisition(benchmark::State& st) {
  Pipeline& p = pipeline();
  const Json snapshot = pushed_snapshot(st.range(0));
  const std::string status =
      p.event("status", {{"source", {{"url", kUrl}}}, {"payload", {{"pageState", "ready"}, {"url", kUrl}}}});
  for (auto _ : st) {
    st.PauseTiming();
    post(p.receiver->port(), status);
    st.ResumeTiming();
    quillet::BridgeSaveSession session;
    quillet::acquire_save_prompt_loop(session, p.bridge, {}, {}, quillet::SaveMode::save, snapshot);
    benchmark::DoNotOptimize(session.snapshot_payload);
  }
}

void BM_StageNaming(benchmark::State& st) {
  Pipeline& p = pipeline();
  const quillet::BridgeSaveSession session;
  for (auto _ : st) {
    auto step = quillet::resolve_title_with_confirm(session, p.save, "Benchmark conversation",
                                                    quillet::sanitize_title("Benchmark conversation", "x"));
    const auto body_tags = quillet::resolve_body_tags(std::nullopt, p.settings);
    const auto confirm = quillet::compute_confirm_clean_title(step->title, body_tags, false, p.settings);
    const auto named = quillet::resolve_project_and_basename(std::nullopt, step->title, false, p.settings);
    auto naming =
        quillet::apply_tags_to_basename(named.basename, step->title, step->pending, false, body_tags, confirm);
    benchmark::DoNotOptimize(naming);
  }
}

void BM_StageRendering(benchmark::State& st) {
  Pipeline& p = pipeline();
  const auto messages = quillet::bench::generate_conversation(st.range(0));
  quillet::OutputPlan plan = quillet::output_plan_for(p.save, quillet::settings_for_save(p.save));
  plan.record_saved = nullptr;
  plan.title.fixed_basename = "bench";
  quillet::Document document;
  document.title = "Benchmark conversation";
  document.source_url = kUrl;
  document.display_time = "2025-01-01 00:00:00";
  document.messages = messages;
  for (auto _ : st) {
    ++p.run;
    auto written = quillet::write_conversation(document, plan);
    benchmark::DoNotOptimize(written);
  }
}

}  // namespace

BENCHMARK(BM_WidgetSaveOpenToLastFile)
    ->ArgNames({"messages", "formats"})
    ->ArgsProduct({{10, 100, 1000}, {0, 1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_StageAcquisition)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StageNaming)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StageRendering)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
