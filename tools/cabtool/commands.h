// The cabtool commands; each returns the process exit code (0 success, 1 failure) and
// reports its errors on stderr.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class HostCabinet;

struct ListOptions {
    std::string cabinet;
    bool verbose = false;
};
int ListCommand(const ListOptions& options);

struct ExtractOptions {
    std::string cabinet;
    std::string dir = ".";
    std::vector<std::string> patterns;  // none: every file
    bool toStdout = false;              // -p: the selected files' contents to stdout
    bool keepExisting = false;          // -n: existing files are left alone
    bool keepPartial = false;           // a failed file stays as NAME.incomplete
};
int ExtractCommand(const ExtractOptions& options);
int TestCommand(const std::string& cabinet);

struct CreateOptions {
    std::string method = "mszip";
    unsigned long maxCabinetSize = 0;
    unsigned headerReserve = 0, folderReserve = 0, dataReserve = 0;
    bool checksums = true;
    long setID = -1;  // -1: derived from the content
};
int CreateCommand(const CreateOptions& options, const std::string& out,
                  const std::vector<std::string>& paths);

// A file entry of a cabinet as the reader announces it; the name in code page 936.
struct CabinetEntry {
    const char* name;
    int32_t size;
    uint16_t date, time, attribs, iFolder;
};
struct CabinetVisit {
    std::string winPath;  // the cabinet as the reader opened it
};
// Walks the entries of the cabinet and the cabinets after it, each file once (in the
// cabinet where it begins), decoding nothing; false with a message in *error.
bool WalkCabinetSet(const HostCabinet& cabinet,
                    const std::function<void(const CabinetEntry&)>& onEntry,
                    const std::function<void(const CabinetVisit&)>& onCabinet, std::string* error);

// Set by -q: no warnings and no progress.
extern bool g_bQuiet;
// Reports "cabtool: MESSAGE" on stderr and returns 1.
int Fail(const std::string& message);
// Reports "cabtool: warning: MESSAGE" on stderr unless quiet.
void Warn(const std::string& message);
