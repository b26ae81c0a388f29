// kestrel-demo-payloads DIR: writes the payloads that the demonstration
// firmware carries but never runs: app.bin (the application), rom.bin (a
// resource image) and dsp.bin (a DSP package with its directory and the
// version and date words of its two sub-images).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formats/le_bytes.h"
#include "formats/part_image.h"

namespace {

using bytes = std::vector<uint8_t>;

// Text followed by a counting pattern, size bytes in all.
bytes filled(const char* text, size_t size)
{
    bytes b(size);
    for (size_t i = 0; i < size; ++i)
        b[i] = uint8_t(i * 7 + i / 251);
    std::memcpy(b.data(), text, std::strlen(text));
    return b;
}

// Package directory: +0x00 the code sub-image's offset, +0x10 the memd
// sub-image's; each sub-image has its version at +0x20 and date at +0x24.
bytes dsp_package()
{
    constexpr uint32_t code_at = 0x100, memd_at = 0x900, size = 0x1000;
    bytes b = filled("", size);
    std::memset(b.data(), 0, code_at);
    le32_write(&b[0x00], code_at);
    le32_write(&b[0x10], memd_at);
    le32_write(&b[code_at + 0x20], 2u << 16 | 7);
    le32_write(&b[code_at + 0x24], part_date(2013, 8, 21));
    le32_write(&b[memd_at + 0x20], 2u << 16 | 3);
    le32_write(&b[memd_at + 0x24], part_date(2013, 7, 2));
    return b;
}

bool write(const std::string& path, const bytes& b)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    bool ok = f && std::fwrite(b.data(), 1, b.size(), f) == b.size();
    ok = f && std::fclose(f) == 0 && ok;
    if (!ok)
        std::fprintf(stderr, "kestrel-demo-payloads: cannot write %s\n", path.c_str());
    return ok;
}

}  // namespace

int main(int argc, char** argv)
{
    const char* usage = "usage: kestrel-demo-payloads DIR   (writes app.bin, rom.bin and dsp.bin into DIR)\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(usage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(usage, stderr);
        return 2;
    }
    std::string dir = argv[1];
    bool ok = write(dir + "/app.bin", filled("Kestrel demonstration application\n", 24 * 1024));
    ok = write(dir + "/rom.bin", filled("Kestrel resource image\n", 12 * 1024)) && ok;
    ok = write(dir + "/dsp.bin", dsp_package()) && ok;
    return ok ? 0 : 1;
}
