// What kestrel-sandbox boot says before the boot: what the board will do,
// and when the host build stands in for another first stage or bootloader.
#include <string>

#include <gtest/gtest.h>

#include "sandbox/testing/sandbox_test.h"

namespace {

using namespace sandbox::testing;

const std::string kOther = "kestrel-sandbox: the flash holds another first stage or bootloader than this build";

class BootNotesSystemTest : public SandboxTest {
protected:
    size_t count(const std::string& text, const std::string& part)
    {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

TEST_P(BootNotesSystemTest, BootSaysWhatTheBoardDoesFromItsDeviceBlock)
{
    const struct {
        const char* typed;
        std::vector<std::string> more;
        const char* said;
    } cases[] = {
        {"", {}, "kestrel-sandbox: the board boots its application (auto_boot 1); --stop opens its shell instead\n"},
        {"setenv auto_boot 0\r", {"--stop"}, "kestrel-sandbox: the board stops in its shell (--stop)\n"},
        {"", {}, "kestrel-sandbox: the board stops in its shell (auto_boot 0)\n"},
    };
    for (const auto& c : cases) {
        auto r = sim::host::run_process(boot_args(c.more), c.typed);
        EXPECT_EQ(r.err.rfind(c.said, 0), 0u) << r.err;
    }
}

TEST_P(BootNotesSystemTest, HostBuildStandingInForOtherFirmwareIsSaidOnce)
{
    // Firmware around a stand-in blob, not the build's code: the host build
    // runs its own and says so; the emulated CPU would run the blob.
    if (cpu() == Cpu::host) {
        ASSERT_EQ(program(blob_fwprog(), board_).status, 0);
        auto r = sim::host::run_process(boot_args({"--stop"}));
        EXPECT_EQ(count(r.err, kOther), 1u) << r.err;
    }

    fs::path images = images_dir();
    if (!fs::exists(images / "fwprog.bin"))
        GTEST_SKIP() << "no ARM build images";
    ASSERT_EQ(program((images / "fwprog.bin").string(), board_).status, 0);
    auto r = sim::host::run_process(boot_args({"--stop"}));
    EXPECT_EQ(count(r.err, kOther), 0u) << r.err;
}

INSTANTIATE_TEST_SUITE_P(, BootNotesSystemTest, ::testing::Values(Cpu::host, Cpu::arm), cpu_test_name);

}  // namespace
