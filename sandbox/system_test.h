// Support of the sandbox's system tests: a scratch directory per test, the
// CPU that runs the firmware, the build's programs, and a programmer image.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host/run_process.h"
#include "sim/testing/scratch_dir.h"

namespace sandbox::testing {

namespace fs = std::filesystem;
using bytes = std::vector<uint8_t>;

inline bytes read_file(const fs::path& p, size_t offset = 0, size_t n = SIZE_MAX)
{
    std::ifstream in(p, std::ios::binary);
    in.seekg(std::streamoff(offset));
    bytes b;
    char c;
    while (b.size() < n && in.get(c))
        b.push_back(uint8_t(c));
    return b;
}

inline void write_file(const fs::path& p, const bytes& b)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

// The CPU that runs the firmware: the host build, or the ARM images on the
// emulated CPU.
enum class Cpu { host, arm };

inline const char* cpu_name(Cpu cpu) { return cpu == Cpu::arm ? "arm" : "host"; }

// How test output names the parameter.
inline void PrintTo(Cpu cpu, std::ostream* os) { *os << cpu_name(cpu); }

// Test names: the CPU alone ("Suite.Test/arm").
inline std::string cpu_test_name(const ::testing::TestParamInfo<Cpu>& info) { return cpu_name(info.param); }

// Where the ARM build puts its executables and images.
inline fs::path arm_build_dir() { return fs::path(KESTREL_SOURCE_DIR) / "build/arm"; }
inline fs::path images_dir() { return fs::path(KESTREL_SOURCE_DIR) / "build/images"; }

// The ARM executables, the images made of them and the emulated CPU's runner.
inline bool arm_build_present()
{
    fs::path runner = fs::path(KESTREL_SANDBOX_PATH).parent_path() / "kestrel-run-arm";
    return fs::exists(arm_build_dir() / "fwprog.bin") && fs::exists(images_dir() / "fwprog.bin") &&
           fs::exists(images_dir() / "bst.img") && fs::exists(runner);
}

// A test that runs the sandbox, in a scratch directory of its own; the CPU
// of each run is given.
class ScratchTest : public ::testing::Test {
protected:
    void run_ok(const std::vector<std::string>& argv)
    {
        auto r = sim::host::run_process(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    }

    std::string p(const std::string& name) { return (dir_ / name).string(); }

    // kestrel-sandbox with args on the CPU.
    static std::vector<std::string> sandbox_args(Cpu cpu, const std::vector<std::string>& args)
    {
        std::vector<std::string> argv = {KESTREL_SANDBOX_PATH, "--cpu", cpu_name(cpu)};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }
    // Its stdin is /dev/null, or a file of the typed bytes.
    static sim::host::ProcessResult run_sandbox(Cpu cpu, const std::vector<std::string>& args)
    {
        return sim::host::run_process(sandbox_args(cpu, args));
    }
    static sim::host::ProcessResult run_sandbox(Cpu cpu, const std::vector<std::string>& args, const std::string& typed)
    {
        return sim::host::run_process(sandbox_args(cpu, args), typed);
    }

    // The small blob that stands for the code of the programmer and of the
    // bootloader where there is no ARM build: on the host each executable
    // is the host build's own. It starts with a reset vector, as ARM code
    // does (ldr pc, [pc, #24]).
    bytes code_blob()
    {
        bytes blob(3000);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = uint8_t(i * 7);
        const uint8_t reset[] = {0x18, 0xf0, 0x9f, 0xe5};
        std::copy(std::begin(reset), std::end(reset), blob.begin());
        return blob;
    }

    // The bootloader's code in the images that make_fwprog makes, as it
    // stays in DRAM while it runs: the ARM build's .text (its .data
    // changes), else the code blob.
    bytes bld_text()
    {
        if (!arm_build_present())
            return code_blob();
        // The output section's line in the map: ".text  ADDR  SIZE".
        std::ifstream map(arm_build_dir() / "bld.map");
        std::string line;
        unsigned addr = 0, size = 0;
        while (std::getline(map, line))
            if (std::sscanf(line.c_str(), ".text %x %x", &addr, &size) == 2)
                break;
        EXPECT_NE(size, 0u) << "no .text in bld.map";
        return read_file(arm_build_dir() / "bld.bin", 0, size);
    }

    // The default firmware's images, or the first stage's alone: the ARM
    // build's where there is one (both CPUs run the same file), else the
    // same images around the code blob.
    std::string make_fwprog(bool bst_only = false)
    {
        if (!arm_build_present())
            return blob_fwprog(bst_only);
        if (!bst_only)
            return (images_dir() / "fwprog.bin").string();
        run_ok({KESTREL_HOST_IMAGE_TOOL_PATH, "fwprog", "--code", (arm_build_dir() / "fwprog.bin").string(), "--bst",
                (images_dir() / "bst.img").string(), "-o", p("fwprog.bin")});
        return p("fwprog.bin");
    }

    // A carried image (bst, bld, pri, rom, dsp) of make_fwprog's firmware.
    std::string carried_image(const std::string& name)
    {
        return arm_build_present() ? (images_dir() / (name + ".img")).string() : p(name + ".img");
    }

    // The default firmware around the code blob: only the host build runs it.
    std::string blob_fwprog(bool bst_only = false)
    {
        const std::string tool = KESTREL_HOST_IMAGE_TOOL_PATH;
        write_file(p("code.bin"), code_blob());
        run_ok({KESTREL_DEMO_PAYLOADS_PATH, dir_.string()});
        run_ok({"gzip", "-9", "-n", "-k", "-f", p("app.bin"), p("dsp.bin")});
        run_ok({tool, "bst", "--code", p("code.bin"), "-o", p("bst.img")});
        if (bst_only) {
            run_ok({tool, "fwprog", "--code", p("code.bin"), "--bst", p("bst.img"), "-o", p("fwprog.bin")});
            return p("fwprog.bin");
        }
        run_ok({tool, "part", "--payload", p("code.bin"), "--addr", "0xc0000000", "-o", p("bld.img")});
        run_ok({tool, "part", "--payload", p("app.bin.gz"), "--addr", "0xc0100000", "--gzip", "-o", p("pri.img")});
        run_ok({tool, "part", "--payload", p("rom.bin"), "--addr", "0", "--no-load", "-o", p("rom.img")});
        run_ok({tool, "part", "--payload", p("dsp.bin.gz"), "--addr", "0xc34fffb0", "--gzip", "-o", p("dsp.img")});
        run_ok({tool, "fwprog", "--code", p("code.bin"), "--bst", p("bst.img"), "--bld", p("bld.img"), "--pri",
                p("pri.img"), "--rom", p("rom.img"), "--dsp", p("dsp.img"), "-o", p("fwprog.bin")});
        return p("fwprog.bin");
    }

    static sim::host::ProcessResult program(Cpu cpu, const std::string& image, const std::string& board)
    {
        // Options after the command and its argument, and before.
        return run_sandbox(cpu, {"--straps", "8000", "program", image, "--board", board});
    }

    sim::testing::ScratchDir scratch_{"kestrel-sandbox-test"};
    const fs::path& dir_ = scratch_.path();
};

// A test that runs the sandbox on the CPU of its parameter.
class SystemTest : public ScratchTest, public ::testing::WithParamInterface<Cpu> {
protected:
    void SetUp() override
    {
        if (cpu() == Cpu::arm && !arm_build_present())
            GTEST_SKIP() << "no ARM build";
    }

    Cpu cpu() const { return GetParam(); }

    std::vector<std::string> sandbox_args(const std::vector<std::string>& args) const
    {
        return ScratchTest::sandbox_args(cpu(), args);
    }
    sim::host::ProcessResult run_sandbox(const std::vector<std::string>& args) const
    {
        return ScratchTest::run_sandbox(cpu(), args);
    }
    sim::host::ProcessResult run_sandbox(const std::vector<std::string>& args, const std::string& typed) const
    {
        return ScratchTest::run_sandbox(cpu(), args, typed);
    }
    sim::host::ProcessResult program(const std::string& image, const std::string& board) const
    {
        return ScratchTest::program(cpu(), image, board);
    }
};

}  // namespace sandbox::testing
