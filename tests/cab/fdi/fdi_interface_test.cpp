// The reader's interface: context creation, header checks, strings, paths, checksums and
// error texts.
#include <cstring>
#include <vector>

#include "cab/decoders/cpu.h"
#include "cab/fdi/checksum.h"
#include "fdi_harness.h"

namespace {

rawcab::Cabinet OneFile() { return rawcab::StoredCabinet({{"a.txt", "hello"}}); }

// Each whole 32-bit word is taken little-endian and XORed into the seed, while the leftover bytes
// are packed with the first byte highest: "abc" gives 0x00616263, "abcd" gives 0x64636261, and a
// seed equal to that word cancels it to 0.
TEST(FdiChecksum, FoldsWordsAndLeftoverBytes) {
    struct Case {
        std::string bytes;
        uint32_t seed, expected;
    } cases[] = {
        {"", 0x12345678, 0x12345678},
        {"abc", 0, 0x00616263},
        {"abcd", 0, 0x64636261},
        {"abcde", 0, 0x64636261 ^ 0x65},
        {"abcdef", 0, 0x64636261 ^ 0x6566},
        {"abcd", 0x64636261, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSUMCompute(c.bytes.data(), c.bytes.size(), c.seed), c.expected) << c.bytes;
}

// Every length and alignment around the wide loop's 128-byte steps and its tails, against the
// definition taken one 32-bit word at a time, in every build the processor runs; a checksum
// may also be taken in pieces of whole words, as the reader does with a block's data and its
// header.
TEST(FdiChecksum, WideLoopMatchesWordByWordDefinition) {
    // The 8 extra bytes let every alignment from 0 to 7 read up to 300 bytes without leaving the
    // buffer.
    std::vector<uint8_t> buffer(300 + 8);
    uint32_t x = 0x9E3779B9;
    // A fixed linear congruential sequence keeps the data the same on every run; the top byte of
    // each step is used.
    for (uint8_t& b : buffer) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 24);
    auto definition = [](const uint8_t* p, uint32_t cb, uint32_t seed) {
        for (; cb >= 4; cb -= 4, p += 4) seed ^= p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
        uint32_t last = 0;
        // The 0 to 3 leftover bytes are packed with the earliest byte highest, as in the "abc"
        // case above.
        for (; cb > 0; --cb) last = last << 8 | *p++;
        return seed ^ last;
    };
    std::vector<uint32_t (*)(const void*, uint32_t, uint32_t)> builds = {CSUMCompute, csum::Baseline};
    // The AVX2 build is only checked on processors that report it.
    if (decoders::cpu::HasAvx2()) builds.push_back(csum::Avx2);
    for (auto* csum : builds)
        for (uint32_t align = 0; align < 8; ++align)
            for (uint32_t cb = 0; cb <= 300; ++cb) {
                const uint8_t* p = buffer.data() + align;
                ASSERT_EQ(csum(p, cb, 0x5A5A1234), definition(p, cb, 0x5A5A1234)) << align << " " << cb;
                // The head is a third of the length rounded down to whole words, e.g. cb = 50
                // gives 16, so the second call continues from the first call's result as its seed.
                const uint32_t head = cb / 3 & ~3u;
                ASSERT_EQ(csum(p + head, cb - head, csum(p, head, 7)), definition(p, cb, 7)) << cb;
            }
}

TEST(FdiErrorText, CoversEveryCodeAndOthers) {
    EXPECT_STREQ(FDIErrorText(FDIERROR_NONE), "No error");
    EXPECT_STREQ(FDIErrorText(FDIERROR_CORRUPT_CABINET), "Corrupt cabinet");
    EXPECT_STREQ(FDIErrorText(FDIERROR_RESERVE_MISMATCH), "Cabinets in set have different RESERVE sizes");
    EXPECT_STREQ(FDIErrorText(FDIERROR_WRONG_CABINET), "Cabinet returned on fdintNEXT_CABINET is incorrect");
    EXPECT_STREQ(FDIErrorText(FDIERROR_USER_ABORT), "User aborted");
    // A code with no text of its own, such as 12 or -1, gets "Unknown error".
    EXPECT_STREQ(FDIErrorText(12), "Unknown error");
    EXPECT_STREQ(FDIErrorText(-1), "Unknown error");
}

TEST(FdiCreate, FailedAllocationReportsAndReturnsNull) {
    // No FdiRun here, so the file system is reset directly and the first allocation is set to
    // fail.
    memfs::Reset();
    ERF erf{};
    memfs::FailNth(memfs::Op::Alloc, 1);
    EXPECT_EQ(FDICreate(memfs::Alloc, memfs::Free, memfs::Open, memfs::Read, memfs::Write,
                        memfs::Close, memfs::Seek, 1, &erf),
              nullptr);
    EXPECT_EQ(erf.erfOper, FDIERROR_ALLOC_FAIL);
    EXPECT_EQ(erf.fError, 1);
}

TEST(FdiIsCabinet, ReportsHeaderAndReadsExactly36Bytes) {
    FdiRun run;
    rawcab::Cabinet cab = OneFile();
    cab.hasNext = true;
    cab.cabinetNext = "b.cab";
    cab.reservePresent = true;
    cab.setID = 0x1234;
    cab.iCabinet = 3;
    FdiRun::Put("x.cab", cab);
    intptr_t hf = memfs::Open(const_cast<char*>("x.cab"), 0x8000, 0);
    FDICABINETINFO info{};
    ASSERT_TRUE(FDIIsCabinet(run.hfdi, hf, &info));
    // A seek of distance 0 from the current position reports where the check left the handle; it
    // must stop after 36 bytes, although the header also has a reserve and a next-cabinet name.
    EXPECT_EQ(memfs::Seek(hf, 0, 1), 36);
    memfs::Close(hf);
    EXPECT_EQ(info.cbCabinet, static_cast<int32_t>(memfs::Find("x.cab")->size()));
    EXPECT_EQ(info.cFolders, 1);
    EXPECT_EQ(info.cFiles, 1);
    EXPECT_EQ(info.setID, 0x1234);
    EXPECT_EQ(info.iCabinet, 3);
    EXPECT_EQ(info.fReserve, 1);
    EXPECT_EQ(info.hasprev, 0);
    EXPECT_EQ(info.hasnext, 2);
}

TEST(FdiIsCabinet, ShortFileOrWrongSignatureIsQuiet) {
    FdiRun run;
    // The ERF is preset so the test can show that a rejected file leaves it untouched.
    run.erf = ERF{FDIERROR_TARGET_FILE, 7, 1};
    std::vector<uint8_t> bytes = OneFile().Bytes();
    std::vector<uint8_t> wrong = bytes;
    wrong[3] = 'G';
    // The first input is one byte short of the 36 the check needs; the second has one signature
    // byte changed.
    for (const auto& file : {std::vector<uint8_t>(bytes.begin(), bytes.begin() + 35), wrong}) {
        memfs::Put("x.cab", file);
        intptr_t hf = memfs::Open(const_cast<char*>("x.cab"), 0x8000, 0);
        FDICABINETINFO info{};
        EXPECT_FALSE(FDIIsCabinet(run.hfdi, hf, &info));
        memfs::Close(hf);
        EXPECT_EQ(run.erf.erfOper, FDIERROR_TARGET_FILE);
        EXPECT_EQ(run.erf.erfType, 7);
    }
}

TEST(FdiVersion, OnlyVersion103IsAccepted) {
    // The versions on either side of 0x0103 are both refused.
    for (uint16_t version : {0x0102, 0x0104}) {
        FdiRun run;
        rawcab::Cabinet cab = OneFile();
        cab.version = version;
        FdiRun::Put("cab/x.cab", cab);
        intptr_t hf = memfs::Open(const_cast<char*>("cab/x.cab"), 0x8000, 0);
        FDICABINETINFO info{};
        EXPECT_FALSE(FDIIsCabinet(run.hfdi, hf, &info));
        memfs::Close(hf);
        EXPECT_EQ(run.erf.erfOper, FDIERROR_UNKNOWN_CABINET_VERSION);
        // erfType carries the version that was refused.
        EXPECT_EQ(run.erf.erfType, version);

        // Cleared so the error checked next is shown to come from FDICopy itself.
        run.erf = ERF{};
        EXPECT_FALSE(run.Copy("x.cab"));
        EXPECT_EQ(run.erf.erfOper, FDIERROR_UNKNOWN_CABINET_VERSION);
        EXPECT_EQ(run.erf.erfType, version);
        EXPECT_EQ(run.erf.fError, 1);
        // The version is refused before any notification reaches the client.
        EXPECT_TRUE(run.events.empty());
    }
}

TEST(FdiStrings, AtMost255CharactersWithinWhatWasRead) {
    struct Case {
        size_t length;
        bool ok;
    } cases[] = {{255, true}, {256, false}, {0, true}};
    for (const Case& c : cases) {
        FdiRun run;
        rawcab::Cabinet cab = OneFile();
        cab.hasNext = true;
        cab.cabinetNext = std::string(c.length, 'n');
        // A disk name follows the cabinet name, so the cabinet name must end at its own
        // terminator.
        cab.diskNext = "disk";
        FdiRun::Put("cab/x.cab", cab);
        EXPECT_EQ(run.Copy("x.cab"), c.ok) << c.length;
        if (c.ok) {
            // The first notification carries the next cabinet's name.
            EXPECT_EQ(run.events.at(0).psz1, cab.cabinetNext);
            EXPECT_EQ(run.Out("a.txt"), "hello");
        } else {
            EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET);
        }
    }
}

TEST(FdiStrings, LastStringOfTheFileNeedsOnlyItsTerminator) {
    FdiRun run;
    rawcab::Cabinet cab;
    // With one empty file, the file's name is the last string in the cabinet, and its terminator
    // is the final byte.
    cab.files.push_back(rawcab::File{"empty.txt", 0, 0, 0});
    FdiRun::Put("cab/x.cab", cab);
    EXPECT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Out("empty.txt"), "");
}

TEST(FdiStrings, StringCutByEndOfFileIsCorrupt) {
    FdiRun run;
    rawcab::Cabinet cab = OneFile();
    cab.hasPrev = true;
    cab.cabinetPrev = "prev.cab";
    std::vector<uint8_t> bytes = cab.Bytes();
    bytes.resize(36 + 4);  // "prev" without terminator
    memfs::Put("cab/x.cab", bytes);
    EXPECT_FALSE(run.Copy("x.cab"));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET);
}

// A CFFILE entry and its name come with one read: the name keeps the string rules, an entry
// cut anywhere is corrupt, and the next entry is read from just past the name.
TEST(FdiStrings, FileEntryAndItsNameAreOneRead) {
    struct Case {
        std::string lastName;
        size_t cut;  // bytes taken off the end of the file (the last entry ends the file)
        bool ok;
    } cases[] = {
        {std::string(255, 'n'), 0, true},   {std::string(256, 'n'), 0, false}, {"b", 0, true},
        {"b", 1, false} /* no terminator */, {"b", 2 + 1, false} /* inside the fixed part */,
    };
    for (const Case& c : cases) {
        FdiRun run;
        rawcab::Cabinet cab;
        // Three short entries come before the one under test, so the reader must step over names
        // to reach it.
        for (int i = 0; i < 3; ++i) cab.files.push_back(rawcab::File{"e" + std::to_string(i), 0, 0, 0});
        cab.files.push_back(rawcab::File{c.lastName, 0, 0, 0});
        std::vector<uint8_t> bytes = cab.Bytes();
        // Trace for cut 3 with name "b": the terminator, the 'b' and one byte of the entry's fixed
        // part are removed.
        bytes.resize(bytes.size() - c.cut);
        memfs::Put("cab/x.cab", bytes);
        EXPECT_EQ(run.Copy("x.cab"), c.ok) << c.lastName.size() << " " << c.cut;
        if (c.ok) {
            EXPECT_EQ(run.Out("e2"), "");
            EXPECT_EQ(run.Out(c.lastName), "");
        } else {
            EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET);
        }
    }

    // Each FdiRun resets the file system in its constructor, so the read count covers only this
    // run.
    auto readsFor = [](int files) {
        FdiRun run;
        rawcab::Cabinet cab;
        for (int i = 0; i < files; ++i) cab.files.push_back(rawcab::File{"f" + std::to_string(i), 0, 0, 0});
        FdiRun::Put("cab/x.cab", cab);
        EXPECT_TRUE(run.Copy("x.cab"));
        EXPECT_EQ(run.Count(fdintCLOSE_FILE_INFO), files);
        return memfs::Calls(memfs::Op::Read);
    };
    // Ten more entries cost exactly ten more reads, so each entry with its name takes a single
    // read.
    EXPECT_EQ(readsFor(12) - readsFor(2), 10);
}

TEST(FdiPaths, PathAndNameAreJoinedPlainlyWithinTheBuffer) {
    FdiRun run;
    FdiRun::Put("dir/a.cab", OneFile());
    // "dir" and "a.cab" are joined without a separator, so the reader looks for "dira.cab", which
    // does not exist.
    EXPECT_FALSE(run.Copy("a.cab", "dir"));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
    EXPECT_TRUE(run.Copy("a.cab", "dir/"));

    // Exactly 256 characters together fit; one more is refused before any open.
    const std::string dir = std::string(250, 'd') + "/";
    FdiRun::Put(dir + "b.cab", OneFile());
    // 251 characters of folder plus "b.cab" make exactly 256.
    EXPECT_TRUE(run.Copy("b.cab", dir));
    const int opens = memfs::Calls(memfs::Op::Open);
    // "bb.cab" makes 257 and is refused.
    EXPECT_FALSE(run.Copy("bb.cab", dir));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
    EXPECT_FALSE(run.Copy("b.cab", std::string(300, 'p')));
    EXPECT_FALSE(run.Copy(std::string(300, 'n'), ""));
    // An unchanged open count shows that all three over-long joins were refused without opening
    // anything.
    EXPECT_EQ(memfs::Calls(memfs::Op::Open), opens);
}

TEST(FdiHeader, TruncatedHeaderOrReserveIsNotACabinet) {
    rawcab::Cabinet cab = OneFile();
    cab.reservePresent = true;
    cab.headerReserve = {1, 2, 3, 4, 5, 6};
    const std::vector<uint8_t> bytes = cab.Bytes();
    // Cut 0 leaves an empty file, 20 falls inside the fixed 36 bytes, 38 inside the reserve-size
    // fields, and 43 inside the six reserve bytes; each is reported as not a cabinet, not as
    // corrupt.
    for (size_t cut : {size_t{0}, size_t{20}, size_t{38}, size_t{43}}) {
        FdiRun run;
        memfs::Put("cab/x.cab", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        EXPECT_FALSE(run.Copy("x.cab"));
        EXPECT_EQ(run.erf.erfOper, FDIERROR_NOT_A_CABINET) << cut;
    }
    FdiRun run;
    EXPECT_FALSE(run.Copy("missing.cab"));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
}

int32_t SeekFromStartOrHere(intptr_t hf, int32_t dist, int origin) {
    // Any other origin fails with -1, so a read that depended on seeking from the end would fail
    // the copy.
    return origin == 0 || origin == 1 ? memfs::Seek(hf, dist, origin) : -1;
}

TEST(FdiHeader, ReaderSeeksOnlyFromTheStartOrTheCurrentPosition) {
    // A client whose seek serves origins 0 and 1 alone reads a cabinet with a header reserve.
    rawcab::Cabinet cab = OneFile();
    cab.reservePresent = true;
    // A 1000-byte header reserve that the reader must get past before it reaches the folders.
    cab.headerReserve = std::vector<uint8_t>(1000, 7);
    FdiRun run;
    // The harness's context is replaced by one built with the restricted seek; ~FdiRun destroys
    // the replacement.
    FDIDestroy(run.hfdi);
    run.hfdi = FDICreate(memfs::Alloc, memfs::Free, memfs::Open, memfs::Read, memfs::Write,
                         memfs::Close, SeekFromStartOrHere, 1, &run.erf);
    FdiRun::Put("cab/x.cab", cab);
    // On failure, the error text is printed with the assertion.
    EXPECT_TRUE(run.Copy("x.cab")) << FDIErrorText(run.erf.erfOper);
    EXPECT_EQ(run.Count(fdintCLOSE_FILE_INFO), 1);
}

} // namespace
