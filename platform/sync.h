// Locks within the process (critical sections) and between processes (named mutexes,
// locked files).
#pragma once
#include <pthread.h>

#include "platform/wintypes.h"

namespace win {

// A recursive lock, as a Windows critical section is.
struct CRITICAL_SECTION {
    pthread_mutex_t mutex;
};

void InitializeCriticalSection(CRITICAL_SECTION* section);
void EnterCriticalSection(CRITICAL_SECTION* section);
void LeaveCriticalSection(CRITICAL_SECTION* section);
void DeleteCriticalSection(CRITICAL_SECTION* section);

// A named mutex lives while some process holds a handle to it; it is released when that
// handle is closed or the process ends, and is never inherited by started programs. When
// another holder exists the handle is still returned and GetLastError reports
// ERROR_ALREADY_EXISTS. Null on failure.
HANDLE CreateMutexA(SECURITY_ATTRIBUTES* security, BOOL initialOwner, LPCSTR name);

// Locks the whole file behind a CreateFileA handle against other processes (an flock),
// waiting while another holds it; with LOCKFILE_FAIL_IMMEDIATELY it fails with
// ERROR_LOCK_VIOLATION instead. The lock goes when the handle is closed or the process
// ends; started programs never inherit it. Only whole-file exclusive locks exist here:
// the range and the overlapped record are not used.
BOOL LockFileEx(HANDLE file, DWORD flags, DWORD reserved, DWORD bytesLow, DWORD bytesHigh,
                OVERLAPPED* overlapped);

}  // namespace win
