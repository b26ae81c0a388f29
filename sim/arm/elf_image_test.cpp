// Reading the ARM executables: their code extent and symbols, and files
// that are not ARM executables.
#include "sim/arm/elf_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace sim::arm {
namespace {

namespace fs = std::filesystem;

TEST(ElfImage, BootloaderCodeAndSymbols)
{
    std::string path = std::string(KESTREL_ARM_DIR) + "/bld.elf";
    if (!fs::exists(path))
        GTEST_SKIP() << "no ARM build";
    ElfImage bld = ElfImage::read(path);
    EXPECT_EQ(bld.entry(), 0xc0000000u);
    EXPECT_EQ(bld.code_begin(), 0xc0000000u);
    EXPECT_TRUE(bld.holds_code(0xc0000040u));
    // This address is 1 MiB above the start, so the check holds while the bootloader's code is
    // shorter than that.
    EXPECT_FALSE(bld.holds_code(0xc0100000u));
    ASSERT_TRUE(bld.symbol("exception_halt").has_value());
    EXPECT_TRUE(bld.holds_code(*bld.symbol("exception_halt")));
    EXPECT_FALSE(bld.symbol("no_such_symbol").has_value());
    std::optional<uint32_t> main = bld.symbol("bld_main");
    ASSERT_TRUE(main.has_value());
    // The second instruction is asked for, so the lookup has to work by range and not by an exact
    // start address.
    EXPECT_EQ(bld.function_at(*main + 4), "bld_main");
}

TEST(ElfImage, RefusesWhatIsNotAnArmExecutable)
{
    std::string name = (fs::temp_directory_path() / "kestrel-elf-test-XXXXXX").string();
    // mkstemp writes the chosen letters into name itself, so the paths built from it below must
    // come after this call.
    int fd = mkstemp(name.data());
    ASSERT_GE(fd, 0);
    close(fd);
    fs::path text = name;
    std::ofstream(text) << "not an executable\n";
    fs::path host = "/proc/self/exe";  // an ELF file for another machine
    // The three paths fail at different points: the 18-byte text is shorter than an ELF header,
    // the host program fails the identification check, and the last file cannot be opened.
    for (const fs::path& p : {text, host, fs::path(name + "-missing")}) {
        SCOPED_TRACE(p.string());
        EXPECT_THROW(ElfImage::read(p.string()), std::runtime_error);
    }
    fs::remove(text);
}

}  // namespace
}  // namespace sim::arm
