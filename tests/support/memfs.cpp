/*
 * Keeps every file, open handle, live allocation and per-operation call counter in one
 * function-local static State reached through S(), so all the plain-function callbacks share it.
 * Files are byte vectors keyed by path, and a handle maps an integer to a path and a position: two
 * handles on one path share its bytes but not their positions. Fails() counts each call of an
 * operation and fails only the one armed by FailNth, which is set relative to the count at that
 * moment. Reset frees every block still live before it replaces the whole state, counters and
 * fault settings included.
 */
#include "support/memfs.h"

#include <cstdlib>
#include <cstring>
#include <set>

namespace memfs {
namespace {

// Open flag bits tested by Open: create the file if absent, and empty it.
constexpr int kCreate = 0x100;
constexpr int kTruncate = 0x200;
// One slot per Op enumerator, indexed by its value.
constexpr int kOps = 6;

struct Handle {
    std::string path;
    uint32_t pos = 0;
};

struct State {
    std::map<std::string, std::vector<uint8_t>> files;
    std::map<intptr_t, Handle> handles;
    std::set<void*> blocks;
    // Handle numbers only grow within a run, so a closed handle's number is never handed out again
    // until Reset.
    intptr_t nextHandle = 3;
    int calls[kOps] = {};
    int failAt[kOps] = {};  // call number that fails, 0: none
    uint32_t allocLimit = 0;
    uint32_t readLimit = 0;
    uint64_t bytesAllocated = 0;
};

State& S() {
    static State state;
    return state;
}

// Counts a call of op and says whether it is the one to fail.
bool Fails(Op op) {
    const int i = static_cast<int>(op);
    ++S().calls[i];
    // Only the single call whose number equals failAt fails; the calls after it succeed again.
    return S().failAt[i] != 0 && S().calls[i] == S().failAt[i];
}

Handle* Find(intptr_t hf) {
    auto it = S().handles.find(hf);
    return it == S().handles.end() ? nullptr : &it->second;
}

} // namespace

void Reset() {
    for (void* p : S().blocks) std::free(p);
    S() = State{};
}

void Put(const std::string& path, std::vector<uint8_t> bytes) { S().files[path] = std::move(bytes); }

const std::vector<uint8_t>* Find(const std::string& path) {
    auto it = S().files.find(path);
    return it == S().files.end() ? nullptr : &it->second;
}

std::vector<uint8_t>& File(const std::string& path) { return S().files[path]; }

intptr_t OpenTarget(const std::string& path) {
    S().files[path].clear();
    const intptr_t hf = S().nextHandle++;
    S().handles[hf] = Handle{path, 0};
    return hf;
}

void FailNth(Op op, int n) {
    const int i = static_cast<int>(op);
    // Example: after 4 Read calls, FailNth(Op::Read, 2) sets failAt to 6, so the second read from
    // now fails.
    S().failAt[i] = n == 0 ? 0 : S().calls[i] + n;
}

int Calls(Op op) { return S().calls[static_cast<int>(op)]; }
void LimitAlloc(uint32_t cb) { S().allocLimit = cb; }
void LimitRead(uint32_t cb) { S().readLimit = cb; }
int LiveBlocks() { return static_cast<int>(S().blocks.size()); }
int OpenHandles() { return static_cast<int>(S().handles.size()); }
uint64_t BytesAllocated() { return S().bytesAllocated; }

void* Alloc(uint32_t cb) {
    // Fails runs first, so an allocation refused by the size limit is still counted as a call.
    if (Fails(Op::Alloc) || (S().allocLimit != 0 && cb > S().allocLimit)) return nullptr;
    // A zero-byte request still gets a real block, so that it can be tracked and later freed; the
    // memset then writes nothing.
    void* p = std::malloc(cb ? cb : 1);
    // Fresh memory is not zeroed for the caller: make that visible.
    std::memset(p, 0xCD, cb);
    S().blocks.insert(p);
    S().bytesAllocated += cb;
    return p;
}

void Free(void* pv) {
    // Any pointer not handed out by Alloc, a second free or a null pointer alike, stops the
    // process at once.
    if (S().blocks.erase(pv) == 0) std::abort();  // not a live block
    std::free(pv);
}

intptr_t Open(char* pszFile, int oflag, int /*pmode*/) {
    if (Fails(Op::Open)) return -1;
    const std::string path = pszFile;
    if (oflag & kCreate) {
        // With create but without truncate an existing file keeps its bytes; the next line makes
        // an empty file only when none exists.
        if (oflag & kTruncate) S().files[path].clear();
        S().files[path];
    } else if (!S().files.count(path)) {
        return -1;
    }
    const intptr_t hf = S().nextHandle++;
    S().handles[hf] = Handle{path, 0};
    return hf;
}

uint32_t Read(intptr_t hf, void* pv, uint32_t cb) {
    Handle* h = Find(hf);
    // The call is counted even when the handle is unknown; either way the callback reports -1 as
    // an unsigned value.
    if (Fails(Op::Read) || !h) return static_cast<uint32_t>(-1);
    const auto& bytes = S().files[h->path];
    if (S().readLimit != 0) cb = std::min(cb, S().readLimit);
    // Example: a 10-byte file read at position 8 for 5 bytes gives n = 2; at or past the end it
    // gives 0.
    const uint32_t n = h->pos >= bytes.size() ? 0 : std::min<uint32_t>(cb, bytes.size() - h->pos);
    if (n) std::memcpy(pv, bytes.data() + h->pos, n);
    h->pos += n;
    return n;
}

uint32_t Write(intptr_t hf, void* pv, uint32_t cb) {
    Handle* h = Find(hf);
    if (Fails(Op::Write) || !h) return static_cast<uint32_t>(-1);
    auto& bytes = S().files[h->path];
    // Writing past the end grows the file with zero bytes: position 4 in an empty file with cb 2
    // leaves 6 bytes, the first 4 zero.
    if (bytes.size() < h->pos + cb) bytes.resize(h->pos + cb);
    if (cb) std::memcpy(bytes.data() + h->pos, pv, cb);
    h->pos += cb;
    return cb;
}

int Close(intptr_t hf) {
    // An unknown handle fails without counting a Close call; an armed Close failure still removes
    // the handle, so it cannot be closed twice.
    if (!Find(hf)) return -1;
    S().handles.erase(hf);
    return Fails(Op::Close) ? -1 : 0;
}

int32_t Seek(intptr_t hf, int32_t dist, int seektype) {
    Handle* h = Find(hf);
    if (Fails(Op::Seek) || !h) return -1;
    // seektype 0 counts from the start, 1 from the current position, anything else from the end; a
    // position beyond the end is allowed and later reads there give 0 bytes.
    int64_t base = seektype == 0 ? 0 : seektype == 1 ? h->pos : int64_t(S().files[h->path].size());
    if (base + dist < 0) return -1;
    h->pos = static_cast<uint32_t>(base + dist);
    return static_cast<int32_t>(h->pos);
}

} // namespace memfs
