// Cabinet sets: following a folder into the next cabinet, split blocks, continued files, and
// what the client sees when the next cabinet is missing or wrong.
#include <cstring>
#include <map>
#include <set>

#include "fdi_harness.h"
#include "tools/cabwriter/writer.h"

namespace {

using rawcab::Block;
using rawcab::Cabinet;
using rawcab::File;
using rawcab::Folder;

const std::string kData = Pattern(300, 9);

Block Stored(size_t from, size_t to, uint16_t cbUncomp) {
    return Block{std::vector<uint8_t>(kData.begin() + from, kData.begin() + to), cbUncomp, true, {}};
}

// A folder of 300 bytes in blocks of 100; the third block is split 40/60 between 1.cab and
// 2.cab. X lies in 1.cab alone, W and Y run into 2.cab, Z has a folder of its own in 2.cab.
struct TwoCabinets {
    Cabinet first, second;
    TwoCabinets() {
        first.hasNext = true;
        first.cabinetNext = "2.cab";
        first.diskNext = "disk 2";
        first.folders.push_back(Folder{0, {Stored(0, 100, 100), Stored(100, 200, 100), Stored(200, 240, 0)}, {}, -1});
        first.files = {File{"X", 150, 0, 0}, File{"W", 60, 150, ifoldCONTINUED_TO_NEXT},
                       File{"Y", 90, 210, ifoldCONTINUED_TO_NEXT}};
        second.iCabinet = 1;
        second.hasPrev = true;
        second.cabinetPrev = "1.cab";
        second.diskPrev = "disk 1";
        second.folders.push_back(Folder{0, {Stored(240, 300, 100)}, {}, -1});
        second.folders.push_back(Folder{0, rawcab::StoredBlocks("zzz"), {}, -1});
        second.files = {File{"W", 60, 150, ifoldCONTINUED_FROM_PREV}, File{"Y", 90, 210, ifoldCONTINUED_FROM_PREV},
                        File{"Z", 3, 0, 1}};
    }
    void Put() const {
        FdiRun::Put("cab/1.cab", first);
        FdiRun::Put("cab/2.cab", second);
    }
};

std::vector<std::string> Names(const FdiRun& run, int fdint) {
    std::vector<std::string> names;
    for (const Event& e : run.events)
        if (e.fdint == fdint) names.push_back(e.psz1);
    return names;
}

TEST(FdiSets, FollowsAFolderIntoTheNextCabinetAndStopsAtItsOwnFiles) {
    FdiRun run;
    run.withDecrypt = true;
    TwoCabinets set;
    set.Put();
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(run.Out("X"), kData.substr(0, 150));
    EXPECT_EQ(run.Out("W"), kData.substr(150, 60));
    EXPECT_EQ(run.Out("Y"), kData.substr(210, 90));
    EXPECT_EQ(run.Out("Z"), "<missing>");
    EXPECT_EQ(Names(run, fdintCOPY_FILE), (std::vector<std::string>{"X", "W", "Y"}));
    EXPECT_EQ(run.Count(fdintNEXT_CABINET), 1);
    EXPECT_EQ(run.Count(fdintCABINET_INFO), 2);
    EXPECT_EQ(run.events.back().fdint, fdintENUMERATE);

    const Event* next = nullptr;
    for (const Event& e : run.events)
        if (e.fdint == fdintNEXT_CABINET) next = &e;
    EXPECT_EQ(next->psz1, "2.cab");
    EXPECT_EQ(next->psz2, "disk 2");
    EXPECT_EQ(next->psz3, "cab/");
    EXPECT_EQ(next->setID, set.first.setID);
    EXPECT_EQ(next->iCabinet, 1);
    EXPECT_EQ(next->fdie, FDIERROR_NONE);

    // Both pieces of the split block reach the decrypt callback.
    std::vector<const DecryptEvent*> blocks;
    for (const DecryptEvent& d : run.decrypts)
        if (d.fdidt == fdidtDECRYPT) blocks.push_back(&d);
    ASSERT_EQ(blocks.size(), 4u);
    EXPECT_EQ(blocks[1]->fSplit, 0);
    EXPECT_EQ(blocks[2]->fSplit, 1);
    EXPECT_EQ(blocks[2]->cbData, 40);
    EXPECT_EQ(blocks[2]->cbPartial, 0);
    EXPECT_EQ(blocks[3]->fSplit, 1);
    EXPECT_EQ(blocks[3]->cbData, 100);
    EXPECT_EQ(blocks[3]->cbPartial, 40);
    EXPECT_EQ(blocks[3]->data, std::vector<uint8_t>(kData.begin() + 240, kData.end()));

    // A pass of its own over 2.cab: the continued files are only reported.
    run.events.clear();
    ASSERT_TRUE(run.Copy("2.cab"));
    EXPECT_EQ(Names(run, fdintPARTIAL_FILE), (std::vector<std::string>{"W", "Y"}));
    EXPECT_EQ(Names(run, fdintCOPY_FILE), (std::vector<std::string>{"Z"}));
    EXPECT_EQ(run.Out("Z"), "zzz");
    EXPECT_EQ(run.events[2].psz2, "1.cab");
    EXPECT_EQ(run.events[2].psz3, "disk 1");
}

TEST(FdiSets, DeclinedContinuedFilesAreSkippedInTheNextCabinet) {
    FdiRun run;
    TwoCabinets set;
    set.second.files[1].date = 0x4321;
    set.Put();
    run.answer = [](int fdint, FDINOTIFICATION* n) {
        return fdint == fdintCOPY_FILE && std::string(n->psz1) == "W" ? 0 : FdiRun::kDefault;
    };
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(run.Out("W"), "<missing>");
    EXPECT_EQ(run.Out("Y"), kData.substr(210, 90));
    // Y is closed with its own entry from 2.cab.
    const Event& close = run.events[run.events.size() - 2];
    EXPECT_EQ(close.fdint, fdintCLOSE_FILE_INFO);
    EXPECT_EQ(close.psz1, "Y");
    EXPECT_EQ(close.iFolder, ifoldCONTINUED_FROM_PREV);
    EXPECT_EQ(close.date, 0x4321);
}

TEST(FdiSets, MissingOrWrongNextCabinetIsAskedForAgain) {
    struct Case {
        const char* what;
        std::function<void(TwoCabinets&)> change;
        int fdie;
    } cases[] = {
        {"missing", nullptr, FDIERROR_CABINET_NOT_FOUND},
        {"other set", [](TwoCabinets& s) { s.second.setID = 1; }, FDIERROR_WRONG_CABINET},
        {"other position", [](TwoCabinets& s) { s.second.iCabinet = 2; }, FDIERROR_WRONG_CABINET},
        {"not a cabinet", [](TwoCabinets& s) { s.second.cFolders = 0; s.second.version = 1; }, FDIERROR_UNKNOWN_CABINET_VERSION},
        {"no folder", [](TwoCabinets& s) { s.second.cFolders = 0; }, FDIERROR_CORRUPT_CABINET},
        {"unknown method", [](TwoCabinets& s) { s.second.folders[0].typeCompress = 0x000F; }, FDIERROR_BAD_COMPR_TYPE},
        {"other reserve", [](TwoCabinets& s) { s.second.reservePresent = true; s.second.cbCFData = 4; }, FDIERROR_RESERVE_MISMATCH},
    };
    for (const Case& c : cases) {
        FdiRun run;
        TwoCabinets set;
        if (c.change) {
            c.change(set);
            set.Put();
        } else {
            FdiRun::Put("cab/1.cab", set.first);
        }
        EXPECT_FALSE(run.Copy("1.cab")) << c.what;
        EXPECT_EQ(run.erf.erfOper, FDIERROR_USER_ABORT) << c.what;
        std::vector<const Event*> requests;
        for (const Event& e : run.events)
            if (e.fdint == fdintNEXT_CABINET) requests.push_back(&e);
        ASSERT_EQ(requests.size(), 4u) << c.what;
        EXPECT_EQ(requests[0]->fdie, FDIERROR_NONE) << c.what;
        for (size_t i = 1; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i]->fdie, c.fdie) << c.what;
            EXPECT_EQ(requests[i]->psz1, "2.cab") << c.what;
            EXPECT_EQ(requests[i]->setID, set.first.setID) << c.what;
            EXPECT_EQ(requests[i]->iCabinet, 1) << c.what;
        }
        // FDI closed W's target; it holds what came before the split block.
        EXPECT_EQ(run.Out("W"), kData.substr(150, 50)) << c.what;
    }
}

TEST(FdiSets, NextCabinetOfALoneCabinetHasEmptyNames) {
    FdiRun run;
    TwoCabinets set;
    set.first.hasNext = false;
    set.Put();
    EXPECT_FALSE(run.Copy("1.cab"));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_USER_ABORT);
    ASSERT_EQ(run.Count(fdintNEXT_CABINET), 4);
    for (const Event& e : run.events) {
        if (e.fdint != fdintNEXT_CABINET) continue;
        EXPECT_EQ(e.psz1, "");
        EXPECT_EQ(e.psz2, "");
    }
}

TEST(FdiSets, ClientMayRenameTheNextCabinetWithinTheBuffers) {
    FdiRun run;
    TwoCabinets set;
    FdiRun::Put("cab/1.cab", set.first);
    FdiRun::Put("other/two.cab", set.second);
    int requests = 0;
    run.answer = [&](int fdint, FDINOTIFICATION* n) -> intptr_t {
        if (fdint != fdintNEXT_CABINET) return FdiRun::kDefault;
        ++requests;
        if (requests == 1) {
            // Too long for the path buffer together with the folder: refused, asked again.
            std::memset(n->psz1, 'n', 256);
            n->psz1[256] = '\0';
            return 0;
        }
        EXPECT_EQ(n->fdie, FDIERROR_CABINET_NOT_FOUND);
        std::strcpy(n->psz3, "other/");
        std::strcpy(n->psz1, "two.cab");
        return 0;
    };
    const int opens = memfs::Calls(memfs::Op::Open);
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(memfs::Calls(memfs::Op::Open) - opens, 4);
    EXPECT_EQ(run.Out("Y"), kData.substr(210, 90));
    // The error of the failed attempt stays recorded.
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CABINET_NOT_FOUND);
}

TEST(FdiSets, ContinuationFailsWhereItCannotBeServed) {
    struct Case {
        const char* what;
        std::function<void(TwoCabinets&)> change;
    } cases[] = {
        // Y's bytes would lie before the block carried into 2.cab.
        {"continued file behind the block", [](TwoCabinets& s) { s.second.files[1].uoffFolderStart = 50; }},
        // The second piece must be decoded by the decoder that holds the first.
        {"split block changes type", [](TwoCabinets& s) { s.second.folders[0].typeCompress = 0x1000; }},
        {"second piece missing", [](TwoCabinets& s) { s.second.folders[0].cCFData = 0; }},
        {"too few entries", [](TwoCabinets& s) { s.second.files.clear(); }},
    };
    for (const Case& c : cases) {
        FdiRun run;
        TwoCabinets set;
        c.change(set);
        set.Put();
        run.answer = [](int fdint, FDINOTIFICATION*) { return fdint == fdintNEXT_CABINET ? 0 : FdiRun::kDefault; };
        EXPECT_FALSE(run.Copy("1.cab")) << c.what;
        EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET) << c.what;
    }
}

TEST(FdiSets, SplitBlockIsNotJoinedAfterItsDecoderWasReplaced) {
    // The first cabinet offered names an unknown method, which releases the decoder holding
    // the first piece; the right cabinet offered next cannot bring that piece back.
    FdiRun run;
    TwoCabinets set;
    FdiRun::Put("cab/1.cab", set.first);
    FdiRun::Put("cab/good.cab", set.second);
    set.second.folders[0].typeCompress = 0x000F;
    FdiRun::Put("cab/2.cab", set.second);
    run.answer = [](int fdint, FDINOTIFICATION* n) -> intptr_t {
        if (fdint == fdintNEXT_CABINET && n->fdie != FDIERROR_NONE) std::strcpy(n->psz1, "good.cab");
        return FdiRun::kDefault;
    };
    EXPECT_FALSE(run.Copy("1.cab"));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET);
    EXPECT_EQ(run.Out("W"), kData.substr(150, 50));
}

TEST(FdiSets, FolderEndingAtACabinetsEndGoesOnWithAnotherTypeWord) {
    FdiRun run;
    TwoCabinets set;
    set.first.folders[0].blocks.pop_back();
    set.first.files.pop_back();
    set.first.files[1].cbFile = 150;  // W now takes [150, 300)
    set.second.folders[0] = Folder{0x0100, {Stored(200, 300, 100)}, {}, -1};
    set.second.files.erase(set.second.files.begin() + 1);
    set.Put();
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(run.Out("W"), kData.substr(150));
}

// The layout common writers make: the folder stays open across the boundary. Folder 0 holds
// 400 bytes in blocks of 100, the third split 40/60. X lies in 1.cab; W straddles; V, the
// empty E and U begin in the carried part and are listed in 2.cab with folder index 0 and
// offsets from the folder's start; Z has a folder of its own.
struct OpenFolderSet {
    std::string data = Pattern(500, 21);
    Cabinet first, second;
    Block Piece(size_t from, size_t to, uint16_t cbUncomp) const {
        return Block{std::vector<uint8_t>(data.begin() + from, data.begin() + to), cbUncomp, true, {}};
    }
    OpenFolderSet() {
        first.hasNext = true;
        first.cabinetNext = "2.cab";
        first.folders.push_back(Folder{0, {Piece(0, 100, 100), Piece(100, 200, 100), Piece(200, 240, 0)}, {}, -1});
        first.files = {File{"X", 150, 0, 0}, File{"W", 100, 150, ifoldCONTINUED_TO_NEXT}};
        second.iCabinet = 1;
        second.hasPrev = true;
        second.cabinetPrev = "1.cab";
        second.folders.push_back(Folder{0, {Piece(240, 300, 100), Piece(300, 400, 100)}, {}, -1});
        second.folders.push_back(Folder{0, rawcab::StoredBlocks("zzz"), {}, -1});
        second.files = {File{"W", 100, 150, ifoldCONTINUED_FROM_PREV}, File{"V", 80, 250, 0},
                        File{"E", 0, 330, 0}, File{"U", 70, 330, 0}, File{"Z", 3, 0, 1}};
    }
    void Put() const {
        FdiRun::Put("cab/1.cab", first);
        FdiRun::Put("cab/2.cab", second);
    }
};

TEST(FdiSets, CarriedFolderServesTheFilesThatBeginInIt) {
    FdiRun run;
    OpenFolderSet set;
    set.Put();
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(Names(run, fdintCOPY_FILE), (std::vector<std::string>{"X", "W", "V", "E", "U"}));
    EXPECT_EQ(run.Out("W"), set.data.substr(150, 100));
    EXPECT_EQ(run.Out("V"), set.data.substr(250, 80));
    EXPECT_EQ(run.Out("E"), "");
    EXPECT_EQ(run.Out("U"), set.data.substr(330, 70));
    EXPECT_EQ(run.Out("Z"), "<missing>");  // another folder ends the pass
    EXPECT_EQ(run.CountDecrypt(fdidtNEW_FOLDER), 0);
    EXPECT_EQ(run.events.back().fdint, fdintENUMERATE);

    // The pass over 2.cab reports what only the carried decoder can produce; the empty file
    // needs no decoder and is offered again.
    run.events.clear();
    ASSERT_TRUE(run.Copy("2.cab"));
    EXPECT_EQ(Names(run, fdintPARTIAL_FILE), (std::vector<std::string>{"W", "V", "U"}));
    EXPECT_EQ(Names(run, fdintCOPY_FILE), (std::vector<std::string>{"E", "Z"}));
    EXPECT_EQ(run.Out("Z"), "zzz");
}

TEST(FdiSets, CarriedEntryThatRunsOnSwitchesAgain) {
    // 2.cab holds only the carried folder; U (now 120 bytes) runs on into 3.cab through a
    // block split 20/80, and 3.cab carries the folder further.
    FdiRun run;
    OpenFolderSet set;
    set.second.hasNext = true;
    set.second.cabinetNext = "3.cab";
    set.second.folders[0].blocks.push_back(set.Piece(400, 420, 0));
    set.second.folders.pop_back();
    set.second.files.pop_back();
    set.second.files.back() = File{"U", 120, 330, ifoldCONTINUED_TO_NEXT};
    Cabinet third;
    third.iCabinet = 2;
    third.hasPrev = true;
    third.cabinetPrev = "2.cab";
    third.folders.push_back(Folder{0, {set.Piece(420, 500, 100)}, {}, -1});
    third.files = {File{"U", 120, 330, ifoldCONTINUED_FROM_PREV, 0x1111, 0x2222, 0x21}};
    set.Put();
    FdiRun::Put("cab/3.cab", third);
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(run.Count(fdintNEXT_CABINET), 2);
    EXPECT_EQ(run.Out("U"), set.data.substr(330, 120));
    const Event& close = run.events[run.events.size() - 2];
    EXPECT_EQ(close.psz1, "U");
    EXPECT_EQ(close.date, 0x1111);

    // The pass over 2.cab decodes nothing: U is partial there too.
    run.events.clear();
    const int reads = memfs::Calls(memfs::Op::Read);
    ASSERT_TRUE(run.Copy("2.cab"));
    EXPECT_EQ(Names(run, fdintPARTIAL_FILE), (std::vector<std::string>{"W", "V", "U"}));
    EXPECT_EQ(Names(run, fdintCOPY_FILE), (std::vector<std::string>{"E"}));
    EXPECT_EQ(run.Count(fdintNEXT_CABINET), 0);
    EXPECT_LT(memfs::Calls(memfs::Op::Read) - reads, 20);
}

TEST(FdiSets, CarriedEntryBehindTheBlockInHandFailsWithoutWriting) {
    // V is listed before W's data ends: the carried decoder has passed its start.
    FdiRun run;
    OpenFolderSet set;
    set.second.files[1].uoffFolderStart = 120;
    set.Put();
    EXPECT_FALSE(run.Copy("1.cab"));
    EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET);
    EXPECT_EQ(run.Out("V"), "");
    EXPECT_EQ(run.Out("W"), set.data.substr(150, 100));
}

TEST(FdiSets, RetryOpensTheNamesTheCallbackLeft) {
    // The first answer redirects the engine to other/two.cab, which appears only when the
    // engine asks again; the retry must keep the redirection.
    FdiRun run;
    TwoCabinets set;
    FdiRun::Put("cab/1.cab", set.first);
    run.answer = [&](int fdint, FDINOTIFICATION* n) -> intptr_t {
        if (fdint != fdintNEXT_CABINET) return FdiRun::kDefault;
        if (n->fdie == FDIERROR_NONE) {
            std::strcpy(n->psz3, "other/");
            std::strcpy(n->psz1, "two.cab");
        } else {
            EXPECT_STREQ(n->psz1, "two.cab");
            FdiRun::Put("other/two.cab", set.second);
        }
        return 0;
    };
    ASSERT_TRUE(run.Copy("1.cab"));
    EXPECT_EQ(run.Count(fdintNEXT_CABINET), 2);
    EXPECT_EQ(run.Out("Y"), kData.substr(210, 90));
}

// Extracts a whole set as a client must: a pass over every cabinet, first to last. A file
// the pass that followed its folder here has written already (an empty one) is skipped, and
// every partial file must be one written before.
void ExtractSet(FdiRun& run, std::string name, std::map<std::string, int>& copies) {
    std::set<std::string> written;
    run.answer = [&](int fdint, FDINOTIFICATION* n) -> intptr_t {
        if (fdint == fdintPARTIAL_FILE) {
            EXPECT_EQ(written.count(n->psz1), 1u) << n->psz1;
        }
        if (fdint != fdintCOPY_FILE) return FdiRun::kDefault;
        if (!written.insert(n->psz1).second) return 0;
        ++copies[n->psz1];
        return FdiRun::kDefault;
    };
    while (!name.empty()) {
        run.events.clear();
        ASSERT_TRUE(run.Copy(name)) << name << ": " << FDIErrorText(run.erf.erfOper);
        name = run.events[0].psz1;  // fdintCABINET_INFO of the pass's own cabinet
    }
}

TEST(FdiSets, WriterSetsRoundTrip) {
    struct Case {
        const char* method;
        uint32_t maxCabinetSize;
        uint16_t headerReserve;
        uint8_t folderReserve, dataReserve;
        bool checksums;
        cabwriter::SetLayout layout = cabwriter::SetLayout::OpenFolders;
    } cases[] = {
        {"none", 20000, 0, 0, 0, true},
        {"none", 45000, 6, 3, 2, true},
        {"none", 70000, 0, 0, 0, false},
        {"none", 30000, 1, 1, 1, true},
        {"mszip", 20000, 0, 0, 0, true},
        {"mszip", 30000, 4, 2, 1, true},
        {"quantum:16", 25000, 0, 0, 0, true},
        {"lzx:16", 25000, 0, 0, 0, true},
        {"none", 20000, 0, 0, 0, true, cabwriter::SetLayout::ClosedFolders},
        {"mszip", 30000, 4, 2, 1, true, cabwriter::SetLayout::ClosedFolders},
    };
    std::map<std::string, std::string> files;
    for (int i = 0; i < 12; ++i) {
        // Half random, half repeating, so that compressed folders still span cabinets.
        std::string content = Pattern(i * i * 350, i);
        while (content.size() < size_t(i * i * 700)) content += content.substr(0, 1000 + i);
        files["dir\\f" + std::to_string(i)] = content.substr(0, i * i * 700);
    }
    // Each set is read twice: with the read-ahead at its full size, and at its least size (the
    // full one refused) with short reads.
    for (const Case& c : cases)
        for (const bool small : {false, true}) {
            FdiRun run;
            run.withDecrypt = true;
            memfs::LimitAlloc(small ? 100000 : 0);
            memfs::LimitRead(small ? 1000 : 0);
            cabwriter::Settings settings;
            settings.method = c.method;
            settings.maxCabinetSize = c.maxCabinetSize;
            settings.headerReserve = c.headerReserve;
            settings.folderReserve = c.folderReserve;
            settings.dataReserve = c.dataReserve;
            settings.checksums = c.checksums;
            settings.layout = c.layout;
            settings.name = "set.cab";
            cabwriter::Writer writer(settings);
            int i = 0;
            for (const auto& [name, content] : files) {
                if (++i == 7) writer.startFolder();
                writer.addFile(name, std::vector<uint8_t>(content.begin(), content.end()));
            }
            const auto cabinets = writer.finish();
            ASSERT_GT(cabinets.size(), 1u);
            for (const auto& cab : cabinets) memfs::Put("cab/" + cab.name, cab.bytes);

            std::map<std::string, int> copies;
            ExtractSet(run, "set.cab", copies);
            for (const auto& [name, content] : files) {
                EXPECT_TRUE(run.Out(name) == content) << name << " " << c.method << " " << c.maxCabinetSize << " " << small;
                EXPECT_EQ(copies[name], 1) << name << " " << c.method << " " << c.maxCabinetSize << " " << small;
            }
        }
}

} // namespace
