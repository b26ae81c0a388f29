// Code that the real bootloader starts runs on the emulated core: the
// tests' own guest, started by exec, shows the core where ARMv5 and its
// caches decide and comes back to the shell, which then boots; and each
// hand-over of the bootloader fails once its data-cache clean is left out
// of the flash's copy.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/arm/testing/arm_board.h"

namespace {

using namespace sim::arm::testing;
using sim::arm::ElfImage;

const std::string kGuest = kArmDir + "/guest/strict_guest";
constexpr uint32_t kAppEntry = 0xc0100000;  // the demonstration application's load address

std::string hex(uint32_t v)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", v);
    return text;
}

// The word of the image's code at addr.
uint32_t first_word(const ElfImage& elf, uint32_t addr)
{
    for (const ElfImage::Segment& seg : elf.segments())
        if (addr - seg.addr + 4 <= seg.bytes.size())
            return uint32_t(seg.bytes[addr - seg.addr]) | seg.bytes[addr - seg.addr + 1] << 8 |
                   seg.bytes[addr - seg.addr + 2] << 16 | uint32_t(seg.bytes[addr - seg.addr + 3]) << 24;
    return 0;
}

constexpr uint32_t kControlWrite = 0xee013f10;  // mcr p15, 0, r3, c1, c0, 0

class StartedCodeTest : public ArmBoardTest {
protected:
    void SetUp() override
    {
        ArmBoardTest::SetUp();
        if (!IsSkipped() && !fs::exists(kGuest + ".bin"))
            GTEST_SKIP() << "no test guest in " << kArmDir;
    }
};

TEST_F(StartedCodeTest, GuestStartedByExecSeesTheCoreAsTheBoardHasItThenTheShellBoots)
{
    const ElfImage guest = ElfImage::read(kGuest + ".elf");
    const std::string at = hex(guest.entry());
    auto r = boot_arm("usbdl " + at + "\rexec " + at + "\rboot\r", {"--usb-load", at + ":" + kGuest + ".bin"});
    EXPECT_EQ(r.status, 0) << r.err;
    const size_t start = r.out.find("jumping to " + at + " ...\r\n");
    ASSERT_NE(start, std::string::npos) << r.out;
    const std::string shown = r.out.substr(start);
    // ARMv5: the aligned word rotated right by 8 bits.
    EXPECT_NE(shown.find("guest: unaligned ldr 0x11443322\r\n"), std::string::npos) << shown;
    const uint32_t far = guest.symbol("g_words").value_or(0) + 1;
    EXPECT_NE(shown.find("guest: alignment fault dfsr=0x00000001 far=" + hex(far) + "\r\n"), std::string::npos)
        << shown;
    // Before the rewrite, after it from the I-cache, after the invalidate.
    EXPECT_NE(shown.find("guest: icache 1 1 2\r\n"), std::string::npos) << shown;
    unsigned uncached = 0, cached = 0;
    const size_t timing = shown.find("guest: uncached ");
    ASSERT_NE(timing, std::string::npos) << shown;
    ASSERT_EQ(std::sscanf(shown.c_str() + timing, "guest: uncached %u cached %u", &uncached, &cached), 2);
    // Each uncached fetch waits for a read of the bus, several times a cached one.
    EXPECT_GT(uncached, 4 * cached) << "timer counts of the same loop";
    // Back in the shell, which loads the application and hands over.
    EXPECT_NE(shown.find("guest: done\r\nkestrel> boot"), std::string::npos) << shown;
    EXPECT_NE(shown.find("decompressing PRI to c0100000 .... done\r\njumping to 0xc0100000 ...\r\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(r.err.find("handover: entry=" + at + " r0=0x00000000 r1=0x00000000 r2=0x00000000\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("handover: entry=" + hex(kAppEntry)), std::string::npos) << r.err;
}

// The bootloader cleans the data cache before each hand-over. The ARM926's
// data cache allocates on reads only: what the CPU stored into a line that
// it had read before lies in a dirty line until then, and a hand-over that
// leaves out the clean (its call of cache_flush_all made an I-cache
// invalidate alone) passes on what DRAM held before.
TEST_F(StartedCodeTest, EachHandOverOfTheBootloaderFailsWithoutItsDataCacheClean)
{
    constexpr uint32_t kIcacheInvalidate = 0xee070f15;  // mcr p15, 0, r0, c7, c5, 0
    constexpr uint32_t kAtagCore = 0x54410001;
    const std::string code = hex(0xc0300000);
    // Code that returns at once (bx lr), stored by the shell into a line it reads first.
    const std::string store = "r32 " + code + "\rw32 " + code + " 0xe12fff1e\r";
    const bytes programmed = slurp(fs::path(board_) / "flash.img");
    struct Case {
        const char* routine;
        std::string typed;
        std::vector<std::string> usb;
        // What the run shows with the clean in place.
        std::function<bool(const sim::host::ProcessResult&)> works;
    } cases[] = {
        // The application's boot tags, built in the bootloader's memory.
        {"jump_to_image", "boot\r", {},
         [&](const sim::host::ProcessResult& r) {
             unsigned r2 = 0;
             size_t at = r.err.find("handover: entry=" + hex(kAppEntry));
             at = r.err.find(" r2=", at);
             if (at == std::string::npos || std::sscanf(r.err.c_str() + at, " r2=%x", &r2) != 1)
                 return false;
             bytes tag = dram(r2, 8);
             return tag.size() == 8 && uint32_t(tag[4] | tag[5] << 8 | tag[6] << 16 | tag[7] << 24) == kAtagCore;
         }},
        // exec, and the USB start step that the host asks for.
        {"_Z12call_preparev", store + "exec " + code + "\r", {},
         [&](const sim::host::ProcessResult& r) {
             return r.out.find("jumping to " + code + " ...\r\nkestrel> ") != std::string::npos;
         }},
        {"_Z12call_preparev", store + "usbdl\r", {"--usb-start", code},
         [&](const sim::host::ProcessResult& r) {
             return r.out.find("Start to run...\r\n\r\nSuccessfully transferred 0 bytes.\r\n") != std::string::npos;
         }},
    };
    const ElfImage bld = ElfImage::read(kArmDir + "/bld.elf");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.routine) + ", typed " + c.typed);
        const uint32_t call = first_call(bld, c.routine, "cache_flush_all");
        ASSERT_NE(call, 0u);
        for (bool clean : {true, false}) {
            write_file(fs::path(board_) / "flash.img", programmed);
            fs::remove(fs::path(board_) / "dram.img");
            if (!clean)
                patch_flash(call, kIcacheInvalidate);
            std::vector<std::string> more = {"--time-limit", "3000"};
            more.insert(more.end(), c.usb.begin(), c.usb.end());
            auto r = boot_arm(c.typed, more);
            EXPECT_EQ(c.works(r), clean) << (clean ? "with" : "without") << " the clean\n" << r.out << r.err;
        }
    }
}

// After a called image returns, the bootloader reads and programs the SPI
// flash, refilling the SPI FIFO a frame at a time as it goes: with the
// caches that the return gives back it keeps up with the wire; left with
// the caches off, as the call leaves them, it does not.
TEST_F(StartedCodeTest, AfterAnImageReturnsTheBootloaderKeepsTheSpiFifoFedWithItsCachesBack)
{
    const ElfImage bld = ElfImage::read(kArmDir + "/bld.elf");
    const std::string code = hex(0xc0300000);
    write_file(dir_ / "return.bin", {0x1e, 0xff, 0x2f, 0xe1});  // bx lr
    const bytes programmed = slurp(fs::path(board_) / "flash.img");
    for (bool caches_back : {true, false}) {
        SCOPED_TRACE(caches_back ? "caches back" : "caches left off");
        write_file(fs::path(board_) / "flash.img", programmed);
        fs::remove(fs::path(board_) / "dram.img");
        if (!caches_back) {
            // The return's write of the control register.
            const uint32_t from = bld.symbol("_Z11call_returnRK10call_state").value_or(0);
            uint32_t at = from;
            while (at < from + 64 && bld.function_at(at) == "_Z11call_returnRK10call_state" &&
                   first_word(bld, at) != kControlWrite)
                at += 4;
            ASSERT_EQ(first_word(bld, at), kControlWrite);
            patch_flash(at, kArmNop);
        }
        auto r = boot_arm("usbdl " + code + "\rexec " + code + "\rsetenv auto_boot 0\rboot\r",
                          {"--usb-load", code + ":" + (dir_ / "return.bin").string()});
        const bool dry = r.out.find("SPI transmit FIFO ran dry") != std::string::npos;
        EXPECT_EQ(dry, !caches_back) << r.out;
        EXPECT_EQ(r.err.find("handover: entry=" + hex(kAppEntry)) != std::string::npos, caches_back) << r.err;
    }
}

}  // namespace
