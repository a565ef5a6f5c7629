// MSZIP decoding throughput in MB/s of output, beside zlib's inflate on the same deflate data:
// a folder of 32 KB blocks decoded block by block in memory, zlib given the previous block as
// its dictionary, on text-like, binary-like and incompressible data; also the baseline build
// of the codes loop (for processors without BMI2) on text and binary.
#include "cab/decoders/mszip.h"
#include "tests/cab/decoders/mszip_zlib_blocks.h"

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
// 4 MB makes 128 blocks of 32 KB. kWindow is the largest output of a block, and it is also the
// length of the dictionary zlib gets.
constexpr size_t kFolderSize = 4u << 20;
constexpr uint32_t kWindow = 32768;

enum Kind { kText, kBinary, kRandom };

struct Folder {
    Bytes data;
    std::vector<Bytes> blocks;
};

// Each kind's folder is built on its first request and kept in a static array indexed by Kind.
// Every benchmark of that kind then decodes the same bytes, and the building is never timed. An
// empty `data` marks a folder not yet made.
const Folder& GetFolder(Kind kind)
{
    static Folder folders[3];
    Folder& f = folders[kind];
    if (f.data.empty()) {
        f.data = kind == kText     ? mszip_blocks::MakeText(kFolderSize)
                 : kind == kBinary ? mszip_blocks::MakeBinary(kFolderSize)
                                   : mszip_blocks::MakeRandom(kFolderSize);
        f.blocks = mszip_blocks::Compress(f.data);
    }
    return f;
}

// These allocation callbacks are handed to MDICreateDecompression and are plain malloc and free.
void* Alloc(uint32_t cb)
{
    return std::malloc(cb);
}
void Free(void* p)
{
    std::free(p);
}

void Report(benchmark::State& state, const Folder& f)
{
    // The 'ratio' counter is compressed size over original size, so a smaller value means tighter
    // data. For example, 1 MB of blocks for 4 MB of data gives 0.25.
    size_t compressed = 0;
    for (const Bytes& b : f.blocks) compressed += b.size();
    // Throughput counts uncompressed bytes, the whole folder once per iteration.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.data.size()));
    state.counters["ratio"] = double(compressed) / double(f.data.size());
}

// Decodes the whole folder; `check` compares every block with the original bytes.
bool MszipFolder(MDI_HANDLE h, const Folder& f, Bytes& window, bool check)
{
    // Each pass starts from a reset, so history left from the previous pass never reaches the
    // first block.
    if (MDIResetDecompression(h) != MDI_ERROR_NO_ERROR) return false;
    size_t at = 0;
    for (const Bytes& block : f.blocks) {
        // `size` goes in as the room left in `window` and comes back as the number of bytes the
        // block produced.
        uint32_t size = kWindow;
        // MDIDecompress takes a non-const input pointer, hence the const_cast on the folder's
        // block. Each block overwrites the same `window`.
        if (MDIDecompress(h, const_cast<uint8_t*>(block.data()), uint32_t(block.size()), window.data(),
                          &size) != MDI_ERROR_NO_ERROR)
            return false;
        if (check && std::memcmp(window.data(), f.data.data() + at, size) != 0) return false;
        at += size;
    }
    // The pass succeeds only when the blocks' outputs add up to the whole folder, so a short block
    // fails even when `check` is false.
    return at == f.data.size();
}

bool ZlibFolder(z_stream& z, const Folder& f, Bytes (&out)[2], bool check)
{
    size_t at = 0;
    for (size_t i = 0; i < f.blocks.size(); ++i) {
        const Bytes& block = f.blocks[i];
        // Two output buffers alternate by block parity, so block i-1 stays intact while block i
        // inflates into the other one. For example, block 5 writes out[1] and uses out[0] as its
        // dictionary.
        Bytes& o = out[i & 1];
        inflateReset(&z);
        // Each block is inflated as a separate raw deflate stream. The first block has no history,
        // and every later one gets the full kWindow bytes of the previous buffer as its preset
        // dictionary.
        if (i > 0) inflateSetDictionary(&z, out[(i - 1) & 1].data(), kWindow);
        // This skips the two-byte MSZIP block signature to reach the raw deflate data.
        z.next_in = const_cast<uint8_t*>(block.data()) + 2;
        z.avail_in = uInt(block.size() - 2);
        z.next_out = o.data();
        z.avail_out = kWindow;
        if (inflate(&z, Z_FINISH) != Z_STREAM_END) return false;
        // The bytes produced are the room given minus the room left.
        const size_t size = kWindow - z.avail_out;
        if (check && std::memcmp(o.data(), f.data.data() + at, size) != 0) return false;
        at += size;
    }
    return at == f.data.size();
}

// `baseline`: the codes loop built for any x86-64 processor, instead of the processor's own.
void BM_Mszip(benchmark::State& state, Kind kind, bool baseline = false)
{
    const Folder& f = GetFolder(kind);
    // `max` is the block size asked for, and `cbIn` is filled in by the create call.
    uint32_t max = kWindow, cbIn = 0;
    MDI_HANDLE h = nullptr;
    if (MDICreateDecompression(&max, Alloc, Free, &cbIn, &h) != MDI_ERROR_NO_ERROR) {
        state.SkipWithError("create failed");
        return;
    }
    if (baseline) MDISelectLoop(h, false);
    Bytes window(kWindow);
    // One checked pass runs before timing. After SkipWithError, the benchmark loop below does not
    // run.
    if (!MszipFolder(h, f, window, true)) state.SkipWithError("wrong output");
    for (auto _ : state) {
        // Timed passes skip the comparison, so only decoding is measured. DoNotOptimize and
        // ClobberMemory keep the result and the writes to `window` from being optimised away.
        benchmark::DoNotOptimize(MszipFolder(h, f, window, false));
        benchmark::ClobberMemory();
    }
    MDIDestroyDecompression(h);
    Report(state, f);
}

void BM_ZlibInflate(benchmark::State& state, Kind kind)
{
    const Folder& f = GetFolder(kind);
    z_stream z{};
    // The value -15 selects raw deflate with a 32 KB window and no zlib header, matching the data
    // after each block's signature.
    if (inflateInit2(&z, -15) != Z_OK) {
        state.SkipWithError("inflateInit2 failed");
        return;
    }
    Bytes out[2] = {Bytes(kWindow), Bytes(kWindow)};
    if (!ZlibFolder(z, f, out, true)) state.SkipWithError("wrong output");
    for (auto _ : state) {
        benchmark::DoNotOptimize(ZlibFolder(z, f, out, false));
        benchmark::ClobberMemory();
    }
    inflateEnd(&z);
    Report(state, f);
}

BENCHMARK_CAPTURE(BM_Mszip, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZlibInflate, text, kText)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mszip, binary, kBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZlibInflate, binary, kBinary)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mszip, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ZlibInflate, random, kRandom)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mszip, text_baseline, kText, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Mszip, binary_baseline, kBinary, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
