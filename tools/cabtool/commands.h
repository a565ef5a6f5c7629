// The cabtool commands; each returns the process exit code and reports its errors on stderr.
#pragma once
#include <string>
#include <vector>

int ListCommand(const std::string& cabinet);
int ExtractCommand(const std::string& cabinet, const std::string& dir);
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

// Host (UTF-8) text to the code page 936 the cabinet code works in; false if it cannot be.
bool ToCodePage(const std::string& utf8, std::string* cp936);
// The first cabinet of the set that `cabinet` (code page 936) belongs to, found beside it
// by the previous-cabinet names; says on stderr where the work starts when that is another
// cabinet. False, with the reason reported, when the set cannot be followed back.
bool StartOfSet(const std::string& cabinet, std::string* first);
// Reports "cabtool: MESSAGE" on stderr and returns 1.
int Fail(const std::string& message);
