// Time to render the PDF of 10, 100 and 1000 generated messages in memory (pages per second and
// peak memory as counters), and the parts of it: the same conversation without code colouring
// pressure (plain text only) shows what layout alone costs.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <regex>

#include "conversation_generator.h"
#include "core/render/pdf/pdf_renderer.h"

namespace {

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The page count of a PDF as cairo writes it ("/Type /Pages ... /Count N").
int pages_of(const std::string& pdf) {
  const std::size_t at = pdf.find("/Count ");
  return at == std::string::npos ? 0 : std::atoi(pdf.c_str() + at + 7);
}

quillet::PdfRenderOptions options() {
  quillet::PdfRenderOptions o;
  o.extras.assistant_label = "Gemini";
  o.settings = quillet::Json{{"BODY_INCLUDE_TIMESTAMP", true}, {"BODY_INCLUDE_URL", true}};
  return o;
}

void run(benchmark::State& state, std::vector<quillet::Message> messages) {
  const quillet::PdfRenderOptions o = options();
  std::string pdf;
  for (auto _ : state) {
    pdf = quillet::render_pdf_bytes("Benchmark", "https://gemini.google.com/app/bench", "2026-01-01 00:00:00", messages,
                                    std::nullopt, false, o);
    benchmark::DoNotOptimize(pdf.data());
  }
  // Counted after the timing: a search over the whole document is not part of a render.
  const int pages = pages_of(pdf);
  const std::size_t bytes = pdf.size();
  state.counters["pages"] = pages;
  state.counters["pdf_bytes"] = static_cast<double>(bytes);
  state.counters["pages_per_s"] = benchmark::Counter(
      static_cast<double>(pages) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void BM_RenderPdf(benchmark::State& state) {
  run(state, quillet::bench::generate_conversation(static_cast<std::size_t>(state.range(0))));
}

// The same messages with their code blocks, pictures, cards and charts removed: text layout alone.
void BM_RenderPdfTextOnly(benchmark::State& state) {
  auto messages = quillet::bench::generate_conversation(static_cast<std::size_t>(state.range(0)));
  for (quillet::Message& m : messages) {
    m.code_blocks.clear();
    m.image_blocks.clear();
    m.text = std::regex_replace(m.text, std::regex("\\[\\[QUILLET_[A-Z_]+(:[^\\]]*)?[0-9]*\\]\\]"), "");
  }
  run(state, std::move(messages));
}

}  // namespace

BENCHMARK(BM_RenderPdf)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RenderPdfTextOnly)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
