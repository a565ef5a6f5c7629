// create: packs files and folders into a cabinet or a set through the project's writer. The
// tree walk stores only what extraction can give back: it never follows a link out of the
// tree given, and every name is checked before anything is written. The cabinets are
// written under temporary names and renamed into place only when all are complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/win.h"
#include "tools/cabtool/commands.h"
#include "tools/cabtool/host_paths.h"
#include "sign/keys.h"
#include "sign/member_digest.h"
#include "tools/cabtool/key_files.h"
#include "tools/cabtool/name_check.h"
#include "tools/cabtool/output_files.h"
#include "tools/cabtool/progress.h"
#include "tools/cabwriter/lzx_encoder.h"
#include "tools/cabwriter/names.h"
#include "tools/cabwriter/writer.h"

namespace fs = std::filesystem;

namespace {

// The format's limits: a folder holds at most 65535 data blocks of 32768 bytes in one
// cabinet, and sizes and offsets are 32-bit.
constexpr uint64_t kBlock = 32768;
constexpr uint64_t kFolderBytes = 65535 * kBlock;
constexpr uint64_t kFileBytes = 0xFFFFFFFFu;
// An LZX folder ends before it would reach the size past which CALLs are no longer
// translated, so that code packed after other large files keeps its ratio.
constexpr uint64_t kLzxFolderBytes = cabwriter::kLzxE8FolderLimit - 1;

struct Input {
    fs::path host;     // where the content is read from
    std::string name;  // stored name, UTF-8 with '/'
    uint64_t size;
};

// A failure that ends the command with its message.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::string Reason(const fs::path& path, const std::error_code& ec)
{
    return SystemError(path.string(), ec.value());
}

bool Inside(const fs::path& path, const fs::path& root)
{
    auto r = root.begin(), p = path.begin();
    for (; r != root.end(); ++r, ++p)
        if (p == path.end() || *p != *r)
            return false;
    return true;
}

// Collects the files below one PATH argument.
class TreeWalk {
public:
    explicit TreeWalk(std::vector<Input>& inputs) : m_inputs(inputs) {}

    void Add(const fs::path& given)
    {
        std::error_code ec;
        const fs::file_status status = fs::status(given, ec);  // a link given is followed
        if (ec)
            throw Failure(Reason(given, ec));
        std::string prefix = given.lexically_normal().filename().string();
        if (prefix == "." || prefix == "..")
            prefix.clear();
        if (fs::is_regular_file(status)) {
            if (prefix.empty())
                throw Failure(given.string() + ": not a file name");
            AddFile(given, prefix);
        } else if (fs::is_directory(status)) {
            m_root = fs::canonical(given, ec);
            if (ec)
                throw Failure(Reason(given, ec));
            m_chain = {m_root};
            Walk(given, prefix);
        } else {
            Warn(given.string() + " skipped: not a regular file or folder");
        }
    }

private:
    void AddFile(const fs::path& host, const std::string& name)
    {
        std::error_code ec;
        const uint64_t size = fs::file_size(host, ec);
        if (ec)
            throw Failure(Reason(host, ec));
        m_inputs.push_back({host, name, size});
    }

    void Walk(const fs::path& dir, const std::string& name)
    {
        std::error_code ec;
        std::vector<fs::directory_entry> entries;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(*it);
        if (ec)
            throw Failure(Reason(dir, ec));
        std::sort(entries.begin(), entries.end());
        for (const fs::directory_entry& entry : entries) {
            const std::string child = (name.empty() ? "" : name + "/") + entry.path().filename().string();
            const fs::file_status own = entry.symlink_status(ec);
            if (ec)
                throw Failure(Reason(entry.path(), ec));
            if (fs::is_symlink(own))
                Link(entry.path(), child);
            else if (fs::is_regular_file(own))
                AddFile(entry.path(), child);
            else if (fs::is_directory(own))
                Descend(entry.path(), fs::canonical(entry.path(), ec), child);
            else
                Warn(entry.path().string() + " skipped: not a regular file or folder");
        }
    }

    // A link is stored as its target's content under its own name when the target lies in
    // the tree; anything else would store a file from outside, or a name that leaves it.
    void Link(const fs::path& link, const std::string& name)
    {
        std::error_code ec;
        const fs::path target = fs::canonical(link, ec);
        if (ec) {
            Warn(link.string() + " skipped: a link whose target does not exist");
            return;
        }
        if (!Inside(target, m_root)) {
            Warn(link.string() + " skipped: a link to " + target.string() + ", outside " +
                 m_root.string());
            return;
        }
        const fs::file_status status = fs::status(target, ec);
        if (fs::is_regular_file(status))
            AddFile(link, name);
        else if (fs::is_directory(status))
            Descend(link, target, name);
        else
            Warn(link.string() + " skipped: not a regular file or folder");
    }

    // Enters a folder unless it is one of those being walked (a link back up the tree).
    void Descend(const fs::path& dir, const fs::path& canonical, const std::string& name)
    {
        if (std::find(m_chain.begin(), m_chain.end(), canonical) != m_chain.end()) {
            Warn(dir.string() + " skipped: a link to a folder that holds it");
            return;
        }
        m_chain.push_back(canonical);
        Walk(dir, name);
        m_chain.pop_back();
    }

    std::vector<Input>& m_inputs;
    fs::path m_root;                // the canonical folder given
    std::vector<fs::path> m_chain;  // the canonical folders being walked, outermost first
};

std::string Bytes(uint64_t n)
{
    return std::to_string(n) + " bytes";
}

// Refuses, naming the file, what the format cannot hold with the options given.
void CheckSizes(const std::vector<Input>& inputs, const CreateOptions& options)
{
    for (const Input& in : inputs) {
        if (in.size > kFileBytes)
            throw Failure(in.host.string() + ": " + Bytes(in.size) +
                          "; a cabinet records sizes of at most " + Bytes(kFileBytes));
        if (!options.maxCabinetSize && in.size > kFolderBytes)
            throw Failure(in.host.string() + ": " + Bytes(in.size) +
                          "; a folder of one cabinet holds at most 65535 blocks of 32768 "
                          "bytes (" + Bytes(kFolderBytes) + "): spread it over a set with -s");
    }
}

cabwriter::FileInfo InfoOf(const fs::path& file)
{
    cabwriter::FileInfo info;
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) {
        std::tm local{};
        localtime_r(&st.st_mtime, &local);
        if (local.tm_year >= 80 && local.tm_year < 208) {
            info.date = uint16_t((local.tm_year - 80) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
            info.time = uint16_t(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
        }
    }
    // The stored attributes as the platform reports them (read-only from the owner's
    // write bit, hidden, system and archive from the extended attribute).
    std::string winPath;
    if (win::Utf8ToCp936Exact(fs::absolute(file).string(), &winPath)) {
        const win::DWORD attributes = win::GetFileAttributesA(winPath.c_str());
        if (attributes != win::INVALID_FILE_ATTRIBUTES)
            info.attribs = uint16_t(attributes & 0x27);
    } else {
        info.attribs = uint16_t((st.st_mode & S_IWUSR) ? 0x20 : 0x21);
    }
    return info;
}

// Whether deflate at its fastest saves less than 3% on samples spread over the file.
bool Incompressible(const Input& in)
{
    constexpr size_t kSample = 32768, kSamples = 8;
    if (in.size < kSample)
        return false;
    const int fd = ::open(in.host.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw Failure(SystemError(in.host.string(), errno));
    const uint64_t step = std::max<uint64_t>(in.size / kSamples, kSample);
    std::vector<Bytef> sample(kSample), packed(compressBound(kSample));
    uLong read = 0, out = 0;
    for (uint64_t at = 0; at + kSample <= in.size && read < kSample * kSamples; at += step) {
        uLongf n = packed.size();
        if (::pread(fd, sample.data(), kSample, off_t(at)) != ssize_t(kSample) ||
            compress2(packed.data(), &n, sample.data(), kSample, 1) != Z_OK)
            break;
        read += kSample;
        out += n;
    }
    ::close(fd);
    return read > 0 && out * 100 >= read * 97;
}

// Takes the writer's cabinets as they are produced, each under a temporary name beside its
// final one (OutputFiles); Commit() renames them all into place once every one is complete.
class AtomicOutput {
public:
    AtomicOutput(const fs::path& first, Progress& progress)
        : m_files(kMaxCabinets, "a set of more than 64 cabinets: choose a larger -s"),
          m_first(first), m_progress(progress) {}

    void Write(unsigned index, const std::string& cp936Name, const uint8_t* data, size_t size)
    {
        if (index == m_paths.size()) {
            FinishCurrent();
            const fs::path path = index == 0 ? m_first : m_first.parent_path() / win::Cp936ToUtf8(cp936Name);
            m_files.Begin(path);
            m_open = true;
            m_paths.push_back(path);
            m_progress.Set("writing " + path.string(), m_files.Temporary(index));
        }
        m_files.Write(data, size);
    }
    size_t Count() const { return m_paths.size(); }
    // Signs every cabinet written as one new set, now that their number is known: each is
    // read back through the digest and its signature block appended.
    void Sign(const sign::KeyPair& keys)
    {
        FinishCurrent();
        sign::SetPosition position;
        position.set = sign::NewSetIdentifier();
        position.count = uint16_t(m_paths.size());
        std::vector<uint8_t> chunk(1 << 16);
        for (size_t i = 0; i < m_paths.size(); ++i) {
            const int fd = ::open(m_files.Temporary(i), O_RDWR | O_CLOEXEC);
            if (fd < 0)
                throw Failure(SystemError(m_paths[i].string(), errno));
            sign::MemberDigest digest;
            ssize_t n;
            while ((n = ::read(fd, chunk.data(), chunk.size())) > 0)
                digest.Add(chunk.data(), size_t(n));
            position.index = uint16_t(i);
            sign::SignatureBlock block = sign::MakeBlock(position, keys.publicKey);
            digest.Sign(&block, keys);
            const bool ok = n == 0 && ::write(fd, block.data(), block.size()) == ssize_t(block.size()) &&
                            (::fsync(fd) == 0 || errno == EINVAL);
            const int error = errno;
            ::close(fd);
            if (!ok)
                throw Failure(SystemError(m_paths[i].string(), error));
        }
    }
    void Commit()
    {
        if (m_paths.empty())
            throw std::logic_error("no cabinet written");
        FinishCurrent();
        m_files.Commit();
    }

private:
    static constexpr int kMaxCabinets = 64;

    void FinishCurrent()
    {
        if (m_open) {
            m_open = false;
            m_files.Finish();
        }
    }

    OutputFiles m_files;
    const fs::path m_first;
    Progress& m_progress;
    std::vector<fs::path> m_paths;
    bool m_open = false;
};

} // namespace

int CreateCommand(const CreateOptions& options, const std::string& out,
                  const std::vector<std::string>& paths)
{
    try {
        const fs::path outPath(out);
        if (outPath.filename().empty())
            throw Failure(out + ": not a file name");
        sign::KeyPair keys;
        std::string keyError;
        if (!options.signKey.empty() && !LoadSecretKey(options.signKey, &keys, &keyError))
            throw Failure(keyError);

        std::vector<Input> inputs;
        TreeWalk walk(inputs);
        for (const std::string& p : paths)
            walk.Add(p);

        // Before anything is written: every name must come back as given.
        NameCheck names;
        std::vector<std::string> stored;
        for (const Input& in : inputs) {
            if (in.name.find('\\') != std::string::npos)
                throw Failure(in.host.string() + ": a '\\' in a name separates folders on the way out");
            std::string cp936;
            try {
                cp936 = cabwriter::StoredName(in.name);
            } catch (const std::exception&) {
                throw Failure(in.name + ": name cannot be represented in code page 936");
            }
            if (cp936.size() > 255)
                throw Failure(in.name + ": a stored name has at most 255 bytes");
            names.Add(cp936, in.host.string());
            stored.push_back(cp936);
        }
        if (!names.Problems().empty()) {
            for (const std::string& problem : names.Problems())
                Fail(problem);
            throw Failure("nothing written");
        }
        CheckSizes(inputs, options);

        // A single cabinet's own name is stored nowhere; the members of a set are found by
        // the names stored in them, so a set needs a name Windows accepts.
        cabwriter::Settings settings;
        settings.method = options.method;
        settings.maxCabinetSize = uint32_t(options.maxCabinetSize);
        settings.headerReserve = uint16_t(options.headerReserve);
        settings.folderReserve = uint8_t(options.folderReserve);
        settings.dataReserve = uint8_t(options.dataReserve);
        settings.checksums = options.checksums;
        if (options.setID >= 0)
            settings.setID = uint16_t(options.setID);
        if (!options.signKey.empty()) {
            const sign::ReserveRecord record = sign::MakeReserveRecord();
            settings.headerReserveStart.assign(record.begin(), record.end());
            settings.headerReserve = std::max<uint16_t>(settings.headerReserve, sign::kRecordSize);
        }
        const std::string outName = outPath.filename().string();
        const bool windowsName = outName.find('\\') == std::string::npos &&
                                 win::Utf8ToCp936Exact(outName, &settings.name) &&
                                 win::IsKeptName(settings.name);
        if (!windowsName)
            settings.name = "data.cab";

        // Encoded blocks wait beside the output, on the disk that will take the cabinets.
        settings.spoolDir = outPath.parent_path().empty() ? "." : outPath.parent_path().string();
        settings.storeIfLarger = true;

        Progress progress;
        uint64_t total = 0, shownMb = 0;
        for (const Input& in : inputs)
            total += in.size;
        settings.progress = [&](uint64_t encoded) {
            if (encoded >> 20 != shownMb) {
                shownMb = encoded >> 20;
                progress.Set("compressing: " + std::to_string(shownMb) + " of " +
                             std::to_string(total >> 20) + " MB");
            }
        };
        cabwriter::Writer writer(settings);
        // Files that do not compress go into folders of stored data: no method makes them
        // smaller, and some would spend long on them or make them larger.
        std::string folderMethod = options.method;
        uint64_t folderBytes = 0;
        for (size_t i = 0; i < inputs.size(); ++i) {
            const Input& in = inputs[i];
            progress.Set("reading " + in.name);
            const std::string method =
                options.method != "none" && Incompressible(in) ? "none" : options.method;
            // A new folder also before this file would give one more blocks than allowed.
            const uint64_t limit = method.rfind("lzx:", 0) == 0 ? kLzxFolderBytes : kFolderBytes;
            if (method != folderMethod || (folderBytes > 0 && folderBytes + in.size > limit)) {
                writer.startFolder(method);
                folderMethod = method;
                folderBytes = 0;
            }
            folderBytes += in.size;
            writer.addFileFrom(stored[i], in.host.string(), InfoOf(in.host));
        }
        progress.Set("compressing " + std::to_string(inputs.size()) + " files");
        AtomicOutput output(outPath, progress);
        writer.finish([&](unsigned index, const std::string& name, const uint8_t* data, size_t size) {
            if (index > 0 && !windowsName)
                throw Failure(out + ": the cabinets of a set find each other by name, and "
                                    "Windows refuses this one; choose another name");
            output.Write(index, name, data, size);
        });
        if (!options.signKey.empty())
            output.Sign(keys);
        output.Commit();
        if (output.Count() > 1 && !g_bQuiet)
            std::printf("%zu cabinets written\n", output.Count());
        return 0;
    } catch (const std::exception& e) {
        return Fail(e.what());
    }
}
