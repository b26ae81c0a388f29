/*
 * Walks the tables through the caller's read callback, then checks the domain and, where the
 * domain asks for it, the access permissions. The first stage that refuses returns its status with
 * pa 0, so the order of the checks decides which fault is reported. Nothing is kept between calls.
 */
#include "sim/arm/fault_status.h"

namespace sim::arm {

namespace {

constexpr uint32_t kSystemProtect = 0x100;
constexpr uint32_t kRomProtect = 0x200;

// Status codes: section faults, the page variant is one more.
constexpr uint32_t kTranslationSection = 0x5;
constexpr uint32_t kDomainSection = 0x9;
constexpr uint32_t kPermissionSection = 0xd;

bool permits(uint32_t ap, const MmuState& mmu, bool write)
{
    switch (ap) {
    case 0:
        // The ROM bit is tested before the system bit, so with both set user reads pass too.
        if (write)
            return false;
        if (mmu.control & kRomProtect)
            return true;
        return (mmu.control & kSystemProtect) && mmu.privileged;
    case 1: return mmu.privileged;
    case 2: return mmu.privileged || !write;
    default: return true;
    }
}

}  // namespace

Translation translate(const MmuState& mmu, uint32_t va, bool write, const TableRead& read)
{
    if (!(mmu.control & 1))
        return {0, va};
    // One word per megabyte: va 0x00101234 reads the word at table base + 4.
    uint32_t l1 = read((mmu.ttbr & ~0x3fffu) | ((va >> 20) << 2));
    uint32_t domain = (l1 >> 5) & 0xf;
    uint32_t page = 0;  // 0 for a section, 2 for a page: the status's low bits
    uint32_t ap = 0;
    uint32_t pa = 0;
    uint32_t cb = 0;
    switch (l1 & 3) {
    case 2:
        cb = l1 & 0xc;
        ap = (l1 >> 10) & 3;
        pa = (l1 & 0xfff00000u) | (va & 0xfffffu);
        break;
    case 1:
    case 3: {
        uint32_t l2 = (l1 & 3) == 1 ? read((l1 & ~0x3ffu) | (((va >> 12) & 0xff) << 2))
                                    : read((l1 & ~0xfffu) | (((va >> 10) & 0x3ff) << 2));
        page = 2;
        cb = l2 & 0xc;
        switch (l2 & 3) {
        case 1:  // large page
            // Each quarter of the page has its own ap field: va bits 15:14 equal to 2 select bits
            // 9:8.
            ap = (l2 >> (4 + 2 * ((va >> 14) & 3))) & 3;
            pa = (l2 & 0xffff0000u) | (va & 0xffffu);
            break;
        case 2:  // small page
            ap = (l2 >> (4 + 2 * ((va >> 10) & 3))) & 3;
            pa = (l2 & 0xfffff000u) | (va & 0xfffu);
            break;
        case 3:  // tiny page
            ap = (l2 >> 4) & 3;
            pa = (l2 & 0xfffffc00u) | (va & 0x3ffu);
            break;
        default:
            return {(kTranslationSection + page) | domain << 4, 0};
        }
        break;
    }
    default:
        return {kTranslationSection, 0};
    }
    // Access 3 skips permits, 1 consults it, 0 and 2 fault.
    uint32_t access = (mmu.dacr >> (domain * 2)) & 3;
    if (access == 0 || access == 2)
        return {(kDomainSection + page) | domain << 4, 0};
    if (access == 3 || permits(ap, mmu, write))
        return {0, pa, cb};
    // A refused small-page write in domain 3 gives 0xd + 2 | 0x30 = 0x3f.
    return {(kPermissionSection + page) | domain << 4, 0};
}

}  // namespace sim::arm
