// cabtool from the outside: the built program run on folders and cabinets in a temp folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sstream>
#include <unistd.h>
#include <sys/stat.h>

#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;

namespace {

// Exit status of a shell command line with everything it printed.
struct Result {
    int status;
    std::string output;  // stdout and stderr together
};

// Runs a shell command line in which $CABTOOL names the program, stdout and stderr together.
Result Shell(const std::string& line)
{
    // CABTOOL is set in the same shell, so the line can refer to $CABTOOL; 2>&1 merges stderr into
    // what popen reads.
    const std::string cmd = "CABTOOL=" + std::string(KORVANE_BIN_DIR) + "/cabtool; " + line + " 2>&1";
    FILE* p = popen(cmd.c_str(), "r");
    Result r{-1, {}};
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p))
        r.output.append(buf, n);
    const int status = pclose(p);
    // A command ended by a signal counts as status -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

Result Cabtool(const std::string& args)
{
    return Shell("$CABTOOL " + args);
}

// The whole file as bytes; a missing file reads as an empty string.
std::string Read(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class CabtoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A new folder for each test, so no test sees another's files.
        char tmpl[] = "/tmp/cabtool_test.XXXXXX";
        root_ = mkdtemp(tmpl);
        src_ = root_ / "pkg";
        fs::create_directories(src_ / "sub" / "\xE6\xB7\xB1");  // a CJK folder name
        std::mt19937 rng(5);
        // 150000 random bytes plus 20000 numbered lines: 10×7 + 90×8 + 900×9 + 9000×10 + 10000×11
        // = 208890 bytes of text.
        std::string noise(150000, 0), text;
        for (char& ch : noise)
            ch = char(rng());
        for (int i = 0; i < 20000; ++i)
            text += "line " + std::to_string(i) + "\n";
        Write("noise.bin", noise);
        Write("sub/text.txt", text);
        Write("sub/\xE6\xB7\xB1/x.txt", "x");
        Write("empty", "");
        // text.txt is made read-only so that its R attribute goes into the cabinet and has to come
        // back.
        fs::permissions(src_ / "sub" / "text.txt", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    void TearDown() override
    {
        // Write permission is given back before removal so read-only entries can be deleted; links
        // are skipped because setting permissions follows them to their targets.
        for (auto& e : fs::recursive_directory_iterator(root_))
            if (!e.is_symlink())
                fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
        fs::remove_all(root_);
    }
    void Write(const std::string& rel, const std::string& content)
    {
        std::ofstream(src_ / rel, std::ios::binary) << content;
    }
    // Single quotes make a path with spaces, colons, stars or quotes one shell word.
    std::string Q(const fs::path& p) const { return "'" + p.string() + "'"; }

    // Every file under pkg/ comes back with its bytes, times and read-only state.
    void ExpectSameTree(const fs::path& out)
    {
        // Each cabinet name begins with pkg\, so each copy is looked for under out/pkg.
        int files = 0;
        for (auto& e : fs::recursive_directory_iterator(src_)) {
            if (!e.is_regular_file())
                continue;
            ++files;
            const fs::path copy = out / "pkg" / fs::relative(e.path(), src_);
            ASSERT_TRUE(fs::exists(copy)) << copy;
            EXPECT_EQ(Read(e.path()), Read(copy)) << copy;
            struct stat a {}, b {};
            stat(e.path().c_str(), &a);
            stat(copy.c_str(), &b);
            EXPECT_NEAR(double(a.st_mtime), double(b.st_mtime), 2.0) << copy;  // DOS times: 2 s
            // Only the owner's write bit is compared, because that is what the read-only attribute
            // carries.
            EXPECT_EQ(a.st_mode & S_IWUSR, b.st_mode & S_IWUSR) << copy;
        }
        // pkg holds exactly four regular files: noise.bin, empty, sub/text.txt and the file in the
        // CJK folder.
        EXPECT_EQ(4, files);
    }

    fs::path root_, src_;
};

TEST_F(CabtoolTest, CreateListTestExtractRoundTrip)
{
    for (const char* method : {"none", "mszip"}) {
        SCOPED_TRACE(method);
        const fs::path cabs = root_ / (std::string("cabs-") + method);
        const fs::path out = root_ / (std::string("out-") + method);
        fs::create_directories(cabs);
        // -s 40k limits each member to 40×1024 bytes, which the loop below checks; the 4-byte data
        // reserve must not upset reading.
        Result r = Cabtool(std::string("create -m ") + method + " -s 40k --data-reserve 4 " + Q(cabs / "p.cab") + " " + Q(src_));
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_TRUE(fs::exists(cabs / "p.part2.cab"));
        for (auto& e : fs::directory_iterator(cabs))
            EXPECT_LE(fs::file_size(e.path()), 40u * 1024) << e.path();

        r = Cabtool("list " + Q(cabs / "p.cab"));
        ASSERT_EQ(0, r.status) << r.output;
        // The size column of noise.bin in the listing.
        EXPECT_NE(std::string::npos, r.output.find("    150000 ")) << r.output;
        // R--A- shows the read-only attribute stored for text.txt.
        EXPECT_NE(std::string::npos, r.output.find("R--A- pkg\\sub\\text.txt")) << r.output;
        EXPECT_NE(std::string::npos, r.output.find("pkg\\sub\\\xE6\xB7\xB1\\x.txt")) << r.output;

        r = Cabtool("test " + Q(cabs / "p.cab"));
        EXPECT_EQ(0, r.status) << r.output;
        // test decodes without writing: no pkg folder may appear in the working folder.
        EXPECT_FALSE(fs::exists(root_ / "pkg" / "pkg"));

        r = Cabtool("extract -d " + Q(out) + " " + Q(cabs / "p.cab"));
        ASSERT_EQ(0, r.status) << r.output;
        ExpectSameTree(out);
    }
}

TEST_F(CabtoolTest, LaterMemberStartsTheWholeSet)
{
    const fs::path cabs = root_ / "cabs";
    fs::create_directories(cabs);
    // 60000-byte members with lzx:16 give at least three cabinets.
    ASSERT_EQ(0, Cabtool("create -m lzx:16 -s 60000 " + Q(cabs / "p.cab") + " " + Q(src_)).status);
    ASSERT_TRUE(fs::exists(cabs / "p.part3.cab"));

    // Given the third member, extract goes back to the first and says so.
    Result r = Cabtool("extract -d " + Q(root_ / "out") + " " + Q(cabs / "p.part3.cab"));
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("starting at its first, " + (cabs / "p.cab").string()))
        << r.output;
    ExpectSameTree(root_ / "out");

    r = Cabtool("list " + Q(cabs / "p.part2.cab"));
    ASSERT_EQ(0, r.status) << r.output;
    for (const char* name : {" pkg\\empty\n", " pkg\\noise.bin\n", " pkg\\sub\\text.txt\n"})
        EXPECT_NE(std::string::npos, r.output.find(name)) << name << r.output;
    // Every listed name contains " pkg\", so 4 matches mean each file is listed once, even one
    // that spans members.
    size_t lines = 0;  // each file once, wherever it begins
    for (size_t at = 0; (at = r.output.find(" pkg\\", at)) != std::string::npos; ++at)
        ++lines;
    EXPECT_EQ(4u, lines) << r.output;

    // The cabinet before it is missing: named, nothing extracted.
    fs::remove(cabs / "p.part2.cab");
    r = Cabtool("test " + Q(cabs / "p.part3.cab"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find((cabs / "p.part2.cab").string())) << r.output;
}

TEST_F(CabtoolTest, DamagedAndIncompleteCabinetsFailWithTheirReason)
{
    const fs::path cabs = root_ / "cabs";
    fs::create_directories(cabs);
    ASSERT_EQ(0, Cabtool("create -m none -s 60000 " + Q(cabs / "p.cab") + " " + Q(src_)).status);

    {  // one byte of data changed in the last cabinet: its checksum no longer matches
        // The greatest path, which with these names is the member with the highest part number.
        fs::path last;
        for (auto& e : fs::directory_iterator(cabs))
            last = std::max(last, e.path());
        std::fstream f(last, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-10, std::ios::end);
        // The byte ten from the end becomes itself XOR 0x55, so it always changes.
        f.put('\x55' ^ char(f.peek()));
    }
    Result r = Cabtool("test " + Q(cabs / "p.cab"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("Corrupt cabinet")) << r.output;

    // A missing member of the set is named in the failure.
    fs::remove(cabs / "p.part2.cab");
    r = Cabtool("extract -d " + Q(root_ / "out") + " " + Q(cabs / "p.cab"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("Cabinet not found")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("p.part2.cab")) << r.output;

    // An absent file and a folder given as a cabinet fail with the system's reason text.
    r = Cabtool("extract -d " + Q(root_ / "out") + " " + Q(cabs / "absent.cab"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("absent.cab: No such file or directory")) << r.output;
    r = Cabtool("list " + Q(cabs));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("cabs: Is a directory")) << r.output;
}

TEST_F(CabtoolTest, UndecodableBlockIsNamedWithItsReason)
{
    // Without checksums the damage reaches the decoder: block 1 of folder 0 loses its "CK".
    cabwriter::Writer writer({.method = "mszip", .checksums = false, .name = "d.cab"});
    std::string text;
    for (int i = 0; i < 30000; ++i)
        text += "row " + std::to_string(i * 7919 % 100003) + "\n";
    writer.addFile("t.txt", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<cabwriter::Cabinet> cabinets = writer.finish();
    std::vector<uint8_t>& cab = cabinets.at(0).bytes;
    // Reads n bytes at `at` as a little-endian number.
    auto get = [&](size_t at, int n) {
        uint32_t v = 0;
        for (int i = n - 1; i >= 0; --i)
            v = v << 8 | cab.at(at + i);
        return v;
    };
    // Offset 36 is the first folder entry, whose first field is the offset of its first data
    // block; a data block has an 8-byte header with its compressed size at +4, so this is the
    // start of block 1.
    const size_t block1 = get(36, 4) + 8 + get(get(36, 4) + 4, 2);
    // Block 1's data begins with the "CK" signature; overwriting the C breaks it.
    cab.at(block1 + 8) = 'X';
    cabwriter::WriteCabinets(cabinets, root_.string());

    const Result r = Cabtool("test " + Q(root_ / "d.cab"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("(folder 0, block 1: no \"CK\" signature)")) << r.output;
}

TEST_F(CabtoolTest, CommandLineProblems)
{
    // A name with a character that code page 936 cannot hold: create must refuse it and write no
    // cabinet.
    Write("smile\xF0\x9F\x98\x80.txt", "no code page 936 for this name");
    Result r = Cabtool("create " + Q(root_ / "x.cab") + " " + Q(src_));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("code page 936")) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "x.cab"));

    r = Cabtool("--help");
    EXPECT_EQ(0, r.status);
    for (const char* word : {"list", "extract", "test", "create", "-m METHOD", "-s SIZE", "Exit status"})
        EXPECT_NE(std::string::npos, r.output.find(word)) << word;

    // 0 success, 1 failure, 2 a wrong command line; --help and -q anywhere.
    const std::string cab = Q(root_ / "ok.cab");
    ASSERT_EQ(0, Cabtool("-q create " + cab + " " + Q(src_ / "sub")).status);
    // 0 for success and for --help or --version wherever they appear, 2 for a wrong command line,
    // 1 for a failure on valid arguments.
    const std::pair<int, std::string> cases[] = {
        {0, "--version"}, {0, "extract --help"}, {0, "create -m lzx:21 --help x.cab"},
        {0, "list -q " + cab}, {0, "list " + cab + " -v"}, {0, "test " + cab},
        {2, ""}, {2, "frobnicate x"}, {2, "list"}, {2, "list -x " + cab}, {2, "create x.cab"},
        {2, "create -m zip x.cab y"}, {2, "create -m lzx:22 x.cab y"}, {2, "create -s lots x.cab y"},
        {2, "extract -d"}, {2, "extract"}, {2, "test " + cab + " " + cab},
        {1, "list " + Q(root_ / "absent.cab")}, {1, "test " + Q(src_ / "empty")},
        {1, "create " + Q(root_ / "y.cab") + " " + Q(root_ / "absent")},
    };
    for (const auto& [status, args] : cases)
        EXPECT_EQ(status, Cabtool(args).status) << args;
    // The failed create of a missing folder must not leave y.cab behind.
    EXPECT_FALSE(fs::exists(root_ / "y.cab"));
}

// What a file of the tree becomes in the cabinet, from `list`: name -> size.
std::map<std::string, std::string> Listed(const std::string& output)
{
    // Lines that do not split into size, date, time, attributes and a name are skipped; the name
    // is the rest of the line after its leading spaces.
    std::map<std::string, std::string> files;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string size, date, time, attribs, name;
        if (fields >> size >> date >> time >> attribs && std::getline(fields >> std::ws, name))
            files[name] = size;
    }
    return files;
}

TEST_F(CabtoolTest, CreateStoresLinksInsideTheTreeUnderTheirOwnNamesAndSkipsTheRest)
{
    // Links that resolve inside the tree are stored; links leading outside it, a link to its own
    // parent, a dangling link and a FIFO are skipped with a message.
    fs::create_symlink("../noise.bin", src_ / "sub" / "noise-link");     // inside: a file
    fs::create_symlink("sub", src_ / "sub-link");                        // inside: a folder
    fs::create_symlink("/etc/passwd", src_ / "passwd");                  // outside
    fs::create_symlink("../../..", src_ / "sub" / "far");                // outside, a folder
    fs::create_symlink("..", src_ / "sub" / "loop");                     // holds itself
    fs::create_symlink("missing", src_ / "dangling");
    ASSERT_EQ(0, mkfifo((src_ / "fifo").c_str(), 0644));
    const fs::path cab = root_ / "links.cab";
    Result r = Cabtool("create " + Q(cab) + " " + Q(src_));
    ASSERT_EQ(0, r.status) << r.output;
    for (const char* skipped : {"pkg/passwd skipped", "pkg/sub/far skipped", "pkg/sub/loop skipped",
                                "pkg/dangling skipped", "pkg/fifo skipped"})
        EXPECT_NE(std::string::npos, r.output.find(skipped)) << skipped << "\n" << r.output;

    r = Cabtool("list " + Q(cab));
    ASSERT_EQ(0, r.status) << r.output;
    // A link to a file is stored as a copy of that file, and a link to a folder adds that folder's
    // files a second time under the link's name.
    const std::map<std::string, std::string> expected = {
        {"pkg\\empty", "0"},
        {"pkg\\noise.bin", "150000"},
        {"pkg\\sub\\noise-link", "150000"},
        {"pkg\\sub\\text.txt", "208890"},
        {"pkg\\sub\\\xE6\xB7\xB1\\x.txt", "1"},
        {"pkg\\sub-link\\noise-link", "150000"},
        {"pkg\\sub-link\\text.txt", "208890"},
        {"pkg\\sub-link\\\xE6\xB7\xB1\\x.txt", "1"},
    };
    EXPECT_EQ(expected, Listed(r.output)) << r.output;

    r = Cabtool("extract -d " + Q(root_ / "out") + " " + Q(cab));
    ASSERT_EQ(0, r.status) << r.output;
    EXPECT_EQ(Read(src_ / "noise.bin"), Read(root_ / "out/pkg/sub-link/noise-link"));
    // Extraction makes regular files, never links.
    EXPECT_FALSE(fs::is_symlink(root_ / "out/pkg/sub/noise-link"));
}

TEST_F(CabtoolTest, CreateRefusesNamesThatWouldNotComeBackBeforeWritingAnything)
{
    // Each name would change or be lost on the way out (a device name, a colon, a star, a tab, a
    // trailing dot, a backslash, two names equal to a case-insensitive file system, or a file and
    // a folder of one name).
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"CON.txt"}, "CON.txt"},
        {{"a:b"}, "a:b"},
        {{"star*"}, "star*"},
        {{"tab\tname"}, "tab\tname"},
        {{"trailing."}, "trailing."},
        {{"back\\slash"}, "back\\slash"},  // a Linux name with a backslash: two parts on the way out
        {{"Readme.TXT", "README.txt"}, "the same name to the file system"},
        {{"Data", "data/x"}, "a file and a folder of the same name"},
    };
    for (const auto& [names, shown] : cases) {
        SCOPED_TRACE(names[0]);
        const fs::path tree = root_ / "odd";
        fs::remove_all(tree);
        fs::create_directories(tree / "ok");
        std::ofstream(tree / "ok" / "fine.txt") << "fine";
        // The names go beside ok/fine.txt, a file that on its own would be accepted.
        for (const std::string& name : names) {
            fs::create_directories((tree / name).parent_path());
            std::ofstream(tree / name) << name;
        }
        const fs::path cab = root_ / "odd.cab";
        const Result r = Cabtool("create " + Q(cab) + " " + Q(tree));
        EXPECT_EQ(1, r.status) << r.output;
        if (!shown.empty()) {
            EXPECT_NE(std::string::npos, r.output.find(shown)) << r.output;
        }
        // fine.txt must not appear in the output: the refusal comes before any file is stored.
        EXPECT_EQ(std::string::npos, r.output.find("fine.txt")) << r.output;
        EXPECT_FALSE(fs::exists(cab));
        // No temporary file named after the cabinet, containing .odd.cab, may remain either.
        for (auto& e : fs::directory_iterator(root_))
            EXPECT_EQ(std::string::npos, e.path().filename().string().find(".odd.cab")) << e.path();
    }
}

TEST_F(CabtoolTest, LinuxPathsWithCharactersWindowsRefusesWork)
{
    // A folder name with a colon, a question mark and double quotes, allowed on Linux.
    const fs::path folder = root_ / "at 12:00? \x22yes\x22";
    fs::create_directories(folder);
    for (const std::string name : {"pkg:1?.cab", "plain.cab"}) {
        SCOPED_TRACE(name);
        const fs::path cab = folder / name;
        // The extraction folder adds a bar and a star to the path.
        const fs::path out = folder / ("out|" + name) / "a*b";
        Result r = Cabtool("create -m lzx:16 " + Q(cab) + " " + Q(src_));
        ASSERT_EQ(0, r.status) << r.output;
        EXPECT_EQ(0, Cabtool("test " + Q(cab)).status);
        EXPECT_EQ(0, Cabtool("list " + Q(cab)).status);
        r = Cabtool("extract -d " + Q(out) + " " + Q(cab));
        ASSERT_EQ(0, r.status) << r.output;
        ExpectSameTree(out);
    }
    // A set's members find each other by the names stored in them: its name must be one
    // that Windows accepts.
    const Result r = Cabtool("create -s 40k " + Q(folder / "set:1.cab") + " " + Q(src_));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("set:1.cab")) << r.output;
    EXPECT_FALSE(fs::exists(folder / "set:1.cab"));
}

TEST_F(CabtoolTest, PatternsSelectFilesAndStdoutTakesTheirContent)
{
    const fs::path cab = root_ / "p.cab";
    ASSERT_EQ(0, Cabtool("create -m lzx:17 " + Q(cab) + " " + Q(src_)).status);
    // Patterns match case-insensitively and with either separator, and a star also spans folders:
    // '*.TXT' finds the file in the CJK subfolder.
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases = {
        {"'*.TXT'", {"pkg/sub/text.txt", "pkg/sub/\xE6\xB7\xB1/x.txt"}},
        {"'pkg/sub\\t*' 'PKG\\EMPTY'", {"pkg/empty", "pkg/sub/text.txt"}},
        {"'*'", {"pkg/empty", "pkg/noise.bin", "pkg/sub/text.txt", "pkg/sub/\xE6\xB7\xB1/x.txt"}},
    };
    int n = 0;
    for (const auto& [patterns, files] : cases) {
        SCOPED_TRACE(patterns);
        const fs::path out = root_ / ("sel" + std::to_string(n++));
        const Result r = Cabtool("extract -d " + Q(out) + " " + Q(cab) + " " + patterns);
        ASSERT_EQ(0, r.status) << r.output;
        std::vector<std::string> found;
        for (auto& e : fs::recursive_directory_iterator(out))
            if (e.is_regular_file())
                found.push_back(fs::relative(e.path(), out).string());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(files, found);
    }

    // A pattern that selects nothing fails before anything is written.
    Result r = Cabtool("extract -d " + Q(root_ / "none") + " " + Q(cab) + " '*.txt' '*.exe'");
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("*.exe")) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "none"));

    // -p writes the selected files' content to stdout in the cabinet's order: noise.bin first,
    // then the single byte of x.txt.
    r = Shell("$CABTOOL extract -p " + Q(cab) + " 'pkg\\noise.bin' '*x.txt' > " + Q(root_ / "stdout"));
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_EQ(Read(src_ / "noise.bin") + "x", Read(root_ / "stdout"));
}

TEST_F(CabtoolTest, NoOverwriteLeavesExistingFilesAlone)
{
    const fs::path cab = root_ / "p.cab";
    ASSERT_EQ(0, Cabtool("create " + Q(cab) + " " + Q(src_)).status);
    const fs::path out = root_ / "out";
    fs::create_directories(out / "pkg");
    // NOISE.BIN matches the stored noise.bin only without regard to case, which -n must treat as
    // an existing file.
    std::ofstream(out / "pkg" / "NOISE.BIN") << "mine";
    Result r = Cabtool("extract -n -d " + Q(out) + " " + Q(cab));
    EXPECT_EQ(0, r.status) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("noise.bin exists")) << r.output;
    EXPECT_EQ("mine", Read(out / "pkg" / "NOISE.BIN"));
    EXPECT_EQ(Read(src_ / "sub/text.txt"), Read(out / "pkg/sub/text.txt"));
}

// The cabinet's names meet on the way out: refused before anything is written, not one of
// them silently lost.
TEST_F(CabtoolTest, ExtractRefusesNamesThatMeetBeforeWritingAnything)
{
    // The writer's defaults give one cabinet named data.cab.
    cabwriter::Writer w;
    w.addFile("pkg\\Readme.txt", {'a'});
    w.addFile("pkg\\README.TXT", {'b'});
    // nul is a device name on Windows, so pkg\nul.txt cannot be written as a file there.
    w.addFile("pkg\\nul.txt", {'c'});
    cabwriter::WriteCabinets(w.finish(), root_.string());
    const Result r = Cabtool("extract -d " + Q(root_ / "out") + " " + Q(root_ / "data.cab"));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("pkg\\Readme.txt and pkg\\README.TXT")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("pkg\\nul.txt")) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "out" / "pkg"));
}

TEST_F(CabtoolTest, AFailedFileIsRemovedOrKeptUnderAnIncompleteName)
{
    // An ELF program first (it would be made executable), damaged in its last block.
    std::string program = "\x7f" "ELF";
    std::mt19937 rng(9);
    // 200000 bytes, so the damage ten bytes from the cabinet's end lies in this file's data.
    while (program.size() < 200000)
        program += char(rng());
    std::ofstream(src_ / "sub" / "zz.bin", std::ios::binary) << program;
    const fs::path cab = root_ / "p.cab";
    ASSERT_EQ(0, Cabtool("create -m none " + Q(cab) + " " + Q(src_)).status);
    {
        std::fstream f(cab, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-10, std::ios::end);
        f.put('\x55' ^ char(f.peek()));
    }
    Result r = Cabtool("test " + Q(cab));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("pkg\\sub\\zz.bin")) << r.output;

    const fs::path out = root_ / "out";
    r = Cabtool("extract -d " + Q(out) + " " + Q(cab));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("zz.bin was removed")) << r.output;
    EXPECT_FALSE(fs::exists(out / "pkg/sub/zz.bin"));
    // Files completed before the damaged one stay extracted.
    EXPECT_EQ(Read(src_ / "noise.bin"), Read(out / "pkg/noise.bin"));  // finished before it

    r = Cabtool("extract --keep-partial -d " + Q(root_ / "kept") + " " + Q(cab));
    EXPECT_EQ(1, r.status);
    // With --keep-partial the damaged file stays under this name, and the output must name it.
    const fs::path kept = root_ / "kept/pkg/sub/zz.bin.incomplete";
    EXPECT_NE(std::string::npos, r.output.find(kept.string())) << r.output;
    EXPECT_FALSE(fs::exists(root_ / "kept/pkg/sub/zz.bin"));
    ASSERT_TRUE(fs::exists(kept));
    // The partial file, though it begins like a program, must not be executable.
    EXPECT_EQ(fs::perms::none, fs::status(kept).permissions() & fs::perms::owner_exec);
}

// A full disk, made by a file-size limit: extraction removes the file it was writing, and
// create leaves no cabinet nor any temporary file behind.
TEST_F(CabtoolTest, AFullDiskLeavesNothingFalseBehind)
{
    const fs::path cab = root_ / "p.cab";
    ASSERT_EQ(0, Cabtool("create " + Q(cab) + " " + Q(src_)).status);
    const fs::path out = root_ / "out";
    // The file-size limit stops extraction inside the 150000-byte noise.bin.
    Result r = Shell("ulimit -f 200; $CABTOOL extract -d " + Q(out) + " " + Q(cab));  // 100 KB
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("was removed")) << r.output;
    EXPECT_FALSE(fs::exists(out / "pkg/noise.bin"));  // 150000 bytes: cannot fit

    fs::create_directories(root_ / "small");
    // One cabinet larger than the limit: create fails and the folder must stay empty, with no
    // cabinet and no temporary file.
    r = Shell("ulimit -f 200; $CABTOOL create -m none " + Q(root_ / "small/p.cab") + " " + Q(src_));
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.output.find("File too large")) << r.output;
    EXPECT_TRUE(fs::is_empty(root_ / "small"));
    // With -s 120000 the run still fails, and the folder stays empty: no member written before the
    // failure is left.
    r = Shell("ulimit -f 200; $CABTOOL create -m none -s 120000 " + Q(root_ / "small/p.cab") + " " + Q(src_));
    EXPECT_EQ(1, r.status);
    EXPECT_TRUE(fs::is_empty(root_ / "small"));
}

TEST_F(CabtoolTest, CtrlCRemovesTheFileInProgress)
{
    {
        // 48 MiB of zeros keep extraction busy long enough to interrupt it while this file is
        // being written.
        std::ofstream big(src_ / "zeros", std::ios::binary);
        const std::string block(1 << 20, '\0');
        for (int i = 0; i < 48; ++i)
            big << block;
    }
    const fs::path cab = root_ / "p.cab";
    ASSERT_EQ(0, Cabtool("create " + Q(cab) + " " + Q(src_)).status);
    const fs::path target = root_ / "out/pkg/zeros";
    const std::string tool = std::string(KORVANE_BIN_DIR) + "/cabtool";
    const std::string out = (root_ / "out").string(), cabPath = cab.string(), log = (root_ / "log").string();
    const char* argv[] = {tool.c_str(), "extract", "-d", out.c_str(), cabPath.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // stderr goes to a log, so the message printed on interruption can be checked.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawn(&pid, tool.c_str(), &actions, nullptr, const_cast<char**>(argv), environ));
    posix_spawn_file_actions_destroy(&actions);
    bool started = false;
    // Polls, 50 µs at a time, until the target has its first bytes, so the signal comes in the
    // middle of that file.
    for (int i = 0; i < 100000 && !started; ++i) {
        std::error_code ec;
        started = fs::file_size(target, ec) > 0 && !ec;
        if (!started)
            usleep(50);
    }
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // A run that finished before the signal proves nothing, so the test is skipped rather than
    // failed.
    if (!WIFSIGNALED(status))
        GTEST_SKIP() << "the extraction ended before it could be interrupted";
    // The tool must still end by SIGINT, remove the file in progress and keep noise.bin, which it
    // finished before.
    EXPECT_EQ(SIGINT, WTERMSIG(status));
    EXPECT_NE(std::string::npos, Read(log).find("interrupted")) << Read(log);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(Read(src_ / "noise.bin"), Read(root_ / "out/pkg/noise.bin"));
}

// noise.bin (random bytes) goes into a stored folder whatever the method, so no folder is
// larger than its data stored; the same input and options give the same bytes.
TEST_F(CabtoolTest, IncompressibleFilesAreStoredAndTheOutputIsReproducible)
{
    for (const char* method : {"quantum:21", "lzx:21", "mszip"}) {
        SCOPED_TRACE(method);
        const fs::path a = root_ / "a.cab", b = root_ / "b.cab";
        ASSERT_EQ(0, Cabtool(std::string("create -m ") + method + " " + Q(a) + " " + Q(src_)).status);
        ASSERT_EQ(0, Cabtool(std::string("create -m ") + method + " " + Q(b) + " " + Q(src_)).status);
        // Two runs with the same input and options must give identical bytes.
        EXPECT_TRUE(Read(a) == Read(b));
        const Result r = Cabtool("list -v " + Q(a));
        // noise.bin is in a folder stored with "none", whatever method was asked for.
        EXPECT_NE(std::string::npos, r.output.find(" none       pkg\\noise.bin")) << r.output;
        EXPECT_NE(std::string::npos, r.output.find(std::string(" ") + method)) << r.output;
        // 150000 stored bytes of noise plus the compressed text must stay below this bound.
        EXPECT_LT(fs::file_size(a), 150000u + 60000u);  // the text compresses to far below 60000
    }
}

// Runs `cabtool -q create [-m METHOD] CAB DIR` and returns its peak resident memory in KB.
long CreatePeakKb(const std::string& method, const fs::path& cab, const fs::path& dir)
{
    // Started with posix_spawn rather than through a shell, so that wait4 reports the tool's own
    // resource use.
    const std::string tool = std::string(KORVANE_BIN_DIR) + "/cabtool";
    const std::string cabArg = cab.string(), dirArg = dir.string();
    std::vector<const char*> argv = {tool.c_str(), "-q", "create"};
    if (!method.empty())
        argv.insert(argv.end(), {"-m", method.c_str()});
    argv.insert(argv.end(), {cabArg.c_str(), dirArg.c_str(), nullptr});
    pid_t pid = -1;
    if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0)
        return -1;
    int status = 0;
    struct rusage usage {};
    // -1 when the tool cannot be started, the wait fails or the tool does not exit with status 0.
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    // On Linux ru_maxrss is in kilobytes.
    return usage.ru_maxrss;
}

// create reads the files as it encodes them and spools the blocks: a file of a few hundred
// MB takes a few blocks of memory, far from its size.
TEST_F(CabtoolTest, CreateOfALargeFileStaysUnderAHundredMegabytes)
{
    fs::create_directories(root_ / "large");
    const fs::path big = root_ / "large" / "sparse.bin";
    {
        std::ofstream f(big, std::ios::binary);
    }
    // A 256 MiB file of zeros, made by extending it rather than writing it.
    fs::resize_file(big, 256u << 20);
    std::ofstream(root_ / "large" / "tail.txt") << "after the large file";
    const long peakKb = CreatePeakKb("", root_ / "large.cab", root_ / "large");
    ASSERT_GT(peakKb, 0) << "create failed";
    EXPECT_LT(peakKb, 100 * 1024) << "peak resident memory in KB";
    // The small file after the large one comes back whole, so the large file was encoded in full.
    const Result r = Cabtool("extract -p " + Q(root_ / "large.cab") + " 'large/tail.txt'");
    EXPECT_EQ("after the large file", r.output);
    EXPECT_EQ(0, Cabtool("test " + Q(root_ / "large.cab")).status);
}

// The LZX and Quantum encoders stream their folder through the window: a file of many
// windows takes the memory of one, and three times the file takes no more.
TEST_F(CabtoolTest, LzxAndQuantumCreateTakeTheWindowsMemoryNotTheFiles)
{
    fs::create_directories(root_ / "large");
    const fs::path big = root_ / "large" / "big.dat";
    std::ofstream(root_ / "large" / "tail.txt") << "after the large file";
    for (const char* method : {"lzx:21", "quantum:21"}) {
        long peakKb[2] = {};
        for (int i = 0; i < 2; ++i) {
            // :21 gives a window of 2 MiB, so 8 and 24 MiB are 4 and 12 windows.
            const uint64_t size = (i == 0 ? 8u : 24u) << 20;  // 4 and 12 windows of 2 MB
            SCOPED_TRACE(std::string(method) + ", " + std::to_string(size >> 20) + " MB");
            {
                std::ofstream f(big, std::ios::binary | std::ios::trunc);
                // A few thousand bytes of text at the start; the zeros that follow still pass
                // through the encoder.
                for (int k = 0; k < 2000; ++k)
                    f << "record " << k << " of the client's data\n";
            }
            fs::resize_file(big, size);  // the rest reads as zeros
            const fs::path cab = root_ / "large.cab";
            peakKb[i] = CreatePeakKb(method, cab, root_ / "large");
            ASSERT_GT(peakKb[i], 0) << "create failed";
            EXPECT_LT(peakKb[i], 100 * 1024) << "peak resident memory in KB";
            const Result r = Cabtool("list -v " + Q(cab));
            EXPECT_NE(std::string::npos, r.output.find(std::string(" ") + method + " ")) << r.output;
            EXPECT_EQ(0, Cabtool("test " + Q(cab)).status);
            EXPECT_EQ("after the large file", Cabtool("extract -p " + Q(cab) + " 'large/tail.txt'").output);
        }
        // Holding the input would add 16 MB.
        EXPECT_LT(peakKb[1] - peakKb[0], 4 * 1024) << method << ": peak KB " << peakKb[0] << " then " << peakKb[1];
    }
}

TEST_F(CabtoolTest, VerboseListShowsFoldersMethodsSizesAndRatio)
{
    const fs::path cab = root_ / "v.cab";
    ASSERT_EQ(0, Cabtool("create -m lzx:18 " + Q(cab) + " " + Q(src_)).status);
    const Result r = Cabtool("list -v " + Q(cab));
    ASSERT_EQ(0, r.status) << r.output;
    // Three folders and four files, with the cabinet's exact size in bytes.
    EXPECT_NE(std::string::npos, r.output.find("cabinet " + cab.string() + ": " +
                                               std::to_string(fs::file_size(cab)) + " bytes, 3 folders, 4 files"))
        << r.output;
    EXPECT_NE(std::string::npos, r.output.find("    1 none       pkg\\noise.bin")) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("    2 lzx:18     pkg\\sub\\text.txt")) << r.output;
    // 358891 bytes = 150000 + 208890 + 1 + 0, the four files' sizes.
    EXPECT_NE(std::string::npos, r.output.find("4 files, 358891 bytes; 1 cabinets, " +
                                               std::to_string(fs::file_size(cab)) + " bytes; ratio "))
        << r.output;
}

} // namespace
