/*
 * Opens or creates the lock file with reading and writing shared, then waits in LockFileEx for an
 * exclusive lock over its whole byte range; closing the handle ends the lock.
 */
#include "app/UpdateLock.h"

#include "platform/win.h"

using namespace win;

std::string UpdateLock::PathIn(const std::string& downTemp) {
    return downTemp + "Update.lock";
}

bool UpdateLock::Acquire(const std::string& downTemp) {
    // Releasing first keeps a repeated Acquire from holding two handles.
    Release();
    HANDLE file = CreateFileA(PathIn(downTemp).c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    OVERLAPPED whole{};
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, &whole)) {
        CloseHandle(file);
        return false;
    }
    m_hFile = file;
    return true;
}

void UpdateLock::Release() {
    if (m_hFile) CloseHandle(m_hFile);
    m_hFile = nullptr;
}
