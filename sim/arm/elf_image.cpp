/*
 * Turns an ELF file, or a bare run of code bytes, into an image that can be asked for its
 * segments, its code extent and its symbols. Reading goes from the file header to the program
 * headers, which give the segments and the extent, and then to the symbol tables, which fill one
 * map by name and another by function address. File structures are fetched through one
 * bounds-checked helper, so a truncated file ends in an exception. The lookups at the end use only
 * these maps and no longer need the file.
 */
#include "sim/arm/elf_image.h"

#include <elf.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace sim::arm {

namespace {

template <class T>
T at(const std::vector<uint8_t>& file, uint64_t offset, const std::string& path)
{
    // Testing the offset first keeps the subtraction from wrapping. In a 100-byte file, a 52-byte
    // header at offset 60 has only 40 bytes left and is refused.
    if (offset > file.size() || file.size() - offset < sizeof(T))
        throw std::runtime_error(path + ": truncated ELF file");
    T v;
    // Copying avoids a misaligned access, since the offset comes from the file and may be any
    // number.
    std::memcpy(&v, file.data() + offset, sizeof v);
    return v;
}

}  // namespace

ElfImage ElfImage::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto eh = at<Elf32_Ehdr>(file, 0, path);
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS32 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_machine != EM_ARM)
        throw std::runtime_error(path + " is not a 32-bit little-endian ARM ELF file");

    ElfImage img;
    img.path_ = path;
    img.entry_ = eh.e_entry;
    img.code_begin_ = UINT32_MAX;
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        auto ph = at<Elf32_Phdr>(file, uint64_t(eh.e_phoff) + uint64_t(i) * eh.e_phentsize, path);
        if (ph.p_type != PT_LOAD || ph.p_memsz == 0)
            continue;
        // The sum is made in 64 bits, as two 32-bit fields could wrap and pass the test.
        if (uint64_t(ph.p_offset) + ph.p_filesz > file.size())
            throw std::runtime_error(path + ": a segment lies beyond the file");
        Segment s{ph.p_paddr, {}, ph.p_memsz, (ph.p_flags & PF_X) != 0};
        s.bytes.assign(file.begin() + ph.p_offset, file.begin() + ph.p_offset + ph.p_filesz);
        if (s.executable) {
            img.code_begin_ = std::min(img.code_begin_, s.addr);
            // The extent ends with the file bytes, so zero-filled memory after them does not count
            // as code.
            img.code_end_ = std::max(img.code_end_, s.addr + ph.p_filesz);
        }
        img.segments_.push_back(std::move(s));
    }
    if (img.code_begin_ == UINT32_MAX)
        throw std::runtime_error(path + " holds no code");

    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        auto sh = at<Elf32_Shdr>(file, uint64_t(eh.e_shoff) + uint64_t(i) * eh.e_shentsize, path);
        if (sh.sh_type != SHT_SYMTAB)
            continue;
        // A symbol table's sh_link is the index of the section that holds its names.
        auto strtab = at<Elf32_Shdr>(file, uint64_t(eh.e_shoff) + uint64_t(sh.sh_link) * eh.e_shentsize, path);
        for (uint32_t off = 0; off + sizeof(Elf32_Sym) <= sh.sh_size; off += sizeof(Elf32_Sym)) {
            auto sym = at<Elf32_Sym>(file, uint64_t(sh.sh_offset) + off, path);
            uint64_t name_at = uint64_t(strtab.sh_offset) + sym.st_name;
            if (sym.st_name == 0 || name_at >= file.size())
                continue;
            const char* p = reinterpret_cast<const char*>(file.data() + name_at);
            // The name may lack its terminating zero at the end of the file, so its length is
            // bounded by the bytes left.
            std::string name(p, strnlen(p, file.size() - name_at));
            // Names starting with '$' are ARM mapping symbols such as $a and $d, which mark
            // stretches of code or data.
            if (name.empty() || name[0] == '$')
                continue;
            // For a repeated name the first value stays, whereas a later function at the same
            // address replaces the earlier one in functions_.
            img.symbols_.emplace(name, sym.st_value);
            // Bit 0 of a function symbol marks Thumb code; clearing it files 0xc0000101 under
            // 0xc0000100.
            if (ELF32_ST_TYPE(sym.st_info) == STT_FUNC && sym.st_size > 0)
                img.functions_[sym.st_value & ~1u] = {name, sym.st_size};
        }
    }
    return img;
}

ElfImage ElfImage::code(std::string name, uint32_t addr, std::vector<uint8_t> bytes)
{
    ElfImage img;
    img.path_ = std::move(name);
    img.entry_ = img.code_begin_ = addr;
    img.code_end_ = addr + uint32_t(bytes.size());
    // The size is taken before the vector is moved from.
    uint32_t size = uint32_t(bytes.size());
    img.segments_.push_back({addr, std::move(bytes), size, true});
    return img;
}

std::optional<uint32_t> ElfImage::symbol(const std::string& name) const
{
    auto it = symbols_.find(name);
    if (it == symbols_.end())
        return std::nullopt;
    return it->second;
}

std::string ElfImage::function_at(uint32_t addr) const
{
    // Steps back from the first function that starts after addr. With one at 0x100 of size 0x20,
    // 0x11c finds it and 0x120 gives an empty name.
    auto it = functions_.upper_bound(addr);
    if (it == functions_.begin())
        return {};
    --it;
    return addr - it->first < it->second.size ? it->second.name : std::string();
}

}  // namespace sim::arm
