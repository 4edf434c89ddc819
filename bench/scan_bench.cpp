// scan_path throughput: many small files (warm cache), one large file, and
// several threads at once. Files go to $TOVALI_BENCH_DIR when set (kept, so
// the same files can be hashed with `openssl dgst -sha256` for comparison),
// otherwise to a temporary folder removed at exit.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/shield/scan/scanner.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSmallFiles = 2000;
constexpr std::size_t kLargeBytes = 256ull << 20;

// Builds the files once and keeps their paths for the benchmarks. The generator's seed is fixed,
// so sizes and contents come out the same on each run, and a kept folder can be reused.
struct Corpus {
  fs::path dir;
  bool keep = false;
  std::vector<fs::path> small;
  fs::path large;

  Corpus() {
    if (const char* d = std::getenv("TOVALI_BENCH_DIR")) {
      dir = d;
      keep = true;
      fs::create_directories(dir);
    } else {
      std::string tmpl = (fs::temp_directory_path() / "tovali-scan-bench-XXXXXX").string();
      // mkdtemp writes the chosen name over the X's in place, so it needs a writable string.
      dir = mkdtemp(tmpl.data());
    }
    std::mt19937_64 rng(1);
    const char* exts[] = {"txt", "pdf", "docx", "exe", "js", "png", "csv", "html", "zip", "dat"};
    const char* words[] = {"the ", "report ", "quarterly ", "figures ", "attached ",
                           "see ", "page ",   "table ",     "for ",     "review\n"};
    fs::create_directories(dir / "small");
    for (int i = 0; i < kSmallFiles; ++i) {
      // The remainder runs from 0 to 15360, so a file holds 1024 to 16384 bytes.
      std::size_t size = 1024 + rng() % (15 * 1024 + 1);
      std::string content;
      while (content.size() < size) content += words[rng() % 10];
      content.resize(size);
      fs::path p = dir / "small" / ("file" + std::to_string(i) + "." + exts[i % 10]);
      // Only the size is compared, so a kept file of the right length stays as it is. The content
      // above is made even then: its draws move the generator on, and skipping them would change
      // the sizes of later files.
      if (!fs::exists(p) || fs::file_size(p) != size) std::ofstream(p, std::ios::binary) << content;
      small.push_back(p);
    }
    large = dir / "large.bin";
    if (!fs::exists(large) || fs::file_size(large) != kLargeBytes) {
      std::ofstream out(large, std::ios::binary);
      std::string block(1 << 20, '\0');
      // 256 blocks of 1 MiB give kLargeBytes exactly. A size that is not a whole number of blocks
      // would overshoot and fail the check above on each run.
      for (std::size_t done = 0; done < kLargeBytes; done += block.size()) {
        for (char& c : block) c = static_cast<char>(rng());
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    // Warm the page cache.
    for (const auto& p : small) (void)tovali::sha256_file(p);
    (void)tovali::sha256_file(large);
  }
  ~Corpus() {
    if (!keep) fs::remove_all(dir);
  }
};

// Built on the first call, which the benchmarks make ahead of their timed loops. Threads that
// arrive together wait until one has finished building.
Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ScanSmallFiles(benchmark::State& state) {
  const auto& files = corpus().small;
  // Each thread starts at its own index and steps by the thread count: of 4 threads, thread 1
  // takes files 1, 5, 9 and so on, so threads don't begin on the same file.
  std::size_t i = static_cast<std::size_t>(state.thread_index());
  const std::size_t step = static_cast<std::size_t>(state.threads());
  for (auto _ : state) {
    benchmark::DoNotOptimize(tovali::scan_path(files[i % files.size()]));
    i += step;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScanSmallFiles)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ScanSmallFiles)
    ->Threads(2)
    ->Threads(4)
    ->Threads(8)
    ->Threads(15)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Takes the files in the same order as the single-thread scan, so the two times compare directly.
void BM_Sha256SmallFiles(benchmark::State& state) {
  const auto& files = corpus().small;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(tovali::sha256_file(files[i++ % files.size()]));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sha256SmallFiles)->Unit(benchmark::kMicrosecond);

void BM_ScanLargeFile(benchmark::State& state) {
  const auto& large = corpus().large;
  for (auto _ : state) benchmark::DoNotOptimize(tovali::scan_path(large));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_ScanLargeFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScanLargeFile)->Threads(4)->Threads(8)->Threads(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// The hash alone over the same file: the floor a scan cannot beat.
void BM_Sha256LargeFile(benchmark::State& state) {
  const auto& large = corpus().large;
  for (auto _ : state) benchmark::DoNotOptimize(tovali::sha256_file(large));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeBytes));
}
BENCHMARK(BM_Sha256LargeFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
