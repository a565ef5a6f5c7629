// Checks a package's signatures: the cabinet given and every cabinet that continues it
// (each looked for beside the first under the name the one before it stores). Every member
// must carry a valid signature by one of the trusted keys, all of the same set, each in its
// place, with the same reserve sizes, and together the whole set. The members stay open,
// so that what is unpacked afterwards is what was checked, whatever happens to the names.
// Paths are Windows paths (code page 936); files are read through the platform layer.
#pragma once
#include <string>
#include <vector>

#include "sign/signature_block.h"

namespace sign {

enum class Verdict {
    Good,
    Unreadable,       // cannot be opened or read
    NotACabinet,
    Unsigned,         // no reserve record
    Truncated,        // the file ends before its signature block does
    TrailingBytes,    // bytes follow the signature block
    DamagedBlock,     // the signature block is not one of this version
    UnknownKey,
    BadSignature,
    OtherSet,         // signed for another set than the first member
    WrongPlace,       // signed as another member, or for a set of another size
    ReserveMismatch,  // reserve sizes differ from the first member's
};

const char* VerdictText(Verdict verdict);

struct CheckedMember {
    std::string path;
    Verdict verdict = Verdict::Unreadable;
    bool hasBlock = false;  // the signature block was read; then `block` holds it
    BlockFields block;
};

class PackageCheck {
public:
    PackageCheck() = default;
    ~PackageCheck();
    PackageCheck(const PackageCheck&) = delete;
    PackageCheck& operator=(const PackageCheck&) = delete;

    // Checks the set that begins with the cabinet at `path`. True when every member is
    // Good and the set is whole; otherwise Members() and Problem() say why not.
    bool Run(const std::string& path, const std::vector<PublicKey>& trusted);

    const std::vector<CheckedMember>& Members() const { return m_members; }
    // A fault of the set as a whole (a member missing, one too many); empty otherwise.
    const std::string& Problem() const { return m_problem; }

    // A new handle, at the start, on the checked file that was found at `path`; -1 when
    // the last Run did not verify it.
    int Reopen(const std::string& path) const;

private:
    void Close();

    std::vector<CheckedMember> m_members;
    std::vector<int> m_handles;  // parallel to m_members; -1 when not open
    std::string m_problem;
    bool m_ok = false;
};

}  // namespace sign
