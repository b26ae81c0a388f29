// A programmer that the bootloader's `usbdl fwprog` receives and starts
// runs on: it programs the flash and ends the boot as `program` does, with
// the same console report and the same flash, on either CPU.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox/testing/sandbox_test.h"
#include "sim/testing/noise.h"

namespace {

using namespace sandbox::testing;

class StartedCodeSystemTest : public SandboxTest {
protected:
    // The board's firmware with another application: programming it
    // changes the flash.
    std::string other_firmware()
    {
        const std::string tool = KESTREL_HOST_IMAGE_TOOL_PATH;
        write_file(p("other_app.bin"), sim::testing::noise(3000, 11));
        run_ok({tool, "part", "--payload", p("other_app.bin"), "--addr", "0xc0100000", "-o", p("other_pri.img")});
        std::string code = arm_build_present() ? (arm_build_dir() / "fwprog.bin").string() : p("code.bin");
        run_ok({tool, "fwprog", "--code", code, "--bst", carried_image("bst"), "--bld", carried_image("bld"), "--pri",
                p("other_pri.img"), "--rom", carried_image("rom"), "--dsp", carried_image("dsp"), "-o",
                p("other.bin")});
        return p("other.bin");
    }
};

TEST_P(StartedCodeSystemTest, UsbdlFwprogProgramsTheFlashAsProgramDoes)
{
    const std::string other = other_firmware();
    if (HasFatalFailure())
        return;
    const std::string programmed = p("programmed");
    fs::create_directories(programmed);
    fs::copy_file(fs::path(board_) / "flash.img", fs::path(programmed) / "flash.img");
    auto by_program = program(other, programmed);
    ASSERT_EQ(by_program.status, 0) << by_program.err;

    const bytes before = read_file(fs::path(board_) / "flash.img");
    auto by_usb = sim::host::run_process(boot_args({"--stop", "--usb-load", "0xc0100000:" + other}), "usbdl fwprog\r");
    EXPECT_EQ(by_usb.status, 0) << by_usb.err;
    EXPECT_NE(by_usb.out.find("firmware program is loaded\r\nStart to run...\r\n"), std::string::npos) << by_usb.out;
    // The programmer's console report follows the bootloader's text.
    ASSERT_GE(by_usb.out.size(), by_program.out.size());
    EXPECT_EQ(by_usb.out.substr(by_usb.out.size() - by_program.out.size()), by_program.out) << by_usb.out;
    const bytes after = read_file(fs::path(board_) / "flash.img");
    EXPECT_NE(after, before) << "the programmer changed nothing";
    EXPECT_TRUE(after == read_file(fs::path(programmed) / "flash.img")) << "the flash that program leaves";
}

INSTANTIATE_TEST_SUITE_P(, StartedCodeSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
