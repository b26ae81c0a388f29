// An ARM executable as the linker wrote it: its loaded segments and its
// symbol table, read from the ELF file.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sim::arm {

class ElfImage {
public:
    struct Segment {
        uint32_t addr;
        std::vector<uint8_t> bytes;  // file bytes; memory beyond them is zero
        uint32_t mem_size;
        bool executable;
    };

    // Reads a 32-bit little-endian ARM ELF; throws std::runtime_error.
    static ElfImage read(const std::string& path);
    // Code with no symbols, entered at its first byte.
    static ElfImage code(std::string name, uint32_t addr, std::vector<uint8_t> bytes);

    const std::string& path() const { return path_; }
    const std::vector<Segment>& segments() const { return segments_; }
    uint32_t entry() const { return entry_; }
    // The executable bytes' extent: the lowest and one past the highest address.
    uint32_t code_begin() const { return code_begin_; }
    uint32_t code_end() const { return code_end_; }
    bool holds_code(uint32_t addr) const { return addr - code_begin_ < code_end_ - code_begin_; }

    std::optional<uint32_t> symbol(const std::string& name) const;
    // The function whose range holds addr: its name, or empty.
    std::string function_at(uint32_t addr) const;

private:
    struct Function {
        std::string name;
        uint32_t size;
    };
    std::string path_;
    std::vector<Segment> segments_;
    uint32_t entry_ = 0;
    uint32_t code_begin_ = 0;
    uint32_t code_end_ = 0;
    std::map<std::string, uint32_t> symbols_;
    std::map<uint32_t, Function> functions_;  // by address
};

}  // namespace sim::arm
