// End-to-end throughput and caller latency of our file logger next to spdlog's asynchronous
// logger: the same records, threads, sources, queue size, rotation settings and one writer
// thread on each side, rate limiting off, no fsync, files in a fresh temporary directory.
//
//   logger_bench            full run (2,000,000 records per cell)
//   logger_bench --quick    smoke test with few records
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_clock.hpp"
#include "core/logger/sink.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Both sides get the same queue capacity, a 64 MiB (67,108,864-byte) rotation size and 8 rotated
// files.
constexpr std::size_t kQueueCapacity = 100000;
constexpr std::uint64_t kMaxFileBytes = 64ull << 20;
constexpr std::uint64_t kRotatedFiles = 8;
constexpr int kBurstRecords = 20;
constexpr auto kBurstPause = std::chrono::milliseconds(1);
constexpr int kSampleEvery = 16;  // latency sample rate in the saturating run

// These are the full-run defaults, and --quick lowers them to 20,000 records and 10 bursts per
// thread.
struct Settings {
  std::uint64_t records = 2'000'000;
  int bursts_per_thread = 250;
};

struct Latency {
  double p50_ns = 0, p99_ns = 0;
};

// lines_written is counted from the files after the run, and together with drops it must add up to
// the records sent.
struct RunResult {
  double records_per_sec = 0;
  Latency saturated;
  std::uint64_t lines_written = 0;
  std::uint64_t drops = 0;
};

struct SideResult {
  RunResult throughput;
  Latency burst;
};

// 106 bytes of content: with the 18-byte prefix and the line feed a line is 125 bytes.
const std::string kContent = [] {
  // resize pads this shorter text with 'x' up to 106 bytes.
  std::string text = "request handled: method=service.status id=4711 state=running elapsed_ms=12 ";
  text.resize(106, 'x');
  return text;
}();

// Produces the names bench.s0, bench.s1 and so on. 16 sources give 16 logger sources on our side
// and 16 files on spdlog's.
std::vector<std::string> source_names(int sources) {
  std::vector<std::string> names;
  for (int i = 0; i < sources; ++i) names.push_back("bench.s" + std::to_string(i));
  return names;
}

// mkdtemp fills in the XXXXXX and creates the directory, and the run aborts if it cannot. The
// destructor removes the whole tree.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (fs::temp_directory_path() / "logger-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~ScratchDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads every regular file under root, rotated ones included, in 1 MiB chunks. gcount() covers the
// short last read, and the loop ends once a read hits end of file.
std::uint64_t count_lines(const fs::path& root) {
  std::uint64_t lines = 0;
  std::vector<char> buf(1 << 20);
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (!item.is_regular_file()) continue;
    std::ifstream in(item.path(), std::ios::binary);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      lines += static_cast<std::uint64_t>(std::count(buf.data(), buf.data() + in.gcount(), '\n'));
    }
  }
  return lines;
}

// The index is q*(n-1), truncated: with 1000 samples p50 is element 499 and p99 element 989.
// nth_element reorders samples in place, and ticks become nanoseconds through ns_per_tick. No
// samples gives zeros.
Latency percentiles(std::vector<std::uint64_t>& samples) {
  if (samples.empty()) return {};
  auto at = [&](double q) {
    auto idx = static_cast<std::size_t>(q * static_cast<double>(samples.size() - 1));
    std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(idx), samples.end());
    return static_cast<double>(samples[idx]) * bench::ns_per_tick();
  };
  return {at(0.50), at(0.99)};
}

// Our logger: one Logger with the waiting overflow policy (spdlog's async default blocks too).
struct Ours {
  static constexpr const char* kName = "ours";
  explicit Ours(const fs::path& root, int sources) : names(source_names(sources)) {
    mivo::logger::LoggerConfig config;
    config.root = root;
    config.rate_limit_per_sec = std::nullopt;
    config.channel_capacity = kQueueCapacity;
    config.max_file_bytes = kMaxFileBytes;
    config.max_rotated_files = kRotatedFiles;
    config.fsync_on_shutdown = false;
    // WaitForRoom makes log wait for space instead of dropping, matching spdlog's block policy
    // below.
    auto created = mivo::logger::Logger::with_overflow(config, mivo::logger::OverflowPolicy::WaitForRoom);
    if (!created) std::abort();
    logger = *created;
  }
  // The record is built before the timed call (a copy of the content and a clock read).
  using Record = mivo::logger::LogEntry;
  // Level 10 matches the 10 written into spdlog's line pattern.
  Record make(int source) { return Record(names[static_cast<std::size_t>(source)], 10, kContent); }
  void log(Record&& record) { logger->log(std::move(record)); }
  void finish() { logger->shutdown(); }
  // Sums all five drop counters, so a record lost for any of those reasons is counted against the
  // lines written.
  std::uint64_t drops() const {
    return logger->dropped_full_level0() + logger->dropped_full_level10() + logger->dropped_other() +
           logger->dropped_rate_limited() + logger->dropped_too_large();
  }
  std::vector<std::string> names;
  std::shared_ptr<mivo::logger::Logger> logger;
};

// spdlog: one async logger per source over one shared thread pool with one worker thread.
struct Spd {
  static constexpr const char* kName = "spdlog";
  explicit Spd(const fs::path& root, int sources)
      : pool(std::make_shared<spdlog::details::thread_pool>(kQueueCapacity, 1)) {
    for (const auto& name : source_names(sources)) {
      // Each source writes its own rotating file, root/<name>.log.
      auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
          (root / (name + ".log")).string(), kMaxFileBytes, kRotatedFiles);
      auto logger = std::make_shared<spdlog::async_logger>(name, sink, pool,
                                                           spdlog::async_overflow_policy::block);
      logger->set_pattern("%E\t0\t10\t-\t%v");  // the same line as ours
      loggers.push_back(std::move(logger));
    }
  }
  // spdlog's call takes the content itself; its whole call is timed.
  using Record = int;
  Record make(int source) { return source; }
  void log(Record source) { loggers[static_cast<std::size_t>(source)]->info(std::string_view(kContent)); }
  void finish() {
    // Read before the pool is reset, since the counter lives in the pool.
    overruns = pool->overrun_counter();
    loggers.clear();
    pool.reset();  // drains the queue and joins the worker; the sinks then close their files
  }
  std::uint64_t drops() const { return overruns; }
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::vector<std::shared_ptr<spdlog::async_logger>> loggers;
  std::uint64_t overruns = 0;
};

// All records as fast as the threads can log them; time from start until shutdown returned.
template <class Side>
RunResult run_saturated(int threads, int sources, std::uint64_t records) {
  // The ScratchDir outlives the Side's inner scope, so the files are closed before their lines are
  // counted and removed only afterwards.
  ScratchDir dir;
  RunResult result;
  std::vector<std::vector<std::uint64_t>> samples(static_cast<std::size_t>(threads));
  {
    Side side(dir.path(), sources);
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        // Each thread's share is records/threads, plus one for the first records % threads
        // threads: 10 records on 4 threads give 3, 3, 2 and 2.
        std::uint64_t mine = records / static_cast<std::uint64_t>(threads) +
                             (static_cast<std::uint64_t>(t) < records % static_cast<std::uint64_t>(threads));
        auto& out = samples[static_cast<std::size_t>(t)];
        out.reserve(mine / kSampleEvery + 1);
        // Spins until main releases every thread at once, so thread start-up stays out of the
        // timed span.
        while (!go.load(std::memory_order_acquire)) {}
        for (std::uint64_t i = 0; i < mine; ++i) {
          // Offsetting by t starts each thread on a different source.
          int source = static_cast<int>((i + static_cast<std::uint64_t>(t)) % static_cast<std::uint64_t>(sources));
          auto record = side.make(source);
          // Only every 16th call is timed, and the record was made before the first tick read.
          if (i % kSampleEvery == 0) {
            auto start = bench::ticks();
            side.log(std::move(record));
            out.push_back(bench::ticks() - start);
          } else {
            side.log(std::move(record));
          }
        }
      });
    }
    // The span runs from release until finish() returns, so draining the queue to disk is
    // included.
    auto start = Clock::now();
    go.store(true, std::memory_order_release);
    for (auto& w : workers) w.join();
    side.finish();
    auto elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    // Throughput counts all records sent, dropped ones included.
    result.records_per_sec = static_cast<double>(records) / elapsed;
    result.drops = side.drops();
  }
  std::vector<std::uint64_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  result.saturated = percentiles(all);
  result.lines_written = count_lines(dir.path());
  return result;
}

// Bursts of 20 records and a 1 ms pause, every call timed.
template <class Side>
Latency run_bursts(int threads, int sources, int bursts) {
  // There is no start barrier here, every call is timed, and sources cycle by (i + t) % sources.
  ScratchDir dir;
  std::vector<std::vector<std::uint64_t>> samples(static_cast<std::size_t>(threads));
  {
    Side side(dir.path(), sources);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&, t] {
        auto& out = samples[static_cast<std::size_t>(t)];
        out.reserve(static_cast<std::size_t>(bursts * kBurstRecords));
        for (int b = 0; b < bursts; ++b) {
          for (int i = 0; i < kBurstRecords; ++i) {
            auto record = side.make((i + t) % sources);
            auto start = bench::ticks();
            side.log(std::move(record));
            out.push_back(bench::ticks() - start);
          }
          std::this_thread::sleep_for(kBurstPause);
        }
      });
    }
    for (auto& w : workers) w.join();
    // finish() drains and closes the side before the ScratchDir removes the files.
    side.finish();
  }
  std::vector<std::uint64_t> all;
  for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
  return percentiles(all);
}

template <class Side>
SideResult measure(int threads, int sources, const Settings& settings) {
  // Each run builds its own Side in its own directory, the saturated run first and then the
  // bursts.
  return {run_saturated<Side>(threads, sources, settings.records),
          run_bursts<Side>(threads, sources, settings.bursts_per_thread)};
}

// Formats p50/p99 rounded to whole nanoseconds.
std::string lat(const Latency& l) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.0f/%.0f", l.p50_ns, l.p99_ns);
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  // Any argument other than --quick prints the usage and exits 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      settings.records = 20000;
      settings.bursts_per_thread = 10;
    } else {
      std::fprintf(stderr, "usage: %s [--quick]\n", argv[0]);
      return 2;
    }
  }
  (void)bench::ns_per_tick();  // calibrate before timing anything

  std::printf("records per cell: %llu (lines of %zu bytes), queue %zu, one writer thread each\n",
              static_cast<unsigned long long>(settings.records), 18 + kContent.size() + 1, kQueueCapacity);
  std::printf("latency columns: p50/p99 ns per log call; 'sat' sampled during the throughput run,\n"
              "'burst' = bursts of %d records then a 1 ms pause. Ours times log(entry) with the\n"
              "entry built just before; spdlog times its info(content) call.\n\n", kBurstRecords);
  std::printf("| thr | src | ours rec/s | spdlog rec/s | ours/spdlog | ours sat | spdlog sat | ours burst | spdlog burst | lines+drops=sent |\n");
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|:---|\n");
  bool all_accounted = true;
  // Six cells cover threads 1, 2 and 4 by sources 1 and 16, and in each cell ours runs before
  // spdlog.
  for (int threads : {1, 2, 4}) {
    for (int sources : {1, 16}) {
      SideResult ours = measure<Ours>(threads, sources, settings);
      SideResult spd = measure<Spd>(threads, sources, settings);
      // A cell passes only when both sides account for every record as either written or dropped.
      bool ok = ours.throughput.lines_written + ours.throughput.drops == settings.records &&
                spd.throughput.lines_written + spd.throughput.drops == settings.records;
      all_accounted = all_accounted && ok;
      std::printf("| %d | %d | %.0f | %.0f | %.2f | %s | %s | %s | %s | %s (drops %llu/%llu) |\n", threads,
                  sources, ours.throughput.records_per_sec, spd.throughput.records_per_sec,
                  ours.throughput.records_per_sec / spd.throughput.records_per_sec,
                  lat(ours.throughput.saturated).c_str(), lat(spd.throughput.saturated).c_str(),
                  lat(ours.burst).c_str(), lat(spd.burst).c_str(), ok ? "ok" : "MISMATCH",
                  static_cast<unsigned long long>(ours.throughput.drops),
                  static_cast<unsigned long long>(spd.throughput.drops));
      std::fflush(stdout);
    }
  }
  // The whole table is printed first, and any mismatched cell makes the exit status 1.
  if (!all_accounted) {
    std::fprintf(stderr, "some records are neither written nor counted as dropped\n");
    return 1;
  }
  return 0;
}
