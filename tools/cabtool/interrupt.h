// Ctrl-C, SIGTERM and SIGHUP during work that leaves files behind: the cleanup runs, a line
// says so on standard error, and the process ends by that signal as it would have.
#pragma once

// `cleanup` runs inside the signal handler: it may only use async-signal-safe calls.
void CleanUpOnInterrupt(void (*cleanup)(), const char* message);
