// Receiver throughput: small events from many connection-per-request clients, one 16 MiB snapshot
// through intake and normalisation, and /health round trips.
//
// QUILLET_BENCH_TARGET_PORT and QUILLET_BENCH_TOKEN point the HTTP benchmarks at another server on
// 127.0.0.1 (for comparisons); otherwise a receiver is started in a temporary data folder.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "common/env.h"
#include "core/bridge/extension_bridge.h"
#include "core/receiver/local_receiver.h"
#include "edition/gemini/edition.h"

namespace {

namespace net = boost::asio;
using quillet::Json;

struct Target {
  unsigned short port = 0;
  std::string token;
  std::shared_ptr<quillet::LocalReceiver> receiver;  // absent for an outside server
};

std::filesystem::path bench_home() {
  static const std::filesystem::path home = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillet_bench_XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return std::filesystem::path(made ? made : "/tmp");
  }();
  return home;
}

Target& target() {
  static Target t = [] {
    Target out;
    if (auto port = quillet::get_env("QUILLET_BENCH_TARGET_PORT")) {
      out.port = static_cast<unsigned short>(std::stoi(*port));
      out.token = quillet::get_env("QUILLET_BENCH_TOKEN").value_or("");
      return out;
    }
    quillet::set_env("LOCALAPPDATA", bench_home().string());
    quillet::ReceiverOptions options;
    options.port = 0;
    options.limits.max_connections = 128;
    out.receiver = std::make_shared<quillet::LocalReceiver>(options);
    out.receiver->start();
    out.port = out.receiver->port();
    out.token = out.receiver->token();
    return out;
  }();
  return t;
}

/// One request on a fresh connection that asks to close; the status code of the answer (0 on failure).
int exchange(net::io_context& ioc, unsigned short port, const std::string& request) {
  net::ip::tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect({net::ip::make_address("127.0.0.1"), port}, ec);
  if (ec) return 0;
  net::write(socket, net::buffer(request), ec);
  if (ec) return 0;
  std::string answer;
  net::read(socket, net::dynamic_buffer(answer), ec);  // until the server closes
  return answer.size() >= 12 ? std::atoi(answer.c_str() + 9) : 0;
}

std::string post_request(const std::string& body) {
  return "POST /event HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
         "application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

void drain_if_local() {
  if (auto& r = target().receiver) r->drain_events();
}

void BM_SmallEventIngestion(benchmark::State& state) {
  const Target& t = target();
  if (state.thread_index() == 0) drain_if_local();
  const std::string body = Json{{"token", t.token},
                                {"event", "status"},
                                {"source", {{"url", "https://chat.example/app/abc"}, {"title", "T"}}},
                                {"payload", {{"pageState", "ready"}, {"client", state.thread_index()}}}}
                               .dump();
  const std::string request = post_request(body);
  net::io_context ioc;
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (exchange(ioc, t.port, request) != 202) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
  if (state.thread_index() == 0) drain_if_local();
}
BENCHMARK(BM_SmallEventIngestion)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

void BM_HealthRoundTrip(benchmark::State& state) {
  const Target& t = target();
  const std::string request = "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  net::io_context ioc;
  std::int64_t failed = 0;
  for (auto _ : state) {
    if (exchange(ioc, t.port, request) != 200) ++failed;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["failed"] = benchmark::Counter(static_cast<double>(failed), benchmark::Counter::kAvgThreads);
}
BENCHMARK(BM_HealthRoundTrip)->Threads(1)->Threads(8)->UseRealTime()->MinTime(2.0);

/// A snapshot event of exactly `size` bytes: 200 text messages and four pictures as data URIs.
std::string snapshot_body(const std::string& token, std::size_t size) {
  Json messages = Json::array();
  for (int i = 0; i < 200; ++i) {
    std::string text = "Message ";
    text += std::to_string(i);
    text.append(400, 'w');
    std::string id = "m";
    id += std::to_string(i);
    messages.push_back(Json{{"role", i % 2 ? "assistant" : "user"},
                            {"text", std::move(text)},
                            {"msg_id", std::move(id)},
                            {"code_blocks", Json::array({Json{{"body", "print(1)"}, {"lang", "python"}}})}});
  }
  Json body{{"token", token},
            {"event", "snapshot"},
            {"source", {{"url", "https://chat.example/app/abc"}, {"title", "Bench"}}},
            {"payload", {{"messages", messages}, {"timestamp", "2026-01-02T03:04:05Z"}}}};
  const std::size_t base = body.dump().size();
  const std::size_t per_image = 4 * 100;  // fixed JSON around each picture, padded below
  std::size_t room = size - base - per_image * 4;
  for (int i = 0; i < 4; ++i) {
    const std::size_t len = i < 3 ? room / 4 : room - 3 * (room / 4);
    Json image{{"alt", "pic"}, {"data_uri", "data:image/png;base64," + std::string(len, 'A')}};
    body["payload"]["messages"][2 * i + 1]["image_blocks"] = Json::array({image});
  }
  std::string text = body.dump();
  // Trim or pad the last picture so the body has exactly the wanted size.
  auto& last = body["payload"]["messages"][7]["image_blocks"][0]["data_uri"].get_ref<std::string&>();
  if (text.size() > size)
    last.resize(last.size() - (text.size() - size));
  else
    last.append(size - text.size(), 'A');
  return body.dump();
}

long current_rss_kib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

/// Run it alone (--benchmark_filter=Snapshot) for a meaningful peak: the peak is process-wide.
void BM_SnapshotIngest16MiB(benchmark::State& state) {
  quillet::set_env("LOCALAPPDATA", bench_home().string());
  quillet::ReceiverOptions options;
  options.port = 0;
  quillet::LocalReceiver receiver(options);
  const std::string body = snapshot_body(receiver.token(), quillet::kDefaultMaxBodyBytes);
  quillet::Request request{
      {"POST", "/event", "HTTP/1.1", {{"content-length", std::to_string(body.size())}}, "127.0.0.1"}, body};
  const long rss_before = current_rss_kib();
  std::size_t messages = 0;
  for (auto _ : state) {
    quillet::ExtensionBridgeState bridge;
    const quillet::Response answer = receiver.handle(request);
    if (answer.status != 202) state.SkipWithError("event refused");
    bridge.ingest(receiver.drain_events());
    auto snap = bridge.latest_snapshot_received_at();
    messages = snap ? 200 : 0;
    benchmark::DoNotOptimize(snap);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  const double body_kib = static_cast<double>(body.size()) / 1024.0;
  state.counters["body_MiB"] = body_kib / 1024.0;
  state.counters["peak_rss_MiB"] = static_cast<double>(peak_rss_kib()) / 1024.0;
  // Memory the intake needed beyond the request it was handed, in multiples of the body size.
  state.counters["peak_extra_x_body"] = static_cast<double>(peak_rss_kib() - rss_before) / body_kib;
  state.counters["messages"] = static_cast<double>(messages);
  receiver.stop();
}
BENCHMARK(BM_SnapshotIngest16MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

/// `bench_receiver --serve`: the receiver alone on QUILLET_LOCAL_RECEIVER_PORT, drained every 0.1 s
/// like the main loop does, until the process is ended (the target of bench/receiver_wrk/run.sh).
[[noreturn]] void serve() {
  quillet::gemini::register_edition();  // the state folder and token file of the program itself
  quillet::LocalReceiver receiver;
  receiver.start();
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    receiver.drain_events();
    receiver.drain_widget_actions();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--serve") serve();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
