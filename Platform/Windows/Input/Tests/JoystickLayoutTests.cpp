// A device's layout from its description and the reading of its reports: dense axis indices in
// sorted order, logical ranges onto -1..1, hats as two axes, sliders and hats past their limits,
// buttons past 20, key codes of joysticks in and past the input manager's table, and what a
// device may announce wrongly (empty ranges, huge counts, broken names).
#include "Platform/Windows/Input/JoystickBackend.h"
#include "Platform/Windows/Input/Joysticks.h"
#include "Platform/Windows/XInputLoader.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Player/KeyNames.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr float kDiagonal = 0.7071068f;

JoystickDescription Describe(std::vector<JoystickValueControl> values, int buttons = 0,
                             std::uint16_t page = kUsagePageGenericDesktop, std::uint16_t usage = kUsageGamePad)
{
    JoystickDescription description;
    description.productName = "Pad";
    description.identity = "pad";
    description.usagePage = page;
    description.usage = usage;
    description.values = std::move(values);
    description.buttonCount = buttons;
    return description;
}

JoystickReport Values(std::vector<std::int32_t> values, std::vector<std::uint8_t> buttons = {})
{
    return {std::move(values), std::move(buttons)};
}

std::vector<std::string> g_LogMessages;

void RecordLog(const char* message, const char*, LogSeverity)
{
    g_LogMessages.emplace_back(message);
}

std::vector<float> Axes(const JoystickDevice& device, int count)
{
    return std::vector<float>(device.GetState()->axes, device.GetState()->axes + count);
}
} // namespace

TEST(JoystickLayout, AxisIndicesAreDenseInSortedOrderWithHatsLast)
{
    // Hat first, Rz before Z: the order of the description does not decide the indices.
    JoystickDevice device(0, "pad");
    ASSERT_TRUE(device.Open(Describe({{kUsageHatSwitch, 0, 7},
                                      {kUsageRz, 0, 255},
                                      {kUsageX, 0, 255},
                                      {kUsageZ, 0, 255},
                                      {kUsageY, 0, 255}}),
                            0));
    device.ParseReport(Values({2, 255, 0, 255, 0}));
    EXPECT_EQ(Axes(device, 7), (std::vector<float>{-1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f}))
        << "0 X, 1 Y, 2 Z, 3 Rz, hat right on 4 and 5";
}

TEST(JoystickLayout, RangesMapOntoMinusOneToOne)
{
    struct Case
    {
        const char* name;
        std::int32_t minimum, maximum, raw;
        float expected;
    };
    const Case cases[] = {
        {"0..255 at 0", 0, 255, 0, -1.0f},
        {"0..255 at 255", 0, 255, 255, 1.0f},
        {"16-bit maximum of -1 is 65535", 0, -1, 65535, 1.0f},
        {"16-bit maximum of -1 at 0", 0, -1, 0, -1.0f},
        {"minimum never used: raw 0 reads -1", -127, 127, 0, -1.0f},
        {"minimum never used: raw 127", -127, 127, 127, 1.0f},
        {"only the low 16 bits of the maximum", 0, 0x100FF, 0xFF, 1.0f},
        {"zero-width range reads 0", 0, 0, 5, 0.0f},
        {"zero-width after the cut", 0, 0x10000, 7, 0.0f},
    };
    for (const Case& c : cases)
    {
        JoystickDevice device(0, "pad");
        ASSERT_TRUE(device.Open(Describe({{kUsageX, c.minimum, c.maximum}}), 0)) << c.name;
        device.ParseReport(Values({c.raw}));
        EXPECT_FLOAT_EQ(device.GetState()->axes[0], c.expected) << c.name;
        EXPECT_FALSE(std::isnan(device.GetState()->axes[0])) << c.name;
    }
    EXPECT_FLOAT_EQ(NormalizeJoystickValue(1, 5, 1), 0.0f) << "an inverted range";
}

TEST(JoystickLayout, HatsSetTwoAxesOnlyWhenTheyChange)
{
    const float d = kDiagonal;
    struct Step
    {
        std::int32_t hat;  // raw value, logical range 1..8
        float axis;        // written to axis 0 beside the hat this report
        float x, y;        // hat axes 1 and 2 afterwards
    };
    // The null state (outside the range) centres the hat; a report with the same hat value leaves
    // the hat's axes as they are, even where something else wrote them.
    const Step steps[] = {
        {1, 0.0f, 0.0f, 1.0f},  {2, 0.0f, d, d},       {4, 0.0f, d, -d},     {6, 0.0f, -d, -d},
        {8, 0.0f, -d, d},       {0, 0.0f, 0.0f, 0.0f}, {9, 0.0f, 0.0f, 0.0f}, {3, 0.0f, 1.0f, 0.0f},
        {5, 0.0f, 0.0f, -1.0f}, {7, 0.0f, -1.0f, 0.0f},
    };
    JoystickDevice device(0, "pad");
    ASSERT_TRUE(device.Open(Describe({{kUsageX, 0, 2}, {kUsageHatSwitch, 1, 8}}), 0));
    for (const Step& step : steps)
    {
        device.ParseReport(Values({1, step.hat}));
        EXPECT_FLOAT_EQ(device.GetState()->axes[1], step.x) << "hat " << step.hat;
        EXPECT_FLOAT_EQ(device.GetState()->axes[2], step.y) << "hat " << step.hat;
    }
    device.GetState()->axes[1] = 0.5f;
    device.ParseReport(Values({1, 7}));
    EXPECT_FLOAT_EQ(device.GetState()->axes[1], 0.5f) << "unchanged hat, axes untouched";
}

TEST(JoystickLayout, ThirdSliderFourPositionHatAndOtherUsagesAreIgnored)
{
    JoystickDevice device(0, "stick");
    ASSERT_TRUE(device.Open(Describe({{kUsageSlider, 0, 255},
                                      {kUsageDial, 0, 255},
                                      {kUsageWheel, 0, 255},     // third slider
                                      {kUsageHatSwitch, 0, 3},   // 4-position hat
                                      {kUsageRudder, 0, 255},    // a simulation usage on a desktop device
                                      {kUsageNone, 0, 255},
                                      {kUsageHatSwitch, 0, 7},
                                      {kUsageX, 0, 255}}),
                            0));
    device.ParseReport(Values({255, 0, 255, 1, 255, 255, 4, 255}));
    EXPECT_EQ(Axes(device, 6), (std::vector<float>{1.0f, 1.0f, -1.0f, 0.0f, -1.0f, 0.0f}))
        << "X, two sliders, then the 8-position hat pointing down; nothing else";

    // On a simulation device rudder is axis sub-index 2 and throttle a slider.
    JoystickDevice simulation(1, "wheel");
    ASSERT_TRUE(simulation.Open(Describe({{kUsageThrottle, 0, 255}, {kUsageRudder, 0, 255}, {kUsageX, 0, 255}}, 0,
                                         kUsagePageSimulation, 0xBB),
                                0));
    simulation.ParseReport(Values({255, 0, 255}));
    EXPECT_EQ(Axes(simulation, 3), (std::vector<float>{-1.0f, 1.0f, 0.0f})) << "rudder, then throttle";
}

TEST(JoystickLayout, ButtonChangesBecomeEventsAndOnlyTheFirstTwentyHaveKeyCodes)
{
    JoystickDevice device(0, "pad");
    ASSERT_TRUE(device.Open(Describe({}, 24), 0));
    std::vector<std::uint8_t> buttons(24, 0);
    buttons[3] = buttons[22] = 1;
    device.ParseReport(Values({}, buttons));
    device.ParseReport(Values({}, buttons)); // no change, no event
    buttons[3] = 0;
    device.ParseReport(Values({}, buttons));
    const std::vector<JoystickButtonEvent>& events = device.GetState()->buttonEvents;
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].button, 3);
    EXPECT_TRUE(events[0].down);
    EXPECT_EQ(events[1].button, 22) << "kept in the device; the transfer drops it";
    EXPECT_EQ(events[2].button, 3);
    EXPECT_FALSE(events[2].down);

    // A report that lists fewer buttons leaves the rest up.
    device.ParseReport(Values({}, {0}));
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].button, 22);
    EXPECT_FALSE(events[3].down);
}

TEST(JoystickLayout, KeyCodesOfJoysticksInAndPastTheInputManagersTable)
{
    EXPECT_EQ(AnyJoystickButtonKeyCode(3), KeyNameToKeyCode("joystick button 3"));
    EXPECT_EQ(AnyJoystickButtonKeyCode(20), -1);
    const JoystickState first(0), last(10), past(11);
    EXPECT_EQ(first.buttonCodes[3], KeyNameToKeyCode("joystick 1 button 3"));
    EXPECT_EQ(last.buttonCodes[19], KeyNameToKeyCode("joystick 11 button 19"));
    for (int button = 0; button < kJoystickReportedButtons; ++button)
        EXPECT_EQ(past.buttonCodes[button], -1) << "joystick 12 has no names, and code 0 would hold any key";
}

TEST(JoystickLayout, DevicesThatAreNoJoysticksAreRefused)
{
    struct Case
    {
        const char* name;
        std::uint16_t page, usage;
        bool opens;
        const char* logged;
    };
    const Case cases[] = {
        {"joystick", kUsagePageGenericDesktop, kUsageJoystick, true, nullptr},
        {"game pad", kUsagePageGenericDesktop, kUsageGamePad, true, nullptr},
        {"any simulation control", kUsagePageSimulation, 0x02, true, nullptr},
        {"system control, silently", kUsagePageGenericDesktop, kUsageSystemControl, false, nullptr},
        {"consumer control, silently", kUsagePageConsumer, kUsageConsumerControl, false, nullptr},
        {"a keyboard", kUsagePageGenericDesktop, 0x06, false, "<RI.Hid> Device is not supported: Pad (0001, 0x0006)."},
    };
    for (const Case& c : cases)
    {
        g_LogMessages.clear();
        SetLogCallback(&RecordLog, false);
        JoystickDevice device(0, "device");
        EXPECT_EQ(device.Open(Describe({{kUsageX, 0, 255}}, 2, c.page, c.usage), 0), c.opens) << c.name;
        SetLogCallback(nullptr, false);
        EXPECT_EQ(device.IsOpen(), c.opens) << c.name;
        EXPECT_EQ(device.GetState() != nullptr, c.opens) << c.name;
        EXPECT_EQ(g_LogMessages, c.logged != nullptr ? std::vector<std::string>{c.logged} : std::vector<std::string>{})
            << c.name;
    }
}

TEST(JoystickLayout, WhatADeviceAnnouncesIsBoundedAndItsNameRepaired)
{
    // Far more controls and buttons than anything reads: only the first ones are laid out, and a
    // report of the same size is read without touching anything past them.
    std::vector<JoystickValueControl> values(10000, JoystickValueControl{kUsageX, 0, 255});
    JoystickDescription description = Describe(values, 1 << 30);
    description.productName = std::string("Pad \xC3\x28 \xFF end", 12);
    JoystickDevice device(0, "pad");
    ASSERT_TRUE(device.Open(description, 0));
    EXPECT_EQ(device.GetProductName(), "Pad \xEF\xBF\xBD( \xEF\xBF\xBD end");
    device.ParseReport(Values(std::vector<std::int32_t>(10000, 255), std::vector<std::uint8_t>(300, 1)));
    EXPECT_EQ(Axes(device, kJoystickAxisCount), std::vector<float>(kJoystickAxisCount, 1.0f));
    EXPECT_EQ(device.GetState()->buttonEvents.size(), static_cast<std::size_t>(kJoystickMaxButtons));

    JoystickDevice negative(1, "odd");
    ASSERT_TRUE(negative.Open(Describe({}, -5), 0));
    negative.ParseReport(Values({1, 2, 3}, {1, 1}));
    EXPECT_TRUE(negative.GetState()->buttonEvents.empty()) << "a negative count is no buttons";
}

TEST(JoystickLayout, FocusLossForgetsButtonsAndHatsAndADeviceThatGoesReleasesWhatItHeld)
{
    JoystickDevice device(0, "pad");
    ASSERT_TRUE(device.Open(Describe({{kUsageHatSwitch, 0, 7}}, 3), 0));
    device.ParseReport(Values({2}, {1, 0, 1}));
    std::vector<JoystickButtonEvent>& events = device.GetState()->buttonEvents;
    ASSERT_EQ(events.size(), 2u);
    events.clear();

    // After forgetting, the next report finds buttons and hat as if newly pressed.
    device.ForgetButtonsAndHats();
    device.GetState()->axes[0] = 0.0f;
    device.ParseReport(Values({2}, {1, 0, 1}));
    EXPECT_EQ(events.size(), 2u);
    EXPECT_FLOAT_EQ(device.GetState()->axes[0], 1.0f);
    events.clear();

    device.ReleaseHeldButtons();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].button, 0);
    EXPECT_FALSE(events[0].down);
    EXPECT_EQ(events[1].button, 2);
    EXPECT_FALSE(events[1].down);
    const std::shared_ptr<JoystickState> state = device.GetState();
    device.Close();
    EXPECT_EQ(device.GetState(), nullptr);
    EXPECT_EQ(state->buttonEvents.size(), 2u) << "the joystick keeps them for the transfer";
}

TEST(JoystickLayout, UsagesOfEventNodeAxesAndOfAxesWithoutCodes)
{
    struct Case
    {
        int code;
        std::uint16_t usage;
    };
    // Axis codes of input event nodes: X..Rz, throttle, rudder, wheel, gas, brake, then one that
    // names nothing here (a hat's code never reaches this: hats are apart).
    const Case cases[] = {{0x00, kUsageX},      {0x02, kUsageZ},        {0x05, kUsageRz},
                          {0x06, kUsageSlider}, {0x07, kUsageDial},     {0x08, kUsageWheel},
                          {0x09, kUsageAccelerator}, {0x0A, kUsageBrake}, {0x28, kUsageNone}};
    for (const Case& c : cases)
        EXPECT_EQ(EventAxisUsage(c.code), c.usage) << c.code;
    EXPECT_EQ(FallbackAxisUsage(0), kUsageX);
    EXPECT_EQ(FallbackAxisUsage(5), kUsageRz);
    EXPECT_EQ(FallbackAxisUsage(6), kUsageNone);
    EXPECT_EQ(FallbackAxisUsage(-1), kUsageNone);

    // A flight stick read through its event node: X, Y, throttle and rudder become X, Y and two
    // sliders, in that order.
    JoystickDevice device(0, "stick");
    std::vector<JoystickValueControl> values;
    for (int code : {0x00, 0x01, 0x06, 0x07})
        values.push_back({EventAxisUsage(code), 0, 65535});
    ASSERT_TRUE(device.Open(Describe(values, 0, kUsagePageGenericDesktop, kUsageJoystick), 0));
    device.ParseReport(Values({0, 65535, 0, 65535}));
    EXPECT_EQ(Axes(device, 4), (std::vector<float>{-1.0f, 1.0f, -1.0f, 1.0f}));
}
