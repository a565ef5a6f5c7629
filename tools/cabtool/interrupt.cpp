/*
 * Keeps one cleanup and one message in globals for a single handler shared by SIGINT, SIGTERM and
 * SIGHUP. The handler runs the cleanup, writes the message, restores the default action and raises
 * the signal again, so the process ends by it.
 */
#include "tools/cabtool/interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <initializer_list>

namespace {

void (*g_cleanup)() = nullptr;
const char* g_message = "";

void OnSignal(int sig)
{
    if (g_cleanup)
        g_cleanup();
    [[maybe_unused]] ssize_t n = ::write(STDERR_FILENO, g_message, std::strlen(g_message));
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

} // namespace

void CleanUpOnInterrupt(void (*cleanup)(), const char* message)
{
    g_cleanup = cleanup;
    g_message = message;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        ::sigaction(sig, &action, nullptr);
}
