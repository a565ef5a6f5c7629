// Quantum decoding throughput (MB/s of output) with the window in memory and in a spill file,
// beside MSZIP, LZX and zlib's inflate on the same data, each decoded block by block, and the
// ratio of Quantum's MB/s in memory mode to inflate's.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cab/decoders/lzx.h"
#include "cab/decoders/mszip.h"
#include "cab/decoders/quantum.h"
#include "tools/cabwriter/methods.h"

namespace {

// A 2^21, or 2 MB, window is used for Quantum and LZX. It also appears in the method names given
// to the encoder, such as 'quantum:21'.
constexpr int kWindowBits = 21;
constexpr uint32_t kBlockMax = 32768;

// 8 MB resembling a client's files: word-built text with a skewed vocabulary, and binary
// records with small counters, flags and noise.
const std::vector<uint8_t>& Data()
{
    // The data is built once, on the first call, from a fixed seed, so every benchmark and every
    // run sees the same 8 MB.
    static const std::vector<uint8_t> data = [] {
        std::mt19937 rng(42);
        std::vector<std::string> words;
        for (int i = 0; i < 2000; ++i) {
            std::string w;
            // Words are 2 to 10 lowercase letters long.
            for (int k = 0, n = 2 + rng() % 9; k < n; ++k)
                w += static_cast<char>('a' + rng() % 26);
            words.push_back(w);
        }
        std::vector<uint8_t> d;
        const size_t size = 8u << 20;
        while (d.size() < size) {
            // A coin flip picks each run: either 400 words of text or 300 binary records.
            if (rng() % 2) {
                for (int k = 0; k < 400; ++k) {
                    // Cubing a uniform value in [0, 0.999] skews picks toward the start of the
                    // list. For example, x = 0.5 gives 0.125 × 2000 = index 250, so half of all
                    // picks fall in the first 250 words. The largest x gives index 1994.
                    const size_t idx = static_cast<size_t>(std::pow(rng() % 1000 / 1000.0, 3) * words.size());
                    d.insert(d.end(), words[idx].begin(), words[idx].end());
                    // One separator in 12 is a newline, and the rest are spaces.
                    d.push_back(rng() % 12 ? ' ' : '\n');
                }
            } else {
                uint32_t counter = rng();
                for (int k = 0; k < 300; ++k) {
                    // A record is four 32-bit fields in host byte order: a counter rising by one,
                    // a value below 16, one of 64 addresses 16 apart starting at 0x00400000, and a
                    // random word.
                    const uint32_t rec[4] = {counter++, static_cast<uint32_t>(rng() % 16),
                                             static_cast<uint32_t>(0x00400000u + (rng() % 64) * 16),
                                             static_cast<uint32_t>(rng())};
                    const auto* p = reinterpret_cast<const uint8_t*>(rec);
                    // Half the records drop their last field, so records are 16 or 12 bytes long.
                    d.insert(d.end(), p, p + sizeof rec - (rng() % 2) * 4);
                }
            }
        }
        // The last run overshoots the target. Cutting to exactly 8 MB keeps the size that the
        // throughput figures assume.
        d.resize(size);
        return d;
    }();
    return data;
}

const std::vector<cabwriter::EncodedBlock>& Blocks(const std::string& method)
{
    // Each method's folder is encoded once and cached by name, found by a linear search. A method
    // with no encoder caches an empty list, which Run reports as unavailable.
    static std::vector<std::pair<std::string, std::vector<cabwriter::EncodedBlock>>> cache;
    for (const auto& [name, blocks] : cache)
        if (name == method)
            return blocks;
    auto encoder = cabwriter::MakeEncoder(method);
    cache.emplace_back(method, encoder ? encoder->encodeFolder(Data().data(), Data().size())
                                       : std::vector<cabwriter::EncodedBlock>{});
    return cache.back().second;
}

// Allocation: everything, or everything below a size (the window then goes to the spill
// file), or a limited number of page-sized buffers.
uint32_t g_refuseFrom = UINT32_MAX;
int g_pageBuffers = -1;
void* Alloc(uint32_t cb)
{
    // Any request of g_refuseFrom bytes or more fails. With 1 << kWindowBits set here, the window
    // request is refused, and the decoder must use the spill file.
    if (cb >= g_refuseFrom)
        return nullptr;
    // This counts requests between 4096 and 8192 bytes. With g_pageBuffers = 3, three are granted
    // and the fourth is refused. The counter then stands at -1, and later requests are no longer
    // limited.
    if (cb > 4096 && cb < 8192 && g_pageBuffers >= 0 && g_pageBuffers-- == 0)
        return nullptr;
    return std::malloc(cb);
}
void Free(void* p) { std::free(p); }

// The spill file: an unlinked temporary file.
intptr_t Open(char*, int, int)
{
    // mkstemp replaces the X's and opens the file. Unlinking at once leaves the file reachable
    // only through the descriptor, so it disappears when closed. The name and flags passed in are
    // ignored.
    char path[] = "/tmp/korvane-bench-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        unlink(path);
    return fd;
}
// Read, Write, Close and Seek pass straight to the POSIX calls on the descriptor from Open. A -1
// error comes back cast to the callback's return type.
uint32_t Read(intptr_t fd, void* pv, uint32_t cb) { return static_cast<uint32_t>(read(int(fd), pv, cb)); }
uint32_t Write(intptr_t fd, void* pv, uint32_t cb) { return static_cast<uint32_t>(write(int(fd), pv, cb)); }
int Close(intptr_t fd) { return close(int(fd)); }
int32_t Seek(intptr_t fd, int32_t dist, int type) { return static_cast<int32_t>(lseek(int(fd), dist, type)); }

// These are the three calls a pass needs, so one DecodePass and one Run serve Quantum, MSZIP and
// LZX alike.
struct Decoder {
    int (*decompress)(MDI_HANDLE, void*, uint32_t, void*, uint32_t*);
    int (*reset)(MDI_HANDLE);
    int (*destroy)(MDI_HANDLE);
};

// One pass over a folder's blocks, from a reset; false when a block fails.
bool DecodePass(const Decoder& d, MDI_HANDLE handle, const std::vector<cabwriter::EncodedBlock>& blocks,
                std::vector<uint8_t>& in, std::vector<uint8_t>& out)
{
    // A reset comes first so every pass decodes the folder from its start.
    d.reset(handle);
    for (const auto& b : blocks) {
        // Each block is copied into the writable `in` buffer, since the decoder's input parameter
        // is non-const. The copy is part of the timed work.
        std::memcpy(in.data(), b.data.data(), b.data.size());
        // This is passed as the expected output size and overwritten with what the block produced.
        // Every block decodes into the same `out`.
        uint32_t size = b.uncompressedSize;
        if (d.decompress(handle, in.data(), static_cast<uint32_t>(b.data.size()), out.data(), &size) != 0)
            return false;
    }
    // This keeps the final output observable so the decoding is not optimised out.
    benchmark::DoNotOptimize(out.data());
    return true;
}

void Run(benchmark::State& state, const std::string& method, MDI_HANDLE handle, int created, const Decoder& d)
{
    const auto& blocks = Blocks(method);
    // `created` is the create call's return value, 0 on success. The handle is destroyed here only
    // when creation succeeded but no blocks exist.
    if (created != 0 || blocks.empty()) {
        state.SkipWithError("decoder or encoder not available");
        if (created == 0)
            d.destroy(handle);
        return;
    }
    // `in` holds up to 10240 bytes more than a full block's output, for compressed blocks larger
    // than 32 KB.
    std::vector<uint8_t> out(kBlockMax), in(kBlockMax + 10240);
    for (auto _ : state) {
        if (!DecodePass(d, handle, blocks, in, out)) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    d.destroy(handle);
    // Throughput is counted in output bytes, 8 MB per iteration.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}

void BM_Quantum(benchmark::State& state, uint32_t refuseFrom, int pageBuffers)
{
    // The limits hold only while the decoder is created and are lifted right after. They shape
    // what it allocates up front, and later allocations see no limit.
    g_refuseFrom = refuseFrom;
    g_pageBuffers = pageBuffers;
    uint32_t blockMax = kBlockMax, srcMin = 0;
    const int32_t bits = kWindowBits;
    MDI_HANDLE h = nullptr;
    const int rc = QuantumCreateDecompression(&blockMax, &bits, Alloc, Free, &srcMin, &h, Open, Read, Write, Close, Seek);
    g_refuseFrom = UINT32_MAX;
    g_pageBuffers = -1;
    Run(state, "quantum:" + std::to_string(kWindowBits), h, rc,
        {QuantumDecompress, QuantumResetDecompression, QuantumDestroyDecompression});
}
// In memory mode nothing is refused. The spill modes refuse the 2 MB window, and spill_64_pages
// and spill_3_pages also refuse the 65th or the 4th page-sized buffer.
BENCHMARK_CAPTURE(BM_Quantum, memory, UINT32_MAX, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quantum, spill_all_pages, 1u << kWindowBits, -1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quantum, spill_64_pages, 1u << kWindowBits, 64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Quantum, spill_3_pages, 1u << kWindowBits, 3)->Unit(benchmark::kMillisecond);

void BM_Mszip(benchmark::State& state)
{
    uint32_t blockMax = kBlockMax, srcMin = 0;
    MDI_HANDLE h = nullptr;
    const int rc = MDICreateDecompression(&blockMax, Alloc, Free, &srcMin, &h);
    Run(state, "mszip", h, rc, {MDIDecompress, MDIResetDecompression, MDIDestroyDecompression});
}
BENCHMARK(BM_Mszip)->Unit(benchmark::kMillisecond);

void BM_Lzx(benchmark::State& state)
{
    uint32_t blockMax = kBlockMax, srcMin = 0;
    const uint32_t window = 1u << kWindowBits;
    MDI_HANDLE h = nullptr;
    const int rc = LZXCreateDecompression(&blockMax, &window, Alloc, Free, &srcMin, &h, Open, Read, Write, Close, Seek);
    Run(state, "lzx:" + std::to_string(kWindowBits), h, rc,
        {LZXDecompress, LZXResetDecompression, LZXDestroyDecompression});
}
BENCHMARK(BM_Lzx)->Unit(benchmark::kMillisecond);

// The reference: zlib inflating the MSZIP blocks' deflate streams, each with the previous
// block as its dictionary.
bool InflatePass(const std::vector<cabwriter::EncodedBlock>& blocks, std::vector<uint8_t>& out,
                 std::vector<uint8_t>& previous)
{
    size_t previousSize = 0;
    for (const auto& b : blocks) {
        z_stream z{};
        // A fresh z_stream is made per block, so zlib's set-up and teardown are timed with each
        // block.
        inflateInit2(&z, -15);
        if (previousSize > 0)
            inflateSetDictionary(&z, previous.data(), static_cast<uInt>(previousSize));
        // This skips the two-byte MSZIP signature ahead of each block's raw deflate data.
        z.next_in = const_cast<Bytef*>(b.data.data() + 2);
        z.avail_in = static_cast<uInt>(b.data.size() - 2);
        z.next_out = out.data();
        z.avail_out = kBlockMax;
        // A block counts as decoded only when its stream ends and produces exactly the block's
        // recorded size.
        const bool done = inflate(&z, Z_FINISH) == Z_STREAM_END && z.total_out == b.uncompressedSize;
        inflateEnd(&z);
        if (!done)
            return false;
        // After the swap, `previous` holds the block just decoded, which becomes the next block's
        // dictionary, and the other buffer takes the next output.
        out.swap(previous);
        previousSize = b.uncompressedSize;
    }
    benchmark::DoNotOptimize(previous.data());
    return true;
}

void BM_ZlibInflate(benchmark::State& state)
{
    const auto& blocks = Blocks("mszip");
    std::vector<uint8_t> out(kBlockMax), previous(kBlockMax);
    for (auto _ : state) {
        if (!InflatePass(blocks, out, previous)) {
            state.SkipWithError("inflate failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Data().size()));
}
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMillisecond);

// Quantum in memory mode against inflate, passes alternating so that both see the same load
// on the machine; the ratio of their MB/s is the figure to watch here. The end-to-end target
// (cabtool test against zlib inflating one stream) is the yardstick benchmark's.
void BM_QuantumToInflate(benchmark::State& state)
{
    // Both methods encode the same Data(), so each of the two passes produces the same 8 MB.
    const auto& quantumBlocks = Blocks("quantum:" + std::to_string(kWindowBits));
    const auto& deflateBlocks = Blocks("mszip");
    uint32_t blockMax = kBlockMax, srcMin = 0;
    const int32_t bits = kWindowBits;
    MDI_HANDLE h = nullptr;
    if (QuantumCreateDecompression(&blockMax, &bits, Alloc, Free, &srcMin, &h, Open, Read, Write, Close, Seek) != 0) {
        state.SkipWithError("decoder not available");
        return;
    }
    const Decoder quantum{QuantumDecompress, QuantumResetDecompression, QuantumDestroyDecompression};
    std::vector<uint8_t> out(kBlockMax), in(kBlockMax + 10240), previous(kBlockMax);
    double quantumSeconds = 0, inflateSeconds = 0;
    // std::clock measures the process's CPU time, not elapsed time, so time spent waiting for a
    // core is not counted.
    const auto seconds = [] { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; };
    for (auto _ : state) {
        const double start = seconds();
        const bool decoded = DecodePass(quantum, h, quantumBlocks, in, out);
        const double middle = seconds();
        const bool inflated = InflatePass(deflateBlocks, out, previous);
        // Quantum runs first in each iteration and inflate second. Each side's time accumulates
        // across all iterations.
        quantumSeconds += middle - start;
        inflateSeconds += seconds() - middle;
        if (!decoded || !inflated) {
            state.SkipWithError("decoding failed");
            break;
        }
    }
    quantum.destroy(h);
    const double megabytes = static_cast<double>(state.iterations()) * static_cast<double>(Data().size()) / 1e6;
    state.counters["quantum_MBps"] = megabytes / quantumSeconds;
    state.counters["inflate_MBps"] = megabytes / inflateSeconds;
    // The ratio is inflate's time over Quantum's, which equals Quantum's MB/s over inflate's
    // because both decode the same bytes. For example, 0.2 s against 0.5 s gives 0.4.
    state.counters["ratio"] = inflateSeconds / quantumSeconds;
}
BENCHMARK(BM_QuantumToInflate)->Unit(benchmark::kMillisecond);

// Compressed size of each method's data, for reading the figures above.
void BM_CompressionRatio(benchmark::State& state)
{
    // The loop is empty only because the framework requires one. The counters below are computed
    // once, outside any timing.
    for (auto _ : state) {
    }
    for (const char* m : {"mszip", "quantum:21", "lzx:21"}) {
        size_t packed = 0;
        for (const auto& b : Blocks(m))
            packed += b.data.size();
        // This is the original size over the packed size, so 8 MB packed to 2 MB gives 4. It is 0
        // when a method produced no blocks.
        state.counters[m] = packed ? static_cast<double>(Data().size()) / static_cast<double>(packed) : 0;
    }
}
BENCHMARK(BM_CompressionRatio)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
