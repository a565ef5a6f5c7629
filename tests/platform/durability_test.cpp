// Writing through to the disk and replacing a file in one step: the operations the update
// journal relies on.
#include "platform/win.h"
#include "platform_fixture.h"

namespace {

class DurabilityTest : public kvtest::PlatformTest {};

TEST_F(DurabilityTest, MoveFileExReplacesAFileInOneStep) {
    WriteFile(Host("new.tmp"), "new");
    WriteFile(Host("journal"), "old");
    EXPECT_FALSE(win::MoveFileExA(Win("new.tmp").c_str(), Win("journal").c_str(), 0));  // as MoveFileA
    EXPECT_EQ(win::GetLastError(), win::ERROR_ALREADY_EXISTS);
    EXPECT_TRUE(win::MoveFileExA(Win("new.tmp").c_str(), Win("journal").c_str(), win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFile(Host("journal")), "new");
    EXPECT_FALSE(Exists(Host("new.tmp")));

    // A read-only file or a folder is not replaced.
    WriteFile(Host("other"), "other");
    ASSERT_TRUE(win::SetFileAttributesA(Win("journal").c_str(), win::FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(win::MoveFileExA(Win("other").c_str(), Win("journal").c_str(), win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(win::GetLastError(), win::ERROR_ACCESS_DENIED);
    std::filesystem::create_directory(Host("folder"));
    EXPECT_FALSE(win::MoveFileExA(Win("other").c_str(), Win("folder").c_str(), win::MOVEFILE_REPLACE_EXISTING));
    EXPECT_EQ(ReadFile(Host("journal")), "new");
    EXPECT_EQ(ReadFile(Host("other")), "other");
}

// Files and folders reach the host's flush; its failure, or a missing path, is reported; a
// file system that cannot flush at all is no failure.
TEST_F(DurabilityTest, FlushesReachTheHostAndReportItsFailure) {
    static int flushes;
    static int failing;  // errno of a failing flush, 0: none
    flushes = 0;
    failing = 0;
    win::host::Ops counting = win::host::Posix();
    counting.fsync = [](int fd) {
        ++flushes;
        if (!failing) return win::host::Posix().fsync(fd);
        errno = failing;
        return -1;
    };
    win::host::Install(&counting);
    WriteFile(Host("d/file"), "data");
    const int fd = win::_open(Win("d/file").c_str(), win::_O_RDWR | win::_O_BINARY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(win::_commit(fd), 0);
    EXPECT_TRUE(win::FlushPathBuffers(Win("d/file").c_str()));
    EXPECT_TRUE(win::FlushPathBuffers(Win("d").c_str()));
    EXPECT_EQ(flushes, 3);

    failing = EIO;
    EXPECT_EQ(win::_commit(fd), -1);
    EXPECT_FALSE(win::FlushPathBuffers(Win("d").c_str()));
    failing = EINVAL;
    EXPECT_EQ(win::_commit(fd), 0);
    EXPECT_TRUE(win::FlushPathBuffers(Win("d").c_str()));
    EXPECT_EQ(flushes, 7);
    EXPECT_EQ(win::_close(fd), 0);
    EXPECT_FALSE(win::FlushPathBuffers(Win("missing").c_str()));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

// Many paths cost one wait per file system: each file system holding one of them is
// written through once, whatever the number of files and folders on it. Copies start
// writing their data at once.
TEST_F(DurabilityTest, ManyPathsAreFlushedOncePerFileSystem) {
    static std::vector<dev_t> synced;
    static int writeBacks, fileFlushes;
    static int failing;
    synced.clear();
    writeBacks = fileFlushes = failing = 0;
    win::host::Ops counting = win::host::Posix();
    counting.syncfs = [](int fd) {
        struct stat info;
        ::fstat(fd, &info);
        synced.push_back(info.st_dev);
        if (!failing) return 0;
        errno = failing;
        return -1;
    };
    counting.fsync = [](int) { return ++fileFlushes, 0; };
    counting.startWriteBack = [](int fd) { return ++writeBacks, win::host::Posix().startWriteBack(fd); };
    win::host::Install(&counting);

    std::filesystem::create_directory(Host("d"));
    std::vector<std::string> paths{Win("d")};
    for (int i = 0; i < 20; ++i) {
        WriteFile(Host("src" + std::to_string(i)), "data");
        ASSERT_TRUE(win::CopyFileA(Win("src" + std::to_string(i)).c_str(), Win("d/f" + std::to_string(i)).c_str(), win::FALSE));
        paths.push_back(Win("d/f" + std::to_string(i)));
    }
    EXPECT_EQ(writeBacks, 20);
    EXPECT_TRUE(win::FlushPathsBuffers(paths));
    struct stat scratch;
    ASSERT_EQ(::stat(Host().c_str(), &scratch), 0);
    EXPECT_EQ(synced, std::vector<dev_t>{scratch.st_dev});
    EXPECT_EQ(fileFlushes, 0);

    // Another file system is written through too, once.
    struct stat shm;
    if (::stat("/dev/shm", &shm) == 0 && shm.st_dev != scratch.st_dev) {
        synced.clear();
        char folder[] = "/dev/shm/kvflush-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        paths.push_back(win::FromHostPath(folder));
        EXPECT_TRUE(win::FlushPathsBuffers(paths));
        ::rmdir(folder);
        paths.pop_back();
        EXPECT_EQ(synced, (std::vector<dev_t>{scratch.st_dev, shm.st_dev}));
    }

    failing = EIO;
    EXPECT_FALSE(win::FlushPathsBuffers(paths));
    failing = ENOTSUP;  // a file system that cannot flush
    EXPECT_TRUE(win::FlushPathsBuffers(paths));
    failing = 0;
    paths.push_back(Win("missing"));
    EXPECT_FALSE(win::FlushPathsBuffers(paths));
    EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

}  // namespace
