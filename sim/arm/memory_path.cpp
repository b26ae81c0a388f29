#include "sim/arm/memory_path.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "sim/subword.h"

namespace sim::arm {

namespace {

constexpr uint32_t kIoBase = 0x60000000u;
constexpr uint32_t kIoEnd = 0x80000000u;

void check(uc_err err, const char* what)
{
    if (err != UC_ERR_OK)
        throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

}  // namespace

MemoryPath::MemoryPath(uc_engine* uc, Board& board, BusPort port) : uc_(uc), board_(board), port_(std::move(port))
{
    cached_ = std::make_unique<CachedDram>(uc_, board_);
    on_cache_op = [this](const CacheOp& op) { cached_->cache_op(op.crm, op.opc2, op.value); };
    check(uc_mem_map_ptr(uc_, Dram::kBase, Dram::kSize, UC_PROT_ALL, cached_->view()), "mapping DRAM");
    // The I/O window, and what lies outside DRAM and I/O (the bus answers
    // for unmapped addresses), so the guest's MMU alone decides what faults.
    const uint64_t ranges[][2] = {
        {kIoBase, kIoEnd}, {0, kIoBase}, {kIoEnd, Dram::kBase}, {uint64_t(Dram::kBase) + Dram::kSize, 1ull << 32}};
    regions_.reserve(std::size(ranges));
    for (const auto& r : ranges) {
        regions_.push_back({this, uint32_t(r[0])});
        check(uc_mmio_map(uc_, r[0], r[1] - r[0], on_read, &regions_.back(), on_write, &regions_.back()),
              "mapping the bus");
        if (r[0] != kIoBase)
            check(uc_mem_protect(uc_, r[0], r[1] - r[0], UC_PROT_ALL), "opening the bus for fetches");
    }
}

MemoryPath::~MemoryPath()
{
    for (auto& [addr, s] : stuck_)
        uc_hook_del(uc_, s.hook);
    cached_.reset();
}

// The bus sees aligned accesses: a misaligned word read gives the aligned
// word rotated right by 8 x addr[1:0], as from DRAM.
uint64_t MemoryPath::on_read(uc_engine*, uint64_t offset, unsigned size, void* region)
{
    auto* r = static_cast<Region*>(region);
    uint32_t addr = r->base + uint32_t(offset);
    if (size != 2 && size != 4)
        return r->path->port_.read(addr, size);
    uint32_t v = r->path->port_.read(addr & ~(size - 1), size);
    return size == 4 ? rotated_word(v, addr) : v;
}

void MemoryPath::on_write(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* region)
{
    auto* r = static_cast<Region*>(region);
    uint32_t addr = r->base + uint32_t(offset);
    if (size == 2 || size == 4)
        addr &= ~(size - 1);
    r->path->port_.write(addr, size, uint32_t(value));
}

void MemoryPath::inject_stuck_bits(uint32_t phys, uint32_t mask, uint32_t value)
{
    board_.dram.inject_stuck_bits(phys, mask, value);
    uint32_t word = phys & ~3u;
    auto it = stuck_.find(word);
    if (it != stuck_.end()) {
        it->second.mask = mask;
        it->second.value = value;
        return;
    }
    Stuck& s = stuck_[word];
    s.mask = mask;
    s.value = value;
    // Hook ranges are virtual addresses; the firmware maps DRAM flat.
    check(uc_hook_add(uc_, &s.hook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(on_stuck_read), this, word, word + 3),
          "hooking a stuck DRAM word");
}

// A CPU write stores every bit; before the word is read again its stuck
// bits are forced back, as the board's DRAM model does on its accesses.
void MemoryPath::on_stuck_read(uc_engine*, uc_mem_type, uint64_t addr, int, int64_t, void* self)
{
    auto* p = static_cast<MemoryPath*>(self);
    auto it = p->stuck_.find(uint32_t(addr) & ~3u);
    uint8_t* cell = it == p->stuck_.end() ? nullptr : p->board_.dram.bytes(it->first, 4);
    if (cell == nullptr)
        return;
    uint32_t v;
    std::memcpy(&v, cell, 4);
    v = (v & ~it->second.mask) | (it->second.value & it->second.mask);
    std::memcpy(cell, &v, 4);
}

uint32_t MemoryPath::read_phys(uint32_t phys)
{
    return board_.dram.contains(phys, 4) ? board_.dram.read(phys - Dram::kBase, 4) : 0;
}

}  // namespace sim::arm
