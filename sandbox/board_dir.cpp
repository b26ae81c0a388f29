/*
 * Prepares a board directory on the host and holds it for one run. BoardLock creates the directory
 * and takes a non-blocking flock on it, while BoardDir opens the flash storage and maps the DRAM
 * file there. Failures surface as std::runtime_error with the path in the message.
 */
#include "sandbox/board_dir.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "sim/dram.h"
#include "sim/spi_flash.h"

namespace sandbox {

namespace {

[[noreturn]] void fail(const std::string& path, const char* what, int err)
{
    throw std::runtime_error(path + ": " + what + ": " + std::strerror(err));
}

void make_dirs(const std::string& path)
{
    // Each prefix that ends at a slash or at the end is created in turn: "a/b" gives "a", then
    // "a/b". Starting at 1 keeps a leading slash from yielding an empty name.
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/')
            continue;
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            fail(part, "cannot create", errno);
    }
    // EEXIST is also what mkdir reports for a plain file, so the final path still has to prove to
    // be a directory.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw std::runtime_error(path + ": not a directory");
}

// DRAM as a sparse file, mapped shared; a power-on starts it all zero.
uint8_t* map_dram(const std::string& path, bool power_on)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        fail(path, "cannot open", errno);
    // Cutting to zero first drops the old contents, and the regrown file reads as zeros. Without
    // power_on, the contents stay.
    bool ok = (!power_on || ::ftruncate(fd, 0) == 0) && ::ftruncate(fd, off_t(sim::Dram::kSize)) == 0;
    // close() may overwrite errno, so it is saved first; the mapping outlives the descriptor.
    int err = errno;
    void* p = ok ? ::mmap(nullptr, sim::Dram::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    err = ok ? errno : err;
    ::close(fd);
    if (p == MAP_FAILED)
        fail(path, ok ? "cannot map" : "cannot size", err);
    return static_cast<uint8_t*>(p);
}

}  // namespace

std::vector<uint8_t> read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.empty())
        throw std::runtime_error(path + " is empty");
    return data;
}

BoardLock::BoardLock(const std::string& path)
{
    make_dirs(path);
    // Opened without O_CLOEXEC, so the descriptor and its flock pass through exec.
    fd_ = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd_ < 0)
        fail(path, "cannot open", errno);
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        ::close(fd_);
        if (err == EWOULDBLOCK)
            throw std::runtime_error("board " + path + " is in use by another run");
        fail(path, "cannot lock", err);
    }
}

BoardLock::~BoardLock()
{
    ::close(fd_);
}

BoardDir::BoardDir(const std::string& path, bool power_on) : path_(path)
{
    make_dirs(path);
    flash_ = std::make_unique<sim::FileFlashStorage>(flash_path(path), sim::SpiNorFlash::kDefaultSize);
    // Mapped last: if this throws, the destructor does not run, but flash_ is still released.
    dram_ = map_dram(dram_path(path), power_on);
}

BoardDir::~BoardDir()
{
    if (dram_ != nullptr) {
        ::msync(dram_, sim::Dram::kSize, MS_SYNC);
        ::munmap(dram_, sim::Dram::kSize);
    }
}

}  // namespace sandbox
