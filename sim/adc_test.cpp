/*
 * Drives the ADC model by hand through a clock that moves only when the test adds to it, checking
 * the conversion's timing to the nanosecond and the error for a start without power.
 */
#include "sim/adc.h"

#include <gtest/gtest.h>

namespace {

using sim::Adc;

TEST(AdcModel, ConversionLatchesInputsAfterItsTime)
{
    sim::Clock clock;
    sim::GuestErrors errors;
    Adc adc(clock, errors);
    adc.write32(Adc::power, 1);
    for (unsigned ch = 0; ch < Adc::kChannels; ++ch)
        adc.set_input(ch, 100 + ch);

    adc.write32(Adc::control, Adc::kStart);
    // One nanosecond short of the deadline: neither the done bit nor a result may show yet.
    clock.add(Adc::kConversionNs - 1);
    EXPECT_EQ(adc.read32(Adc::control) & Adc::kDone, 0u);
    EXPECT_EQ(adc.read32(Adc::data0), 0u);
    clock.add(1);
    EXPECT_EQ(adc.read32(Adc::control) & Adc::kDone, Adc::kDone);
    for (unsigned ch = 0; ch < Adc::kChannels; ++ch)
        EXPECT_EQ(adc.read32(Adc::data0 + 4 * ch), 100 + ch);

    // The next start clears the done bit; a changed input shows after it.
    adc.set_input(2, 7);
    adc.write32(Adc::control, Adc::kStart);
    EXPECT_EQ(adc.read32(Adc::control) & Adc::kDone, 0u);
    clock.add(Adc::kConversionNs);
    EXPECT_EQ(adc.read32(Adc::data0 + 8), 7u);
    EXPECT_EQ(adc.conversions(), 2u);
    EXPECT_TRUE(errors.empty());
}

TEST(AdcModel, StartWhileOffIsAGuestError)
{
    sim::Clock clock;
    sim::GuestErrors errors;
    Adc adc(clock, errors);
    // The power register is still zero from construction, which is what the start is checked
    // against.
    adc.write32(Adc::control, Adc::kStart);
    EXPECT_TRUE(errors.take("ADC is off"));
}

}  // namespace
