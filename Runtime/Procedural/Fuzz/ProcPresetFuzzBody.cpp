/*
 * Applies arbitrary preset text to a fixed set of inputs, then checks that the resulting values
 * survive a round trip. The first pass may fail, since its text can be anything; the second reads
 * text made by WriteProceduralPreset and must succeed.
 */
#include "Runtime/Procedural/Fuzz/ProcPresetFuzzBody.h"

#include "Runtime/Procedural/ProceduralPresets.h"

#include <string>
#include <string_view>
#include <vector>

namespace
{
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::vector<ProceduralInput> FuzzInputs()
{
    // The seeds change rows by index, 1 for Offset and 3 for Count, so new rows belong at the end.
    const struct
    {
        const char* name;
        int internalType;
    } rows[] = {{"Scale", 0}, {"Offset", 1}, {"Tint", 3}, {"Count", 4}, {"Image", 5},
                {"Tiles", 9}, {"$randomseed", 4}, {"$outputsize", 8}, {"Odd", 12}};
    std::vector<ProceduralInput> inputs;
    for (const auto& row : rows)
    {
        ProceduralInput input;
        input.name = row.name;
        input.internalType = row.internalType;
        inputs.push_back(input);
    }
    return inputs;
}
} // namespace

void RunProcPresetFuzzBody(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<ProceduralInput> kInputs = FuzzInputs();
    std::vector<ProceduralInput> applied = kInputs;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Values are collected in a copy, so kInputs stays unchanged for the second pass and later
    // runs.
    ApplyProceduralPreset(kInputs, text, [&](const EngineString& name, const ProceduralValueRecord& value) {
        Check(name != "$outputsize" && name != "$normalformat");
        for (ProceduralInput& input : applied)
            if (input.name == name)
            {
                // A value may only arrive for an input whose type has components to set.
                Check(GetProceduralComponentCount(input.internalType) > 0);
                for (int i = 0; i < 4; ++i)
                    input.value.scalar[i] = value.scalar[i];
            }
    });
    // What a preset set reads back from the written preset.
    const EngineString written = WriteProceduralPreset(applied);
    int count = 0;
    Check(ApplyProceduralPreset(kInputs, written.c_str(), [&](const EngineString&, const ProceduralValueRecord&) { ++count; }));
    // Success alone could mean that nothing matched, so at least one value must be set.
    Check(count > 0);
}

FuzzSeedList ProceduralPresetFuzzerSeeds()
{
    std::vector<ProceduralInput> inputs = FuzzInputs();
    inputs[1].value.scalar[1] = 0.5f;
    inputs[3].value.scalar[0] = 7.0f;
    const EngineString preset = WriteProceduralPreset(inputs);
    FuzzSeedList seeds;
    seeds.push_back(std::vector<std::uint8_t>(preset.c_str(), preset.c_str() + preset.size()));
    // An empty middle component and a number beyond the range of float, whose maximum is about
    // 3.4e38.
    const std::string odd = "<sbspresets formatversion=\"1.0\">\n <presetinput identifier=\"Tiles\" type=\"9\" value=\"1,,3\"/>\n"
                            " <presetinput identifier=\"Count\" type=\"4\" value=\"1e40\"/>\n";
    seeds.push_back(std::vector<std::uint8_t>(odd.begin(), odd.end()));
    return seeds;
}
