// Signed cabinets and sets as the updater checks them: what verifies, every way of changing
// a signed package and the verdict it gets, and unpacking from the files that were checked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "platform/win.h"
#include "sign/keys.h"
#include "sign/member_digest.h"
#include "sign/package_check.h"
#include "support/ChildProcess.h"
#include "tools/cabwriter/writer.h"

namespace {

using sign::Verdict;
using Bytes = std::vector<uint8_t>;

// Swaps each '/' for '\\' and changes nothing else, so "/tmp/x/p.cab" becomes "\\tmp\\x\\p.cab".
// Unlike the fixture helper of the same name, no code page conversion is done.
std::string WinPath(const std::string& host)
{
    std::string p = host;
    std::replace(p.begin(), p.end(), '/', '\\');
    return p;
}

// The bytes are copied into a std::string built from the byte range rather than from a C string,
// so zero bytes inside a cabinet stay in the string handed to WriteFile.
void Store(const std::string& path, const Bytes& bytes)
{
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

// A failed generation is reported with EXPECT_TRUE rather than ASSERT because this helper returns
// a value, so the calling test goes on with whatever the pair holds.
sign::KeyPair NewKeys()
{
    sign::KeyPair keys;
    EXPECT_TRUE(sign::GenerateKeyPair(&keys));
    return keys;
}

// A set signed as create --sign signs it: `maxSize` 0 gives one cabinet.
std::vector<cabwriter::Cabinet> SignedSet(const std::string& first, uint32_t maxSize,
                                          const sign::KeyPair& keys, uint16_t headerReserve = 8,
                                          unsigned seed = 7)
{
    // mszip shrinks the 40000 repeated 'x' bytes but not the random noise, so the output stays
    // large enough that a 40000-byte limit splits it into several cabinets (the first test expects
    // at least 3).
    cabwriter::Settings settings;
    settings.method = "mszip";
    settings.name = first;
    settings.maxCabinetSize = maxSize;
    // The record goes at the start of every header reserve, and headerReserve is the reserve's
    // whole size, so callers can pass 8 or 12 to build members whose reserves differ.
    const sign::ReserveRecord record = sign::MakeReserveRecord();
    settings.headerReserveStart.assign(record.begin(), record.end());
    settings.headerReserve = headerReserve;
    cabwriter::Writer writer(settings);
    // A fixed seed makes the noise, and so the cabinets, the same on each call with that seed;
    // seed 99 gives different content.
    std::mt19937 rng(seed);
    Bytes noise(90000);
    for (uint8_t& b : noise)
        b = uint8_t(rng());
    writer.addFile("Files\\noise.bin", noise);
    writer.addFile("Files\\text.txt", Bytes(40000, 'x'));
    std::vector<cabwriter::Cabinet> cabinets = writer.finish();
    // SignSet gets pointers so it can append each member's block in place. Signing all members in
    // one call is what makes them one set: two calls over equal content give two sets.
    std::vector<std::vector<uint8_t>*> members;
    for (cabwriter::Cabinet& cab : cabinets)
        members.push_back(&cab.bytes);
    sign::SignSet(members, keys);
    return cabinets;
}

class PackageCheckTest : public ::testing::Test {
protected:
    // trusted_ is built from keys_.publicKey, which works only because keys_ is declared before
    // trusted_; fields are initialised in declaration order, not in the order written here.
    PackageCheckTest() : keys_(NewKeys()), trusted_{keys_.publicKey} {}

    // Writes the cabinets into the temp folder; the first one's Windows path.
    std::string Put(const std::vector<cabwriter::Cabinet>& cabinets)
    {
        // Every member is written on each call, so calling Put again restores a file a test
        // deleted. The list must hold at least one cabinet, since the first one's name is read.
        for (const cabwriter::Cabinet& cab : cabinets)
            Store(dir_ / cab.name, cab.bytes);
        return WinPath(dir_ / cabinets[0].name);
    }
    std::vector<Verdict> Verdicts(const sign::PackageCheck& check)
    {
        // Verdicts are kept in member order, so index 0 is the cabinet the check was started from.
        std::vector<Verdict> v;
        for (const sign::CheckedMember& m : check.Members())
            v.push_back(m.verdict);
        return v;
    }

    TempDir dir_;
    sign::KeyPair keys_;
    std::vector<sign::PublicKey> trusted_;
};

TEST_F(PackageCheckTest, SignedCabinetsAndSetsVerify)
{
    // 0 gives one cabinet and 40000 a multi-cabinet set; both must pass with one checked member
    // per cabinet and an empty problem text.
    for (uint32_t maxSize : {0u, 40000u}) {
        SCOPED_TRACE(maxSize);
        const auto cabinets = SignedSet("p.cab", maxSize, keys_);
        sign::PackageCheck check;
        EXPECT_TRUE(check.Run(Put(cabinets), trusted_));
        EXPECT_EQ(check.Members().size(), cabinets.size());
        EXPECT_EQ(check.Problem(), "");
        if (maxSize) {
            EXPECT_GE(cabinets.size(), 3u);
        }
    }
}

TEST_F(PackageCheckTest, EveryChangedByteIsRefused)
{
    const auto cabinets = SignedSet("p.cab", 40000, keys_);
    for (size_t member = 0; member < cabinets.size(); ++member) {
        const size_t size = cabinets[member].bytes.size();
        // Signing appends a block of kBlockSize bytes after the cabinet, so cabinetEnd is where
        // the cabinet's own bytes stop and the offsets after it fall inside the block.
        const size_t cabinetEnd = size - sign::kBlockSize;
        // The header, the reserve record, the data, the last byte the header's size
        // covers, the block's signed part (its set identifier and key) and the signature.
        for (size_t at : {size_t(8), size_t(41), size_t(cabinetEnd / 2), cabinetEnd - 1,
                          cabinetEnd + 14, cabinetEnd + 40, size - 1}) {
            SCOPED_TRACE("member " + std::to_string(member) + " byte " + std::to_string(at));
            // A fresh copy for each position, so the package differs from the signed set by
            // exactly one bit.
            auto changed = cabinets;
            changed[member].bytes[at] ^= 0x01;
            sign::PackageCheck check;
            EXPECT_FALSE(check.Run(Put(changed), trusted_));
            // After a failed check, Reopen refuses even the first member's path, so nothing can be
            // unpacked from a refused package.
            EXPECT_EQ(check.Reopen(WinPath(dir_ / changed[0].name)), -1);
            const auto verdicts = Verdicts(check);
            // Only some member has to be refused, because a flipped bit may surface in the changed
            // member's verdict or in a neighbour's; the test does not pin which.
            EXPECT_TRUE(std::any_of(verdicts.begin(), verdicts.end(),
                                    [](Verdict v) { return v != Verdict::Good; }));
        }
    }
}

TEST_F(PackageCheckTest, ChangedPackagesGetTheirVerdict)
{
    const auto original = SignedSet("p.cab", 40000, keys_);
    // The same content signed again: a set of its own.
    const auto otherSet = SignedSet("p.cab", 40000, keys_);
    // A new key pair that trusted_ does not list, so a whole set signed with it should be refused
    // as UnknownKey.
    const auto otherKey = SignedSet("p.cab", 40000, NewKeys());
    // The same keys with seed 99: the noise differs, so its blocks sign other bytes than the
    // original's.
    const auto otherContent = SignedSet("p.cab", 40000, keys_, 8, 99);
    ASSERT_EQ(original.size(), otherSet.size());
    const size_t last = original.size() - 1;
    // The last kBlockSize bytes of a member, that is, the signature block appended by signing.
    auto blockOf = [](const cabwriter::Cabinet& c) {
        return Bytes(c.bytes.end() - long(sign::kBlockSize), c.bytes.end());
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<cabwriter::Cabinet>&)> change;
        size_t member;
        Verdict verdict;
    };
    // Each case changes its own copy of the original set and names the one member whose verdict it
    // expects.
    const Case cases[] = {
        {"member of another signed set swapped in",
         [&](auto& c) { c[1].bytes = otherSet[1].bytes; }, 1, Verdict::OtherSet},
        {"signature block moved from another package",
         [&](auto& c) {
             // A block from the seed-99 set is written over member 0's block. Its key is trusted,
             // but its signature covers other bytes, so the expected verdict is BadSignature.
             const Bytes block = blockOf(otherContent[0]);
             std::copy(block.begin(), block.end(), c[0].bytes.end() - long(block.size()));
         },
         0, Verdict::BadSignature},
        {"truncated by one byte", [](auto& c) { c[1].bytes.pop_back(); }, 1, Verdict::Truncated},
        {"signature block cut off",
         [last](auto& c) { c[last].bytes.resize(c[last].bytes.size() - sign::kBlockSize); }, last,
         Verdict::Truncated},
        {"extended by one byte", [](auto& c) { c[0].bytes.push_back(0); }, 0,
         Verdict::TrailingBytes},
        {"signed with an unknown key", [&](auto& c) { c = otherKey; }, 0, Verdict::UnknownKey},
        {"unsigned member (signature record gone)",
         [](auto& c) { c[1].bytes[40] = 'X'; }, 1, Verdict::Unsigned},
        {"damaged signature block", [](auto& c) { c[0].bytes[c[0].bytes.size() - 124] = 'X'; }, 0,
         Verdict::DamagedBlock},
        {"second and third member swapped",
         [](auto& c) { std::swap(c[1].bytes, c[2].bytes); }, 1, Verdict::WrongPlace},
        {"not a cabinet", [](auto& c) { c[1].bytes.assign(10, 'x'); }, 1, Verdict::NotACabinet},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = original;
        // The change runs on the copy, so no case sees another case's damage.
        c.change(changed);
        sign::PackageCheck check;
        EXPECT_FALSE(check.Run(Put(changed), trusted_));
        // ASSERT rather than EXPECT, because a check that stopped early may have fewer members and
        // the next line indexes c.member.
        ASSERT_GT(check.Members().size(), c.member);
        // The verdict is streamed as text so a failure names it in words.
        EXPECT_EQ(check.Members()[c.member].verdict, c.verdict)
            << sign::VerdictText(check.Members()[c.member].verdict);
    }
}

TEST_F(PackageCheckTest, IncompleteAndOverlongSetsAreRefused)
{
    const auto cabinets = SignedSet("p.cab", 40000, keys_);
    const std::string first = Put(cabinets);
    {
        ::unlink((dir_ / cabinets.back().name).c_str());
        sign::PackageCheck check;
        EXPECT_FALSE(check.Run(first, trusted_));
        EXPECT_EQ(check.Members().back().verdict, Verdict::Unreadable);
    }
    {
        // A later member given as the package: it is not where the set begins.
        Put(cabinets);
        sign::PackageCheck check;
        // The check starts from member 1's path, so member 1's verdict sits at index 0 of
        // Members().
        EXPECT_FALSE(check.Run(WinPath(dir_ / cabinets[1].name), trusted_));
        EXPECT_EQ(check.Members()[0].verdict, Verdict::WrongPlace);
    }
    {
        // The same set signed as two cabinets while it has more: the signer's count rules.
        auto recount = cabinets;
        sign::SetPosition position;
        // A fresh identifier keeps these blocks apart from the set the cabinets were first signed
        // into.
        position.set = sign::NewSetIdentifier();
        position.count = 2;
        for (size_t i = 0; i < 2; ++i) {
            Bytes& b = recount[i].bytes;
            // The old block is cut off so SignCabinet covers only the cabinet bytes; the new block
            // is then appended in its place.
            b.resize(b.size() - sign::kBlockSize);
            position.index = uint16_t(i);
            const auto block = sign::SignCabinet(b.data(), b.size(), position, keys_);
            b.insert(b.end(), block.begin(), block.end());
        }
        sign::PackageCheck check;
        EXPECT_FALSE(check.Run(Put(recount), trusted_));
        EXPECT_NE(check.Problem().find("names another one"), std::string::npos) << check.Problem();
    }
}

TEST_F(PackageCheckTest, ANextCabinetOutsideTheFolderIsNotOpened)
{
    // Signed by the publisher, but naming its second cabinet in another folder.
    cabwriter::Settings settings;
    settings.name = "p.cab";
    settings.maxCabinetSize = 40000;
    // nameOf gives "p.cab" for index 0 and "..\\p2.cab" for index 1, so the first cabinet names a
    // successor in the parent folder.
    settings.nameOf = [](unsigned i) { return i == 0 ? std::string("p.cab") : "..\\p" + std::to_string(i + 1) + ".cab"; };
    const sign::ReserveRecord record = sign::MakeReserveRecord();
    settings.headerReserveStart.assign(record.begin(), record.end());
    settings.headerReserve = sign::kRecordSize;
    cabwriter::Writer writer(settings);
    writer.addFile("Files\\a.bin", Bytes(100000, 'a'));
    auto cabinets = writer.finish();
    std::vector<std::vector<uint8_t>*> members;
    for (auto& cab : cabinets)
        members.push_back(&cab.bytes);
    sign::SignSet(members, keys_);
    // Only the first member is written. A single entry in Members() shows the check refused on the
    // name alone and did not go on to a second file.
    Store(dir_ / "p.cab", cabinets[0].bytes);
    sign::PackageCheck check;
    EXPECT_FALSE(check.Run(WinPath(dir_ / "p.cab"), trusted_));
    EXPECT_EQ(check.Members().size(), 1u);
    EXPECT_NE(check.Problem().find("leaves the folder"), std::string::npos) << check.Problem();
}

TEST_F(PackageCheckTest, MembersWithOtherReserveSizesAreRefused)
{
    // Signed by the publisher as one set, but with header reserves of different sizes.
    auto a = SignedSet("p.cab", 40000, keys_, 8);
    const auto b = SignedSet("p.cab", 40000, keys_, 12);
    sign::PackageCheck check;
    // Each is signed on its own: member 1 of b belongs to another set, so sign it anew as
    // a member of a's set to reach the reserve check.
    Bytes member = b[1].bytes;
    member.resize(member.size() - sign::kBlockSize);
    sign::BlockFields fields;
    sign::SignatureBlock ablock;
    // a's first block is parsed for its set identifier and count, so the re-signed member claims a
    // place in a's set and passes every check before the reserve comparison.
    std::copy(a[0].bytes.end() - long(sign::kBlockSize), a[0].bytes.end(), ablock.begin());
    ASSERT_TRUE(sign::ParseBlock(ablock, &fields));
    sign::SetPosition position = fields.position;
    // Index 1 matches the slot the member replaces, so only the reserve size is left to differ.
    position.index = 1;
    const auto block = sign::SignCabinet(member.data(), member.size(), position, keys_);
    member.insert(member.end(), block.begin(), block.end());
    a[1].bytes = member;
    EXPECT_FALSE(check.Run(Put(a), trusted_));
    EXPECT_EQ(check.Members()[1].verdict, Verdict::ReserveMismatch);
}

TEST_F(PackageCheckTest, ReopenGivesTheCheckedFileWhateverTheName)
{
    const auto cabinets = SignedSet("p.cab", 40000, keys_);
    const std::string first = Put(cabinets);
    sign::PackageCheck check;
    ASSERT_TRUE(check.Run(first, trusted_));
    // After the check, another file takes the second member's name.
    const std::string second = dir_ / cabinets[1].name;
    // The replacement has the same size as the second member, so a size check alone cannot tell
    // the two files apart.
    Store(dir_ / "evil.cab", Bytes(cabinets[1].bytes.size(), 'E'));
    // rename points the name at a different file, so reading the original bytes back shows Reopen
    // does not open the member by its name again.
    ASSERT_EQ(::rename((dir_ / "evil.cab").c_str(), second.c_str()), 0);
    for (int round = 0; round < 2; ++round) {  // each handle reads from the start
        const int fd = check.Reopen(WinPath(second));
        ASSERT_NE(fd, -1);
        Bytes got(cabinets[1].bytes.size());
        EXPECT_EQ(win::_read(fd, got.data(), unsigned(got.size())), int(got.size()));
        EXPECT_EQ(got, cabinets[1].bytes);
        win::_close(fd);
    }
    // A path that was never part of the check gets -1.
    EXPECT_EQ(check.Reopen(WinPath(dir_ / "other.cab")), -1);
}

TEST(SigningKeysTest, TextFormsRoundTripAndBadLinesAreNamed)
{
    sign::KeyPair keys = NewKeys();
    sign::KeyPair loaded;
    std::string error;
    // The secret-key line must load back into an equal public and secret key.
    ASSERT_TRUE(sign::ParseSecretKey(sign::SecretKeyLine(keys), &loaded, &error)) << error;
    EXPECT_EQ(loaded.publicKey, keys.publicKey);
    EXPECT_EQ(loaded.secret, keys.secret);

    std::vector<sign::PublicKey> parsed;
    // The comment and blank lines are skipped. The second key line has leading spaces, an empty
    // label and a CRLF ending, and it must still parse to the same key.
    const std::string file = "# publisher keys\n\n" + sign::PublicKeyLine(keys.publicKey, "main") +
                             "  " + sign::PublicKeyLine(loaded.publicKey, "") + "\r\n";
    ASSERT_TRUE(sign::ParsePublicKeys(file, &parsed, &error)) << error;
    EXPECT_EQ(parsed, (std::vector<sign::PublicKey>{keys.publicKey, keys.publicKey}));

    const char* bad[] = {
        "korvane-ed25519 1234\n",                                      // too short
        "ssh-ed25519 " "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n",
        "korvane-ed25519 zz112233445566778899aabbccddeeff00112233445566778899aabbccddeeff\n",
    };
    for (const char* line : bad) {
        SCOPED_TRACE(line);
        parsed.clear();
        EXPECT_FALSE(sign::ParsePublicKeys(std::string("# ok\n") + line, &parsed, &error));
        EXPECT_EQ(error.rfind("line 2:", 0), 0u) << error;
    }
    // A public-key line is refused where a secret-key line is expected.
    EXPECT_FALSE(sign::ParseSecretKey(sign::PublicKeyLine(keys.publicKey, "x"), &loaded, &error));
}

}  // namespace
