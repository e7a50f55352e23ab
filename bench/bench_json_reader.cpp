// Reading outside JSON: a 16 MiB body of many small keys, read within the receiver's caps (refused
// at the key cap), read with the caps lifted (every key kept), and the plain order-keeping parser on
// smaller objects for comparison, whose time grows with the square of the key count.
#include <benchmark/benchmark.h>

#include "common/json_reader.h"
#include "core/receiver/local_receiver.h"

namespace {

using quillet::Json;

/// {"k0":0,"k1":0,...} of about `size` bytes.
std::string many_small_keys(std::size_t size) {
  std::string text = "{";
  for (std::size_t i = 0; text.size() + 16 < size; ++i) {
    if (i) text += ',';
    text += "\"k" + std::to_string(i) + "\":0";
  }
  return text + "}";
}

const std::string& body_16mib() {
  static const std::string body = many_small_keys(quillet::kDefaultMaxBodyBytes);
  return body;
}

void BM_ManySmallKeys16MiB_ReceiverCaps(benchmark::State& state) {
  const quillet::ReceiverLimits limits;
  for (auto _ : state) {
    auto result = quillet::read_json_bounded(body_16mib(), limits.json);
    if (result.error != quillet::JsonReadError::too_many_keys) state.SkipWithError("not refused at the key cap");
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_16mib().size()));
}
BENCHMARK(BM_ManySmallKeys16MiB_ReceiverCaps)->Unit(benchmark::kMillisecond);

void BM_ManySmallKeys16MiB_NoCaps(benchmark::State& state) {
  const quillet::JsonReadLimits unlimited{.max_depth = 200, .max_keys_per_object = SIZE_MAX, .max_values = SIZE_MAX};
  std::size_t keys = 0;
  for (auto _ : state) {
    auto result = quillet::read_json_bounded(body_16mib(), unlimited);
    if (!result.ok()) state.SkipWithError("refused");
    keys = result.value.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["keys"] = static_cast<double>(keys);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body_16mib().size()));
}
BENCHMARK(BM_ManySmallKeys16MiB_NoCaps)->Unit(benchmark::kMillisecond);

void BM_KeysInOneObject_Bounded(benchmark::State& state) {
  const std::string text = many_small_keys(static_cast<std::size_t>(state.range(0)) * 10);
  const quillet::JsonReadLimits unlimited{.max_depth = 200, .max_keys_per_object = SIZE_MAX, .max_values = SIZE_MAX};
  for (auto _ : state) benchmark::DoNotOptimize(quillet::read_json_bounded(text, unlimited));
}
BENCHMARK(BM_KeysInOneObject_Bounded)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

void BM_KeysInOneObject_PlainParse(benchmark::State& state) {
  const std::string text = many_small_keys(static_cast<std::size_t>(state.range(0)) * 10);
  for (auto _ : state) benchmark::DoNotOptimize(Json::parse(text));
}
BENCHMARK(BM_KeysInOneObject_PlainParse)->Arg(10'000)->Arg(20'000)->Arg(40'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
