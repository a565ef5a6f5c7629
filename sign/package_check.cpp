/*
 * Follows a cabinet set from a first file through each header's next-cabinet name. Each member
 * gets a verdict for its own signature and for its place in the set, and the walk stops at the
 * first member that cannot be read or parsed, or at a broken chain. The files stay open after Run,
 * indexed like m_members, so Reopen can return the very bytes that were checked. Run begins by
 * calling Close, so each run starts from empty state.
 */
#include "sign/package_check.h"

#include <algorithm>
#include <vector>

#include "cab/cabinet_set.h"
#include "platform/win.h"
#include "cab/cabinet_header.h"
#include "sign/member_digest.h"

namespace sign {

namespace {

// 64 KiB per read, both for ReadAt and for hashing.
constexpr unsigned kChunk = 1 << 16;

// _read may return fewer bytes than asked, so it loops; a return of 0 (end of file) or an error
// fails.
bool ReadAt(int fd, long offset, void* buffer, size_t size)
{
    if (win::_lseek(fd, offset, 0) != offset)
        return false;
    auto* out = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const unsigned want = unsigned(std::min<size_t>(size, kChunk));
        const int got = win::_read(fd, out, want);
        if (got <= 0)
            return false;
        out += got;
        size -= size_t(got);
    }
    return true;
}

// Reads the header; the buffer keeps what was read (a header can end anywhere before
// kMaxHeaderBytes, and the file may be shorter).
bool ReadHeader(int fd, long fileSize, std::vector<uint8_t>* bytes, CabinetHeader* header)
{
    // The read is capped by the file's size: a 100-byte file reads 100 bytes, and the parser
    // decides whether that holds a header.
    bytes->resize(size_t(std::min<long>(fileSize, long(kMaxHeaderBytes))));
    return ReadAt(fd, 0, bytes->data(), bytes->size()) &&
           ParseCabinetHeader(bytes->data(), bytes->size(), header);
}

// The member on its own: its signature block, its size and its signature.
Verdict CheckSignature(int fd, long fileSize, const std::vector<uint8_t>& headerBytes,
                       const CabinetHeader& header, const std::vector<PublicKey>& trusted,
                       CheckedMember* member)
{
    // Without a reserve record in the header there is no block to look for.
    if (!header.HasReserve() ||
        !HasReserveRecord(headerBytes.data() + CabinetHeader::kReserveAt, header.cbCFHeader))
        return Verdict::Unsigned;
    // The block must sit right after cbCabinet bytes, with nothing following it. For cbCabinet
    // 1000, a file shorter than 1000 + kBlockSize is Truncated and a longer one has TrailingBytes.
    const long end = long(header.cbCabinet) + long(kBlockSize);
    if (fileSize < end)
        return Verdict::Truncated;
    SignatureBlock block;
    if (!ReadAt(fd, long(header.cbCabinet), block.data(), block.size()))
        return Verdict::Unreadable;
    if (!ParseBlock(block, &member->block))
        return Verdict::DamagedBlock;
    // Set before the trailing-byte and key checks, so Run can compare set positions from a block
    // whose signature was never verified.
    member->hasBlock = true;
    if (fileSize > end)
        return Verdict::TrailingBytes;
    // The key is checked before hashing, so a cabinet signed with an untrusted key is never read
    // in full.
    if (std::find(trusted.begin(), trusted.end(), member->block.key) == trusted.end())
        return Verdict::UnknownKey;
    MemberDigest digest;
    std::vector<uint8_t> chunk(kChunk);
    // Rewinds so that the hash covers bytes 0 up to cbCabinet, not the block.
    if (win::_lseek(fd, 0, 0) != 0)
        return Verdict::Unreadable;
    for (long left = long(header.cbCabinet); left > 0;) {
        const int got = win::_read(fd, chunk.data(), unsigned(std::min<long>(left, kChunk)));
        if (got <= 0)
            return Verdict::Unreadable;
        digest.Add(chunk.data(), size_t(got));
        left -= got;
    }
    return digest.Verify(block) ? Verdict::Good : Verdict::BadSignature;
}

bool SameReserves(const CabinetHeader& a, const CabinetHeader& b)
{
    return a.cbCFHeader == b.cbCFHeader && a.cbCFFolder == b.cbCFFolder &&
           a.cbCFData == b.cbCFData;
}

}  // namespace

const char* VerdictText(Verdict verdict)
{
    switch (verdict) {
    case Verdict::Good: return "signature valid";
    case Verdict::Unreadable: return "cannot be read";
    case Verdict::NotACabinet: return "not a cabinet";
    case Verdict::Unsigned: return "not signed";
    case Verdict::Truncated: return "cut short: the file ends before its signature block";
    case Verdict::TrailingBytes: return "bytes follow the signature block";
    case Verdict::DamagedBlock: return "damaged signature block";
    case Verdict::UnknownKey: return "signed with a key that is not trusted";
    case Verdict::BadSignature: return "signature invalid: the cabinet was changed";
    case Verdict::OtherSet: return "signed as a member of another set";
    case Verdict::WrongPlace: return "signed for another place in the set";
    case Verdict::ReserveMismatch: return "reserve sizes differ from the first cabinet's";
    }
    return "unknown";
}

PackageCheck::~PackageCheck()
{
    Close();
}

void PackageCheck::Close()
{
    for (int fd : m_handles)
        if (fd != -1)
            win::_close(fd);
    m_handles.clear();
    m_members.clear();
    m_problem.clear();
    m_ok = false;
}

bool PackageCheck::Run(const std::string& path, const std::vector<PublicKey>& trusted)
{
    Close();
    // folder keeps its trailing backslash; a path without one gives an empty folder, and next
    // names are used as they stand.
    const size_t slash = path.rfind('\\');
    const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
    CabinetHeader first, header;
    std::vector<uint8_t> headerBytes;
    std::string next = path;
    for (;;) {
        const size_t i = m_members.size();
        // A loop is detected by exact path text only.
        if (std::any_of(m_members.begin(), m_members.end(),
                        [&](const CheckedMember& m) { return m.path == next; })) {
            m_problem = "the set comes back to " + next;
            break;
        }
        CheckedMember& member = m_members.emplace_back();
        member.path = next;
        const int fd = win::_open(next.c_str(), win::_O_BINARY | win::_O_RDONLY);
        // The descriptor is pushed even when it is -1, so m_handles[i] always belongs to
        // m_members[i]; Close skips -1 and Reopen relies on the matching indexes.
        m_handles.push_back(fd);
        const long size = fd == -1 ? -1 : win::_lseek(fd, 0, 2);
        if (size < 0) {
            member.verdict = Verdict::Unreadable;
            break;
        }
        if (!ReadHeader(fd, size, &headerBytes, &header)) {
            member.verdict = Verdict::NotACabinet;
            break;
        }
        member.verdict = CheckSignature(fd, size, headerBytes, header, trusted, &member);
        const BlockFields& own = member.block;
        if (i == 0)
            first = header;
        // Later members must use the first cabinet's reserve sizes.
        if (member.verdict == Verdict::Good && i > 0 && !SameReserves(first, header))
            member.verdict = Verdict::ReserveMismatch;
        if (member.verdict == Verdict::Good) {
            const CheckedMember& lead = m_members.front();
            // The first member's own index and count are checked too: it must say index 0.
            if (i > 0 && lead.hasBlock && own.position.set != lead.block.position.set)
                member.verdict = Verdict::OtherSet;
            else if (own.position.index != i ||
                     (lead.hasBlock && own.position.count != lead.block.position.count))
                member.verdict = Verdict::WrongPlace;
        }
        // With a count of 3 in the first block, the third member found is the last.
        const bool last = m_members.front().hasBlock &&
                          m_members.size() == m_members.front().block.position.count;
        if (!header.HasNext()) {
            // A set that ends early is reported when the first block gave a count.
            if (m_members.front().hasBlock && !last)
                m_problem = "the set has " + std::to_string(m_members.front().block.position.count) +
                            " cabinets; " + std::to_string(m_members.size()) + " found";
            break;
        }
        if (last) {
            m_problem = "the last cabinet of the set names another one, " + header.nextCabinet;
            break;
        }
        // IsPlainMemberName must accept the name before it is joined to folder.
        if (!IsPlainMemberName(header.nextCabinet.c_str())) {
            m_problem = "the next cabinet's name leaves the folder: " + header.nextCabinet;
            break;
        }
        next = folder + header.nextCabinet;
    }
    // A walk that stopped at an unreadable file or a non-cabinet leaves that member's verdict
    // other than Good, so m_ok is false.
    m_ok = m_problem.empty() &&
           std::all_of(m_members.begin(), m_members.end(),
                       [](const CheckedMember& m) { return m.verdict == Verdict::Good; });
    return m_ok;
}

// Gives -1 unless the last Run succeeded and path matches a member's path exactly as it was built
// (folder plus name).
int PackageCheck::Reopen(const std::string& path) const
{
    if (!m_ok)
        return -1;
    for (size_t i = 0; i < m_members.size(); ++i) {
        if (m_members[i].path == path) {
            // The open file itself, through its descriptor: a new position of its own, and
            // the same bytes even if the name now leads elsewhere.
            const std::string self = "\\proc\\self\\fd\\" + std::to_string(m_handles[i]);
            return win::_open(self.c_str(), win::_O_BINARY | win::_O_RDONLY);
        }
    }
    return -1;
}

}  // namespace sign
