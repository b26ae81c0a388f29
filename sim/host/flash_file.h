// Flash cells kept in a file (the sandbox's flash.img), mapped into memory so
// that every program and erase lands in the file. A new file starts blank
// (all 0xff).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/flash_storage.h"

namespace sim {

class FileFlashStorage : public FlashStorage {
public:
    // Opens or creates the file; a file of another size is refused. Throws
    // std::runtime_error with the reason.
    FileFlashStorage(const std::string& path, size_t size);
    ~FileFlashStorage() override;
    FileFlashStorage(const FileFlashStorage&) = delete;
    FileFlashStorage& operator=(const FileFlashStorage&) = delete;

    uint8_t* bytes() override { return cells_; }
    size_t size() const override { return size_; }

private:
    uint8_t* cells_ = nullptr;
    size_t size_;
};

}  // namespace sim
