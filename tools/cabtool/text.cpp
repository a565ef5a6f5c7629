#include <cstdio>
#include <string>

#include "cab/cabinet_set.h"
#include "platform/win.h"
#include "tools/cabtool/commands.h"

bool ToCodePage(const std::string& utf8, std::string* cp936)
{
    return win::Utf8ToCp936Exact(utf8, cp936);
}

bool StartOfSet(const std::string& cabinet, std::string* first)
{
    const std::string problem = FindFirstMember(cabinet.c_str(), first);
    if (!problem.empty()) {
        Fail(win::Cp936ToUtf8(problem));
        return false;
    }
    if (*first != cabinet)
        std::fprintf(stderr, "cabtool: %s is a later cabinet of a set; starting at its first, %s\n",
                     win::Cp936ToUtf8(cabinet).c_str(), win::Cp936ToUtf8(*first).c_str());
    return true;
}

int Fail(const std::string& message)
{
    std::fprintf(stderr, "cabtool: %s\n", message.c_str());
    return 1;
}
