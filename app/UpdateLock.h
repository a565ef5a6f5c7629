// The installation's update lock: DownTemp\Update.lock, held while a run puts right an
// interrupted run and executes its steps, so that two starts of the updater never work on
// the same files at once; a second start waits for the first. It dies with the process.
#pragma once

#include <string>

#include "platform/wintypes.h"

class UpdateLock {
public:
    UpdateLock() = default;
    ~UpdateLock() { Release(); }
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;

    // The lock file of the installation whose download folder is given (with its
    // trailing backslash); its name does not depend on the package or folder updated.
    static std::string PathIn(const std::string& downTemp);

    // Waits until the lock is this process's. False when the lock file cannot be opened
    // or locked.
    bool Acquire(const std::string& downTemp);
    void Release();

private:
    win::HANDLE m_hFile = nullptr;
};
