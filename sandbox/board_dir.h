// A board directory: the state of one simulated board that outlives the
// processes that run its firmware. flash.img holds the SPI flash cells
// (blank when new); dram.img holds the DRAM, shared by the runners of one
// boot through a shared mapping.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/host/flash_file.h"

namespace sandbox {

// A whole file's bytes; throws std::runtime_error when it cannot be read or
// is empty.
std::vector<uint8_t> read_file(const std::string& path);

// A board directory held for one run (an flock on the directory): a
// second run on it is refused at once. The hold is inherited by the
// runners, so it lasts while any process of the run lives.
class BoardLock {
public:
    // Creates the directory when missing; throws std::runtime_error with a
    // one-line message when the board is in use or cannot be had.
    explicit BoardLock(const std::string& path);
    ~BoardLock();
    BoardLock(const BoardLock&) = delete;
    BoardLock& operator=(const BoardLock&) = delete;

private:
    int fd_ = -1;
};

class BoardDir {
public:
    // Creates the directory and its files when missing; throws
    // std::runtime_error with the reason. power_on clears the DRAM.
    BoardDir(const std::string& path, bool power_on);
    ~BoardDir();
    BoardDir(const BoardDir&) = delete;
    BoardDir& operator=(const BoardDir&) = delete;

    sim::FlashStorage& flash() { return *flash_; }
    uint8_t* dram() { return dram_; }
    const std::string& path() const { return path_; }

    static std::string flash_path(const std::string& dir) { return dir + "/flash.img"; }
    static std::string dram_path(const std::string& dir) { return dir + "/dram.img"; }

private:
    std::string path_;
    std::unique_ptr<sim::FileFlashStorage> flash_;
    uint8_t* dram_ = nullptr;
};

}  // namespace sandbox
