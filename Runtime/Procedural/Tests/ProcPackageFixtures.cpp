/*
 * Builds one small graph in the forms the tests need: a package object, the bytes a linker takes,
 * and linked data made without a linker. MakeTestGraph is the common source; the package functions
 * wrap and serialise its result, while MakeTestLinkedData copies it into the linked types. UIDs
 * are fixed offsets from a base and tests name them as plain numbers, so changing an offset, the
 * order or a default changes what those tests expect.
 */
#include "Runtime/Procedural/Tests/ProcPackageFixtures.h"

#include "Runtime/Procedural/Engine/ProcEngine.h"

// With base 100 the outputs are 100 to 102, the inputs 110 to 114, and the image, if wanted, 115.
ProcPackageGraph MakeTestGraph(const std::string& prototype, std::uint32_t uidBase, bool withImage,
                               std::uint32_t sizeExponent)
{
    ProcPackageGraph graph;
    graph.prototypeName = prototype;
    // Default words left out stay 0. Floats are passed as their bit patterns because all types
    // share the same four integer words.
    auto input = [&graph, uidBase](std::uint32_t offset, std::uint32_t type, const char* name,
                                   std::uint32_t a = 0, std::uint32_t b = 0, std::uint32_t c = 0, std::uint32_t d = 0) {
        ProcPackageInput value;
        value.uid = uidBase + offset;
        value.type = type;
        value.name = name;
        value.defaultValue[0] = a;
        value.defaultValue[1] = b;
        value.defaultValue[2] = c;
        value.defaultValue[3] = d;
        graph.inputs.push_back(value);
    };
    // The same exponent serves both sides, so 3 makes an 8 x 8 output.
    input(10, kProcInputInteger2, "$outputsize", sizeExponent, sizeExponent);
    input(11, kProcInputInteger1, "$randomseed", 7);
    input(12, kProcInputFloat1, "brightness", ProcFloatBits(0.5f));
    input(13, kProcInputFloat1, "$time");
    input(14, kProcInputFloat4, "tint", ProcFloatBits(1.0f), ProcFloatBits(0.5f), ProcFloatBits(0.25f), ProcFloatBits(1.0f));
    // Added last, so the other inputs keep their indices with or without it.
    if (withImage)
        input(15, kProcInputImage, "pattern");
    // The second output has no alpha channel; a test relies on that to see alpha filled with 255.
    const std::uint32_t channels[] = {4, 3, 1};
    for (std::uint32_t i = 0; i < 3; ++i)
    {
        ProcPackageOutput output;
        output.uid = uidBase + i;
        output.usage = i + 1;
        // An exponent of 6 would be 64 x 64, yet the engine tests get 8 x 8 from a size input of
        // 3: that input decides.
        output.widthExponent = 6;
        output.heightExponent = 6;
        output.channels = channels[i];
        graph.outputs.push_back(output);
    }
    return graph;
}

ProcPackage MakeTestPackage(const std::string& prototype, std::uint32_t uidBase, bool withImage,
                            std::uint32_t sizeExponent)
{
    ProcPackage package;
    package.graphs.push_back(MakeTestGraph(prototype, uidBase, withImage, sizeExponent));
    return package;
}

std::vector<std::uint8_t> MakeTestPackageBytes(const std::string& prototype, std::uint32_t uidBase, bool withImage,
                                               std::uint32_t sizeExponent)
{
    return WriteProcPackage(MakeTestPackage(prototype, uidBase, withImage, sizeExponent));
}

std::vector<std::uint8_t> MakeTestLinkedData(std::uint32_t sizeExponent)
{
    const ProcPackageGraph graph = MakeTestGraph("Stone", 100, true, sizeExponent);
    ProcLinkedData data;
    ProcLinkedGraph linked;
    for (const ProcPackageInput& input : graph.inputs)
    {
        ProcLinkedInput value;
        value.uid = input.uid;
        value.type = input.type;
        value.name = input.name;
        for (int i = 0; i < 4; ++i)
            value.value[i] = input.defaultValue[i];
        linked.inputs.push_back(value);
    }
    // The graph's own outputs are the sources; the linked outputs below refer to them through
    // baseUID, and an unshuffled one has the same value in both fields.
    linked.sources = graph.outputs;
    data.graphs.push_back(linked);
    for (const ProcPackageOutput& source : graph.outputs)
    {
        ProcLinkedOutput output;
        output.uid = source.uid;
        output.baseUID = source.uid;
        output.usage = source.usage;
        data.outputs.push_back(output);
    }
    // One shuffled output next to the plain ones, so that the data also covers a channel table, a
    // block format and a limited mipmap count.
    ProcLinkedOutput shuffled;
    shuffled.uid = 200;
    shuffled.baseUID = 100;
    shuffled.pixelFormat = kProcPixelDXT5;
    shuffled.mipmapCount = 2;
    shuffled.hasTable = true;
    for (std::uint32_t c = 0; c < 4; ++c)
    {
        // Each channel takes four words: source UID, source channel, level at 0 and level at 1.
        // Colour comes from output 100, while alpha, in words 12 to 15, reads channel 0 of the
        // single-channel output 102.
        shuffled.table[c * 4] = c == 3 ? 102 : 100;
        shuffled.table[c * 4 + 1] = c == 3 ? 0 : c;
        shuffled.table[c * 4 + 2] = ProcFloatBits(0.0f);
        shuffled.table[c * 4 + 3] = ProcFloatBits(1.0f);
    }
    data.outputs.push_back(shuffled);
    return WriteProcLinkedData(data);
}
