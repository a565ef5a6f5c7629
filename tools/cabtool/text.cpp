/*
 * Errors and warnings go to standard error prefixed "cabtool:". Fail returns 1, and Warn stays
 * silent when quiet.
 */
#include <cstdio>
#include <string>

#include "tools/cabtool/commands.h"

bool g_bQuiet = false;

int Fail(const std::string& message)
{
    std::fprintf(stderr, "cabtool: %s\n", message.c_str());
    return 1;
}

void Warn(const std::string& message)
{
    if (!g_bQuiet)
        std::fprintf(stderr, "cabtool: warning: %s\n", message.c_str());
}
