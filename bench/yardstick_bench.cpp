// `cabtool test` on the same content in every method beside the yardsticks, all in one run:
// zlib inflating the same MSZIP cabinet block by block (the previous block as its dictionary,
// checksums checked), zlib and libdeflate inflating the content as one raw deflate stream, and
// memcpy of the whole content from one buffer to another (both as large as the content, so the
// copy goes through memory, not a cache), and read(2) of the stored cabinet in 32 KB pieces,
// the kernel's copy out of the page cache that every method pays for its cabinet. Prints MB/s
// of content and the ratios the decoders are held to.
//
// Method. `cabtool test` is the whole process as a user runs it (spawned, its cabinet in the
// page cache), the references are timed in process on data in memory. Every measurement is
// taken twice: wall time, and the CPU time (user + system) of the process doing the work;
// each figure is the best of the repetitions. The machine is shared, so the CPU time is the
// steadier figure: a spawned process waits for a core far more often than a loop already
// running, and CPU time leaves that wait out while still counting the kernel's work for it.
// The fixed cost of a process (exec, dynamic linking, opening the cabinet) is not subtracted
// from the ratios held to targets. For the decoders it is a small share of 48 MB; stored data
// costs so little that it is not (about a quarter at 48 MB, falling as the content grows), so
// `cabtool test` on a cabinet without files is timed beside the rest to show that share, and
// the stored ratio is printed once more without it.
//
// KORVANE_BENCH_MB sets the content size (default 48: text, binary records and repetitive
// lines, a third each), KORVANE_BENCH_FILE_KB the size of its files (default 2048). Cabinets
// are made only for the methods whose benchmarks run (--benchmark_filter).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "cab/fdi/checksum.h"
#include "tests/cab/decoders/mszip_zlib_blocks.h"
#include "tools/cabwriter/writer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRepetitions = 5;
constexpr const char* kEmpty = "empty";  // a cabinet without files: the fixed cost of a process
const char* const kMethods[] = {"none",   "mszip",  "lzx:15", "lzx:16",    "lzx:17",
                                "lzx:18", "lzx:19", "lzx:20", "lzx:21", "quantum:21"};

size_t EnvSize(const char* name, size_t fallback, size_t least)
{
    const char* text = std::getenv(name);
    return text ? std::max<size_t>(least, std::strtoull(text, nullptr, 10)) : fallback;
}

// Log-like lines: a few dozen templates with changing numbers.
Bytes Repetitive(size_t size)
{
    mszip_blocks::Random rng(5);
    static const char* const kLines[] = {"INFO  loader: module %u loaded at 0x%08x\n",
                                         "WARN  cache: entry %u evicted after %u ms\n",
                                         "INFO  net: packet %u acknowledged, window %u\n",
                                         "DEBUG render: frame %u took %u us\n"};
    Bytes out;
    char line[128];
    while (out.size() < size) {
        const int n = std::snprintf(line, sizeof line, kLines[rng.Below(4)], rng.Below(100000), rng.Next());
        out.insert(out.end(), line, line + n);
    }
    out.resize(size);
    return out;
}

// Text, binary records and repetitive data, a third each, cut into files.
struct Content {
    std::vector<Bytes> files;
    Bytes all;
    Bytes stream;  // `all` as one raw deflate stream, level 6
    fs::path dir;

    Content()
    {
        const size_t size = EnvSize("KORVANE_BENCH_MB", 48, 3) << 20;
        const size_t fileSize = EnvSize("KORVANE_BENCH_FILE_KB", 2048, 1) << 10;
        const size_t third = size / 3;
        const Bytes repetitive = Repetitive(third);
        for (const Bytes& part : {mszip_blocks::MakeText(third), mszip_blocks::MakeBinary(third), repetitive})
            for (size_t at = 0; at < part.size(); at += fileSize)
                files.emplace_back(part.begin() + at, part.begin() + std::min(part.size(), at + fileSize));
        for (const Bytes& f : files) all.insert(all.end(), f.begin(), f.end());

        uLongf bound = compressBound(uLong(all.size()));
        stream.resize(bound);
        z_stream z{};
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = all.data();
        z.avail_in = uInt(all.size());
        z.next_out = stream.data();
        z.avail_out = uInt(stream.size());
        if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
        stream.resize(z.total_out);
        deflateEnd(&z);

        char tmpl[] = "/tmp/yardstick_bench.XXXXXX";
        dir = mkdtemp(tmpl);
    }
    ~Content() { fs::remove_all(dir); }

    // The cabinet of the content in one method (kEmpty: one without files), made on first use.
    fs::path Cabinet(std::string method)
    {
        const bool empty = method == kEmpty;
        std::string name = method + ".cab";
        std::replace(name.begin(), name.end(), ':', '_');
        if (!fs::exists(dir / name)) {
            cabwriter::Writer w({.method = empty ? "none" : method, .name = name});
            if (!empty)
                for (size_t i = 0; i < files.size(); ++i) w.addFile("f" + std::to_string(i), files[i]);
            cabwriter::WriteCabinets(w.finish(), dir.string());
        }
        return dir / name;
    }
};

Content& Data()
{
    static Content content;
    return content;
}

double Seconds(const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; }
double ThreadCpu()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

struct Time {
    double wall = 0, cpu = 0;
};

// The best repetition of each benchmark: the least time per iteration.
std::map<std::string, Time> g_best;

void Record(benchmark::State& state, const std::string& name, Time total)
{
    const double n = double(state.iterations());
    state.SetBytesProcessed(int64_t(double(Data().all.size()) * n));
    state.counters["cpu_ms"] = total.cpu / n * 1e3;
    const auto at = g_best.try_emplace(name, Time{total.wall / n, total.cpu / n}).first;
    at->second.wall = std::min(at->second.wall, total.wall / n);
    at->second.cpu = std::min(at->second.cpu, total.cpu / n);
}

// Runs `once` for every iteration and records the repetition under `name`. `once` returns
// the CPU time it took, or a negative value to have it measured here on this thread.
template <class Once>
void Timed(benchmark::State& state, const std::string& name, Once once)
{
    Time total;
    for (auto _ : state) {
        const double cpu0 = ThreadCpu();
        const auto start = std::chrono::steady_clock::now();
        double cpu = once();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cpu < 0) cpu = ThreadCpu() - cpu0;
        state.SetIterationTime(s);
        total.wall += s;
        total.cpu += cpu;
    }
    Record(state, name, total);
}

// `cabtool test CABINET` as a user runs it: the whole process, spawned (no copy of this
// process's memory) and timed from outside; its CPU time comes from wait4.
void BM_CabtoolTest(benchmark::State& state, const char* method)
{
    const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path() / "cabtool").string();
    const std::string cab = Data().Cabinet(method).string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>("cabtool"), const_cast<char*>("test"), const_cast<char*>(cab.c_str()),
                          nullptr};
    Timed(state, std::string("cabtool test ") + method, [&] {
        pid_t pid;
        if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ) != 0) {
            state.SkipWithError("cannot start cabtool");
            return 0.0;
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cabtool test failed");
        return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    });
    posix_spawn_file_actions_destroy(&actions);
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }

// zlib on the MSZIP cabinet read into memory: every block's checksum, then its deflate data
// with the previous block as the dictionary. The writer puts one folder, no reserve areas.
void BM_ZlibCabinet(benchmark::State& state)
{
    std::ifstream file(Data().Cabinet("mszip"), std::ios::binary);
    const Bytes cab{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    const uint8_t* folder = cab.data() + 36;
    const uint32_t first = Get32(folder);
    const unsigned blocks = Get16(folder + 4);
    z_stream z{};
    inflateInit2(&z, -15);
    Bytes out[2] = {Bytes(32768), Bytes(32768)};
    Timed(state, "zlib cabinet", [&] {
        size_t total = 0;
        const uint8_t* p = cab.data() + first;
        for (unsigned i = 0; i < blocks; ++i) {
            const uint16_t cbData = Get16(p + 4), cbUncomp = Get16(p + 6);
            if (CSUMCompute(p + 4, 4, CSUMCompute(p + 8, cbData, 0)) != Get32(p)) state.SkipWithError("checksum");
            Bytes& o = out[i & 1];
            inflateReset(&z);
            if (i > 0) inflateSetDictionary(&z, out[(i - 1) & 1].data(), 32768);
            z.next_in = const_cast<uint8_t*>(p + 10);
            z.avail_in = cbData - 2;
            z.next_out = o.data();
            z.avail_out = cbUncomp;
            inflate(&z, Z_FINISH);
            total += cbUncomp - z.avail_out;
            p += 8 + cbData;
        }
        if (total != Data().all.size()) state.SkipWithError("wrong size");
        return -1.0;
    });
    inflateEnd(&z);
}

void BM_ZlibStream(benchmark::State& state)
{
    const Content& c = Data();
    Bytes out(c.all.size());
    z_stream z{};
    inflateInit2(&z, -15);
    Timed(state, "zlib stream", [&] {
        inflateReset(&z);
        z.next_in = const_cast<uint8_t*>(c.stream.data());
        z.avail_in = uInt(c.stream.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("inflate");
        return -1.0;
    });
    inflateEnd(&z);
}

void BM_LibdeflateStream(benchmark::State& state)
{
    const Content& c = Data();
    Bytes out(c.all.size());
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    Timed(state, "libdeflate stream", [&] {
        if (libdeflate_deflate_decompress(d, c.stream.data(), c.stream.size(), out.data(), out.size(), nullptr) !=
            LIBDEFLATE_SUCCESS)
            state.SkipWithError("libdeflate");
        return -1.0;
    });
    libdeflate_free_decompressor(d);
}

// The whole content into a second buffer of its size, touched once beforehand so that no
// page fault is timed.
void BM_Memcpy(benchmark::State& state)
{
    const Content& c = Data();
    Bytes out(c.all.size(), 1);
    Timed(state, "memcpy", [&] {
        std::memcpy(out.data(), c.all.data(), c.all.size());
        benchmark::ClobberMemory();
        return -1.0;
    });
}

// The stored cabinet read with read(2) in 32 KB pieces, as the reader reads its blocks: what
// the kernel's copy out of the page cache costs by itself, the floor under stored data.
void BM_ReadStored(benchmark::State& state)
{
    const std::string cab = Data().Cabinet("none").string();
    Bytes buffer(32768);
    Timed(state, "read(2) stored cabinet", [&] {
        const int fd = ::open(cab.c_str(), O_RDONLY | O_CLOEXEC);
        ssize_t got;
        while ((got = ::read(fd, buffer.data(), buffer.size())) > 0) benchmark::DoNotOptimize(buffer.data());
        ::close(fd);
        return -1.0;
    });
}

double Rate(const std::string& name, double Time::*clock)
{
    const auto at = g_best.find(name);
    return at == g_best.end() || at->second.*clock <= 0 ? 0 : double(Data().all.size()) / (at->second.*clock) / 1e6;
}

void PrintRatios()
{
    const Content& c = Data();
    std::printf("\nBest of %d repetitions, MB/s of content (%zu MB in %zu files); wall: elapsed time, cpu: user +\n"
                "system time of the process doing the work\n",
                kRepetitions, c.all.size() >> 20, c.files.size());
    std::printf("  %-24s %8s %8s\n", "", "wall", "cpu");
    for (const auto& [name, t] : g_best)
        if (name != std::string("cabtool test ") + kEmpty)
            std::printf("  %-24s %8.0f %8.0f\n", name.c_str(), Rate(name, &Time::wall), Rate(name, &Time::cpu));
    const auto empty = g_best.find(std::string("cabtool test ") + kEmpty);
    const auto stored = g_best.find("cabtool test none");
    if (empty != g_best.end()) {
        std::printf("Start-up: cabtool test on a cabinet without files takes %.2f ms wall, %.2f ms cpu",
                    empty->second.wall * 1e3, empty->second.cpu * 1e3);
        if (stored != g_best.end())
            std::printf(" (%.0f%% / %.0f%% of stored test)", 100 * empty->second.wall / stored->second.wall,
                        100 * empty->second.cpu / stored->second.cpu);
        std::printf("\n");
    }
    std::printf("Ratios (wall, cpu):\n");
    auto ratio = [](const std::string& what, const std::string& a, const std::string& b, double target) {
        const double wa = Rate(a, &Time::wall), wb = Rate(b, &Time::wall);
        const double ca = Rate(a, &Time::cpu), cb = Rate(b, &Time::cpu);
        if (wa == 0 || wb == 0) return;
        std::printf("  %-40s %5.2f %5.2f", what.c_str(), wa / wb, ca / cb);
        if (target > 0) std::printf("  (target %.1f)", target);
        std::printf("\n");
    };
    ratio("MSZIP test / zlib cabinet", "cabtool test mszip", "zlib cabinet", 2.0);
    for (int w = 15; w <= 21; ++w)
        ratio("LZX 2^" + std::to_string(w) + " test / zlib stream", "cabtool test lzx:" + std::to_string(w),
              "zlib stream", 1.0);
    ratio("Quantum 2^21 test / zlib stream", "cabtool test quantum:21", "zlib stream", 0.4);
    ratio("stored test / memcpy", "cabtool test none", "memcpy", 0.8);
    ratio("read(2) of the stored cabinet / memcpy", "read(2) stored cabinet", "memcpy", 0);
    if (empty != g_best.end() && stored != g_best.end()) {
        const Time less{stored->second.wall - empty->second.wall, stored->second.cpu - empty->second.cpu};
        g_best["stored test less start-up"] = less;
        ratio("stored test less start-up / memcpy", "stored test less start-up", "memcpy", 0);
        ratio("stored test less start-up / read(2)", "stored test less start-up", "read(2) stored cabinet", 0);
    }
    ratio("libdeflate / zlib stream", "libdeflate stream", "zlib stream", 0);
}

void Register()
{
    auto common = [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->UseManualTime()->MinTime(0.2);
    };
    common(benchmark::RegisterBenchmark("zlib_cabinet", BM_ZlibCabinet));
    common(benchmark::RegisterBenchmark("zlib_stream", BM_ZlibStream));
    common(benchmark::RegisterBenchmark("libdeflate_stream", BM_LibdeflateStream));
    common(benchmark::RegisterBenchmark("memcpy", BM_Memcpy));
    common(benchmark::RegisterBenchmark("read_stored", BM_ReadStored));
    common(benchmark::RegisterBenchmark("cabtool_test/empty", BM_CabtoolTest, kEmpty));
    for (const char* method : kMethods)
        common(benchmark::RegisterBenchmark((std::string("cabtool_test/") + method).c_str(), BM_CabtoolTest, method));
}

}  // namespace

int main(int argc, char** argv)
{
    Register();
    benchmark::Initialize(&argc, argv);
    Data();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintRatios();
    return 0;
}
