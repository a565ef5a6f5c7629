// `cabtool test` on the same content in every method beside the yardsticks, all in one run:
// zlib inflating the same MSZIP cabinet block by block (the previous block as its dictionary,
// checksums checked), zlib and libdeflate inflating the content as one raw deflate stream, and
// memcpy of the whole content from one buffer to another (both as large as the content, so the
// copy goes through memory, not a cache), and read(2) of the stored cabinet in 256 KB pieces,
// the kernel's copy out of the page cache that every method pays for its cabinet, once in this
// process and once by a process of its own that does nothing else (`read_file`, linked as the
// project's programs are): the floor under `cabtool test` of stored data. Prints MB/s of
// content and the ratios the decoders are held to.
//
// Method. `cabtool test` is the whole process as a user runs it (spawned, its cabinet in the
// page cache), the references are timed in process on data in memory. Every measurement is
// taken twice: wall time, and the CPU time (user + system) of the process doing the work. The
// machine is shared, so the CPU time is the steadier figure: a spawned process waits for a
// core far more often than a loop already running, and CPU time leaves that wait out while
// still counting the kernel's work for it.
//
// The run is interleaved: in each round every entry runs in turn (short ones repeat until they
// have taken 50 ms, and the round keeps their mean), the order rotating by one from round to
// round, so that a drift of the shared CPUs' speed falls on every entry alike. Each entry shows
// its best and median round; each ratio is the median of the ratios of the same round's two
// figures, with the lowest and highest round beside it.
//
// The fixed cost of a process (exec, dynamic linking, opening the cabinet) is not subtracted
// from the ratios held to targets. For the decoders it is a small share of 48 MB; stored data
// costs so little that it is not, so `cabtool test` on a cabinet without files is timed beside
// the rest to show that share, and the stored ratio is printed once more without it.
//
// KORVANE_BENCH_MB sets the content size (default 48: text, binary records and repetitive
// lines, a third each), KORVANE_BENCH_FILE_KB the size of its files (default 2048),
// KORVANE_BENCH_ROUNDS the number of rounds (default 10, about a minute at 48 MB on an idle
// machine). --filter=REGEX keeps the entries whose id matches (zlib_cabinet, zlib_stream,
// libdeflate_stream, memcpy, read_stored, read_process, cabtool_test/METHOD with METHOD empty,
// none, mszip, lzx:N or quantum:21); cabinets are made only for the entries kept.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <libdeflate.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cab/fdi/checksum.h"
#include "tests/cab/decoders/mszip_zlib_blocks.h"
#include "tools/cabwriter/writer.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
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

[[noreturn]] void Die(const std::string& what)
{
    std::fprintf(stderr, "yardstick_bench: %s\n", what.c_str());
    std::exit(1);
}

struct Time {
    double wall = 0, cpu = 0;
};

// One thing timed: `once` does the work once and returns the CPU time it took, or a negative
// value to have it measured here on this thread. `rounds` holds its time per run, one figure
// a round.
struct Entry {
    std::string id;    // what --filter matches
    std::string name;  // what the report shows
    std::function<double()> once;
    std::vector<Time> rounds;
};

// Runs the entry until it has taken kRoundLeast seconds (at least once) and records the mean
// time of a run: short entries repeat within a round, long ones run once.
constexpr double kRoundLeast = 0.05;
void RunRound(Entry& e)
{
    Time total;
    int runs = 0;
    do {
        const double cpu0 = ThreadCpu();
        const auto start = std::chrono::steady_clock::now();
        double cpu = e.once();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (cpu < 0) cpu = ThreadCpu() - cpu0;
        total.wall += s;
        total.cpu += cpu;
        ++runs;
    } while (total.wall < kRoundLeast);
    e.rounds.push_back({total.wall / runs, total.cpu / runs});
}

// A program of this build as a user runs it: the whole process, spawned (no copy of this
// process's memory) and timed from outside; its CPU time comes from wait4.
std::function<double()> Spawned(const char* program, std::vector<std::string> args)
{
    const std::string path = (fs::read_symlink("/proc/self/exe").parent_path() / program).string();
    args.insert(args.begin(), program);
    return [path, args] {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid;
        if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) Die("cannot start " + path);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) Die(path + " " + args.back() + " failed");
        return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    };
}

std::function<double()> CabtoolTest(const char* method)
{
    return Spawned("cabtool", {"test", Data().Cabinet(method).string()});
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }

std::shared_ptr<z_stream> Inflater()
{
    auto z = std::shared_ptr<z_stream>(new z_stream{}, [](z_stream* p) {
        inflateEnd(p);
        delete p;
    });
    inflateInit2(z.get(), -15);
    return z;
}

// zlib on the MSZIP cabinet read into memory: every block's checksum, then its deflate data
// with the previous block as the dictionary. The writer puts one folder, no reserve areas.
std::function<double()> ZlibCabinet()
{
    std::ifstream file(Data().Cabinet("mszip"), std::ios::binary);
    auto cab = std::make_shared<Bytes>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    auto out = std::make_shared<std::array<Bytes, 2>>(std::array<Bytes, 2>{Bytes(32768), Bytes(32768)});
    return [cab, out, z = Inflater()] {
        const uint8_t* folder = cab->data() + 36;
        const unsigned blocks = Get16(folder + 4);
        size_t total = 0;
        const uint8_t* p = cab->data() + Get32(folder);
        for (unsigned i = 0; i < blocks; ++i) {
            const uint16_t cbData = Get16(p + 4), cbUncomp = Get16(p + 6);
            if (CSUMCompute(p + 4, 4, CSUMCompute(p + 8, cbData, 0)) != Get32(p)) Die("zlib cabinet: checksum");
            Bytes& o = (*out)[i & 1];
            inflateReset(z.get());
            if (i > 0) inflateSetDictionary(z.get(), (*out)[(i - 1) & 1].data(), 32768);
            z->next_in = const_cast<uint8_t*>(p + 10);
            z->avail_in = cbData - 2;
            z->next_out = o.data();
            z->avail_out = cbUncomp;
            inflate(z.get(), Z_FINISH);
            total += cbUncomp - z->avail_out;
            p += 8 + cbData;
        }
        if (total != Data().all.size()) Die("zlib cabinet: wrong size");
        return -1.0;
    };
}

std::function<double()> ZlibStream()
{
    return [out = std::make_shared<Bytes>(Data().all.size()), z = Inflater()] {
        const Content& c = Data();
        inflateReset(z.get());
        z->next_in = const_cast<uint8_t*>(c.stream.data());
        z->avail_in = uInt(c.stream.size());
        z->next_out = out->data();
        z->avail_out = uInt(out->size());
        if (inflate(z.get(), Z_FINISH) != Z_STREAM_END) Die("zlib stream: inflate");
        return -1.0;
    };
}

std::function<double()> LibdeflateStream()
{
    auto d = std::shared_ptr<libdeflate_decompressor>(libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
    return [out = std::make_shared<Bytes>(Data().all.size()), d] {
        const Content& c = Data();
        if (libdeflate_deflate_decompress(d.get(), c.stream.data(), c.stream.size(), out->data(), out->size(),
                                          nullptr) != LIBDEFLATE_SUCCESS)
            Die("libdeflate stream");
        return -1.0;
    };
}

// The whole content into a second buffer of its size, touched once beforehand so that no
// page fault is timed.
std::function<double()> Memcpy()
{
    return [out = std::make_shared<Bytes>(Data().all.size(), 1)] {
        std::memcpy(out->data(), Data().all.data(), out->size());
        benchmark::ClobberMemory();
        return -1.0;
    };
}

// The stored cabinet read with read(2) in 256 KB pieces, as the reader reads it: what the
// kernel's copy out of the page cache costs by itself, the floor under stored data.
std::function<double()> ReadStored()
{
    return [cab = Data().Cabinet("none").string(), buffer = std::make_shared<Bytes>(256 * 1024)] {
        const int fd = ::open(cab.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Die(cab + ": cannot open");
        while (::read(fd, buffer->data(), buffer->size()) > 0) benchmark::DoNotOptimize(buffer->data());
        ::close(fd);
        return -1.0;
    };
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The rate of content per second of a run's time.
double Rate(double seconds) { return seconds > 0 ? double(Data().all.size()) / seconds / 1e6 : 0; }

void Report(std::vector<Entry>& entries, int rounds)
{
    auto find = [&](const std::string& name) -> const Entry* {
        for (const Entry& e : entries)
            if (e.name == name) return &e;
        return nullptr;
    };
    const Entry* empty = find(std::string("cabtool test ") + kEmpty);
    const Entry* stored = find("cabtool test none");
    // The stored run less the start-up, round by round: the cost per byte by itself.
    if (empty && stored) {
        Entry less{"", "stored test less start-up", nullptr, {}};
        for (int r = 0; r < rounds; ++r)
            less.rounds.push_back({stored->rounds[r].wall - empty->rounds[r].wall,
                                   stored->rounds[r].cpu - empty->rounds[r].cpu});
        entries.push_back(less);
        empty = find(std::string("cabtool test ") + kEmpty);
        stored = find("cabtool test none");
    }

    const Content& c = Data();
    std::printf("\n%d rounds, each running every entry in turn (the order rotating from round to round);\n"
                "MB/s of content (%zu MB in %zu files), best and median round; wall: elapsed time, cpu: user\n"
                "+ system time of the process doing the work\n",
                rounds, c.all.size() >> 20, c.files.size());
    std::printf("  %-28s %9s %9s %9s %9s\n", "", "wall best", "median", "cpu best", "median");
    auto column = [](const Entry& e, double Time::*clock) {
        std::vector<double> v;
        for (const Time& t : e.rounds) v.push_back(Rate(t.*clock));
        return v;
    };
    for (const Entry& e : entries) {
        if (&e == empty) continue;
        const auto wall = column(e, &Time::wall), cpu = column(e, &Time::cpu);
        std::printf("  %-28s %9.0f %9.0f %9.0f %9.0f\n", e.name.c_str(), *std::max_element(wall.begin(), wall.end()),
                    Median(wall), *std::max_element(cpu.begin(), cpu.end()), Median(cpu));
    }
    if (empty) {
        std::vector<double> wall, cpu;
        for (const Time& t : empty->rounds) {
            wall.push_back(t.wall * 1e3);
            cpu.push_back(t.cpu * 1e3);
        }
        std::printf("Start-up: cabtool test on a cabinet without files takes %.2f ms wall, %.2f ms cpu (median)",
                    Median(wall), Median(cpu));
        if (stored) {
            std::vector<double> wshare, cshare;
            for (int r = 0; r < rounds; ++r) {
                wshare.push_back(empty->rounds[r].wall / stored->rounds[r].wall);
                cshare.push_back(empty->rounds[r].cpu / stored->rounds[r].cpu);
            }
            std::printf(" (%.0f%% / %.0f%% of stored test)", 100 * Median(wshare), 100 * Median(cshare));
        }
        std::printf("\n");
    }

    std::printf("Ratios of rates, the median of the rounds' ratios (wall, cpu), and the lowest and highest\n"
                "round's cpu ratio:\n");
    auto ratio = [&](const std::string& what, const std::string& a, const std::string& b, double target) {
        const Entry* ea = find(a);
        const Entry* eb = find(b);
        if (!ea || !eb) return;
        std::vector<double> wall, cpu;
        for (int r = 0; r < rounds; ++r) {
            wall.push_back(eb->rounds[r].wall / ea->rounds[r].wall);
            cpu.push_back(eb->rounds[r].cpu / ea->rounds[r].cpu);
        }
        std::printf("  %-40s %5.2f %5.2f  [%.2f..%.2f]", what.c_str(), Median(wall), Median(cpu),
                    *std::min_element(cpu.begin(), cpu.end()), *std::max_element(cpu.begin(), cpu.end()));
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
    ratio("a process only reading it / memcpy", "read(2) by a process", "memcpy", 0);
    ratio("stored test / a process only reading it", "cabtool test none", "read(2) by a process", 0);
    ratio("stored test less start-up / memcpy", "stored test less start-up", "memcpy", 0);
    ratio("stored test less start-up / read(2)", "stored test less start-up", "read(2) stored cabinet", 0);
    ratio("libdeflate / zlib stream", "libdeflate stream", "zlib stream", 0);
}

}  // namespace

int main(int argc, char** argv)
{
    std::regex filter(".*");
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = arg.find('=');
        const std::string key = arg.substr(0, value);
        if (value == std::string::npos || (key != "--filter" && key != "--benchmark_filter"))
            Die("usage: yardstick_bench [--filter=REGEX]");
        filter = std::regex(arg.substr(value + 1));
    }
    struct Maker {
        std::string id, name;
        std::function<std::function<double()>()> make;
    };
    std::vector<Maker> makers = {
        {"zlib_cabinet", "zlib cabinet", ZlibCabinet},
        {"zlib_stream", "zlib stream", ZlibStream},
        {"libdeflate_stream", "libdeflate stream", LibdeflateStream},
        {"memcpy", "memcpy", Memcpy},
        {"read_stored", "read(2) stored cabinet", ReadStored},
        {"read_process", "read(2) by a process", [] { return Spawned("read_file", {Data().Cabinet("none").string()}); }},
    };
    auto addCabtool = [&](const char* method) {
        makers.push_back({std::string("cabtool_test/") + method, std::string("cabtool test ") + method,
                          [method] { return CabtoolTest(method); }});
    };
    addCabtool(kEmpty);
    for (const char* method : kMethods) addCabtool(method);

    std::vector<Entry> entries;
    for (const Maker& m : makers)
        if (std::regex_search(m.id, filter)) entries.push_back({m.id, m.name, m.make(), {}});
    const int rounds = int(EnvSize("KORVANE_BENCH_ROUNDS", 10, 1));
    for (int r = 0; r < rounds; ++r) {
        for (size_t i = 0; i < entries.size(); ++i) RunRound(entries[(i + size_t(r)) % entries.size()]);
        std::fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }
    Report(entries, rounds);
    return 0;
}
