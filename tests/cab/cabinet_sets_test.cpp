// CCabinet on cabinet sets as common writers lay them out: every file of every cabinet is
// written once, exactly, and damaged or hostile sets fail without touching anything outside
// the destination.
#include "cab/cabinet.h"
#include "cab/cabinet_set.h"
#include "platform/faults.h"
#include "platform/win.h"
#include "support/ChildProcess.h"
#include "support/pattern.h"
#include "support/raw_cabinet.h"
#include "tools/cabwriter/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Reads the whole file as raw bytes; a file that cannot be opened reads as an empty string, so a
// missing file shows up as a content mismatch rather than an exception.
std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes a file must have after extraction, plus the date, time and attribute words it was
// stored with in the cabinet.
struct Expected {
    std::string content;
    cabwriter::FileInfo info;
};

// Each test gets a fresh folder holding "cabs" for the written cabinets and "out" as the
// extraction destination, with the time zone forced to UTC for the test's duration.
class CabinetSetsTest : public ::testing::Test {
public:
    // Times are compared in UTC; the temporary folder goes with the fixture.
    void SetUp() override
    {
        // Starts every test from a reset platform fault state, so nothing set up by an earlier
        // test changes how this one runs.
        win::faults::Reset();
        // root_ is only a path; m_tmp owns the folder and removes it when the fixture is
        // destroyed.
        root_ = m_tmp.path();
        fs::create_directories(root_ / "cabs");
        // The stored times are taken as local time when applied. Forcing TZ to UTC0 lets
        // ExpectExtracted compare against timegm without any offset. The old value is kept so
        // TearDown can put it back.
        const char* tz = std::getenv("TZ");
        oldTz_ = tz ? tz : "";
        // An unset TZ is told apart from an empty one, so TearDown unsets it again instead of
        // leaving an empty value that would mean something else.
        hadTz_ = tz != nullptr;
        setenv("TZ", "UTC0", 1);
        tzset();
    }
    void TearDown() override
    {
        // tzset must follow the restore, or the C library keeps using UTC for later tests.
        hadTz_ ? setenv("TZ", oldTz_.c_str(), 1) : unsetenv("TZ");
        tzset();
    }

    // Precondition: cabs is not empty. All members land in the same folder, so the extractor can
    // find the later ones beside the first.
    std::string Put(const std::vector<cabwriter::Cabinet>& cabs)
    {
        cabwriter::WriteCabinets(cabs, (root_ / "cabs").string());
        return (root_ / "cabs" / cabs[0].name).string();
    }
    // Overwrites any file of the same name. The member-name test relies on this to rewrite 1.cab
    // on each round.
    std::string PutRaw(const std::string& name, const rawcab::Cabinet& cab)
    {
        const std::vector<uint8_t> bytes = cab.Bytes();
        std::ofstream(root_ / "cabs" / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return (root_ / "cabs" / name).string();
    }
    std::string Out() const { return (root_ / "out").string(); }
    std::string CabPath(const std::string& name) const { return (root_ / "cabs" / name).string(); }

    // Every file with its bytes, last-write time and the four attribute bits.
    void ExpectExtracted(const std::map<std::string, Expected>& want)
    {
        // Checks only the listed files. Extra files in the destination are not looked for here.
        for (const auto& [name, e] : want) {
            std::string host = name;
            // Stored names use backslashes. The host path needs slashes so that each component
            // becomes its own folder.
            std::replace(host.begin(), host.end(), '\\', '/');
            const fs::path p = root_ / "out" / host;
            EXPECT_TRUE(Read(p) == e.content) << name;
            // Only read-only, hidden, system and archive (0x27) are expected to survive. For
            // example, stored 0x22 stays 0x22, and a stored value with none of the four bits reads
            // back as FILE_ATTRIBUTE_NORMAL (0x80).
            const win::DWORD kept = e.info.attribs & 0x27;
            EXPECT_EQ(kept ? kept : 0x80, win::GetFileAttributesA(p.c_str())) << name;
            std::tm t{};
            // The DOS date holds years since 1980 in bits 9 and up, while tm_year counts from
            // 1900, hence the 80 added. A year field of 44 gives tm_year 124. Months are stored 1
            // to 12, but tm_mon runs 0 to 11.
            t.tm_year = (e.info.date >> 9) + 80;
            t.tm_mon = ((e.info.date >> 5) & 15) - 1;
            t.tm_mday = e.info.date & 31;
            t.tm_hour = e.info.time >> 11;
            t.tm_min = (e.info.time >> 5) & 63;
            // The DOS time keeps seconds in two-second units, so field 5 means 10 seconds.
            t.tm_sec = (e.info.time & 31) * 2;
            struct stat st {};
            ASSERT_EQ(0, stat(p.c_str(), &st)) << name;
            // timegm reads the fields as UTC, which matches the extractor's local time only
            // because SetUp set TZ to UTC0.
            EXPECT_EQ(timegm(&t), st.st_mtime) << name;
        }
    }

    TempDir m_tmp;
    fs::path root_;
    std::string oldTz_;
    bool hadTz_ = false;
};

// A folder before the open one, the open one with large files that straddle boundaries and
// small, empty, read-only and hidden ones between them, and a folder after it.
std::map<std::string, Expected> AddContent(cabwriter::Writer& w)
{
    std::map<std::string, Expected> want;
    int n = 0;
    // n numbers the files in the order they are added, so each file gets its own date and time and
    // a swap between files would be noticed.
    auto add = [&](const std::string& name, std::string content, uint16_t attribs = 0x20) {
        ++n;
        // Every field stays in a valid range: month is n%12+1 (1 to 12), day is n%28+1 (1 to 28),
        // hour is n%24, minute is n*7%60, and the seconds field is n%30 (0 to 58 seconds). For n =
        // 1 this gives month 2, day 2, 01:07:02.
        const cabwriter::FileInfo info{uint16_t((44 << 9) | ((n % 12 + 1) << 5) | (n % 28 + 1)),
                                       uint16_t(((n % 24) << 11) | ((n * 7 % 60) << 5) | (n % 30)),
                                       attribs};
        w.addFile(name, std::vector<uint8_t>(content.begin(), content.end()), info);
        // The content is moved only after addFile has already copied it into its own byte vector.
        want[name] = {std::move(content), info};
    };
    // These two files form the first folder, which is complete before the folder that spans
    // cabinets begins.
    add("before\\a.txt", Pattern(5000, 1));
    add("before\\b.txt", std::string(3000, 'b'));
    w.startFolder();
    // Big files grow from 9000 to 44000 bytes, so with the limits used by the tests some of them
    // cross cabinet boundaries. Small, empty, read-only and hidden files sit between them.
    for (int i = 0; i < 6; ++i) {
        const std::string dir = "open\\" + std::to_string(i) + "\\";
        add(dir + "big.bin", Pattern(9000 + 7000 * i, 10 + i));
        // Odd rounds store the empty file read-only, so an empty file's attributes are checked
        // both with and without the flag.
        add(dir + "empty.txt", "", i % 2 ? 0x21 : 0x20);
        add(dir + "ro.txt", Pattern(700 + 100 * i, 20 + i), 0x21);
        add(dir + "hidden.txt", Pattern(1500, 30 + i), 0x22);
        add(dir + "text.txt", std::string(2500 + 400 * i, char('a' + i)));
    }
    w.startFolder();
    add("after\\z.txt", Pattern(4000, 40));
    // 0x27 sets all four kept bits at once on a file with no data.
    add("after\\empty.txt", "", 0x27);
    return want;
}

struct MethodCase {
    const char* method;
    // Used as an upper bound. The set may come out with fewer cabinets, but never fewer than two.
    unsigned cabinets;  // how many cabinets the set should take
};

// Makes gtest print the case as, for example, "mszip in 4" instead of raw bytes.
void PrintTo(const MethodCase& c, std::ostream* os) { *os << c.method << " in " << c.cabinets; }

class EverySetLayout : public CabinetSetsTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(EverySetLayout, EveryFileOfEveryCabinetIsWrittenOnceExactly)
{
    const MethodCase& c = GetParam();
    // The size of the whole content in one cabinet gives the limit for the wanted count.
    cabwriter::Writer whole({.method = c.method});
    AddContent(whole);
    const size_t total = whole.finish()[0].bytes.size();
    // Dividing that size by the wanted count and adding 2000 bytes of slack makes the set split
    // into at most c.cabinets members. For example, a total of 100000 bytes with 4 gives a limit
    // of 27000.
    cabwriter::Writer w({.method = c.method,
                         .maxCabinetSize = uint32_t(total / c.cabinets + 2000),
                         .name = "set.cab"});
    const auto want = AddContent(w);
    const auto cabs = w.finish();
    ASSERT_GE(cabs.size(), 2u);
    ASSERT_LE(cabs.size(), size_t(c.cabinets));
    const std::string first = Put(cabs);
    CCabinet cabinet;
    // Only the first member's path is passed in. Extract returns 1 on success and has to find
    // every later member beside it.
    ASSERT_EQ(1, cabinet.Extract(first.c_str(), Out().c_str()))
        << FDIErrorText(cabinet.Error().erfOper) << " " << cabinet.FailureText();
    ExpectExtracted(want);
    // SetMembers lists the full path of every member in set order, matching what the writer
    // produced.
    ASSERT_EQ(cabs.size(), cabinet.SetMembers().size());
    for (size_t i = 0; i < cabs.size(); ++i)
        EXPECT_EQ((root_ / "cabs" / cabs[i].name).string(), cabinet.SetMembers()[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Methods, EverySetLayout,
    ::testing::Values(MethodCase{"none", 2}, MethodCase{"none", 4}, MethodCase{"mszip", 2},
                      MethodCase{"mszip", 4}, MethodCase{"lzx:15", 3}, MethodCase{"lzx:21", 4},
                      MethodCase{"quantum:10", 3}, MethodCase{"quantum:21", 4}),
    [](const auto& info) {
        // gtest names may not contain ':'. For example, "lzx:15" with 3 becomes "lzx_15_3".
        std::string name = std::string(info.param.method) + "_" + std::to_string(info.param.cabinets);
        for (char& ch : name)
            if (ch == ':')
                ch = '_';
        return name;
    });

TEST_F(CabinetSetsTest, ClosedLayoutAndCleanBoundariesToo)
{
    // The earlier layout (a new folder where a file would begin in a carried part), and a
    // boundary that falls between two blocks and two files, where the folder ends.
    for (uint32_t limit : {20000u, 32903u}) {
        // 20000 uses the closed layout. 32903 uses the open layout at the size where the cabinet
        // boundary falls between two blocks and between two files, as the comment above says.
        cabwriter::Writer w({.maxCabinetSize = limit,
                             .layout = limit == 20000 ? cabwriter::SetLayout::ClosedFolders
                                                      : cabwriter::SetLayout::OpenFolders,
                             .name = "set" + std::to_string(limit) + ".cab"});
        std::map<std::string, Expected> want;
        for (int i = 0; i < 4; ++i) {
            // The folder name includes the limit, so both rounds extract into the same "out"
            // without overwriting each other.
            const std::string name = "dir" + std::to_string(limit) + "\\f" + std::to_string(i);
            // f0 and f1 are 32768 bytes each, f2 is empty and f3 has 5000 bytes. The empty info
            // leaves date, time and attributes at zero, which ExpectExtracted checks as
            // FILE_ATTRIBUTE_NORMAL.
            want[name] = {i == 2 ? "" : Pattern(i == 3 ? 5000 : 32768, i), {}};
            w.addFile(name, std::vector<uint8_t>(want[name].content.begin(), want[name].content.end()));
        }
        const std::string first = Put(w.finish());
        CCabinet cabinet;
        ASSERT_EQ(1, cabinet.Extract(first.c_str(), Out().c_str())) << limit;
        ExpectExtracted(want);
    }
}

// A stored folder of 400 bytes in blocks of 100 over three cabinets: A runs from 1.cab
// through all of 2.cab into 3.cab; 2.cab lists an empty read-only file beside it, and 3.cab
// has a file of its own in the carried part and one in a folder of its own.
struct PassThroughSet {
    std::string data = Pattern(400, 5);
    rawcab::Cabinet cabs[3];
    // A block holding data[from, to). A cbUncomp of 0 marks the first piece of a data block split
    // across cabinets, whose remainder opens the next cabinet's folder with the full size.
    rawcab::Block Piece(size_t from, size_t to, uint16_t cbUncomp) const
    {
        return {std::vector<uint8_t>(data.begin() + from, data.begin() + to), cbUncomp, true, {}};
    }
    PassThroughSet()
    {
        for (int i = 0; i < 3; ++i) {
            // Links the members by index and name. For i = 1, the previous name is "1.cab" and the
            // next is "3.cab", matching the names PutSet writes.
            cabs[i].iCabinet = uint16_t(i);
            cabs[i].hasPrev = i > 0;
            cabs[i].cabinetPrev = i > 0 ? std::to_string(i) + ".cab" : "";
            cabs[i].hasNext = i < 2;
            cabs[i].cabinetNext = i < 2 ? std::to_string(i + 2) + ".cab" : "";
        }
        // Block 0 is data[0,100). Block 1 is split 50/50 between 1.cab and 2.cab, block 2 between
        // 2.cab and 3.cab, and block 3 is data[300,400) whole in 3.cab.
        cabs[0].folders = {{0, {Piece(0, 100, 100), Piece(100, 150, 0)}, {}, -1}};
        cabs[0].files = {{"A", 300, 0, ifoldCONTINUED_TO_NEXT}};
        cabs[1].folders = {{0, {Piece(150, 200, 100), Piece(200, 250, 0)}, {}, -1}};
        // E is an empty file at offset 120 of the carried folder, stored read-only (0x21). It is
        // the only file that begins in 2.cab.
        cabs[1].files = {{"A", 300, 0, ifoldCONTINUED_PREV_AND_NEXT}, {"E", 0, 120, 0, 0x5A21, 0x6000, 0x21}};
        // The second folder (index 1) in 3.cab stores its own three bytes, independent of the
        // carried data.
        cabs[2].folders = {{0, {Piece(250, 300, 100), Piece(300, 400, 100)}, {}, -1},
                           {0, rawcab::StoredBlocks("own"), {}, -1}};
        // A covers the first three blocks, B at offset 300 is the last block, and C lives in
        // folder 1.
        cabs[2].files = {{"A", 300, 0, ifoldCONTINUED_FROM_PREV}, {"B", 100, 300, 0}, {"C", 3, 0, 1}};
    }
};

// Writes the three cabinets beside each other; the first one's path.
std::string PutSet(CabinetSetsTest& test, const PassThroughSet& set)
{
    // The file names 1.cab to 3.cab must match the cabinetPrev and cabinetNext names set in
    // PassThroughSet.
    for (int i = 0; i < 3; ++i)
        test.PutRaw(std::to_string(i + 1) + ".cab", set.cabs[i]);
    return test.CabPath("1.cab");
}

TEST_F(CabinetSetsTest, CabinetPassedThroughMidFileStillGivesItsFiles)
{
    PassThroughSet set;
    const std::string first = PutSet(*this, set);
    CCabinet cabinet;
    ASSERT_EQ(1, cabinet.Extract(first.c_str(), Out().c_str())) << cabinet.FailureText();
    // A's 300 bytes come from all three cabinets, so a wrong join at either split block shows up
    // here.
    EXPECT_EQ(set.data.substr(0, 300), Read(root_ / "out" / "A"));
    EXPECT_EQ(set.data.substr(300), Read(root_ / "out" / "B"));
    EXPECT_EQ("own", Read(root_ / "out" / "C"));
    ASSERT_TRUE(fs::exists(root_ / "out" / "E"));
    EXPECT_EQ(0x21u, win::GetFileAttributesA((Out() + "/E").c_str()));
    EXPECT_EQ(3u, cabinet.SetMembers().size());
}

TEST_F(CabinetSetsTest, ContinuedEntryNamingAnotherFileChangesNothingOutside)
{
    std::ofstream(root_ / "outside.txt") << "keep";
    fs::last_write_time(root_ / "outside.txt", fs::file_time_type::clock::now() - std::chrono::hours(100));
    const auto before = fs::last_write_time(root_ / "outside.txt");
    // One name points outside the destination and one stays inside but differs from the file being
    // continued. Both must be rejected as damage.
    for (const char* name : {"..\\outside.txt", "other.txt"}) {
        PassThroughSet set;
        set.cabs[2].files[0].name = name;
        // The read-only flag is added so that attributes wrongly applied to the outside file would
        // show up as 0x21 instead of 0x20.
        set.cabs[2].files[0].attribs = 0x21;
        CCabinet cabinet;
        EXPECT_EQ(0, cabinet.Extract(PutSet(*this, set).c_str(), Out().c_str())) << name;
        EXPECT_NE(std::string::npos, cabinet.FailureText().find("damaged")) << cabinet.FailureText();
        EXPECT_EQ(FDIERROR_CORRUPT_CABINET, cabinet.Error().erfOper);
        EXPECT_EQ("keep", Read(root_ / "outside.txt"));
        EXPECT_EQ(before, fs::last_write_time(root_ / "outside.txt"));
        EXPECT_EQ(0x20u, win::GetFileAttributesA((root_ / "outside.txt").c_str()));
        // A corrupt entry must not be written under its own name inside the destination either.
        EXPECT_FALSE(fs::exists(root_ / "out" / "other.txt"));
    }
}

TEST_F(CabinetSetsTest, MemberNamesArePlainNamesBesideTheFirst)
{
    // The sub folder and its copy of 2.cab exist, so a name with a path would resolve if it were
    // followed. The failure must then come from the name's form.
    fs::create_directories(root_ / "cabs" / "sub");
    for (const char* next : {"sub\\2.cab", "sub/2.cab", "..\\cabs\\2.cab", "..", "C:2.cab"}) {
        PassThroughSet set;
        set.cabs[0].cabinetNext = next;
        PutRaw("1.cab", set.cabs[0]);
        PutRaw("sub/2.cab", set.cabs[1]);
        // 2.cab is also placed beside 1.cab, so rejecting the name is not explained by a missing
        // file.
        PutRaw("2.cab", set.cabs[1]);
        CCabinet cabinet;
        EXPECT_EQ(0, cabinet.Extract((root_ / "cabs" / "1.cab").c_str(), Out().c_str())) << next;
        EXPECT_NE(std::string::npos, cabinet.FailureText().find("plain name")) << cabinet.FailureText();
    }
    // The empty name is not a plain name, while dots inside a name are fine.
    EXPECT_FALSE(IsPlainMemberName(""));
    EXPECT_TRUE(IsPlainMemberName("Patch_7.part2.cab"));
}

TEST_F(CabinetSetsTest, FileThatNoPassCanReachIsReported)
{
    // In 3.cab a file of the carried folder is listed after one of another folder: the pass
    // that follows the folder there stops before it, and the pass over 3.cab cannot decode it.
    PassThroughSet set;
    // Swapping puts C (folder 1) before B (folder 0) in 3.cab's list, leaving B reachable by
    // neither pass.
    std::swap(set.cabs[2].files[1], set.cabs[2].files[2]);
    CCabinet cabinet;
    EXPECT_EQ(0, cabinet.Extract(PutSet(*this, set).c_str(), Out().c_str()));
    // The report names the file that could not be reached.
    EXPECT_NE(std::string::npos, cabinet.FailureText().find("start of B")) << cabinet.FailureText();
}

// The names that link a set lie after the header reserve area, up to 64 KB into a cabinet.
TEST_F(CabinetSetsTest, FirstMemberIsFoundPastAnyHeaderReserve)
{
    // The reserve sizes run from none to 65535, the largest a 16-bit field can hold.
    for (uint16_t reserve : {0, 4000, 4096, 65535}) {
        cabwriter::Writer w({.method = "none", .headerReserve = reserve, .maxCabinetSize = 100000, .name = "r.cab"});
        AddContent(w);
        const auto cabs = w.finish();
        ASSERT_GE(cabs.size(), 3u) << reserve;
        const std::string first = Put(cabs);
        std::string found;
        // FindFirstMember walks back from the third member. It returns an empty reason on success
        // and stores the first member's path in found.
        EXPECT_EQ("", FindFirstMember((root_ / "cabs" / cabs[2].name).c_str(), &found)) << reserve;
        EXPECT_EQ(first, found) << reserve;
    }
}

TEST_F(CabinetSetsTest, BrokenMembersAreNamed)
{
    // The 30000-byte limit gives at least three members, so there is a middle one to break.
    cabwriter::Writer w({.method = "mszip", .maxCabinetSize = 30000, .name = "p.cab"});
    const auto want = AddContent(w);
    const auto cabs = w.finish();
    ASSERT_GE(cabs.size(), 3u);
    const std::string first = Put(cabs);
    const fs::path middle = root_ / "cabs" / cabs[1].name;

    {   // a later member is not where a set starts
        CCabinet cabinet;
        // Extracting from a later member fails before anything is written, and no destination is
        // created.
        EXPECT_EQ(0, cabinet.Extract(middle.c_str(), Out().c_str()));
        EXPECT_NE(std::string::npos, cabinet.FailureText().find("not the first cabinet"));
        EXPECT_FALSE(fs::exists(root_ / "out"));
        std::string found;
        // Searching back from the same middle member still finds where the set starts.
        EXPECT_EQ("", FindFirstMember(middle.c_str(), &found));
        EXPECT_EQ(first, found);
    }
    const std::string bytes = Read(middle);
    // The bytes are kept so that truncated copies can be written back below.
    fs::remove(middle);
    {
        CCabinet cabinet;
        EXPECT_EQ(0, cabinet.Extract(first.c_str(), Out().c_str()));
        EXPECT_EQ(FDIERROR_CABINET_NOT_FOUND, cabinet.Error().erfOper);
        EXPECT_NE(std::string::npos, cabinet.FailureText().find(cabs[1].name)) << cabinet.FailureText();
        std::string found;
        const std::string why = FindFirstMember((root_ / "cabs" / cabs[2].name).c_str(), &found);
        // Searching back from the third member has to pass the missing one, so the reason it gives
        // names that member.
        EXPECT_NE(std::string::npos, why.find(cabs[1].name)) << why;
    }
    // 20 bytes cuts into the header, while half the file cuts into the data. Both must fail with
    // some FDI error.
    for (size_t cut : {size_t(20), bytes.size() / 2}) {
        std::ofstream(middle, std::ios::binary) << bytes.substr(0, cut);
        CCabinet cabinet;
        EXPECT_EQ(0, cabinet.Extract(first.c_str(), Out().c_str())) << cut;
        EXPECT_NE(FDIERROR_NONE, cabinet.Error().erfOper) << cut;
    }
}

} // namespace
