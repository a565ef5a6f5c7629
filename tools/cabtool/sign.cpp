// sign: a signed copy of a cabinet set under a new name. Each member is rewritten with the
// reserve record at the start of its header reserve area (the offsets after it moved on),
// the names of the new set's members, and its signature block at the end; the data is
// copied unchanged. The input is only read; the output members are written under
// temporary names and renamed into place once all are complete and signed.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "cab/cabinet_set.h"
#include "platform/win.h"
#include "cab/cabinet_header.h"
#include "sign/keys.h"
#include "sign/member_digest.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/host_paths.h"
#include "tools/cabtool/key_files.h"
#include "tools/cabtool/output_files.h"
#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;

namespace {

// Every failure inside SignCommand is thrown as this type (or another std::exception), so the
// single catch there can close the open members and report the message through Fail.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Stores little-endian: 0x1234 becomes the bytes 0x34, 0x12.
void Put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void Put32(uint8_t* p, uint32_t v)
{
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}

// Reads little-endian. The top byte is widened to 32 bits before its 24-bit shift, so a byte of
// 0x80 or more never shifts into the sign of an int.
uint32_t Get32(const uint8_t* p)
{
    return uint32_t(p[0] | p[1] << 8 | p[2] << 16) | uint32_t(p[3]) << 24;
}

// An input member, open for reading.
struct Member {
    std::string winPath;
    std::string shown;  // the path for messages
    int fd = -1;
    long size = 0;
    CabinetHeader header;
    std::vector<uint8_t> headerBytes;  // the header through its strings and folder table
};

// Seeks from the start of the file (origin 0) and then reads. A failed seek or a short read both
// throw with the member's display path.
void ReadExactly(const Member& m, long offset, void* buffer, size_t size)
{
    if (win::_lseek(m.fd, offset, 0) != offset || win::_read(m.fd, buffer, unsigned(size)) != int(size))
        throw Failure(m.shown + ": cannot be read");
}

// Bounds both the number of members OpenSet follows and the number of files OutputFiles accepts.
constexpr int kMaxMembers = 256;

// One member of the output, everything written also fed to its digest.
class SignedOutput {
public:
    // Everything passed to Write is hashed and written alike, so the digest covers exactly the
    // member's bytes. Finish signs that digest into the block and then writes the block through
    // m_files directly, which keeps the block itself out of the digest.
    SignedOutput(OutputFiles& files, const fs::path& path) : m_files(files) { files.Begin(path); }

    void Write(const void* bytes, size_t size)
    {
        m_digest.Add(bytes, size);
        m_files.Write(bytes, size);
    }
    void Finish(sign::SignatureBlock* block, const sign::KeyPair& keys)
    {
        m_digest.Sign(block, keys);
        m_files.Write(block->data(), block->size());
        m_files.Finish();
    }

private:
    OutputFiles& m_files;
    sign::MemberDigest m_digest;
};

// Opens the members of the set beginning at `input`, in order.
std::vector<Member> OpenSet(const HostCabinet& input)
{
    // Each pass opens one member, reads and checks its header, and follows its next-cabinet name
    // within the input's folder. The loop ends at the member without a next cabinet.
    std::vector<Member> members;
    std::string path = input.WinPath();
    for (;;) {
        Member& m = members.emplace_back();
        m.winPath = path;
        m.shown = ForUser(path, &input.Folder());
        m.fd = win::_open(path.c_str(), win::_O_BINARY | win::_O_RDONLY);
        // Seeking to the end (origin 2) gives the size. A failed open leaves fd at -1 and size at
        // -1, so both cases give the same "cannot be opened" message.
        m.size = m.fd < 0 ? -1 : win::_lseek(m.fd, 0, 2);
        if (m.size < 0)
            throw Failure(m.shown + ": cannot be opened");
        // The first read is only enough to parse the header: no more than the file holds and no
        // more than kMaxHeaderBytes.
        m.headerBytes.resize(size_t(std::min<long>(m.size, long(kMaxHeaderBytes))));
        ReadExactly(m, 0, m.headerBytes.data(), m.headerBytes.size());
        if (!ParseCabinetHeader(m.headerBytes.data(), m.headerBytes.size(), &m.header))
            throw Failure(m.shown + ": not a cabinet");
        if (m.header.cbCabinet > uint64_t(m.size))
            throw Failure(m.shown + ": shorter than its header says");
        // Each folder entry is 8 bytes plus the per-folder reserve. With 3 folders and cbCFFolder
        // 4, the table is 36 bytes.
        const size_t table = size_t(m.header.cFolders) * (8 + m.header.cbCFFolder);
        m.headerBytes.resize(m.header.foldersAt + table);
        if (m.header.foldersAt + table > m.header.cbCabinet)
            throw Failure(m.shown + ": its folder table lies beyond its size");
        // Reads the header again, now through the end of its folder table, which WriteMember
        // copies and rewrites.
        ReadExactly(m, 0, m.headerBytes.data(), m.headerBytes.size());
        // Only the first member may lack a previous cabinet. WriteMember relies on this when it
        // looks up names[i - 1].
        if (members.size() == 1 && (m.header.flags & CabinetHeader::kPrevCabinet))
            throw Failure(m.shown + ": not the first cabinet of its set");
        if (!m.header.HasNext())
            return members;
        // The limit applies only when a further member is still named, so a set of exactly
        // kMaxMembers members is accepted.
        if (members.size() == kMaxMembers)
            throw Failure(m.shown + ": a set of more than " + std::to_string(kMaxMembers) + " cabinets");
        if (!IsPlainMemberName(m.header.nextCabinet.c_str()))
            throw Failure(m.shown + ": names a next cabinet outside its folder, " +
                          win::Cp936ToUtf8(m.header.nextCabinet));
        path = input.WinFolder() + m.header.nextCabinet;
    }
}

// Member i of the output: the new header with its folder table, then the rest copied.
void WriteMember(const Member& m, const std::vector<std::string>& names, size_t i,
                 SignedOutput* out)
{
    const CabinetHeader& h = m.header;
    // If the header reserve at byte 40 already begins with a reserve record, that record is kept
    // in place and the reserve does not grow.
    const bool alreadySigned =
        h.HasReserve() && sign::HasReserveRecord(m.headerBytes.data() + 40, h.cbCFHeader);
    const size_t added = alreadySigned ? 0 : sign::kRecordSize;
    // The header reserve size is a 16-bit field, so the grown size must still fit in it.
    if (h.cbCFHeader + added > 0xFFFF)
        throw Failure(m.shown + ": its header reserve has no room for the signature record");

    // Keeps the first 36 fixed-header bytes and sets the reserve-present flag. It then writes the
    // three reserve sizes at bytes 36, 38 and 39.
    std::vector<uint8_t> b(m.headerBytes.begin(), m.headerBytes.begin() + 36);
    Put16(b.data() + 30, uint16_t(h.flags | CabinetHeader::kReservePresent));
    b.resize(40);
    Put16(b.data() + 36, uint16_t(h.cbCFHeader + added));
    b[38] = h.cbCFFolder;
    b[39] = h.cbCFData;
    // A new record goes first in the reserve area, ahead of whatever reserve bytes the input had,
    // which are copied after it.
    if (!alreadySigned) {
        const sign::ReserveRecord record = sign::MakeReserveRecord();
        b.insert(b.end(), record.begin(), record.end());
    }
    if (h.HasReserve())
        b.insert(b.end(), m.headerBytes.begin() + 40, m.headerBytes.begin() + long(h.namesAt));
    // Each name pair is the new set's cabinet name and the input's disk name, each followed by a
    // zero byte.
    auto names2 = [&](const std::string& cabinet, const std::string& disk) {
        b.insert(b.end(), cabinet.begin(), cabinet.end());
        b.push_back(0);
        b.insert(b.end(), disk.begin(), disk.end());
        b.push_back(0);
    };
    if (h.flags & CabinetHeader::kPrevCabinet)
        names2(names[i - 1], h.prevDisk);
    if (h.HasNext())
        names2(names[i + 1], h.nextDisk);

    // Everything after the header moves by the same distance.
    const long shift = long(b.size()) - long(h.foldersAt);
    auto moved = [&](uint32_t offset) {
        // An offset must point at or past the end of the old folder table and no further than the
        // cabinet's size. After the shift it must still fit in 32 bits.
        if (offset < m.headerBytes.size() || offset > h.cbCabinet)
            throw Failure(m.shown + ": an offset points into its header or beyond its size");
        const long to = long(offset) + shift;
        if (to > 0xFFFFFFFFL)
            throw Failure(m.shown + ": too large to sign");
        return uint32_t(to);
    };
    // The cabinet size (byte 8) and the first file entry's offset (byte 16) both move by the
    // shift.
    Put32(b.data() + 8, moved(h.cbCabinet));
    Put32(b.data() + 16, moved(h.coffFiles));
    const size_t tableAt = b.size();
    b.insert(b.end(), m.headerBytes.begin() + long(h.foldersAt), m.headerBytes.end());
    // The first 32-bit field of each copied folder entry is an offset and is shifted like the
    // others.
    for (size_t f = 0; f < h.cFolders; ++f) {
        uint8_t* entry = b.data() + tableAt + f * (8 + h.cbCFFolder);
        Put32(entry, moved(Get32(entry)));
    }
    out->Write(b.data(), b.size());

    // Copies the rest of the member in 64 KiB chunks, stopping at cbCabinet. Bytes beyond the
    // header's size are left out.
    std::vector<uint8_t> chunk(1 << 16);
    long at = long(m.headerBytes.size());
    while (at < long(h.cbCabinet)) {
        const size_t n = size_t(std::min<long>(long(chunk.size()), long(h.cbCabinet) - at));
        ReadExactly(m, at, chunk.data(), n);
        out->Write(chunk.data(), n);
        at += long(n);
    }
    // The warning is skipped for input whose header reserve already held a record.
    if (!alreadySigned && m.size > long(h.cbCabinet))
        Warn(m.shown + ": " + std::to_string(m.size - long(h.cbCabinet)) +
             " bytes after the cabinet's size are not copied");
}

}  // namespace

int SignCommand(const std::string& keyFile, const std::string& in, const std::string& out)
{
    // Declared outside the try block so the catch can close whatever members OpenSet managed to
    // open.
    std::vector<Member> members;
    try {
        sign::KeyPair keys;
        std::string error;
        if (!LoadSecretKey(keyFile, &keys, &error))
            throw Failure(error);
        HostCabinet input;
        if (!input.Open(in, &error))
            throw Failure(error);
        members = OpenSet(input);

        const fs::path outPath(out);
        std::string outName;
        // Members name each other in code page 936. The output name must therefore convert
        // exactly, contain no backslash, and be a name Windows keeps.
        if (outPath.filename().empty() || !win::Utf8ToCp936Exact(outPath.filename().string(), &outName) ||
            outName.find('\\') != std::string::npos || !win::IsKeptName(outName))
            throw Failure(out + ": the cabinets of a set find each other by name, and Windows "
                                "refuses this one; choose another name");
        std::vector<std::string> names;
        for (size_t i = 0; i < members.size(); ++i)
            names.push_back(cabwriter::SetMemberName(outName, unsigned(i)));
        std::vector<fs::path> outputs;
        for (size_t i = 0; i < members.size(); ++i) {
            // The first output takes the given path. The others sit in the same folder under their
            // set member names, converted back to UTF-8.
            outputs.push_back(i == 0 ? outPath : outPath.parent_path() / win::Cp936ToUtf8(names[i]));
            // Compares device and inode numbers, so an output that reaches an input member under a
            // different spelling is still refused.
            struct stat a {}, b {};
            for (const Member& m : members) {
                if (::stat(outputs[i].c_str(), &a) == 0 && ::fstat(m.fd, &b) == 0 &&
                    a.st_dev == b.st_dev && a.st_ino == b.st_ino)
                    throw Failure(outputs[i].string() + ": a cabinet of the input set; the "
                                  "signed copy needs a new name");
            }
        }

        OutputFiles files(kMaxMembers, "a set of more than 256 cabinets");
        // All members share one new set identifier and the member count. Each block also carries
        // its own index and the public key before it is signed.
        sign::SetPosition position;
        position.set = sign::NewSetIdentifier();
        position.count = uint16_t(members.size());
        for (size_t i = 0; i < members.size(); ++i) {
            SignedOutput output(files, outputs[i]);
            WriteMember(members[i], names, i, &output);
            position.index = uint16_t(i);
            sign::SignatureBlock block = sign::MakeBlock(position, keys.publicKey);
            output.Finish(&block, keys);
        }
        // Runs only after every member has been written and signed. A throw before this point
        // leaves nothing renamed into place.
        files.Commit();
        for (Member& m : members)
            win::_close(m.fd);
        if (!g_bQuiet)
            std::printf("%zu cabinet%s signed\n", members.size(), members.size() == 1 ? "" : "s");
        return 0;
    } catch (const std::exception& e) {
        for (Member& m : members)
            if (m.fd >= 0)
                win::_close(m.fd);
        return Fail(e.what());
    }
}
