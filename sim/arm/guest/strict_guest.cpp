// A guest program of the emulator's system tests, called by the
// bootloader's exec like a function: it prints what the core does where
// ARMv5 and its caches decide, puts back what it changed, and returns.
//
//   guest: unaligned ldr 0xVALUE         an LDR one byte past a word
//   guest: alignment fault dfsr=0x.. far=0x..   or "no alignment fault"
//   guest: icache A B C                  a routine's result before it is
//                                        rewritten, after, and after the
//                                        I-cache invalidate
//   guest: uncached N cached M           timer 1 counts of one loop run
//                                        with the I-cache off, then on
//   guest: done
#include <cstdint>

#include "platform/cpu_bits.h"
#include "platform/mmu.h"
#include "platform/timer.h"
#include "platform/uart.h"

namespace {

constexpr uint32_t kHighVectors = 0xffff0000u;
constexpr uint32_t kDataAbortVector = 0x10;
constexpr uint32_t kMovR0_1 = 0xe3a00001u;  // mov r0, #1
constexpr uint32_t kMovR0_2 = 0xe3a00002u;  // mov r0, #2
constexpr uint32_t kBxLr = 0xe12fff1eu;
constexpr uint32_t kLoopRounds = 2000;

volatile uint32_t& reg(uint32_t addr)
{
    return *reinterpret_cast<volatile uint32_t*>(addr);
}

void put_char(char c)
{
    while (!(reg(UART_BASE + uart_reg::lsr) & uart_bits::lsr_tx_empty)) {
    }
    *reinterpret_cast<volatile uint8_t*>(UART_BASE + uart_reg::rbr_thr_dll) = uint8_t(c);
}

void put(const char* s)
{
    while (*s)
        put_char(*s++);
}

void put_hex(uint32_t v)
{
    put("0x");
    for (int shift = 28; shift >= 0; shift -= 4)
        put_char("0123456789abcdef"[(v >> shift) & 0xf]);
}

void put_dec(uint32_t v)
{
    char digits[12];
    int n = 0;
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v != 0);
    while (n > 0)
        put_char(digits[--n]);
}

uint32_t read_control()
{
    uint32_t v;
    asm volatile("mrc p15, 0, %0, c1, c0, 0" : "=r"(v));
    return v;
}

void write_control(uint32_t v)
{
    asm volatile("mcr p15, 0, %0, c1, c0, 0" : : "r"(v) : "memory");
}

// The stores before it reach DRAM first: the write buffer is drained.
void invalidate_icache()
{
    asm volatile("mcr p15, 0, %0, c7, c10, 4\n\tmcr p15, 0, %0, c7, c5, 0" : : "r"(0) : "memory");
}

uint32_t load_word(const volatile void* p)
{
    uint32_t v;
    asm volatile("ldr %0, [%1]" : "=r"(v) : "r"(p) : "memory");
    return v;
}

}  // namespace

// Two words, 0x44332211 and 0x88776655, whose bytes the unaligned loads read.
extern "C" alignas(4) volatile uint8_t g_words[8];
alignas(4) volatile uint8_t g_words[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

namespace {

void unaligned_load()
{
    put("guest: unaligned ldr ");
    put_hex(load_word(g_words + 1));
    put("\r\n");
}

}  // namespace

// The data abort's status and address, written by guest_abort.
extern "C" volatile uint32_t g_fault[2];
volatile uint32_t g_fault[2];
extern "C" void guest_abort();

// Keeps DFSR and FAR and returns past the faulting instruction.
asm(R"(
    .section .text.guest_abort, "ax"
    .global guest_abort
guest_abort:
    push {r0, r1}
    ldr r0, =g_fault
    mrc p15, 0, r1, c5, c0, 0
    str r1, [r0]
    mrc p15, 0, r1, c6, c0, 0
    str r1, [r0, #4]
    pop {r0, r1}
    subs pc, lr, #4
    .ltorg
)");

namespace {

// The data abort vector's handler slot, written through the bootloader's
// vector page in DRAM (the high-vector page maps it read-only): the vector
// is an ldr pc, [pc, #offset].
volatile uint32_t& abort_slot()
{
    uint32_t vector = reg(kHighVectors + kDataAbortVector);
    uint32_t slot = kDataAbortVector + 8 + (vector & 0xfff);
    return reg((MMU_PAGE_VECTORS & ~0xfffu) + slot);
}

void alignment_fault()
{
    volatile uint32_t& slot = abort_slot();
    const uint32_t handler = slot;
    slot = reinterpret_cast<uint32_t>(&guest_abort);
    g_fault[0] = 0;
    g_fault[1] = 0;
    const uint32_t control = read_control();
    write_control(control | CP15_CTRL_ALIGN);
    load_word(g_words + 1);
    write_control(control);
    slot = handler;
    if (g_fault[0] == 0 && g_fault[1] == 0) {
        put("guest: no alignment fault\r\n");
        return;
    }
    put("guest: alignment fault dfsr=");
    put_hex(g_fault[0]);
    put(" far=");
    put_hex(g_fault[1]);
    put("\r\n");
}

alignas(32) volatile uint32_t g_routine[8];

uint32_t call_routine()
{
    return reinterpret_cast<uint32_t (*)()>(const_cast<uint32_t*>(g_routine))();
}

// The routine is fetched once into the I-cache; rewritten in DRAM (the
// data cache is off) it runs as it was until the I-cache is invalidated.
void stale_code()
{
    g_routine[0] = kMovR0_1;
    g_routine[1] = kBxLr;
    const uint32_t control = read_control();
    invalidate_icache();
    write_control(control | CP15_CTRL_ICACHE);
    uint32_t before = call_routine();
    g_routine[0] = kMovR0_2;
    uint32_t stale = call_routine();
    invalidate_icache();
    uint32_t after = call_routine();
    write_control(control);
    put("guest: icache ");
    put_dec(before);
    put(" ");
    put_dec(stale);
    put(" ");
    put_dec(after);
    put("\r\n");
}

uint32_t timer1(uint32_t r)
{
    return reg(TIMER_BASE + r);
}

// Timer 1 counts down at the bus clock and starts again from its reload.
uint32_t counts_since(uint32_t start)
{
    uint32_t now = timer1(timer_reg::counter);
    return start >= now ? start - now : start + (timer1(timer_reg::reload) - now) + 1;
}

[[gnu::noinline]] uint32_t spin(uint32_t rounds)
{
    uint32_t x = 1;
    for (uint32_t i = 0; i < rounds; ++i) {
        x = x * 3 + i;
        asm volatile("" : "+r"(x));
    }
    return x;
}

uint32_t timed_spin()
{
    uint32_t start = timer1(timer_reg::counter);
    spin(kLoopRounds);
    return counts_since(start);
}

void cached_and_uncached()
{
    const uint32_t control = read_control();
    write_control(control & ~CP15_CTRL_ICACHE);
    uint32_t uncached = timed_spin();
    invalidate_icache();
    write_control(control | CP15_CTRL_ICACHE);
    spin(1);
    uint32_t cached = timed_spin();
    write_control(control);
    put("guest: uncached ");
    put_dec(uncached);
    put(" cached ");
    put_dec(cached);
    put("\r\n");
}

}  // namespace

extern "C" [[gnu::section(".text.start")]] void guest_main()
{
    unaligned_load();
    alignment_fault();
    stale_code();
    cached_and_uncached();
    put("guest: done\r\n");
}
