// Time to render the HTML page for 10, 100 and 1000 messages in both layouts, the cost of the
// renderer warm-up in a fresh process, and the first render with and without that warm-up.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "common/env.h"
#include "conversation_generator.h"
#include "core/render/html/html_renderer.h"
#include "core/render/renderer_warmup.h"
#include "edition/gemini/edition.h"

namespace {

// Shared by the render calls and the warm-up, so the warm-up prepares with the same extras that
// the measured render uses.
const quillet::RendererExtras kExtras{
    "Gemini",
    "linear-gradient(135deg,#8ab4f8,#5c8dff);box-shadow:0 0 16px rgba(118,167,255,.18)",
    "'Google Sans Flex','Google Sans','Helvetica Neue',Meiryo,'Yu Gothic','Segoe UI',sans-serif",
    {0.3, 0.55, 0.96}};

// Linux reports ru_maxrss in KiB. It is the highest value since the process started and does not
// fall, so a benchmark's figure includes what earlier ones in the same process needed.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The variables are process-wide and stay set, so each measurement calls this before it renders
// instead of relying on what the previous one left. Fixed values also keep the caller's own
// environment out of the result.
void set_render_environment(const char* style) {
  quillet::set_env("BODY_INCLUDE_TIMESTAMP", "1");
  quillet::set_env("BODY_INCLUDE_URL", "1");
  quillet::set_env("BODY_INCLUDE_TAGS", "1");
  quillet::set_env("HTML_FONT_FAMILY", "");
  quillet::set_env("HTML_STYLE", style);
}

// Title, address, time and tag are constant, so the differences between runs come from the
// messages and the style.
std::string render(const std::vector<quillet::Message>& messages) {
  return quillet::render_html("Benchmark", "https://gemini.google.com/app/bench", "2026-01-01 00:00:00", messages,
                              "#bench", false, kExtras);
}

// Shared body of the two layout benchmarks; the messages are generated before the loop and are not
// timed.
void run(benchmark::State& state, const char* style) {
  set_render_environment(style);
  const auto messages = quillet::bench::generate_conversation(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The page is destroyed at the end of each iteration, so freeing it is part of the time.
    const std::string page = render(messages);
    bytes = page.size();
    benchmark::DoNotOptimize(page.data());
  }
  // Gives the message count as N for the linear fit requested at registration.
  state.SetComplexityN(state.range(0));
  state.counters["page_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_RenderHtmlModern(benchmark::State& state) { run(state, "modern"); }
void BM_RenderHtmlSimple(benchmark::State& state) { run(state, "simple"); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The one-time costs only show in a process that has rendered nothing yet (so these benchmarks are
// registered first): each measurement runs in a forked child that reports its two timings (warm-up, then the first
// 10-message render).
struct ColdTimings {
  // Stays 0 when the child runs without the warm-up. Both fields are 0 when the measurement
  // failed.
  double warmup = 0;
  double first_render = 0;
};

// The child sends the struct back through a pipe as raw bytes, which works because it holds just
// two doubles and both ends are the same program.
ColdTimings measure_in_fresh_child(bool with_warmup) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // Environment and messages are ready before the clock starts, so neither timing includes them.
    set_render_environment("modern");
    const auto messages = quillet::bench::generate_conversation(10);
    ColdTimings timings;
    auto start = std::chrono::steady_clock::now();
    if (with_warmup) {
      quillet::run_renderer_warmup(kExtras, {});
      timings.warmup = seconds_since(start);
    }
    // Restarted, so the first render does not include the warm-up.
    start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(render(messages).size());
    timings.first_render = seconds_since(start);
    // Such a small write to a pipe is atomic, so the parent gets the struct in one piece.
    const ssize_t written = write(fds[1], &timings, sizeof timings);
    // _exit skips exit handlers and static destructors and does not flush stdio buffers inherited
    // from the parent; a normal exit could print pending benchmark output twice.
    _exit(written == sizeof timings ? 0 : 1);
  }
  // The parent must give up its own write end: as long as it is open, read would wait forever for
  // a child that ended without writing. With it closed, read returns 0 and the result is all
  // zeros.
  close(fds[1]);
  ColdTimings timings;
  const ssize_t got = read(fds[0], &timings, sizeof timings);
  close(fds[0]);
  int status = 0;
  // Collects the ended child so that no zombie stays behind. The status is not looked at; the
  // number of bytes read decides whether the timings count.
  waitpid(pid, &status, 0);
  return got == sizeof timings ? timings : ColdTimings{};
}

// The time reported by the child is entered by hand, so starting the process, the pipe and the
// waiting are left out. This goes together with UseManualTime at registration.
void BM_WarmupInFreshProcess(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(measure_in_fresh_child(true).warmup);
}

// The child performs the warm-up as well, but only the render after it is reported.
void BM_FirstRenderAfterWarmup(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(measure_in_fresh_child(true).first_render);
}

void BM_FirstRenderWithoutWarmup(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(measure_in_fresh_child(false).first_render);
}

std::string repeat(std::string_view part, std::size_t n) {
  std::string out;
  out.reserve(part.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += part;
  return out;
}

// Pathological message texts, by the benchmark's argument.
std::string pathological_text(int kind) {
  // The registered arguments are 0 to 6, and 6 falls to the default branch. A new case needs that
  // range widened too.
  switch (kind) {
    case 0:
      return repeat("- ", 10000) + "deep";  // 10,000 nested lists
    case 1:
      return repeat(">", 10000) + " deep";  // 10,000 nested quotes
    case 2:
      return repeat("word <b>&amp; ", 80000);  // 1 MB on one line
    case 3:
      // The count is odd on purpose: 1,000 fences pair up into 500 blocks and the last one stays
      // open to the end of the text.
      return repeat("```\ncode\n", 1001);  // unbalanced fences
    case 4:
      // A table of 1,000 columns with a header line, a delimiter line and one row.
      return "|" + repeat(" h |", 1000) + "\n|" + repeat("---|", 1000) + "\n|" + repeat(" c |", 1000);
    case 5:
      return repeat("ok \xFF\xFE\xC3( ", 100000);  // invalid UTF-8
    default: {                                     // 1,000 nested list lines
      std::string out;
      // Line i is indented by 2 * i blanks, up to 1,998 on the last one, so the text comes to
      // about 1 MB although it has just 1,000 short items.
      for (int i = 0; i < 1000; ++i) out += std::string(static_cast<std::size_t>(i) * 2, ' ') + "- level\n";
      return out;
    }
  }
}

void BM_PathologicalAssistantText(benchmark::State& state) {
  set_render_environment("modern");
  quillet::Message message;
  message.role = "assistant";
  message.text = pathological_text(static_cast<int>(state.range(0)));
  // The braces build a new vector from a copy of the message in each iteration, so copying the
  // text is part of the time.
  for (auto _ : state) benchmark::DoNotOptimize(render({message}).size());
  state.counters["text_bytes"] = static_cast<double>(message.text.size());
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

}  // namespace

// Benchmarks run in the order of registration. A forked child inherits the parent's memory, so a
// render in this process before these three would hand them state that is already warm.
BENCHMARK(BM_WarmupInFreshProcess)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRenderAfterWarmup)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstRenderWithoutWarmup)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
// After the cold measurements: these load everything into this process.
BENCHMARK(BM_PathologicalAssistantText)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
// Fits a straight line through the times for 10, 100 and 1,000 messages; a large deviation in the
// fit is a sign that the time does not grow in proportion to the count.
BENCHMARK(BM_RenderHtmlModern)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
BENCHMARK(BM_RenderHtmlSimple)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

int main(int argc, char** argv) {
  // Done before any benchmark runs, so the forked children inherit the registration.
  quillet::gemini::register_edition();
  benchmark::Initialize(&argc, argv);
  // An unknown option ends the program with status 1 before anything is measured.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
