// Critical sections within the process, named mutexes and locked files between processes.
#include <future>
#include <thread>

#include "platform/filetime.h"

#include "platform/process.h"
#include "platform/sync.h"
#include "platform/system.h"
#include "platform_fixture.h"

namespace {

using kvtest::Child;
using kvtest::Eventually;
using kvtest::ExitCode;
using kvtest::PlatformTest;

TEST(CriticalSection, IsRecursiveAndExcludesOtherThreads) {
    win::CRITICAL_SECTION section;
    win::InitializeCriticalSection(&section);
    // The same thread enters twice without blocking and must leave twice.
    win::EnterCriticalSection(&section);
    win::EnterCriticalSection(&section);
    win::LeaveCriticalSection(&section);
    win::LeaveCriticalSection(&section);

    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                win::EnterCriticalSection(&section);
                long seen = counter;
                // The counter is read and written in separate steps, so lost updates would show
                // unless the section excludes the other threads: 4 threads × 20000 = 80000.
                counter = seen + 1;
                win::LeaveCriticalSection(&section);
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, 80000);
    win::DeleteCriticalSection(&section);
}

class MutexTest : public PlatformTest {};

TEST_F(MutexTest, ReportsAnotherLiveHolder) {
    {
        // The child prints "held" once it holds the named mutex.
        Child holder({kvtest::BinPath("holdmutex"), "Korvane.Update"});
        ASSERT_EQ(holder.ReadLine(), "held");
        // CreateMutexA still returns a handle when another process holds the name, and reports
        // ERROR_ALREADY_EXISTS.
        win::HANDLE mutex = win::CreateMutexA(nullptr, win::TRUE, "Korvane.Update");
        ASSERT_NE(mutex, nullptr);
        EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
        EXPECT_TRUE(win::CloseHandle(mutex));
        mutex = win::CreateMutexA(nullptr, win::TRUE, "Other.Name");
        EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
        win::CloseHandle(mutex);
    }  // the holder is ended here

    // After the holder is ended, the name is free again and no error is reported.
    win::HANDLE mutex = win::CreateMutexA(nullptr, win::TRUE, "Korvane.Update");
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
    Child second({kvtest::BinPath("holdmutex"), "Korvane.Update"});
    // A holdmutex child that cannot get the mutex exits with 1.
    EXPECT_EQ(ExitCode(second.Wait()), 1);
    EXPECT_TRUE(win::CloseHandle(mutex));
    // Once this process closes its handle, another process can take the mutex.
    Child third({kvtest::BinPath("holdmutex"), "Korvane.Update"});
    EXPECT_EQ(third.ReadLine(), "held");
}

TEST_F(MutexTest, StartedProgramsDoNotInheritTheLock) {
    // The script writes its own pid and then execs sleep, so that pid belongs to the long-running
    // program.
    WriteFile(Host("bg.sh"), "#!/bin/sh\necho $$ > \"$1\"\nexec sleep 30\n");
    ::chmod(Host("bg.sh").c_str(), 0755);
    win::HANDLE mutex = win::CreateMutexA(nullptr, win::TRUE, "Korvane.Update");
    ASSERT_EQ(win::GetLastError(), win::ERROR_SUCCESS);
    std::string parameters = Host("pid");  // handed to the script verbatim
    // A ShellExecuteA result above 32 means success.
    ASSERT_GT(reinterpret_cast<intptr_t>(win::ShellExecuteA(nullptr, nullptr, Win("bg.sh").c_str(), parameters.c_str(),
                                                            nullptr, win::SW_HIDE)), 32);
    ASSERT_TRUE(Eventually([&] { return !ReadFile(Host("pid")).empty(); }));
    pid_t background = std::stoi(ReadFile(Host("pid")));
    win::CloseHandle(mutex);

    // The started program is still running, yet the mutex must be free once this process has
    // closed it.
    Child holder({kvtest::BinPath("holdmutex"), "Korvane.Update"});
    EXPECT_EQ(holder.ReadLine(), "held");
    ::kill(background, SIGKILL);
}

class FileLockTest : public PlatformTest {};

// A lock excludes every other handle (of this process too, as of another); a waiting lock
// is granted once the holder's handle closes.
TEST_F(FileLockTest, ExcludesOtherHandlesAndWaitsForTheHolder) {
    const std::string path = Win("Update.lock");
    const auto open = [&] {
        // Both handles open the same file with OPEN_ALWAYS, so the first call creates it.
        return win::CreateFileA(path.c_str(), win::GENERIC_READ | win::GENERIC_WRITE, 0, nullptr,
                                win::OPEN_ALWAYS, 0, nullptr);
    };
    win::HANDLE holder = open();
    win::HANDLE other = open();
    ASSERT_NE(holder, win::INVALID_HANDLE_VALUE);
    ASSERT_NE(other, win::INVALID_HANDLE_VALUE);
    win::OVERLAPPED whole{};
    // Offsets 0,0 with a length of ~0u,~0u lock the whole file.
    ASSERT_TRUE(win::LockFileEx(holder, win::LOCKFILE_EXCLUSIVE_LOCK, 0, ~0u, ~0u, &whole));
    // With LOCKFILE_FAIL_IMMEDIATELY, a conflicting lock fails at once with ERROR_LOCK_VIOLATION
    // instead of waiting.
    EXPECT_FALSE(win::LockFileEx(other, win::LOCKFILE_EXCLUSIVE_LOCK | win::LOCKFILE_FAIL_IMMEDIATELY,
                                 0, ~0u, ~0u, &whole));
    EXPECT_EQ(win::GetLastError(), win::ERROR_LOCK_VIOLATION);

    auto waiter = std::async(std::launch::async, [&] {
        return win::LockFileEx(other, win::LOCKFILE_EXCLUSIVE_LOCK, 0, ~0u, ~0u, &whole);
    });
    // Still pending after 200 ms shows that the second lock waits rather than fails.
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
    win::CloseHandle(holder);
    // Closing the holder's handle must release its lock and grant the waiting one.
    ASSERT_EQ(waiter.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(waiter.get());
    win::CloseHandle(other);
    // A lock on a handle that has already been closed fails.
    EXPECT_FALSE(win::LockFileEx(other, win::LOCKFILE_EXCLUSIVE_LOCK, 0, ~0u, ~0u, &whole));
}

}  // namespace
