// Support of the sandbox's system tests: a scratch directory per test, the
// host build's programs, and a programmer image made with the image tool.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/host/run_process.h"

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

class SystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string tmpl = (fs::temp_directory_path() / "kestrel-sandbox-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    void run_ok(const std::vector<std::string>& argv)
    {
        auto r = sim::host::run_process(argv);
        ASSERT_EQ(r.status, 0) << argv[0] << ": " << r.err;
    }

    std::string p(const std::string& name) { return (dir_ / name).string(); }

    // The small blob that stands for the code of the programmer and of the
    // bootloader: on the host each executable is the host build's own.
    bytes code_blob()
    {
        bytes blob(3000);
        for (size_t i = 0; i < blob.size(); ++i)
            blob[i] = uint8_t(i * 7);
        return blob;
    }

    // The default firmware's images, or the first stage's alone.
    std::string make_fwprog(bool bst_only = false)
    {
        write_file(p("code.bin"), code_blob());
        run_ok({KESTREL_DEMO_PAYLOADS_PATH, dir_.string()});
        run_ok({"gzip", "-9", "-n", "-k", "-f", p("app.bin"), p("dsp.bin")});
        const std::string tool = KESTREL_IMAGE_TOOL_PATH;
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

    sim::host::ProcessResult program(const std::string& image, const std::string& board)
    {
        // Options after the command and its argument, and before.
        return sim::host::run_process({KESTREL_SANDBOX_PATH, "--straps", "8000", "program", image, "--board", board});
    }

    fs::path dir_;
};

}  // namespace sandbox::testing
