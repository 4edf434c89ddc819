// State-file and dispatcher costs: parsing and writing a full 200-record
// list file, and one task round trip through the dispatcher.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/app/app.h"
#include "core/app/dispatcher.h"
#include "core/wiring/load_state.h"
#include "core/wiring/make_app.h"
#include "util/files.h"

namespace tovali {
namespace {

// Ids count up from a fixed base, so no two records share one. Scores cycle through 0 to 100:
// record 100 gets 100 and record 101 starts again at 0.
std::vector<ScanRecord> sample_scans(int n) {
  std::vector<ScanRecord> out;
  for (int i = 0; i < n; ++i) {
    ScanRecord r;
    r.id = 1700000000000ull + static_cast<unsigned>(i);
    r.path = "/home/user/Downloads/invoice-" + std::to_string(i) + ".pdf.exe";
    r.file_name = "invoice-" + std::to_string(i) + ".pdf.exe";
    r.score = static_cast<std::uint32_t>(i % 101);
    r.flags = {"Double extension hides the real file type", "Risky file type", "Lure words in the name"};
    r.sha256 = std::string(64, 'a');
    r.size_bytes = 12345;
    // The escaped bytes are a UTF-8 dash, so the text is not pure ASCII.
    r.verdict = "High risk \xE2\x80\x94 do not open";
    r.timestamp_secs = 1700000000;
    out.push_back(r);
  }
  return out;
}

// Goes through the same to_json and to_pretty_json steps as the write benchmark, so the parser is
// timed on text of the form written there.
std::string scans_text(int n) {
  Json arr = Json::array();
  for (const auto& r : sample_scans(n)) arr.push_back(to_json(r));
  return to_pretty_json(arr);
}

void BM_ParseScansFile(benchmark::State& state) {
  std::string text = scans_text(200);
  for (auto _ : state) {
    auto r = read_scans_file(text);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseScansFile);

// The records are made once, outside the loop; the time covers building the JSON tree, printing it
// and writing the file. Each pass writes to the same path.
void BM_WriteScansFile(benchmark::State& state) {
  auto scans = sample_scans(200);
  auto dir = std::filesystem::temp_directory_path() / "tovali-bench-state";
  std::filesystem::create_directories(dir);
  for (auto _ : state) {
    Json arr = Json::array();
    for (const auto& r : scans) arr.push_back(to_json(r));
    auto res = write_text_file(dir / "scans.json", to_pretty_json(arr));
    benchmark::DoNotOptimize(res);
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_WriteScansFile)->Unit(benchmark::kMicrosecond);

void BM_TaskRoundTrip(benchmark::State& state) {
  auto owner = make_app(Config{}, Platform{});
  App& app = *owner;
  std::mutex mu;
  std::condition_variable cv;
  for (auto _ : state) {
    // The reply holds a reference to this flag, so the pass must not end before the reply has set
    // it; the wait below ensures that.
    bool done = false;
    app.dispatcher().dispatch("get_settings", Json::object(), Reply([&](bool, const Json&) {
                                std::lock_guard lock(mu);
                                done = true;
                                cv.notify_one();
                              }));
    // Taken only after the dispatch: the reply locks the same mutex, so holding it earlier would
    // deadlock if the reply ran on this thread.
    std::unique_lock lock(mu);
    // If the reply came first, the flag is already true and the wait returns at once, so a
    // notification sent before it is not missed. A spurious wake-up goes back to waiting.
    cv.wait(lock, [&] { return done; });
  }
}
BENCHMARK(BM_TaskRoundTrip)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tovali

BENCHMARK_MAIN();
