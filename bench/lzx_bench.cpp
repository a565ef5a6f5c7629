// LZX decoding throughput in MB/s of output at every window from 2^15 to 2^21 (and with the
// baseline build of the decoding loops at 2^15 and 2^21), beside MSZIP
// and zlib's inflate on the same data (MSZIP blocks, zlib given the previous block as its
// dictionary; and the whole data as one raw deflate stream, the yardstick LZX is held to), and
// the LZX encoder's speed and ratio beside the writer's MSZIP encoder.
// Data: text-like, binary records, this program's own machine code, incompressible.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "cab/decoders/lzx.h"
#include "cab/decoders/lzx_format.h"
#include "cab/decoders/mszip.h"
#include "tests/cab/decoders/mszip_zlib_blocks.h"
#include "tools/cabwriter/lzx_encoder.h"
#include "tools/cabwriter/mszip_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using cabwriter::EncodedBlock;
// Each data kind is built at this size, 4 MiB; the code kind can be shorter when the executable is
// smaller.
constexpr size_t kFolderSize = 4u << 20;
// One frame: the uncompressed size of every block but possibly the last, the decoders' output
// buffer size and the dictionary length given to zlib.
constexpr uint32_t kFrame = 32768;

// kKinds is the count of kinds and sizes every per-kind cache below.
enum Kind { kText, kBinary, kCode, kRandom, kKinds };

// This program's own file, once (repeating it would only measure long matches).
Bytes MakeCode(size_t size)
{
    // Reads the running executable through the Linux proc file system.
    std::ifstream in("/proc/self/exe", std::ios::binary);
    Bytes exe{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    exe.resize(std::min(exe.size(), size));
    return exe;
}

const Bytes& Data(Kind kind)
{
    // Built on first use and kept for the whole run; an empty vector means not built yet.
    static Bytes data[kKinds];
    Bytes& d = data[kind];
    if (d.empty()) {
        switch (kind) {
        case kText: d = mszip_blocks::MakeText(kFolderSize); break;
        case kBinary: d = mszip_blocks::MakeBinary(kFolderSize); break;
        case kCode: d = MakeCode(kFolderSize); break;
        default: d = mszip_blocks::MakeRandom(kFolderSize);
        }
    }
    return d;
}

const std::vector<Bytes>& MszipBlocks(Kind kind)
{
    static std::vector<Bytes> blocks[kKinds];
    // The blocks come from Data, so every decoder compares against the same bytes the blocks were
    // made from.
    if (blocks[kind].empty())
        blocks[kind] = mszip_blocks::Compress(Data(kind));
    return blocks[kind];
}

// The data as one raw deflate stream, level 6.
const Bytes& ZlibStream(Kind kind)
{
    static Bytes streams[kKinds];
    Bytes& out = streams[kind];
    if (out.empty()) {
        const Bytes& d = Data(kind);
        // compressBound covers the worst case even with zlib's wrapper, so it is enough for a raw
        // stream and one Z_FINISH call can finish it.
        out.resize(compressBound(uLong(d.size())));
        z_stream z{};
        // Window bits -15 select raw deflate with a 32 KB window and no header or checksum.
        deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
        z.next_in = const_cast<uint8_t*>(d.data());
        z.avail_in = uInt(d.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        // With all the output space given, any result but Z_STREAM_END means the stream is
        // incomplete, so the program stops.
        if (deflate(&z, Z_FINISH) != Z_STREAM_END)
            std::abort();
        out.resize(z.total_out);
        deflateEnd(&z);
    }
    return out;
}

const std::vector<EncodedBlock>& LzxBlocks(Kind kind, int windowBits)
{
    // One cache slot per kind and window size, indexed by the window bits minus
    // lzx::kMinWindowBits.
    static std::vector<EncodedBlock> blocks[kKinds][lzx::kMaxWindowBits - lzx::kMinWindowBits + 1];
    auto& b = blocks[kind][windowBits - lzx::kMinWindowBits];
    if (b.empty()) {
        const Bytes& d = Data(kind);
        b = cabwriter::MakeLzxEncoder(windowBits, true)->encodeFolder(d.data(), d.size());
    }
    return b;
}

// Alloc adds every request and Free subtracts nothing, so after a reset this holds the total bytes
// asked for since.
size_t g_allocated = 0;
void* Alloc(uint32_t cb)
{
    g_allocated += cb;
    return std::malloc(cb);
}
void Free(void* p) { std::free(p); }

template <typename Blocks>
void Report(benchmark::State& state, Kind kind, const Blocks& blocks)
{
    // EncodedBlock keeps its bytes in a data member while MSZIP blocks are plain byte vectors; the
    // if constexpr lets one template sum both.
    size_t compressed = 0;
    for (const auto& b : blocks) {
        if constexpr (std::is_same_v<std::decay_t<decltype(b)>, EncodedBlock>)
            compressed += b.data.size();
        else
            compressed += b.size();
    }
    const size_t size = Data(kind).size();
    // Bytes processed are the uncompressed size, so the reported rate is of output; ratio is
    // compressed over uncompressed, e.g. 1 MiB of blocks for 4 MiB of data gives 0.25.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
    state.counters["ratio"] = double(compressed) / double(size);
}

// Decodes the whole folder into the reader's 32 KB output buffer; `check` compares it.
bool LzxFolder(MDI_HANDLE h, Kind kind, int windowBits, Bytes& input, Bytes& output, bool check)
{
    // LZX history runs across the blocks of a folder, so each pass starts from a reset decoder.
    if (LZXResetDecompression(h) != MDI_ERROR_NO_ERROR)
        return false;
    const Bytes& data = Data(kind);
    size_t at = 0;
    for (const EncodedBlock& block : LzxBlocks(kind, windowBits)) {
        // Each block is copied into the cbIn-sized buffer that the decoder asked for at creation.
        std::memcpy(input.data(), block.data.data(), block.data.size());
        // In, the size the block should decode to; out, the size it did.
        uint32_t size = block.uncompressedSize;
        if (LZXDecompress(h, input.data(), uint32_t(block.data.size()), output.data(), &size) !=
            MDI_ERROR_NO_ERROR)
            return false;
        // The output buffer holds only the current frame, so it is compared with the slice of the
        // data starting at `at`.
        if (check && std::memcmp(output.data(), data.data() + at, size) != 0)
            return false;
        at += size;
    }
    // True only when all blocks together produced exactly the data's size.
    return at == data.size();
}

// `baseline`: the decoding loops built for any x86-64 processor, instead of the processor's own.
void BM_LzxDecode(benchmark::State& state, Kind kind, int windowBits, bool baseline = false)
{
    // The blocks are encoded before timing starts, so encoding never counts in the decode time.
    LzxBlocks(kind, windowBits);
    uint32_t max = kFrame, window = 1u << windowBits, cbIn = 0;
    MDI_HANDLE h = nullptr;
    // Zeroed so that decoderBytes counts only this decoder's own allocations.
    g_allocated = 0;
    if (LZXCreateDecompression(&max, &window, Alloc, Free, &cbIn, &h, nullptr, nullptr, nullptr,
                               nullptr, nullptr) != MDI_ERROR_NO_ERROR) {
        state.SkipWithError("create failed");
        return;
    }
    const size_t decoderBytes = g_allocated;
    if (baseline)
        LZXSelectLoops(h, false);
    Bytes input(cbIn), output(kFrame);
    // One untimed pass compares every frame; the timed passes skip the comparison.
    if (!LzxFolder(h, kind, windowBits, input, output, true))
        state.SkipWithError("wrong output");
    for (auto _ : state) {
        // DoNotOptimize and ClobberMemory keep the compiler from dropping or reordering the
        // decoding.
        benchmark::DoNotOptimize(LzxFolder(h, kind, windowBits, input, output, false));
        benchmark::ClobberMemory();
    }
    LZXDestroyDecompression(h);
    Report(state, kind, LzxBlocks(kind, windowBits));
    // The decoder's allocations plus the input buffer plus the 32 KB output buffer, in KB.
    state.counters["decoder_KB"] = double(decoderBytes + cbIn + kFrame) / 1024.0;
}

bool MszipFolder(MDI_HANDLE h, Kind kind, Bytes& window)
{
    size_t at = 0;
    for (const Bytes& block : MszipBlocks(kind)) {
        // In, the room in the window; out, the bytes this block produced.
        uint32_t size = kFrame;
        if (MDIDecompress(h, const_cast<uint8_t*>(block.data()), uint32_t(block.size()),
                          window.data(), &size) != MDI_ERROR_NO_ERROR)
            return false;
        at += size;
    }
    return at == Data(kind).size();
}

void BM_MszipDecode(benchmark::State& state, Kind kind)
{
    uint32_t max = kFrame, cbIn = 0;
    MDI_HANDLE h = nullptr;
    if (MDICreateDecompression(&max, Alloc, Free, &cbIn, &h) != MDI_ERROR_NO_ERROR) {
        state.SkipWithError("create failed");
        return;
    }
    Bytes window(kFrame);
    if (!MszipFolder(h, kind, window))
        state.SkipWithError("wrong output");
    for (auto _ : state) {
        benchmark::DoNotOptimize(MszipFolder(h, kind, window));
        benchmark::ClobberMemory();
    }
    MDIDestroyDecompression(h);
    Report(state, kind, MszipBlocks(kind));
}

bool ZlibFolder(z_stream& z, Kind kind, Bytes (&out)[2])
{
    size_t at = 0;
    const auto& blocks = MszipBlocks(kind);
    for (size_t i = 0; i < blocks.size(); ++i) {
        // Two buffers take turns, so the previous block's output stays whole as the dictionary
        // while this block fills the other; block 3 writes out[1] with out[0] as its dictionary.
        Bytes& o = out[i & 1];
        // Each MSZIP block ends its own deflate stream, so the inflater restarts for every block.
        inflateReset(&z);
        if (i > 0)
            inflateSetDictionary(&z, out[(i - 1) & 1].data(), kFrame);
        // Skips the two-byte signature that starts every MSZIP block before its deflate data.
        z.next_in = const_cast<uint8_t*>(blocks[i].data()) + 2;
        z.avail_in = uInt(blocks[i].size() - 2);
        z.next_out = o.data();
        z.avail_out = kFrame;
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            return false;
        // The bytes produced are the frame size minus the output space left.
        at += kFrame - z.avail_out;
    }
    return at == Data(kind).size();
}

void BM_ZlibInflate(benchmark::State& state, Kind kind)
{
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        state.SkipWithError("inflateInit2 failed");
        return;
    }
    Bytes out[2] = {Bytes(kFrame), Bytes(kFrame)};
    if (!ZlibFolder(z, kind, out))
        state.SkipWithError("inflate failed");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZlibFolder(z, kind, out));
        benchmark::ClobberMemory();
    }
    inflateEnd(&z);
    Report(state, kind, MszipBlocks(kind));
}

void BM_ZlibStream(benchmark::State& state, Kind kind)
{
    const Bytes& stream = ZlibStream(kind);
    // Output for the whole data, so one inflate call decodes the stream in one go.
    Bytes out(Data(kind).size());
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) {
        state.SkipWithError("inflateInit2 failed");
        return;
    }
    for (auto _ : state) {
        // The reset restarts the stream from its first byte while keeping the inflater's
        // allocations.
        inflateReset(&z);
        z.next_in = const_cast<uint8_t*>(stream.data());
        z.avail_in = uInt(stream.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        if (inflate(&z, Z_FINISH) != Z_STREAM_END)
            state.SkipWithError("inflate failed");
        benchmark::ClobberMemory();
    }
    inflateEnd(&z);
    // Only the last iteration's output is compared, after timing has ended.
    if (out != Data(kind))
        state.SkipWithError("wrong output");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
    state.counters["ratio"] = double(stream.size()) / double(out.size());
}

void BM_LzxEncode(benchmark::State& state, Kind kind, int windowBits)
{
    const Bytes& d = Data(kind);
    std::vector<EncodedBlock> blocks;
    // The encoder is created inside the loop, so its setup is timed along with the encoding.
    for (auto _ : state)
        blocks = cabwriter::MakeLzxEncoder(windowBits, true)->encodeFolder(d.data(), d.size());
    Report(state, kind, blocks);
}

void BM_MszipEncode(benchmark::State& state, Kind kind)
{
    const Bytes& d = Data(kind);
    std::vector<EncodedBlock> blocks;
    for (auto _ : state)
        blocks = cabwriter::MszipEncoder().encodeFolder(d.data(), d.size());
    Report(state, kind, blocks);
}

// Registers fifteen benchmarks per data kind: LZX decoding at seven windows and two baseline
// builds, MSZIP decoding, zlib by blocks and as one stream, LZX encoding at two windows and MSZIP
// encoding. The last line has no semicolon, so the one at each use ends it.
#define KORVANE_LZX_DECODE(name, kind)                                                          \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w15, kind, 15)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w16, kind, 16)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w17, kind, 17)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w18, kind, 18)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w19, kind, 19)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w20, kind, 20)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w21, kind, 21)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w15_baseline, kind, 15, true)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_LzxDecode, name##_w21_baseline, kind, 21, true)->Unit(benchmark::kMillisecond); \
    BENCHMARK_CAPTURE(BM_MszipDecode, name, kind)->Unit(benchmark::kMillisecond);               \
    BENCHMARK_CAPTURE(BM_ZlibInflate, name, kind)->Unit(benchmark::kMillisecond);               \
    BENCHMARK_CAPTURE(BM_ZlibStream, name, kind)->Unit(benchmark::kMillisecond);                \
    BENCHMARK_CAPTURE(BM_LzxEncode, name##_w15, kind, 15)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_LzxEncode, name##_w21, kind, 21)->Unit(benchmark::kMillisecond);       \
    BENCHMARK_CAPTURE(BM_MszipEncode, name, kind)->Unit(benchmark::kMillisecond)

// Four kinds, so sixty benchmarks in all, named by kind and window.
KORVANE_LZX_DECODE(text, kText);
KORVANE_LZX_DECODE(binary, kBinary);
KORVANE_LZX_DECODE(code, kCode);
KORVANE_LZX_DECODE(random, kRandom);

}  // namespace

// Supplies main, which reads the benchmark library's flags and runs every registered benchmark.
BENCHMARK_MAIN();
