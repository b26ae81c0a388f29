/*
 * Maps a file as a shared, writable array of flash cells, so stores through the mapping reach the
 * file without write calls. The constructor settles the file's size before it maps, and the
 * destructor flushes and unmaps that same range. Failures leave by exception, after closing the
 * descriptor if one was opened.
 */
#include "sim/host/flash_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace sim {

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err)
{
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(err));
}

}  // namespace

FileFlashStorage::FileFlashStorage(const std::string& path, size_t size) : size_(size)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(path, "cannot open", errno);
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        // close may change errno, so the cause is saved first.
        int err = errno;
        ::close(fd);
        fail(path, "cannot stat", err);
    }
    // An existing empty file counts as new too, and is sized and blanked.
    bool fresh = st.st_size == 0;
    if (!fresh && size_t(st.st_size) != size) {
        ::close(fd);
        throw std::runtime_error(path + ": holds " + std::to_string(st.st_size) + " bytes, not " +
                                 std::to_string(size));
    }
    if (fresh && ::ftruncate(fd, off_t(size)) != 0) {
        int err = errno;
        ::close(fd);
        fail(path, "cannot size", err);
    }
    void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    int err = errno;
    ::close(fd);
    if (p == MAP_FAILED)
        fail(path, "cannot map", err);
    cells_ = static_cast<uint8_t*>(p);
    // ftruncate extends the file with zero bytes, while blank cells read 0xff.
    if (fresh)
        std::memset(cells_, 0xff, size);
}

FileFlashStorage::~FileFlashStorage()
{
    if (cells_ != nullptr) {
        ::msync(cells_, size_, MS_SYNC);
        ::munmap(cells_, size_);
    }
}

}  // namespace sim
