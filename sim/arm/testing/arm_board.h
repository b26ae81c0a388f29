// Support of the tests that run the real ARM images on a board directory
// through the ARM runner: a programmed board, boots with the shell stopped,
// DRAM after the run, and the flash's copy of the bootloader patched.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "formats/partitions.h"
#include "formats/ptb.h"
#include "sim/arm/elf_image.h"
#include "sim/arm/testing/arm_run.h"
#include "sim/crc32.h"
#include "sim/dram.h"
#include "sim/host/run_process.h"
#include "sim/testing/scratch_dir.h"

namespace sim::arm::testing {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

inline const std::string kArmDir = KESTREL_ARM_DIR;
inline const std::string kProgrammer = std::string(KESTREL_IMAGES_DIR) + "/fwprog.bin";
inline constexpr uint32_t kArmNop = 0xe1a00000;  // mov r0, r0

inline void write_file(const fs::path& p, const bytes& data)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

// bl from at to to.
inline uint32_t arm_bl(uint32_t at, uint32_t to)
{
    return 0xeb000000u | (((to - (at + 8)) >> 2) & 0x00ffffffu);
}

// The address of the first call from function to callee in the image's code.
inline uint32_t first_call(const ElfImage& elf, const std::string& function, const std::string& callee)
{
    uint32_t from = elf.symbol(function).value_or(0);
    uint32_t to = elf.symbol(callee).value_or(0);
    for (const ElfImage::Segment& s : elf.segments()) {
        if (!s.executable || from - s.addr >= s.bytes.size())
            continue;
        for (uint32_t at = from; at + 4 <= s.addr + s.bytes.size() && elf.function_at(at) == function; at += 4) {
            uint32_t w = 0;
            std::memcpy(&w, s.bytes.data() + (at - s.addr), 4);
            if (w == arm_bl(at, to))
                return at;
        }
    }
    return 0;
}

class ArmBoardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(kArmDir + "/bld.elf") || !fs::exists(kProgrammer))
            GTEST_SKIP() << "no ARM build in " << kArmDir;
        board_ = (dir_ / "board").string();
        auto prog = sim::host::run_process(
            {KESTREL_RUN_FWPROG, "--board", board_, "--console", "output", "--image", kProgrammer});
        ASSERT_EQ(prog.status, 0) << prog.err;
    }

    // The ARM images booted from the board's flash with the cache on, the
    // shell stopped and input typed.
    sim::host::ProcessResult boot_arm(const std::string& input, std::vector<std::string> more = {})
    {
        std::vector<std::string> argv = {KESTREL_RUN_ARM, "--board", board_, "--arm-dir", kArmDir,
                                         "--cache", "on", "--stop"};
        argv.insert(argv.end(), more.begin(), more.end());
        return sim::host::run_process(argv, input);
    }
    // Shell lines run by the host build's bootloader (settings kept in flash).
    void shell(const std::vector<std::string>& lines)
    {
        std::string input;
        for (const std::string& l : lines)
            input += l + "\r";
        auto r = sim::host::run_process({KESTREL_RUN_BLD, "--board", board_, "--stop"}, input);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    bytes dram(uint32_t addr, size_t n) const { return slurp(fs::path(board_) / "dram.img", addr - sim::Dram::kBase, n); }

    // Writes word over the instruction at `at` of the bootloader in the copy
    // that the flash holds, and gives its slot the changed image's CRC-32 so
    // that the first stage still starts it.
    void patch_flash(uint32_t at, uint32_t word)
    {
        const std::string executable = "bld";
        ElfImage elf = ElfImage::read(kArmDir + "/" + executable + ".elf");
        const ElfImage::Segment* code = nullptr;
        for (const auto& s : elf.segments())
            if (at - s.addr < s.bytes.size())
                code = &s;
        ASSERT_NE(code, nullptr) << executable << " has no code at " << at;
        ASSERT_LE(at - code->addr + 16, code->bytes.size());
        // The instruction and those after it, found in the flash's copy.
        std::string window(code->bytes.begin() + (at - code->addr), code->bytes.begin() + (at - code->addr) + 16);
        fs::path flash = fs::path(board_) / "flash.img";
        bytes f = slurp(flash);
        std::string text(f.begin(), f.end());
        size_t pos = text.find(window);
        ASSERT_NE(pos, std::string::npos) << "the code of " << executable << " is not in the flash";
        ASSERT_EQ(text.find(window, pos + 1), std::string::npos);
        std::memcpy(f.data() + pos, &word, 4);
        uint8_t* slot = f.data() + PART_SPI_FLASH.parts[PART_ID_PTB].start_sector * SM_SECTOR_SIZE +
                        ptb_slot_of(PART_ID_BLD) * sizeof(ptb_part_entry);
        ptb_part_entry e = record_load<ptb_part_entry>(slot);
        e.crc32.set(sim::crc32(f.data() + PART_SPI_FLASH.parts[PART_ID_BLD].start_sector * SM_SECTOR_SIZE,
                               e.img_len.get()));
        record_store(e, slot);
        write_file(flash, f);
    }
    // Replaces the first call from function to callee in the bootloader that
    // the flash holds by a no-op.
    void leave_out_call(const std::string& function, const std::string& callee)
    {
        ElfImage elf = ElfImage::read(kArmDir + "/bld.elf");
        uint32_t at = first_call(elf, function, callee);
        ASSERT_NE(at, 0u) << function << " calls no " << callee;
        patch_flash(at, kArmNop);
    }

    sim::testing::ScratchDir scratch_{"kestrel-arm-board-test"};
    const fs::path& dir_ = scratch_.path();
    std::string board_;
};

}  // namespace sim::arm::testing
