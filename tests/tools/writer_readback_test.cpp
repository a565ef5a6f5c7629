// Cabinets and sets from the writer, read back by the project's reader: every method and
// layout the writer makes must come out byte for byte, with the listing the reader expects.
#include "cab/fdi/fdi.h"
#include "support/memfs.h"
#include "tools/cabwriter/writer.h"

#include <gtest/gtest.h>
#include <map>
#include <set>
#include <random>

namespace {

// Deterministic for each seed. Compressible data draws from 8 letters only; otherwise every byte
// value occurs.
std::vector<uint8_t> Bytes(size_t n, uint32_t seed, bool compressible)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v)
        b = compressible ? uint8_t("abcdefgh"[rng() % 8]) : uint8_t(rng());
    return v;
}

struct Readback {
    std::map<std::string, uint16_t> attribs;  // as reported at fdintCLOSE_FILE_INFO
    std::set<std::string> written;            // files offered in an earlier pass or this one
    std::set<std::string> writtenBefore;      // in an earlier pass
    // Counts fdintPARTIAL_FILE notifications, which announce files that continue from an earlier
    // cabinet.
    int partials = 0;
    int copies = 0;

    static intptr_t Notify(int fdint, FDINOTIFICATION* n)
    {
        // The Readback object passed to FDICopy comes back in pv.
        auto* self = static_cast<Readback*>(n->pv);
        switch (fdint) {
        case fdintPARTIAL_FILE:
            ++self->partials;
            // The continued file must already have been opened for output by this pass or an
            // earlier one.
            EXPECT_EQ(1u, self->written.count(n->psz1)) << n->psz1;
            return 0;
        case fdintCOPY_FILE:
            if (self->writtenBefore.count(n->psz1))
                return 0;  // an empty file the pass that carried its folder here wrote
            ++self->copies;
            self->written.insert(n->psz1);
            return memfs::OpenTarget("out/" + std::string(n->psz1));
        case fdintCLOSE_FILE_INFO:
            self->attribs[n->psz1] = n->attribs;
            memfs::Close(n->hf);
            return 1;
        case fdintNEXT_CABINET:
            // Returning -1 aborts the copy when FDI could not open the next cabinet; 0 lets it go
            // on.
            return n->fdie != FDIERROR_NONE ? -1 : 0;
        default:
            return 0;
        }
    }

    // A pass over every cabinet of the set, first to last.
    bool Run(const std::vector<cabwriter::Cabinet>& cabs, ERF& erf)
    {
        // Each Run starts from an empty in-memory store holding only the cabinets under "cab/".
        memfs::Reset();
        for (const auto& c : cabs)
            memfs::Put("cab/" + c.name, c.bytes);
        HFDI h = FDICreate(memfs::Alloc, memfs::Free, memfs::Open, memfs::Read, memfs::Write,
                           memfs::Close, memfs::Seek, 1, &erf);
        bool ok = true;
        for (size_t i = 0; ok && i < cabs.size(); ++i) {
            writtenBefore = written;
            std::string cab = cabs[i].name;
            // FDICopy takes a mutable char pointer, hence the array.
            char path[] = "cab/";
            ok = FDICopy(h, cab.data(), path, 0, Notify, nullptr, this);
        }
        FDIDestroy(h);
        // After FDIDestroy, every allocation and handle must have been released.
        EXPECT_EQ(0, memfs::LiveBlocks());
        EXPECT_EQ(0, memfs::OpenHandles());
        return ok;
    }
};

struct Case {
    const char* label;
    const char* method;
    // maxCabinetSize handed to the writer; it is 0 in the one-cabinet layouts.
    uint32_t limit;
    uint8_t dataReserve;
    std::vector<size_t> sizes;
    bool compressible;
};

// gtest prints a failing parameter by its label.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class WriterReadback : public ::testing::TestWithParam<Case> {};

TEST_P(WriterReadback, EveryFileIsReproducedOnce)
{
    const Case& c = GetParam();
    cabwriter::Writer w({.method = c.method, .dataReserve = c.dataReserve, .maxCabinetSize = c.limit});
    std::map<std::string, std::vector<uint8_t>> want;
    for (size_t i = 0; i < c.sizes.size(); ++i) {
        const std::string name = "d\\f" + std::to_string(i);
        want[name] = Bytes(c.sizes[i], uint32_t(i + 1), c.compressible);
        w.addFile(name, want[name], {0x5021, 0x6000, uint16_t(i % 2 ? 0x21 : 0x20)});
    }
    auto cabs = w.finish();
    Readback r;
    ERF erf{};
    ASSERT_TRUE(r.Run(cabs, erf)) << FDIErrorText(erf.erfOper);
    // Each file is opened once, even when it spans cabinets.
    EXPECT_EQ(int(want.size()), r.copies);  // the others come as partial files
    for (const auto& [name, bytes] : want) {
        const auto* got = memfs::Find("out/" + name);
        ASSERT_NE(nullptr, got) << name;
        EXPECT_TRUE(*got == bytes) << name << ": " << got->size() << " bytes, want " << bytes.size();
    }
    EXPECT_EQ(0x21, r.attribs["d\\f1"]);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, WriterReadback,
    ::testing::Values(
        Case{"StoredOneCabinet", "none", 0, 0, {10, 0, 100000, 5}, false},
        Case{"MszipOneCabinet", "mszip", 0, 0, {10, 0, 300000, 5}, true},
        Case{"MszipIncompressible", "mszip", 0, 0, {70000, 1}, false},
        Case{"StoredSetBigFile", "none", 20000, 3, {3, 150000, 7}, false},
        Case{"MszipSetBigFile", "mszip", 40000, 0, {3, 300000, 7, 0}, false},
        Case{"StoredSetSmallFiles", "none", 20000, 0, std::vector<size_t>(60, 1500), false},
        Case{"MszipSetSmallFiles", "mszip", 33000, 8, std::vector<size_t>(120, 3000), false},
        Case{"MszipSetMixed", "mszip", 12000, 0, {50000, 0, 2000, 90000, 1, 40000}, true}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(WriterReadbackTest, FoldersOfDifferentMethodsInOneCabinet)
{
    cabwriter::Writer w;
    w.addFile("a", Bytes(40000, 1, true));
    // The first folder uses the writer's default method, then folders in mszip and none follow in
    // the same cabinet.
    w.startFolder("mszip");
    w.addFile("b", Bytes(40000, 2, true));
    w.startFolder("none");
    w.addFile("c", Bytes(10, 3, true));
    Readback r;
    ERF erf{};
    ASSERT_TRUE(r.Run(w.finish(), erf)) << FDIErrorText(erf.erfOper);
    EXPECT_TRUE(*memfs::Find("out/a") == Bytes(40000, 1, true));
    EXPECT_TRUE(*memfs::Find("out/b") == Bytes(40000, 2, true));
    EXPECT_TRUE(*memfs::Find("out/c") == Bytes(10, 3, true));
}

} // namespace
