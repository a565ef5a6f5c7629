// Reads a file in 256 KB pieces and does nothing else: a process that pays only exec, start-up
// and the kernel's copy out of the page cache, the yardstick's floor under `cabtool test` of a
// stored cabinet.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: read_file FILE\n", stderr);
        return 2;
    }
    const int fd = ::open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    constexpr size_t kPiece = 256 * 1024;
    const std::unique_ptr<char[]> buffer(new char[kPiece]);
    ssize_t got;
    while ((got = ::read(fd, buffer.get(), kPiece)) > 0) {
    }
    if (got < 0) std::perror(argv[1]);
    return got < 0;
}
