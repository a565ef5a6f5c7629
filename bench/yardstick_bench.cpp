// `cabtool test` on the same content in every method beside the yardsticks, all in one run:
// zlib inflating the same MSZIP cabinet block by block (the previous block as its dictionary,
// checksums checked), zlib and libdeflate inflating the content as one raw deflate stream, and
// memcpy of the content. Prints MB/s of content and the ratios the decoders are held to, from
// the median of the repetitions. KORVANE_BENCH_MB sets the content size (default 24).
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "cab/fdi/checksum.h"
#include "tests/cab/decoders/mszip_zlib_blocks.h"
#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
constexpr int kRepetitions = 5;
const char* const kMethods[] = {"none",   "mszip",  "lzx:15", "lzx:16",    "lzx:17",
                                "lzx:18", "lzx:19", "lzx:20", "lzx:21", "quantum:21"};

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

// Text, binary records and repetitive data, a third each, in files of 2 MB.
struct Content {
    std::vector<Bytes> files;
    Bytes all;
    Bytes stream;  // `all` as one raw deflate stream, level 6
    fs::path dir;

    Content()
    {
        const char* mb = std::getenv("KORVANE_BENCH_MB");
        const size_t size = size_t(mb ? std::max(3, std::atoi(mb)) : 24) << 20;
        const size_t third = size / 3;
        const Bytes repetitive = Repetitive(third);
        for (const Bytes& part : {mszip_blocks::MakeText(third), mszip_blocks::MakeBinary(third), repetitive})
            for (size_t at = 0; at < part.size(); at += 2 << 20)
                files.emplace_back(part.begin() + at, part.begin() + std::min(part.size(), at + (2 << 20)));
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
        for (const char* method : kMethods) {
            cabwriter::Writer w({.method = method, .name = CabinetName(method)});
            for (size_t i = 0; i < files.size(); ++i) w.addFile("f" + std::to_string(i), files[i]);
            cabwriter::WriteCabinets(w.finish(), dir.string());
        }
    }
    ~Content() { fs::remove_all(dir); }

    static std::string CabinetName(std::string method)
    {
        std::replace(method.begin(), method.end(), ':', '_');
        return method + ".cab";
    }
};

Content& Data()
{
    static Content content;
    return content;
}

std::map<std::string, std::vector<double>> g_rates;  // MB/s of each repetition

void Record(benchmark::State& state, const std::string& name, double seconds)
{
    const double bytes = double(Data().all.size()) * double(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
    g_rates[name].push_back(bytes / seconds / 1e6);
}

// Runs `once` for every iteration, timing each (the benchmarks use manual time), and records
// the repetition's rate under `name`.
template <class Once>
void Timed(benchmark::State& state, const std::string& name, Once once)
{
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        once();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(s);
        seconds += s;
    }
    Record(state, name, seconds);
}

double Median(const std::string& name)
{
    std::vector<double> v = g_rates[name];
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// `cabtool test CABINET` as a user runs it: the whole process, timed from outside.
void BM_CabtoolTest(benchmark::State& state, const char* method)
{
    const std::string tool = (fs::read_symlink("/proc/self/exe").parent_path() / "cabtool").string();
    const std::string cab = (Data().dir / Content::CabinetName(method)).string();
    Timed(state, std::string("cabtool test ") + method, [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            std::freopen("/dev/null", "w", stdout);
            execl(tool.c_str(), "cabtool", "test", cab.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("cabtool test failed");
    });
}

uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | uint32_t(Get16(p + 2)) << 16; }

// zlib on the MSZIP cabinet read into memory: every block's checksum, then its deflate data
// with the previous block as the dictionary. The writer puts one folder, no reserve areas.
void BM_ZlibCabinet(benchmark::State& state)
{
    std::ifstream file(Data().dir / "mszip.cab", std::ios::binary);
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
    });
    libdeflate_free_decompressor(d);
}

void BM_Memcpy(benchmark::State& state)
{
    const Content& c = Data();
    Bytes out(c.all.size());
    Timed(state, "memcpy", [&] {
        std::memcpy(out.data(), c.all.data(), c.all.size());
        benchmark::ClobberMemory();
    });
}

void PrintRatios()
{
    const double zlibCab = Median("zlib cabinet"), zlibStream = Median("zlib stream");
    std::printf("\nMedians of %d repetitions, MB/s of content (%zu MB):\n", kRepetitions, Data().all.size() >> 20);
    for (const auto& [name, rates] : g_rates) std::printf("  %-24s %8.0f\n", name.c_str(), Median(name));
    auto ratio = [](const char* what, double a, double b, double target) {
        std::printf("  %-36s %5.2f  (target %.1f)\n", what, b > 0 ? a / b : 0, target);
    };
    std::printf("Ratios:\n");
    ratio("MSZIP test / zlib cabinet", Median("cabtool test mszip"), zlibCab, 2.0);
    for (int w = 15; w <= 21; ++w) {
        const std::string m = "lzx:" + std::to_string(w);
        ratio(("LZX 2^" + std::to_string(w) + " test / zlib stream").c_str(), Median("cabtool test " + m), zlibStream,
              1.0);
    }
    ratio("Quantum 2^21 test / zlib stream", Median("cabtool test quantum:21"), zlibStream, 0.4);
    ratio("stored test / memcpy", Median("cabtool test none"), Median("memcpy"), 0.8);
    std::printf("  %-36s %5.2f\n", "libdeflate / zlib stream", Median("libdeflate stream") / zlibStream);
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
