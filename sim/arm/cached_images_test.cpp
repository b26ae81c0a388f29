// The ARM images on the emulated core with the data cache fitted: what the
// first stage leaves in DRAM when it hands over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/memory_map.h"
#include "sim/arm/emulator.h"
#include "sim/boot_rom.h"
#include "sim/host/run_process.h"

namespace sim::arm {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kStrapsSpiFlashEthernet = 0x8000;

std::vector<uint8_t> file_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CachedImagesTest : public ::testing::Test {
protected:
    // A missing ARM build or image set skips the test instead of failing it; GoogleTest does not
    // run the test body once SetUp has skipped.
    void SetUp() override
    {
        for (const char* f : {"bst.elf", "bld.elf", "bld.bin"}) {
            if (!fs::exists(arm_dir / f))
                GTEST_SKIP() << "no ARM build";
        }
        if (!fs::exists(images_dir / "fwprog.bin"))
            GTEST_SKIP() << "no ARM images";
    }

    // Programs the board's flash as the host build's programmer does.
    void program()
    {
        // The process id and the test's name keep runs that overlap apart, and removing the
        // directory first clears what an earlier process with the same id may have left.
        fs::path dir = fs::temp_directory_path() /
                       ("kestrel-cached-" + std::to_string(::getpid()) + "-" +
                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        auto r = sim::host::run_process(
            {KESTREL_SANDBOX_PATH, "program", (images_dir / "fwprog.bin").string(), "--board", dir.string()});
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<uint8_t> flash = file_bytes(dir / "flash.img");
        fs::remove_all(dir);
        // The copy below takes its length from the file, so the sizes must match before it writes
        // into the board's flash.
        ASSERT_EQ(flash.size(), board.spi_flash.size());
        std::memcpy(board.spi_flash.cells(), flash.data(), flash.size());
    }

    // Boots the first stage from the flash up to its hand-over.
    RunEnd boot_first_stage()
    {
        Emulator emu{board};
        // Adding an image only makes its code known to the emulator. The bytes that run are placed
        // in DRAM from the flash by boot_rom_load, whose entry becomes the start address.
        emu.add_image(ElfImage::read(arm_dir / "bst.elf"));
        emu.add_image(ElfImage::read(arm_dir / "bld.elf"));
        BootRomLoad placed = boot_rom_load(board.spi_flash.cells(), board.spi_flash.size(), board.dram);
        EXPECT_TRUE(placed.ok) << placed.why;
        emu.reset(placed.entry);
        return emu.run();
    }

    bool bootloader_in_dram()
    {
        // An empty vector would compare equal, so the check relies on SetUp having found bld.bin.
        std::vector<uint8_t> bld = file_bytes(arm_dir / "bld.bin");
        return std::memcmp(board.dram.bytes(BLD_LOAD_ADDR, bld.size()), bld.data(), bld.size()) == 0;
    }

    const fs::path arm_dir = KESTREL_ARM_DIR;
    const fs::path images_dir = KESTREL_IMAGES_DIR;
    Board board{BoardConfig{.straps = kStrapsSpiFlashEthernet}};
    // Members are initialised in declaration order, so this runs on a finished board and before
    // boot_first_stage constructs an Emulator on it.
    Board& cached = board.fit_data_cache();
};

TEST_F(CachedImagesTest, TheLoadedBootloaderIsInDramAtTheHandOver)
{
    program();
    RunEnd e = boot_first_stage();
    // The entry and the DRAM contents mean something only after a hand-over, so any other end
    // stops the test here.
    ASSERT_EQ(e.reason, EndReason::handover) << e.what;
    EXPECT_EQ(e.entry, BLD_LOAD_ADDR);
    EXPECT_TRUE(bootloader_in_dram());
}

}  // namespace
}  // namespace sim::arm
