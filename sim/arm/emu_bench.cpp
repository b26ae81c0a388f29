// kestrel-arm-bench: the emulated core's speed on two guest loops, a
// bitwise CRC-32 over DRAM (compute-bound) and a loop that feeds the SPI
// controller's FIFO and drains its receiver (bus-bound). Not a test: build
// it without sanitizers to get figures worth quoting.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "sim/arm/emulator.h"

namespace {

using namespace sim;
using namespace sim::arm;

constexpr uint32_t kCode = 0xc0000000u;
constexpr uint32_t kData = 0xc0100000u;
constexpr uint32_t kDataLen = 4u << 20;

const uint32_t kCrcLoop[] = {
    0xe4d04001,  // loop: ldrb r4, [r0], #1
    0xe0222004,  // eor r2, r2, r4
    0xe3a05008,  // mov r5, #8
    0xe1b020a2,  // bit: lsrs r2, r2, #1
    0x20222003,  // eorcs r2, r2, r3
    0xe2555001,  // subs r5, r5, #1
    0x1afffffb,  // bne bit
    0xe1500001,  // cmp r0, r1
    0x1afffff6,  // bne loop
    0xe1200070,  // bkpt 0
};

const uint32_t kSpiLoop[] = {
    0xe5904028,  // loop: ldr r4, [r0, #0x28]: status
    0xe3140002,  // tst r4, #2: transmit FIFO not full
    0x0afffffc,  // beq loop
    0xe5c01060,  // strb r1, [r0, #0x60]: data
    0xe5904024,  // ldr r4, [r0, #0x24]: receive level
    0xe3540000,  // cmp r4, #0
    0x15904060,  // ldrne r4, [r0, #0x60]
    0xe2522001,  // subs r2, r2, #1
    0x1afffff6,  // bne loop
    0xe1200070,  // bkpt 0
};

struct Figure {
    uint64_t instructions;
    double wall_s;
    uint64_t virtual_ns;
};

template <size_t N>
Figure run(const uint32_t (&code)[N], std::initializer_list<std::pair<uc_arm_reg, uint32_t>> regs, bool spi)
{
    Board board;
    Emulator emu(board);
    std::vector<uint8_t> bytes(sizeof code);
    std::memcpy(bytes.data(), code, sizeof code);
    ElfImage image = ElfImage::code("bench", kCode, bytes);
    emu.add_image(image);
    emu.load(image);
    uint8_t* data = board.dram.bytes(kData, kDataLen);
    for (uint32_t i = 0; i < kDataLen; ++i)
        data[i] = uint8_t(i * 31 + (i >> 11));
    if (spi) {
        board.bus.write(SpiController::kBase + SpiController::ctrl0, 4, 7);  // 8-bit frames
        board.bus.write(SpiController::kBase + SpiController::baud, 4, 2);
        board.bus.write(SpiController::kBase + SpiController::chip_select, 4, 1);
        board.bus.write(SpiController::kBase + SpiController::enable, 4, 1);
    }
    emu.reset(kCode);
    // The code runs from the I-cache, as the firmware's does.
    emu.set_cp15(1, 0, 0, emu.cp15(1) | cp15::kIcache);
    emu.memory().cached()->refresh();
    for (auto [r, v] : regs)
        emu.set_reg(r, v);
    auto t0 = std::chrono::steady_clock::now();
    RunEnd end = emu.run();
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (end.reason != EndReason::breakpoint)
        std::fprintf(stderr, "bench: %s\n", describe(end).c_str());
    return {emu.instructions(), wall, board.now()};
}

void print(const char* name, const Figure& f)
{
    std::printf("%-34s %11llu instructions in %.3f s wall: %6.1f M/s (virtual %.3f s)\n", name,
                static_cast<unsigned long long>(f.instructions), f.wall_s, static_cast<double>(f.instructions) / f.wall_s / 1e6,
                static_cast<double>(f.virtual_ns) / 1e9);
}

}  // namespace

int main()
{
    print("CRC-32 over 4 MiB (compute)", run(kCrcLoop, {{UC_ARM_REG_R0, kData}, {UC_ARM_REG_R1, kData + kDataLen},
                                                         {UC_ARM_REG_R2, 0xffffffff}, {UC_ARM_REG_R3, 0xedb88320}},
                                                false));
    print("SPI FIFO, 1 M frames (bus-bound)",
          run(kSpiLoop, {{UC_ARM_REG_R0, SpiController::kBase}, {UC_ARM_REG_R1, 0x05}, {UC_ARM_REG_R2, 1u << 20}},
              true));
    return 0;
}
