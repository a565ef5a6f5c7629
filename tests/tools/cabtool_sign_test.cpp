// cabtool keygen, create --sign, sign and verify from the outside, and a signed cabinet
// read by the parts that know nothing of signatures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "tools/cabwriter/writer.h"

namespace {

// Exit status of a cabtool run with its stdout and stderr kept apart.
struct Outcome {
    int status;
    std::string out, err;
};

// Runs the built cabtool with the given arguments and collects its status and both output streams.
Outcome Cabtool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv{BinPath("cabtool")};
    argv.insert(argv.end(), args.begin(), args.end());
    ChildProcess p(argv);
    const int status = p.Wait(60000);
    return {status, p.Stdout(), p.Stderr()};
}

class CabtoolSignTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fixed seed gives the same incompressible 120000 bytes on every run; with the
        // 70000-byte text, a 60k limit splits the set into more than one cabinet.
        std::mt19937 rng(3);
        std::string noise(120000, 0);
        for (char& c : noise)
            c = char(rng());
        ::mkdir((dir_ / "Files").c_str(), 0755);
        WriteFile(dir_ / "Files/noise.bin", noise);
        WriteFile(dir_ / "Files/text.txt", std::string(70000, 't'));
        // Every test starts with a key pair named k, read as k.key and k.pub below.
        ASSERT_EQ(Cabtool({"-q", "keygen", dir_ / "k"}).status, 0);
    }
    // Whether extraction gives back the files.
    void ExpectExtracts(const std::string& cabinet)
    {
        // Each extraction goes into its own new folder, x-1, x-2 and so on, so files left by an
        // earlier one cannot make a later one pass.
        const std::string out = dir_ / ("x-" + std::to_string(++extracted_));
        const Outcome r = Cabtool({"extract", "-d", out, cabinet});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(ReadFile(out + "/Files/noise.bin") == ReadFile(dir_ / "Files/noise.bin"));
        EXPECT_TRUE(ReadFile(out + "/Files/text.txt") == ReadFile(dir_ / "Files/text.txt"));
    }

    TempDir dir_;
    int extracted_ = 0;
};

TEST_F(CabtoolSignTest, KeygenMakesAPrivateKeyAndNeverOverwrites)
{
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "k.key").c_str(), &st), 0);
    // The secret key must be readable and writable by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string pub = ReadFile(dir_ / "k.pub");
    // The public key is a single line that starts with this tag.
    EXPECT_EQ(pub.rfind("korvane-ed25519 ", 0), 0u);
    EXPECT_EQ(std::count(pub.begin(), pub.end(), '\n'), 1);
    const std::string key = ReadFile(dir_ / "k.key");
    // A second keygen under the same name must fail with status 1, name the key file and leave
    // both files byte for byte as they were.
    const Outcome again = Cabtool({"keygen", dir_ / "k"});
    EXPECT_EQ(again.status, 1);
    EXPECT_NE(again.err.find("k.key"), std::string::npos) << again.err;
    EXPECT_TRUE(ReadFile(dir_ / "k.key") == key);
    EXPECT_EQ(ReadFile(dir_ / "k.pub"), pub);
}

TEST_F(CabtoolSignTest, CreateSignedSetVerifiesAndExtractsWithoutKey)
{
    // Signed while created: 190000 bytes of input under a 60k limit give at least p.cab and
    // p.part2.cab, each checked by verify.
    const Outcome c = Cabtool({"-q", "create", "--sign", dir_ / "k.key", "-s", "60k", dir_ / "p.cab",
                           dir_ / "Files"});
    ASSERT_EQ(c.status, 0) << c.err;
    const Outcome v = Cabtool({"verify", "-k", dir_ / "k.pub", dir_ / "p.cab"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
    EXPECT_NE(v.out.find("p.part2.cab: signature valid"), std::string::npos) << v.out;
    EXPECT_EQ(Cabtool({"test", dir_ / "p.cab"}).status, 0);
    ExpectExtracts(dir_ / "p.cab");

    // verify names the member that fails, and why.
    std::string second = ReadFile(dir_ / "p.part2.cab");
    // Flipping one bit in the middle of the second member must make only that member fail, while
    // the first still verifies.
    second[second.size() / 2] ^= 1;
    WriteFile(dir_ / "p.part2.cab", second);
    const Outcome bad = Cabtool({"verify", "-k", dir_ / "k.pub", dir_ / "p.cab"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("p.cab: signature valid"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("p.part2.cab: signature invalid"), std::string::npos) << bad.out;

    // A valid signature from another key pair is reported as untrusted, not as invalid.
    ASSERT_EQ(Cabtool({"-q", "keygen", dir_ / "other"}).status, 0);
    const Outcome other = Cabtool({"verify", "-k", dir_ / "other.pub", dir_ / "p.cab"});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("p.cab: signed with a key that is not trusted"), std::string::npos)
        << other.out;
}

// Sets laid out with every kind of reserve, by each method, and a set already signed: the
// signed copy verifies and unpacks to the same files; the input is left as it was.
TEST_F(CabtoolSignTest, SignWritesAVerifiedCopyOfAnySet)
{
    // Reserve sizes for the header, each folder and each data block, and the cabinet size limit;
    // the single-cabinet case passes 0 for it.
    struct Case {
        const char* name;
        std::string method;
        uint16_t header;
        uint8_t folder, data;
        uint32_t maxSize;
    };
    const Case cases[] = {
        {"single cabinet, no reserve", "none", 0, 0, 0, 0},
        {"mszip set, all reserves", "mszip", 300, 7, 5, 50000},
        {"lzx set, header reserve", "lzx:16", 20, 0, 0, 50000},
        {"quantum set, data reserve", "quantum:16", 0, 0, 3, 50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cabwriter::Settings settings;
        settings.method = c.method;
        settings.headerReserve = c.header;
        settings.folderReserve = c.folder;
        settings.dataReserve = c.data;
        settings.maxCabinetSize = c.maxSize;
        settings.name = "in.cab";
        cabwriter::Writer writer(settings);
        for (const char* name : {"noise.bin", "text.txt"}) {
            const std::string data = ReadFile(dir_ / (std::string("Files/") + name));
            writer.addFile(std::string("Files\\") + name, std::vector<uint8_t>(data.begin(), data.end()));
        }
        // The writer's cabinets go into the temp folder under names that begin with in.cab.
        const auto cabinets = writer.finish();
        cabwriter::WriteCabinets(cabinets, dir_.path());
        const std::string before = ReadFile(dir_ / "in.cab");

        const Outcome s = Cabtool({"-q", "sign", "-k", dir_ / "k.key", dir_ / "in.cab", dir_ / "out.cab"});
        ASSERT_EQ(s.status, 0) << s.err;
        // Signing writes a copy: the input cabinet must be unchanged.
        EXPECT_TRUE(ReadFile(dir_ / "in.cab") == before);
        const Outcome v = Cabtool({"verify", "-k", dir_ / "k.pub", dir_ / "out.cab"});
        EXPECT_EQ(v.status, 0) << v.out;
        // verify prints one line per member, so the line count equals the number of cabinets the
        // writer made.
        EXPECT_EQ(size_t(std::count(v.out.begin(), v.out.end(), '\n')), cabinets.size()) << v.out;
        ExpectExtracts(dir_ / "out.cab");

        // Signing the signed copy again gives another valid set of the same content.
        ASSERT_EQ(Cabtool({"-q", "sign", "-k", dir_ / "k.key", dir_ / "out.cab", dir_ / "re.cab"}).status, 0);
        EXPECT_EQ(Cabtool({"verify", "-k", dir_ / "k.pub", dir_ / "re.cab"}).status, 0);
        ExpectExtracts(dir_ / "re.cab");
    }
}

TEST_F(CabtoolSignTest, SignRefusesWhatItCannotDoSafely)
{
    // An unsigned two-member set whose bytes each case must leave untouched.
    ASSERT_EQ(Cabtool({"-q", "create", "-s", "60k", dir_ / "p.cab", dir_ / "Files"}).status, 0);
    const std::string first = ReadFile(dir_ / "p.cab"), second = ReadFile(dir_ / "p.part2.cab");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Writing over the input or any of its members is refused, a public key given as the secret
    // key is refused, and a missing -k is a command-line error with status 2.
    const Case cases[] = {
        {"output over the input", {"sign", "-k", dir_ / "k.key", dir_ / "p.cab", dir_ / "p.cab"}, 1,
         "needs a new name"},
        {"output member over an input member",
         {"sign", "-k", dir_ / "k.key", dir_ / "p.cab", dir_ / "p.part2.cab"}, 1, "needs a new name"},
        {"public key given as the secret key",
         {"sign", "-k", dir_ / "k.pub", dir_ / "p.cab", dir_ / "q.cab"}, 1, "not a secret key"},
        {"no key", {"sign", dir_ / "p.cab", dir_ / "q.cab"}, 2, "sign takes -k KEY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome r = Cabtool(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        // After every refusal both input members keep their bytes and no q.cab is created.
        EXPECT_TRUE(ReadFile(dir_ / "p.cab") == first);
        EXPECT_TRUE(ReadFile(dir_ / "p.part2.cab") == second);
        struct stat st {};
        EXPECT_NE(::stat((dir_ / "q.cab").c_str(), &st), 0);
    }
}

}  // namespace
