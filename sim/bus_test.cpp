#include "sim/bus.h"

#include <gtest/gtest.h>

namespace {

// Answers a read with its tag and the offset.
class Tagged : public sim::Device {
public:
    explicit Tagged(uint32_t tag) : tag_(tag) {}
    uint32_t read(uint32_t offset, unsigned) override { return tag_ << 24 | offset; }
    void write(uint32_t, unsigned, uint32_t) override {}

private:
    uint32_t tag_;
};

TEST(BusTest, AddressesFindTheirRangeWhereverRangesShareOrLeavePages)
{
    sim::GuestErrors errors;
    sim::Bus bus(errors);
    Tagged a(1), b(2), c(3), d(4), e(5);
    bus.map(0x70000000u, 0x2000u, a);  // two whole pages
    bus.map(0x70002100u, 0x100u, b);   // part of a page
    bus.map(0x70002400u, 0x4u, c);     // the same page
    bus.map(0xfffff000u, 0x1000u, d);  // the last page
    bus.map(0x70004100u, 0x100u, e);   // alone in part of a page
    const struct {
        uint32_t addr;
        uint32_t value;  // 0: unmapped
    } cases[] = {
        {0x70000000u, 0x01000000u}, {0x70001ffcu, 0x01001ffcu}, {0x70002100u, 0x02000000u},
        {0x700021ffu, 0x020000ffu}, {0x70002403u, 0x03000003u}, {0x70002000u, 0},
        {0x70002200u, 0},           {0x70003000u, 0},           {0xfffffffcu, 0x04000ffcu},
        {0x70004100u, 0x05000000u}, {0x70004000u, 0},           {0x70004200u, 0},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.addr);
        size_t reported = errors.all().size();
        EXPECT_EQ(bus.read(k.addr, 4), k.value);
        EXPECT_EQ(errors.all().size() - reported, k.value == 0 ? 1u : 0u);
    }
}

}  // namespace
