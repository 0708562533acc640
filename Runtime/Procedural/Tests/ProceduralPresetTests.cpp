// Input value rules and the preset text: written in one layout, read back by the line scanner.
#include "Runtime/Procedural/Fuzz/ProcPresetFuzzBody.h"
#include "Runtime/Procedural/ProceduralInput.h"
#include "Runtime/Procedural/ProceduralPresets.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>

namespace
{
// Fills value.scalar from index 0 in list order and leaves the remaining components at the
// record's defaults. The index is not checked, so the list must not be longer than value.scalar.
ProceduralInput MakeInput(const char* name, int type, int internalType, std::initializer_list<float> scalars)
{
    ProceduralInput input;
    input.name = name;
    input.type = type;
    input.internalType = internalType;
    int index = 0;
    for (float scalar : scalars)
        input.value.scalar[index++] = scalar;
    return input;
}

// Records what the reader hands over. A second value for the same name overwrites the first, so
// values.size() counts distinct names rather than calls.
struct AppliedValues
{
    std::map<std::string, ProceduralValueRecord> values;
    ProceduralPresetSetter Setter()
    {
        // The lambda holds a pointer to this object, so the object must outlive the setter and
        // must not be moved while the setter is in use.
        return [this](const EngineString& name, const ProceduralValueRecord& value) { values[name.c_str()] = value; };
    }
};
} // namespace

TEST(ProceduralInputValues, ClampingRoundingAndEnumerations)
{
    struct Case
    {
        const char* name;
        int type;
        int internalType;
        std::uint32_t flags;
        float minimum, maximum;
        float in;
        float out;
    };
    // The first two rows fit adding 0.5 and dropping the fraction: 2.5 becomes 3.0 and gives 3,
    // while -2.5 becomes -2.0 and gives -2. They also show that bounds of 0 and 0 have no effect
    // without the Clamped flag. In the last row the largest 32-bit integer, 2147483647, has no
    // exact float, so the expected value is the nearest one, 2147483648.
    const Case cases[] = {
        {"integer rounds up at a half", 1, 4, 0, 0, 0, 2.5f, 3.0f},
        {"negative integer truncates toward zero", 1, 4, 0, 0, 0, -2.5f, -2.0f},
        {"clamped integer stops at the truncated maximum", 1, 4, ProceduralInputFlags::Clamped, 0.0f, 4.9f, 7.0f, 4.0f},
        {"clamped float stops at the minimum", 1, 0, ProceduralInputFlags::Clamped, 0.5f, 1.0f, 0.1f, 0.5f},
        {"unclamped float is kept", 1, 0, 0, 0.5f, 1.0f, 9.0f, 9.0f},
        {"huge integer saturates instead of overflowing", 1, 4, 0, 0, 0, 1e30f, 2147483648.0f},
    };
    for (const Case& c : cases)
    {
        ProceduralInput input = MakeInput("x", c.type, c.internalType, {});
        input.flags = c.flags;
        input.minimum = c.minimum;
        input.maximum = c.maximum;
        float scalars[4] = {c.in, 0, 0, 0};
        ClampInputValue(input, scalars);
        EXPECT_EQ(scalars[0], c.out) << c.name;
    }

    // The stored value is matched without its fraction: 5.7 counts as item 5, whereas rounding
    // would give 6, which is not in the list. The value 4 matches no item and is replaced with 3,
    // the value of the first item.
    ProceduralInput choice = MakeInput("mode", kProceduralPropertyEnum, 4, {});
    choice.enumValues = {{3, "three"}, {5, "five"}};
    float kept[4] = {5.7f, 0, 0, 0};
    ClampInputValue(choice, kept);
    EXPECT_EQ(kept[0], 5.7f); // names an item: left as stored
    float unknown[4] = {4.0f, 0, 0, 0};
    ClampInputValue(choice, unknown);
    EXPECT_EQ(unknown[0], 3.0f);
}

TEST(ProceduralPresets, WriterEmitsTheFixedLayout)
{
    std::vector<ProceduralInput> inputs = {
        MakeInput("Tint", kProceduralPropertyColor4, 3, {0.25f, 0.5f, 1.0f, 1.0f}),
        MakeInput("$randomseed", kProceduralPropertyFloat, 4, {-3.9f}),
        MakeInput("Image", kProceduralPropertyTexture, 5, {1.0f}),
    };
    // The uid is printed as a signed number, so 0xFFFFFFFF has to appear as -1. The type attribute
    // carries internalType, which also decides the value text: four floats with six decimals for
    // Tint, one integer for the seed (-3.9 loses its fraction and becomes -3, not -4), and nothing
    // for the image although its scalar is 1.
    inputs[0].internalIdentifier = 0xFFFFFFFFu;
    inputs[1].internalIdentifier = 12;
    inputs[2].internalIdentifier = 13;
    EXPECT_EQ(std::string(WriteProceduralPreset(inputs).c_str()),
              "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
              " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n"
              " <presetinput identifier=\"Tint\" uid=\"-1\" type=\"3\" value=\"0.250000,0.500000,1.000000,1.000000\"/>\n"
              " <presetinput identifier=\"$randomseed\" uid=\"12\" type=\"4\" value=\"-3\"/>\n"
              " <presetinput identifier=\"Image\" uid=\"13\" type=\"5\" value=\"\"/>\n"
              " </sbspreset>\n"
              "</sbspresets>\n");
}

TEST(ProceduralPresets, ReadPresetAttributeSplitsItems)
{
    // One vector goes through all the calls, so the later counts must come out right whatever an
    // earlier call left in it.
    std::vector<std::string> items;
    EXPECT_EQ(ReadPresetAttribute("a value=\"1,2,3\"/>", "value", items), 3);
    EXPECT_EQ(items[2], "3");
    EXPECT_EQ(ReadPresetAttribute("value=\"1,\"", "value", items), 1); // an empty last item does not count
    EXPECT_EQ(ReadPresetAttribute("value=\"\"", "value", items), 0);
    // Only a double quote opens a value, so the single-quoted form counts as no items.
    EXPECT_EQ(ReadPresetAttribute("value='1'", "value", items), 0);
    EXPECT_EQ(ReadPresetAttribute("value=\"4,5", "value", items), 2); // unterminated: up to the end of the line
    EXPECT_EQ(ReadPresetAttribute("none here", "value", items), 0);
}

TEST(ProceduralPresets, ReaderAppliesMatchingInputsOnly)
{
    // The inputs all keep the default internalIdentifier, so the uid in the text cannot tell them
    // apart and the match has to come from the name. The $outputsize line agrees in name, type and
    // item count, yet it must not reach the setter. Missing names no input at all.
    std::vector<ProceduralInput> inputs = {
        MakeInput("Tint", kProceduralPropertyColor4, 3, {}),
        MakeInput("$randomseed", kProceduralPropertyFloat, 4, {}),
        MakeInput("$outputsize", kProceduralPropertyVector2, 8, {}),
        MakeInput("Scale", kProceduralPropertyFloat, 0, {}),
        MakeInput("Count", kProceduralPropertyFloat, 4, {}),
        MakeInput("Offset", kProceduralPropertyVector2, 1, {}),
    };
    const std::string text =
        "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
        " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n"
        " <presetinput identifier=\"Tint\" uid=\"1\" type=\"3\" value=\"0.5,0.25,1,0\"/>\n"
        " <presetinput identifier=\"$randomseed\" uid=\"2\" type=\"4\" value=\"42\"/>\n"
        " <presetinput identifier=\"$outputsize\" uid=\"3\" type=\"8\" value=\"10,10\"/>\n"
        " <presetinput identifier=\"Scale\" uid=\"4\" type=\"1\" value=\"2\"/>\n"
        " <presetinput identifier=\"Offset\" uid=\"6\" type=\"1\" value=\"2\"/>\n"
        " <presetinput identifier=\"Missing\" uid=\"7\" type=\"0\" value=\"2\"/>\n"
        " </sbspreset>\n"
        " <presetinput identifier=\"Count\" uid=\"5\" type=\"4\" value=\"9\"/>\n"
        "</sbspresets>\n";
    AppliedValues applied;
    // Lines that are skipped do not make the call fail; it still answers true.
    ASSERT_TRUE(ApplyProceduralPreset(inputs, text, applied.Setter()));
    // Scale: stored type differs; Offset: too few items; Count: after the end of the preset.
    ASSERT_EQ(applied.values.size(), 2u);
    // Indexing the map would insert a default record for an absent name, so the size has to be
    // asserted before these reads.
    EXPECT_EQ(applied.values["Tint"].scalar[1], 0.25f);
    EXPECT_EQ(applied.values["Tint"].scalar[3], 0.0f);
    EXPECT_EQ(applied.values["$randomseed"].scalar[0], 42.0f);
    // Components that the text does not give arrive as zero.
    EXPECT_EQ(applied.values["$randomseed"].scalar[1], 0.0f);
}

TEST(ProceduralPresets, TextWithoutTheFormatVersionIsRefused)
{
    std::vector<ProceduralInput> inputs = {MakeInput("Scale", kProceduralPropertyFloat, 0, {})};
    AppliedValues applied;
    // The presetinput line would fit the Scale input by name, type and item count, so the missing
    // formatversion is what has to stop it before the setter runs. Both calls share one recorder,
    // and the single check at the end covers them together.
    EXPECT_FALSE(ApplyProceduralPreset(inputs, "<sbspresets count=\"1\">\n <presetinput identifier=\"Scale\" type=\"0\" value=\"1\"/>\n",
                                       applied.Setter()));
    EXPECT_FALSE(ApplyProceduralPreset(inputs, "", applied.Setter()));
    EXPECT_TRUE(applied.values.empty());
}

TEST(ProceduralPresets, WrittenPresetReadsBackToTheSameValues)
{
    // The values have exact six-decimal texts, such as 0.125000, so they can be compared for
    // equality. A value like one third would come back slightly changed.
    std::vector<ProceduralInput> inputs = {
        MakeInput("Offset", kProceduralPropertyVector2, 1, {0.125f, -4.0f}),
        MakeInput("Tiles", kProceduralPropertyVector3, 9, {1.0f, 2.0f, 3.0f}),
    };
    AppliedValues applied;
    ASSERT_TRUE(ApplyProceduralPreset(inputs, WriteProceduralPreset(inputs).c_str(), applied.Setter()));
    ASSERT_EQ(applied.values.size(), 2u);
    EXPECT_EQ(applied.values["Offset"].scalar[0], 0.125f);
    EXPECT_EQ(applied.values["Offset"].scalar[1], -4.0f);
    EXPECT_EQ(applied.values["Tiles"].scalar[2], 3.0f);
}

// The preset fuzzer's seeds, every truncation and random byte changes, through the fuzz body.
TEST(ProceduralPresets, FuzzSeedsTheirTruncationsAndMutationsAreHandledSafely)
{
    // The fixed seed makes each run of the same build try the same changes, so a failure can be
    // repeated. There are no expectations here: the test passes when the fuzz body returns for
    // each input.
    std::mt19937 random(19);
    for (const std::vector<std::uint8_t>& seed : ProceduralPresetFuzzerSeeds())
    {
        // The bound is inclusive, so the lengths run from the empty text up to the whole seed.
        for (std::size_t length = 0; length <= seed.size(); ++length)
            RunProcPresetFuzzBody(seed.data(), length);
        // These are eight characters that matter to the scanner; "0-9" is three of them, not a
        // range. The array also holds the terminating zero, which the "- 1" below keeps out of the
        // choice.
        const char alphabet[] = "\",=\n0-9.";
        for (int round = 0; round < 200; ++round)
        {
            std::vector<std::uint8_t> bytes = seed;
            // The limit is drawn again at each check, which gives one to four changes, with fewer
            // being more likely. The seed must not be empty, because its size is the divisor for
            // the position.
            for (int change = 0; change < 1 + int(random() % 4); ++change)
                bytes[random() % bytes.size()] = std::uint8_t(alphabet[random() % (sizeof(alphabet) - 1)]);
            RunProcPresetFuzzBody(bytes.data(), bytes.size());
        }
    }
}
