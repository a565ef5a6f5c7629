// Walking one cabinet: notifications and their order, folders and blocks, reserves and the
// decrypt callback, and every way the walk fails.
#include "fdi_harness.h"

namespace {

using rawcab::Block;
using rawcab::Cabinet;
using rawcab::File;
using rawcab::Folder;

// Two stored folders: folder 0 holds "one" and "two" in blocks of 100 bytes, folder 1 "three".
Cabinet TwoFolders() {
    // 250 + 120 = 370 bytes in blocks of 100 gives four blocks (100, 100, 100, 70) in folder 0.
    // Folder 1 holds a single block of 70 bytes, which starts "dir\\three".
    Cabinet cab = rawcab::StoredCabinet({{"one", Pattern(250, 1)}, {"two", Pattern(120, 2)}}, 100);
    cab.folders.push_back(Folder{0, rawcab::StoredBlocks(Pattern(70, 3)), {}, -1});
    cab.files.push_back(File{"dir\\three", 70, 0, 1});
    return cab;
}

TEST(FdiCopy, ExtractsEveryFileInListOrder) {
    FdiRun run;
    Cabinet cab = TwoFolders();
    cab.files[0].attribs = 0x61;
    cab.files[0].date = 0x1234;
    cab.files[0].time = 0x5678;
    FdiRun::Put("cab/x.cab", cab);
    int dummy = 0;
    // Every notification must carry the run as its pv, the client pointer handed to FDICopy.
    run.answer = [&](int, FDINOTIFICATION* n) { EXPECT_EQ(n->pv, &run); ++dummy; return FdiRun::kDefault; };
    ASSERT_TRUE(run.Copy("x.cab"));

    // The walk opens with the cabinet's info and an enumerate, gives each file a copy and a close,
    // and ends with a second enumerate.
    EXPECT_EQ(run.Kinds(), (std::vector<int>{fdintCABINET_INFO, fdintENUMERATE, fdintCOPY_FILE,
                                             fdintCLOSE_FILE_INFO, fdintCOPY_FILE, fdintCLOSE_FILE_INFO,
                                             fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintENUMERATE}));
    EXPECT_EQ(run.Out("one"), Pattern(250, 1));
    EXPECT_EQ(run.Out("two"), Pattern(120, 2));
    EXPECT_EQ(run.Out("dir\\three"), Pattern(70, 3));

    const Event& info = run.events[0];
    EXPECT_EQ(info.psz1, "");
    EXPECT_EQ(info.psz3, "cab/");
    EXPECT_EQ(info.setID, cab.setID);
    const Event& first = run.events[1];
    // The first enumerate's cb is where the file list starts: a 36-byte header plus two folder
    // entries of 8 bytes, 52 in all. Its iFolder is the number of files left, three.
    EXPECT_EQ(first.cb, 36 + 2 * 8);  // the CFFILE list follows the folder table
    EXPECT_EQ(first.iFolder, 3);
    const Event& copy = run.events[2];
    EXPECT_EQ(copy.psz1, "one");
    EXPECT_EQ(copy.cb, 250);
    EXPECT_EQ(copy.attribs, 0x61);
    EXPECT_EQ(copy.date, 0x1234);
    EXPECT_EQ(copy.time, 0x5678);
    const Event& close = run.events[3];
    EXPECT_EQ(close.psz1, "one");
    // The close reports the attributes with bit 0x40 removed: 0x61 becomes 0x21.
    EXPECT_EQ(close.attribs, 0x21);
    EXPECT_EQ(close.cb, 1);
    EXPECT_EQ(run.events[5].cb, 0);
    // At the last enumerate no files are left.
    EXPECT_EQ(run.events.back().iFolder, 0);
}

TEST(FdiCopy, NoFilesGivesInfoAndOneEnumerate) {
    FdiRun run;
    FdiRun::Put("cab/x.cab", Cabinet{});
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Kinds(), (std::vector<int>{fdintCABINET_INFO, fdintENUMERATE}));
}

TEST(FdiCopy, EnumerateAnswerSetsFilesLeftAndPosition) {
    FdiRun run;
    FdiRun::Put("cab/x.cab", TwoFolders());
    // Answering 0 ends the walk at once.
    run.answer = [](int fdint, FDINOTIFICATION* n) {
        if (fdint == fdintENUMERATE) n->iFolder = 0;
        return FdiRun::kDefault;
    };
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Kinds(), (std::vector<int>{fdintCABINET_INFO, fdintENUMERATE}));

    // Moving back to the list's start serves the first file once more.
    run.events.clear();
    int enumerates = 0;
    int32_t listStart = 0;
    run.answer = [&](int fdint, FDINOTIFICATION* n) {
        // The first enumerate gives the list's start in cb. The second enumerate comes after all
        // three files; pointing it back at the start with one file left makes FDI copy "one" once
        // more. That makes 4 copies, with "one" just before the final close and enumerate.
        if (fdint == fdintENUMERATE && ++enumerates == 1) listStart = n->cb;
        if (fdint == fdintENUMERATE && enumerates == 2) {
            n->cb = listStart;
            n->iFolder = 1;
        }
        return FdiRun::kDefault;
    };
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Count(fdintCOPY_FILE), 4);
    EXPECT_EQ(run.events[run.events.size() - 3].psz1, "one");
    EXPECT_EQ(run.Out("one"), Pattern(250, 1));
}

TEST(FdiCopy, EmptyFileReadsNoBlockWhateverItsFolder) {
    FdiRun run;
    run.withDecrypt = true;
    Cabinet cab = TwoFolders();
    // The empty file names folder 77 and offset 12345, neither of which exists. Only the two real
    // folders are still selected, so no block is read for the empty file.
    cab.files.insert(cab.files.begin(), File{"empty", 0, 12345, 77});
    FdiRun::Put("cab/x.cab", cab);
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.events[2].fdint, fdintCOPY_FILE);
    EXPECT_EQ(run.events[3].fdint, fdintCLOSE_FILE_INFO);
    EXPECT_EQ(run.Out("empty"), "");
    EXPECT_EQ(run.CountDecrypt(fdidtNEW_FOLDER), 2);
}

TEST(FdiCopy, FolderIsDecodedOnceUnlessAFileLiesBehindTheBlockInHand) {
    struct Case {
        std::vector<int> order;  // indexes into the folder's files, in list order
        int folderSelections, blocksRead;
    } cases[] = {
        {{0, 1, 2}, 1, 4},
        {{2, 0, 1}, 2, 4 + 3},  // the restart decodes from the first block again
        {{1, 0}, 2, 3 + 2},
    };
    for (const Case& c : cases) {
        FdiRun run;
        run.withDecrypt = true;
        Cabinet all = rawcab::StoredCabinet({{"a", Pattern(150, 1)}, {"b", Pattern(100, 2)}, {"c", Pattern(100, 3)}}, 100);
        Cabinet cab = all;
        cab.files.clear();
        for (int i : c.order) cab.files.push_back(all.files[i]);
        FdiRun::Put("cab/x.cab", cab);
        ASSERT_TRUE(run.Copy("x.cab"));
        EXPECT_EQ(run.CountDecrypt(fdidtNEW_FOLDER), c.folderSelections);
        EXPECT_EQ(run.CountDecrypt(fdidtDECRYPT), c.blocksRead);
        EXPECT_EQ(run.Out("a"), Pattern(150, 1));
        EXPECT_EQ(run.Out("b"), Pattern(100, 2));
        if (c.order.size() == 3) {
            EXPECT_EQ(run.Out("c"), Pattern(100, 3));
        }
    }
}

// A block's header is read together with the block before it: each decrypt call still sees
// its own block's reserve and bytes, a restart or the next folder does not take a header
// read ahead elsewhere, and a cabinet cut inside a header read ahead fails at that block.
TEST(FdiCopy, BlocksComeThroughTheReadAheadWithTheirReserves) {
    // Each block gets a distinct 3-byte reserve, counting up from 0x40, so a reserve that reached
    // the wrong decrypt call would not match. Folder 1 holds d's 120 bytes in blocks of 50, 50 and
    // 20.
    auto buildCabinet = [] {
        Cabinet cab = rawcab::StoredCabinet({{"a", Pattern(150, 1)}, {"b", Pattern(100, 2)}, {"c", Pattern(100, 3)}}, 100);
        cab.reservePresent = true;
        cab.cbCFData = 3;
        Folder second{0, rawcab::StoredBlocks(Pattern(120, 4), 50), {}, -1};
        cab.folders.push_back(second);
        cab.files.push_back(File{"d", 120, 0, 1});
        uint8_t tag = 0x40;
        for (Folder& f : cab.folders)
            for (Block& b : f.blocks) {
                b.reserve = {tag, uint8_t(tag + 1), uint8_t(tag + 2)};
                tag += 3;
            }
        return cab;
    };
    const Cabinet all = buildCabinet();
    struct Case {
        std::vector<int> order;  // indexes into the files, in list order
        int blocksRead;
    } cases[] = {{{0, 1, 2, 3}, 4 + 3}, {{2, 0, 1, 3}, 4 + 3 + 3}, {{3, 1, 0}, 3 + 3 + 2}};
    for (const Case& c : cases) {
        FdiRun run;
        run.withDecrypt = true;
        Cabinet cab = all;
        cab.files.clear();
        for (int i : c.order) cab.files.push_back(all.files[i]);
        FdiRun::Put("cab/x.cab", cab);
        ASSERT_TRUE(run.Copy("x.cab"));
        EXPECT_EQ(run.Out("a"), Pattern(150, 1));
        EXPECT_EQ(run.Out("b"), Pattern(100, 2));
        EXPECT_EQ(run.Out("d"), Pattern(120, 4));
        int blocks = 0;
        for (const DecryptEvent& d : run.decrypts) {
            if (d.fdidt != fdidtDECRYPT) continue;
            ++blocks;
            // Find the block by its bytes; its reserve must come with it.
            bool found = false;
            for (const Folder& f : cab.folders)
                for (const Block& b : f.blocks)
                    if (b.data == d.data) {
                        EXPECT_EQ(d.reserve, b.reserve);
                        found = true;
                    }
            EXPECT_TRUE(found);
        }
        EXPECT_EQ(blocks, c.blocksRead);
    }

    // Several blocks come with one read: more, smaller blocks take no more reads, and eight
    // full ones (a read ends where a block ends) no more than one.
    auto readsFor = [](size_t blockSize, size_t size) {
        FdiRun run;
        FdiRun::Put("cab/x.cab", rawcab::StoredCabinet({{"a", Pattern(size, 1)}}, blockSize));
        EXPECT_TRUE(run.Copy("x.cab"));
        EXPECT_TRUE(run.Out("a") == Pattern(size, 1));
        return memfs::Calls(memfs::Op::Read);
    };
    // 1000 bytes in twenty blocks of 50 must take no more reads than in ten blocks of 100. A
    // folder of eight full 32768-byte blocks must take no more reads than one of a single block.
    EXPECT_EQ(readsFor(50, 1000), readsFor(100, 1000));
    EXPECT_EQ(readsFor(32768, 8 * 32768), readsFor(32768, 32768));

    const std::vector<uint8_t> bytes = all.Bytes();
    // Both folders' blocks, each with an 8-byte header and a 3-byte reserve, are subtracted from
    // the end: four blocks with 350 data bytes for folder 0 and three with 120 for folder 1. What
    // is left is where folder 0's first block header starts.
    const size_t firstBlock = bytes.size() - (4 * (8 + 3) + 350) - (3 * (8 + 3) + 120);
    for (size_t into : {1, 5, 10}) {
        // Cut inside the second block's header: file a (in the first two blocks) fails there.
        FdiRun run;
        // The cut falls after the first block (11 header and reserve bytes plus 100 data bytes)
        // and 1, 5 or 10 bytes into the second block's 11-byte header. So a receives only its
        // first 100 bytes.
        memfs::Put("cab/x.cab", std::vector<uint8_t>(bytes.begin(), bytes.begin() + firstBlock + 11 + 100 + into));
        EXPECT_FALSE(run.Copy("x.cab")) << into;
        EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET) << into;
        EXPECT_EQ(run.Out("a"), Pattern(100, 1)) << into;
    }
}


// Stored folders larger than the read-ahead, in blocks that straddle its end, with reserves
// of every size: with the read-ahead at its full or least size (when the full one is
// refused) and with short reads, the decrypt callback and the targets get the same bytes.
TEST(FdiCopy, ReadAheadKeepsEveryBlockAsItIs) {
    struct Case {
        size_t blockSize;
        uint8_t cbCFData;
        // With a limit of 100000 the full read-ahead allocation is refused, so the reader must
        // fall back to its least size.
        uint32_t allocLimit;  // 0: none; 100000: the read-ahead falls back to its least size
        uint32_t readLimit;   // 0: reads give what is asked; else at most this much (the
                              // cabinet's other records need reads of up to 300 bytes whole)
    } cases[] = {
        {32768, 0, 0, 0},       {30001, 5, 0, 0},          {777, 255, 0, 0},     {32768, 0, 100000, 0},
        {30001, 5, 100000, 4097}, {32768, 255, 100000, 1000}, {777, 1, 0, 300},
    };
    std::vector<std::pair<std::string, std::string>> files;
    // Six files of about 50000 bytes each make folder 0 larger than the read-ahead. Block sizes
    // such as 30001 and 777 leave blocks straddling its end.
    for (int i = 0; i < 6; ++i) files.push_back({"f" + std::to_string(i), Pattern(50000 + 17 * i, i)});
    for (const Case& c : cases) {
        const std::string where = std::to_string(c.blockSize) + " " + std::to_string(c.cbCFData) + " " +
                                  std::to_string(c.allocLimit) + " " + std::to_string(c.readLimit);
        Cabinet cab = rawcab::StoredCabinet(files, c.blockSize);
        cab.folders.push_back(Folder{0, rawcab::StoredBlocks(Pattern(70000, 9), c.blockSize), {}, -1});
        cab.files.push_back(File{"g", 70000, 0, 1});
        cab.reservePresent = c.cbCFData != 0;
        // The header reserve takes cbCFData bytes of 0x11 and the folder reserve half that number,
        // so the three reserve sizes differ from each other.
        cab.headerReserve = std::vector<uint8_t>(c.cbCFData, 0x11);
        cab.cbCFFolder = c.cbCFData / 2;
        cab.cbCFData = c.cbCFData;
        uint8_t tag = 0;
        std::vector<const Block*> blocks;
        for (Folder& f : cab.folders)
            for (Block& b : f.blocks) {
                // Each block's reserve starts at its own tag, so a reserve taken from a
                // neighbouring block would differ.
                for (size_t i = 0; i < c.cbCFData; ++i) b.reserve.push_back(uint8_t(tag + i));
                ++tag;
                blocks.push_back(&b);
            }

        FdiRun run;
        run.withDecrypt = true;
        memfs::LimitAlloc(c.allocLimit);
        memfs::LimitRead(c.readLimit);
        FdiRun::Put("cab/x.cab", cab);
        ASSERT_TRUE(run.Copy("x.cab")) << where;
        for (const auto& [name, content] : files) EXPECT_TRUE(run.Out(name) == content) << name << " " << where;
        EXPECT_TRUE(run.Out("g") == Pattern(70000, 9)) << where;
        size_t i = 0;
        // Decrypt calls must come in cabinet order, once for each block, each with that block's
        // bytes and reserve and never marked split.
        for (const DecryptEvent& d : run.decrypts) {
            if (d.fdidt != fdidtDECRYPT) continue;
            ASSERT_LT(i, blocks.size()) << where;
            EXPECT_TRUE(d.data == blocks[i]->data) << i << " " << where;
            EXPECT_EQ(d.reserve, blocks[i]->reserve) << i << " " << where;
            EXPECT_EQ(d.fSplit, 0) << where;
            ++i;
        }
        EXPECT_EQ(i, blocks.size()) << where;
    }
}

// A cabinet that ends early, wherever the cut falls in the read-ahead, fails as corrupt with
// the files before the cut complete and the file it cuts holding only whole blocks.
TEST(FdiCopy, CabinetCutShortInsideTheReadAheadIsCorrupt) {
    std::vector<std::pair<std::string, std::string>> files;
    for (int i = 0; i < 6; ++i) files.push_back({"f" + std::to_string(i), Pattern(50000, i)});
    const std::vector<uint8_t> bytes = rawcab::StoredCabinet(files, 30000).Bytes();
    // 300000 bytes in blocks of 30000 make ten blocks, each with an 8-byte header, at the end of
    // the cabinet. Subtracting them gives the offset of the first block's header.
    const size_t data = bytes.size() - 300000 - 10 * 8;  // where the first block's header starts
    struct Case {
        size_t cut;
        int whole;  // files complete before the cut
    } cases[] = {{data + 8 + 29999, 0}, {data + 8 + 30000 + 3, 0}, {data + 4 * 30008 + 8, 2},
                 {data + 8 * 30008 + 8 + 1000, 4}, {bytes.size() - 1, 5}};
    for (uint32_t allocLimit : {0u, 100000u})
        for (const Case& c : cases) {
            FdiRun run;
            memfs::LimitAlloc(allocLimit);
            memfs::Put("cab/x.cab", std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.cut));
            EXPECT_FALSE(run.Copy("x.cab")) << c.cut;
            EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET) << c.cut;
            for (int i = 0; i < c.whole; ++i) EXPECT_TRUE(run.Out(files[i].first) == files[i].second) << i;
            const std::string& cutFile = files[c.whole].second;
            const std::string out = run.Out(files[c.whole].first);
            EXPECT_TRUE(out.size() < cutFile.size() && cutFile.compare(0, out.size(), out) == 0) << c.cut;
            // The bytes written before the cut must end on a block boundary. For example, 50000 *
            // 2 + 20000 = 120000, which is 4 * 30000.
            EXPECT_EQ((50000 * c.whole + out.size()) % 30000, 0u) << c.cut;
        }
}

TEST(FdiCopy, SkippedFilesAreNotWritten) {
    FdiRun run;
    FdiRun::Put("cab/x.cab", TwoFolders());
    run.answer = [](int fdint, FDINOTIFICATION* n) {
        // Returning 0 from a copy notification skips that file. Only the two files opened get a
        // close notification.
        return fdint == fdintCOPY_FILE && std::string(n->psz1) == "two" ? 0 : FdiRun::kDefault;
    };
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Out("two"), "<missing>");
    EXPECT_EQ(run.Out("dir\\three"), Pattern(70, 3));
    EXPECT_EQ(run.Count(fdintCLOSE_FILE_INFO), 2);
}

TEST(FdiCopy, ReservesReachTheDecryptCallback) {
    FdiRun run;
    run.withDecrypt = true;
    Cabinet cab = TwoFolders();
    cab.reservePresent = true;
    cab.headerReserve = {1, 2, 3, 4, 5};
    cab.cbCFFolder = 3;
    cab.cbCFData = 2;
    // Folder 0 keeps no reserve of its own, so its selection must still see cbCFFolder (3) bytes,
    // all zero. Folder 1 and one block get distinct reserves to be traced.
    cab.folders[1].reserve = {9, 8, 7};
    cab.folders[0].blocks[1].reserve = {0xAA, 0xBB};
    FdiRun::Put("cab/x.cab", cab);
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Out("one"), Pattern(250, 1));
    EXPECT_EQ(run.Out("dir\\three"), Pattern(70, 3));

    // The decrypt calls run in this order: the cabinet with its header reserve, folder 0's
    // selection, its block 0, then block 1 with its {0xAA, 0xBB} reserve.
    ASSERT_EQ(run.decrypts.at(0).fdidt, fdidtNEW_CABINET);
    EXPECT_EQ(run.decrypts[0].reserve, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(run.decrypts[0].setID, cab.setID);
    EXPECT_EQ(run.decrypts[1].fdidt, fdidtNEW_FOLDER);
    EXPECT_EQ(run.decrypts[1].reserve, (std::vector<uint8_t>{0, 0, 0}));
    EXPECT_EQ(run.decrypts[2].fdidt, fdidtDECRYPT);
    EXPECT_EQ(run.decrypts[3].reserve, (std::vector<uint8_t>{0xAA, 0xBB}));
    EXPECT_EQ(run.decrypts[3].data, cab.folders[0].blocks[1].data);
    EXPECT_EQ(run.decrypts[3].fSplit, 0);
    // The walk ends with folder 1's selection, carrying {9, 8, 7}, and then its single block.
    EXPECT_EQ(run.decrypts.back().fdidt, fdidtDECRYPT);
    EXPECT_EQ(run.decrypts[run.decrypts.size() - 2].iFolder, 1);
    EXPECT_EQ(run.decrypts[run.decrypts.size() - 2].reserve, (std::vector<uint8_t>{9, 8, 7}));
}

TEST(FdiCopy, WithoutReservesTheDecryptRecordHasNullPointers) {
    FdiRun run;
    run.withDecrypt = true;
    FdiRun::Put("cab/x.cab", TwoFolders());
    ASSERT_TRUE(run.Copy("x.cab"));
    // Without a reserve flag, every decrypt record, of whatever kind, has its reserve pointer
    // null.
    for (const DecryptEvent& d : run.decrypts) EXPECT_TRUE(d.reserveNull) << d.fdidt;
}

TEST(FdiCopy, DecryptMayRewriteTheBlockAndAbort) {
    FdiRun run;
    Cabinet cab = rawcab::StoredCabinet({{"a", "plain"}});
    for (auto& b : cab.folders[0].blocks[0].data) b ^= 0x5A;
    cab.folders[0].blocks[0].checksum = true;
    FdiRun::Put("cab/x.cab", cab);
    // abortOn is static so that the capture-free lambda can read it and still convert to the plain
    // function pointer FDICopy takes.
    static int abortOn = -1;
    auto decrypt = [](FDIDECRYPT* d) {
        // Returning -1 from the decrypt callback for the chosen record kind aborts the walk.
        if (d->fdidt == abortOn) return -1;
        if (d->fdidt == fdidtDECRYPT)
            for (int i = 0; i < d->decrypt.cbData; ++i) static_cast<uint8_t*>(d->decrypt.pbData)[i] ^= 0x5A;
        return 0;
    };
    std::string name = "x.cab", path = "cab/";
    abortOn = -1;
    ASSERT_TRUE(FDICopy(run.hfdi, name.data(), path.data(), 0, [](int fdint, FDINOTIFICATION* n) -> intptr_t {
        if (fdint == fdintCOPY_FILE) return memfs::OpenTarget("out/" + std::string(n->psz1));
        if (fdint == fdintCLOSE_FILE_INFO) return memfs::Close(n->hf) == 0;
        return 0;
    }, decrypt, nullptr));
    EXPECT_EQ(FdiRun::Out("a"), "plain");
    for (int kind : {fdidtNEW_CABINET, fdidtNEW_FOLDER, fdidtDECRYPT}) {
        abortOn = kind;
        run.erf = ERF{};
        // Each abort comes before any file is closed, so this notify handler does not handle the
        // close notification.
        EXPECT_FALSE(FDICopy(run.hfdi, name.data(), path.data(), 0, [](int fdint, FDINOTIFICATION* n) -> intptr_t {
            return fdint == fdintCOPY_FILE ? memfs::OpenTarget("out/" + std::string(n->psz1)) : 0;
        }, decrypt, nullptr));
        EXPECT_EQ(run.erf.erfOper, FDIERROR_USER_ABORT) << kind;
    }
}

TEST(FdiCopy, ChecksumIsVerifiedOnlyWhenPresent) {
    Cabinet cab = rawcab::StoredCabinet({{"a", Pattern(300, 5)}}, 100);
    for (bool withChecksum : {false, true}) {
        FdiRun run;
        Cabinet damaged = cab;
        damaged.folders[0].blocks[1].checksum = withChecksum;
        std::vector<uint8_t> bytes = damaged.Bytes();
        // From the end: the third block's 100 data bytes, its 8-byte header, then 50 bytes back
        // into the second block's data. That is the second block's byte 50, which is byte 150 of
        // the file.
        bytes[bytes.size() - 100 - 8 - 50] ^= 1;  // a byte of the second block's data
        memfs::Put("cab/x.cab", bytes);
        std::string expected = Pattern(300, 5);
        expected[150] ^= 1;
        if (!withChecksum) {
            EXPECT_TRUE(run.Copy("x.cab"));
            EXPECT_EQ(run.Out("a"), expected);
        } else {
            EXPECT_FALSE(run.Copy("x.cab"));
            EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET);
            // FDI closed the target; it keeps what came before the bad block.
            EXPECT_EQ(run.Out("a"), expected.substr(0, 100));
            EXPECT_EQ(run.Count(fdintCLOSE_FILE_INFO), 0);
        }
    }
}

TEST(FdiCopy, ReserveSizesMustMatchWhatTheContextLearned) {
    struct Case {
        uint16_t cbHeader;
        uint8_t cbFolder, cbData;
        bool ok;
    } cases[] = {{4, 2, 1, true}, {4, 2, 0, false}, {4, 3, 1, false}, {5, 2, 1, false}};
    for (const Case& c : cases) {
        FdiRun run;
        Cabinet first = rawcab::StoredCabinet({{"a", "abc"}});
        first.reservePresent = true;
        first.headerReserve.assign(4, 7);
        first.cbCFFolder = 2;
        first.cbCFData = 1;
        Cabinet second = first;
        second.headerReserve.assign(c.cbHeader, 7);
        second.cbCFFolder = c.cbFolder;
        second.cbCFData = c.cbData;
        FdiRun::Put("cab/1.cab", first);
        FdiRun::Put("cab/2.cab", second);
        ASSERT_TRUE(run.Copy("1.cab"));
        EXPECT_EQ(run.Copy("2.cab"), c.ok);
        if (!c.ok) {
            EXPECT_EQ(run.erf.erfOper, FDIERROR_RESERVE_MISMATCH);
        }
    }
}

TEST(FdiCopy, ACabinetWithoutReserveFlagHasZeroSizes) {
    FdiRun run;
    Cabinet zero = rawcab::StoredCabinet({{"a", "abc"}});
    // The reserve flag is set but every reserve size is zero. The cabinet without the flag must
    // then count as having the same zero sizes, not as a mismatch.
    zero.reservePresent = true;
    FdiRun::Put("cab/zero.cab", zero);
    FdiRun::Put("cab/none.cab", rawcab::StoredCabinet({{"b", "def"}}));
    ASSERT_TRUE(run.Copy("zero.cab"));
    ASSERT_TRUE(run.Copy("none.cab"));
    EXPECT_EQ(run.Out("b"), "def");
}

// Cabinets that must fail, each with the error it must give.
TEST(FdiCopy, DamagedCabinetsFailWithTheirError) {
    struct Case {
        const char* what;
        std::function<void(Cabinet&)> damage;
        int error;
    } cases[] = {
        {"folder index beyond the table", [](Cabinet& c) { c.files[2].iFolder = 2; }, FDIERROR_CORRUPT_CABINET},
        {"continued file without folders", [](Cabinet& c) { c.files = {File{"x", 5, 0, ifoldCONTINUED_TO_NEXT}}; c.cFolders = 0; c.folders.clear(); }, FDIERROR_CORRUPT_CABINET},
        {"block larger than the buffer", [](Cabinet& c) { c.folders[1].blocks[0].data.assign(32769, 1); c.folders[1].blocks[0].cbUncomp = 32769; }, FDIERROR_CORRUPT_CABINET},
        {"block larger than the output", [](Cabinet& c) { c.folders[1].blocks[0].cbUncomp = 40000; }, FDIERROR_MDI_FAIL},
        {"stored size mismatch", [](Cabinet& c) { c.folders[0].blocks[1].cbUncomp = 99; }, FDIERROR_MDI_FAIL},
        {"unknown method", [](Cabinet& c) { c.folders[1].typeCompress = 0x000F; }, FDIERROR_BAD_COMPR_TYPE},
        {"method 4", [](Cabinet& c) { c.folders[1].typeCompress = 0x0104; }, FDIERROR_BAD_COMPR_TYPE},
        {"name of 256 characters", [](Cabinet& c) { c.files[1].name.assign(256, 'x'); }, FDIERROR_CORRUPT_CABINET},
        {"more blocks declared than present", [](Cabinet& c) { c.folders[1].cCFData = 2; c.files[2].cbFile = 100; }, FDIERROR_CORRUPT_CABINET},
        {"file beyond its folder's data", [](Cabinet& c) { c.files[0].uoffFolderStart = 1000; }, FDIERROR_USER_ABORT},
    };
    for (const Case& c : cases) {
        FdiRun run;
        run.withDecrypt = true;
        Cabinet cab = TwoFolders();
        c.damage(cab);
        FdiRun::Put("cab/x.cab", cab);
        EXPECT_FALSE(run.Copy("x.cab")) << c.what;
        EXPECT_EQ(run.erf.erfOper, c.error) << c.what;
        // Folder 0's four blocks are decrypted before folder 1's bad method is found, and none of
        // folder 1's blocks reach the callback.
        if (c.error == FDIERROR_BAD_COMPR_TYPE) {
            EXPECT_EQ(run.CountDecrypt(fdidtDECRYPT), 4) << c.what;  // none of folder 1
        }
    }
}

TEST(FdiCopy, TruncatedCabinetsAreCorrupt) {
    const std::vector<uint8_t> bytes = TwoFolders().Bytes();
    // The file list starts after the 36-byte header and two 8-byte folder entries. Cuts 10 and 18
    // bytes into it fall inside the list's entries.
    const size_t listStart = 36 + 16;
    for (size_t cut : {listStart + 10, listStart + 18, bytes.size() - 30, bytes.size() - 1}) {
        FdiRun run;
        memfs::Put("cab/x.cab", std::vector<uint8_t>(bytes.begin(), bytes.begin() + cut));
        EXPECT_FALSE(run.Copy("x.cab")) << cut;
        EXPECT_EQ(run.erf.erfOper, FDIERROR_CORRUPT_CABINET) << cut;
    }
}

TEST(FdiCopy, TargetFailures) {
    {
            FdiRun run;
            FdiRun::Put("cab/x.cab", TwoFolders());
            // The second write, which carries the second block of "one", fails. FDI closes the
            // target holding only the first 100 bytes.
            memfs::FailNth(memfs::Op::Write, 2);
            EXPECT_FALSE(run.Copy("x.cab"));
            EXPECT_EQ(run.erf.erfOper, FDIERROR_TARGET_FILE);
            EXPECT_EQ(run.Out("one"), Pattern(100, 1));  // closed by FDI after the first block
    }
    {
            FdiRun run;
            FdiRun::Put("cab/x.cab", TwoFolders());
            run.answer = [](int fdint, FDINOTIFICATION* n) -> intptr_t {
                if (fdint != fdintCLOSE_FILE_INFO) return FdiRun::kDefault;
                memfs::Close(n->hf);
                // A close notification that returns 0 fails the walk even though the file was
                // closed, and no further file is started.
                return 0;  // the client closed it but reports a failure
            };
            EXPECT_FALSE(run.Copy("x.cab"));
            EXPECT_EQ(run.erf.erfOper, FDIERROR_TARGET_FILE);
            EXPECT_EQ(run.Count(fdintCOPY_FILE), 1);
    }
    for (int fdint : {fdintCABINET_INFO, fdintENUMERATE, fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintPARTIAL_FILE}) {
        FdiRun run;
        Cabinet cab = TwoFolders();
        // The continued entry is put first. Its folder 0 would then hold "one" and "two", so they
        // are removed, leaving only "tail" and "dir\\three".
        if (fdint == fdintPARTIAL_FILE) cab.files.insert(cab.files.begin(), File{"tail", 10, 0, ifoldCONTINUED_FROM_PREV});
        // The continued file makes folder 0 unusable here: keep only folder 1's file after it.
        if (fdint == fdintPARTIAL_FILE) cab.files.erase(cab.files.begin() + 1, cab.files.begin() + 3);
        FdiRun::Put("cab/x.cab", cab);
        // Answering -1 to any one kind of notification must end the walk as a user abort.
        run.answer = [fdint](int kind, FDINOTIFICATION*) { return kind == fdint ? -1 : FdiRun::kDefault; };
        EXPECT_FALSE(run.Copy("x.cab")) << fdint;
        EXPECT_EQ(run.erf.erfOper, FDIERROR_USER_ABORT) << fdint;
    }
}

TEST(FdiCopy, PartialFileInACabinetOpenedDirectly) {
    FdiRun run;
    Cabinet cab = TwoFolders();
    // Folder 0 now begins in an earlier cabinet: its first entry is the tail of a file.
    cab.hasPrev = true;
    cab.cabinetPrev = "prev.cab";
    cab.diskPrev = "disk 1";
    // With the tail first, the entries for "one" and "two" (now at positions 1 and 2) are removed.
    // The tail is only reported as a partial file, naming the previous cabinet and disk.
    cab.files.insert(cab.files.begin(), File{"tail", 30, 0, ifoldCONTINUED_FROM_PREV});
    cab.files.erase(cab.files.begin() + 1, cab.files.begin() + 3);
    FdiRun::Put("cab/x.cab", cab);
    ASSERT_TRUE(run.Copy("x.cab"));
    EXPECT_EQ(run.Kinds(), (std::vector<int>{fdintCABINET_INFO, fdintENUMERATE, fdintPARTIAL_FILE,
                                             fdintCOPY_FILE, fdintCLOSE_FILE_INFO, fdintENUMERATE}));
    EXPECT_EQ(run.events[2].psz1, "tail");
    EXPECT_EQ(run.events[2].psz2, "prev.cab");
    EXPECT_EQ(run.events[2].psz3, "disk 1");
    EXPECT_EQ(run.events[2].iFolder, ifoldCONTINUED_FROM_PREV);
    EXPECT_EQ(run.Out("dir\\three"), Pattern(70, 3));
}

TEST(FdiCopy, CarriedFolderEntriesAreOnlyReportedInAPassOfTheirOwn) {
    // Folder 0 began in an earlier cabinet: "one" and "two" lie in its continued part, where
    // only the decoder carried over from there can produce them; the empty file needs none.
    Cabinet cab = TwoFolders();
    cab.hasPrev = true;
    cab.files.insert(cab.files.begin(), File{"tail", 30, 0, ifoldCONTINUED_FROM_PREV});
    // The list becomes tail, one, empty (0 bytes at offset 250 of folder 0), two, dir\\three.
    cab.files.insert(cab.files.begin() + 2, File{"empty", 0, 250, 0});
    {
        FdiRun run;
        FdiRun::Put("cab/x.cab", cab);
        ASSERT_TRUE(run.Copy("x.cab"));
        // "one" and "two" are reported as partial files and never written. The empty file is still
        // copied because it needs no decoded bytes.
        EXPECT_EQ(run.Kinds(), (std::vector<int>{fdintCABINET_INFO, fdintENUMERATE, fdintPARTIAL_FILE,
                                                 fdintPARTIAL_FILE, fdintCOPY_FILE, fdintCLOSE_FILE_INFO,
                                                 fdintPARTIAL_FILE, fdintCOPY_FILE, fdintCLOSE_FILE_INFO,
                                                 fdintENUMERATE}));
        EXPECT_EQ(run.events[3].psz1, "one");
        EXPECT_EQ(run.events[3].iFolder, 0);
        EXPECT_EQ(run.Out("one"), "<missing>");
        EXPECT_EQ(run.Out("empty"), "");
        EXPECT_EQ(run.Out("dir\\three"), Pattern(70, 3));
    }

    // Without a continued entry nothing marks folder 0 as carried: it is decoded here.
    FdiRun plain;
    // Removing "tail" takes away the only entry that marks folder 0 as carried over, so its files
    // are decoded in this pass.
    cab.files.erase(cab.files.begin());
    FdiRun::Put("cab/x.cab", cab);
    ASSERT_TRUE(plain.Copy("x.cab"));
    EXPECT_EQ(plain.Out("one"), Pattern(250, 1));
}

TEST(FdiCopy, NoAllocationPerFileOrBlock) {
    auto allocationsFor = [](const Cabinet& cab) {
        FdiRun run;
        FdiRun::Put("cab/x.cab", cab);
        EXPECT_TRUE(run.Copy("x.cab"));
        return memfs::Calls(memfs::Op::Alloc);
    };
    std::vector<std::pair<std::string, std::string>> many;
    for (int i = 0; i < 40; ++i) many.push_back({"f" + std::to_string(i), Pattern(3000 + i, i)});
    // One file of one byte must take as many allocations as 40 files spread over many 1000-byte
    // blocks.
    EXPECT_EQ(allocationsFor(rawcab::StoredCabinet({{"a", "x"}})), allocationsFor(rawcab::StoredCabinet(many, 1000)));
}

TEST(FdiCopy, ContextSurvivesEveryFailingCallback) {
    const Cabinet cab = TwoFolders();
    for (memfs::Op op : {memfs::Op::Alloc, memfs::Op::Open, memfs::Op::Read, memfs::Op::Write,
                         memfs::Op::Close, memfs::Op::Seek}) {
        // Counts the refused calls after which the walk still succeeded.
        int absorbed = 0;  // refusals the reader went on after
        for (int n = 1;; ++n) {
            FdiRun run;
            FdiRun::Put("cab/x.cab", cab);
            const int before = memfs::Calls(op);
            memfs::FailNth(op, n);
            const bool ok = run.Copy("x.cab");
            // Fewer than n calls of this kind were made, so the refusal never took effect and the
            // walk must succeed. That ends the loop for this callback.
            if (memfs::Calls(op) - before < n) {
                EXPECT_TRUE(ok);
                // The one refusal taken in stride: the read-ahead's, which falls back to a
                // smaller one.
                EXPECT_EQ(absorbed, op == memfs::Op::Alloc ? 1 : 0);
                break;
            }
            // FDI ignores failing closes of cabinets; a client's failing close of a target
            // fails the walk.
            if (op == memfs::Op::Alloc && ok) {
                ++absorbed;
            } else if (op != memfs::Op::Close) {
                EXPECT_FALSE(ok) << static_cast<int>(op) << " " << n;
            }
            if (!ok) {
                EXPECT_NE(run.erf.erfOper, FDIERROR_NONE);
            }
            memfs::FailNth(op, 0);
            // With the refusal cleared, the same context must extract the cabinet again, so no
            // failure may leave it unusable.
            EXPECT_TRUE(run.Copy("x.cab")) << static_cast<int>(op) << " " << n;
            EXPECT_EQ(run.Out("dir\\three"), Pattern(70, 3));
        }
    }
}

} // namespace
