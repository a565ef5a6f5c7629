// The checking updater's extra work: checking the signatures of a package (every byte read
// once and hashed) beside reading the same bytes with a 64 KB loop and beside unpacking the
// package, for a package of 4 MB and of 40 MB (one cabinet, and a set of 1 MB cabinets), in
// MB/s of package.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "cab/cabinet.h"
#include "platform/win.h"
#include "sign/keys.h"
#include "sign/member_digest.h"
#include "sign/package_check.h"
#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;

namespace {

// This is a signed package on disk: its cabinets under `root`, their total size, and the public
// keys the check accepts.
struct Package {
    fs::path root;
    std::string first;        // Windows path of the first cabinet
    uint64_t bytes = 0;       // all cabinets together
    std::vector<fs::path> members;
    std::vector<sign::PublicKey> trusted;
};

std::string WinPath(const fs::path& p)
{
    std::string s = p.string();
    std::replace(s.begin(), s.end(), '/', '\\');
    return s;
}

// `megabytes` of stored content (so unpacking costs little beside the check), signed.
const Package& Signed(int megabytes, bool set)
{
    // Packages are made once per size and set, then kept. A request matches when the cabinets'
    // total in whole megabytes, rounded down, equals `megabytes`, and there is more than one
    // cabinet exactly when `set` is true.
    static std::vector<std::unique_ptr<Package>> made;
    for (const auto& p : made)
        if (p->bytes / (1 << 20) == uint64_t(megabytes) && (p->members.size() > 1) == set)
            return *p;
    auto p = std::make_unique<Package>();
    char tmpl[] = "/tmp/sign_bench.XXXXXX";
    p->root = mkdtemp(tmpl);
    sign::KeyPair keys;
    // Each package gets a fresh key pair, and only its public key is passed to the check.
    sign::GenerateKeyPair(&keys);
    p->trusted = {keys.publicKey};
    cabwriter::Settings settings;
    settings.method = "none";
    settings.name = "p.cab";
    // With `set`, cabinets are capped at 1 MB, so 40 MB of content spans at least 40 cabinets.
    settings.maxCabinetSize = set ? 1 << 20 : 0;
    const sign::ReserveRecord record = sign::MakeReserveRecord();
    // Each cabinet header reserves kRecordSize bytes, starting with the bytes from
    // MakeReserveRecord.
    settings.headerReserveStart.assign(record.begin(), record.end());
    settings.headerReserve = sign::kRecordSize;
    cabwriter::Writer writer(settings);
    std::mt19937 rng(1);
    for (int i = 0; i < megabytes; ++i) {
        std::vector<uint8_t> data(1 << 20);
        // Each file holds 1 MB of random bytes from a fixed seed, so every package of a given size
        // has the same content.
        for (uint8_t& b : data)
            b = uint8_t(rng());
        writer.addFile("Files\\f" + std::to_string(i), std::move(data));
    }
    auto cabinets = writer.finish();
    std::vector<std::vector<uint8_t>*> members;
    for (auto& cab : cabinets)
        members.push_back(&cab.bytes);
    // All cabinets are signed together in memory, before any of them is written to disk.
    sign::SignSet(members, keys);
    cabwriter::WriteCabinets(cabinets, p->root.string());
    for (const auto& cab : cabinets) {
        p->members.push_back(p->root / cab.name);
        p->bytes += cab.bytes.size();
    }
    // The checker and the extractor are given the first cabinet in backslash form.
    p->first = WinPath(p->members[0]);
    made.push_back(std::move(p));
    return *made.back();
}

void Report(benchmark::State& state, const Package& p)
{
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(p.bytes));
    state.counters["cabinets"] = double(p.members.size());
}

void BM_ReadLoop(benchmark::State& state)
{
    const Package& p = Signed(int(state.range(0)), state.range(1));
    std::vector<char> buffer(1 << 16);
    for (auto _ : state) {
        for (const fs::path& m : p.members) {
            // Plain 64 KB reads of every cabinet give the cost of touching each byte once, with no
            // hashing.
            const int fd = ::open(m.c_str(), O_RDONLY);
            while (::read(fd, buffer.data(), buffer.size()) > 0) {
            }
            ::close(fd);
        }
    }
    Report(state, p);
}

void BM_CheckSignatures(benchmark::State& state)
{
    const Package& p = Signed(int(state.range(0)), state.range(1));
    for (auto _ : state) {
        // A new checker is made each iteration, so no state carries over between runs.
        sign::PackageCheck check;
        if (!check.Run(p.first, p.trusted))
            state.SkipWithError("the package does not verify");
    }
    Report(state, p);
}

void BM_Unpack(benchmark::State& state)
{
    const Package& p = Signed(int(state.range(0)), state.range(1));
    const std::string out = WinPath(p.root / "out");
    for (auto _ : state) {
        CCabinet cabinet;
        if (!cabinet.Extract(p.first.c_str(), out.c_str()))
            state.SkipWithError("extraction failed");
        // The output directory is removed outside timing, so each extraction starts into an empty
        // directory.
        state.PauseTiming();
        fs::remove_all(p.root / "out");
        state.ResumeTiming();
    }
    Report(state, p);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // There are four cases: 4 MB and 40 MB, each as one cabinet (set 0) and as a set of 1 MB
    // cabinets (set 1).
    b->ArgNames({"MB", "set"});
    for (int mb : {4, 40})
        for (int set : {0, 1})
            b->Args({mb, set});
    b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ReadLoop)->Apply(Sizes);
BENCHMARK(BM_CheckSignatures)->Apply(Sizes);
BENCHMARK(BM_Unpack)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
