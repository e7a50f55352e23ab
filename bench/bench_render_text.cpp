// Time to render the Markdown and plain-text documents for 10, 100 and 1000 messages.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "common/env.h"
#include "conversation_generator.h"
#include "core/render/markdown_renderer.h"
#include "core/render/text_renderer.h"

namespace {

const quillet::RendererExtras kExtras{"Gemini", "", "", {0.3, 0.55, 0.96}};

// A process-wide high-water mark that never falls: after a large run, later and smaller runs still
// report at least that peak. Linux gives the value in KiB, so 204800 becomes 200 MiB.
double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Both renderers go through this one loop, so each must accept the same eight arguments in this
// order.
template <typename Render>
void run(benchmark::State& state, Render render) {
  // Set before the loop because the settings object handed to the renderer is empty. Nothing here
  // resets them afterwards.
  quillet::set_env("BODY_INCLUDE_TIMESTAMP", "1");
  quillet::set_env("BODY_INCLUDE_URL", "1");
  quillet::set_env("BODY_INCLUDE_TAGS", "1");
  const auto messages = quillet::bench::generate_conversation(static_cast<std::size_t>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string document = render("Benchmark", "https://gemini.google.com/app/bench", "2026-01-01 00:00:00",
                                        messages, "#bench", false, kExtras, quillet::Json::object());
    bytes = document.size();
    benchmark::DoNotOptimize(document.data());
  }
  // The message count is the N that Complexity(oN) fits the times against; without it there is no
  // fit.
  state.SetComplexityN(state.range(0));
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_RenderMarkdown(benchmark::State& state) { run(state, quillet::render_markdown); }
void BM_RenderText(benchmark::State& state) { run(state, quillet::render_text); }

}  // namespace

BENCHMARK(BM_RenderMarkdown)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);
BENCHMARK(BM_RenderText)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond)->Complexity(benchmark::oN);

BENCHMARK_MAIN();
