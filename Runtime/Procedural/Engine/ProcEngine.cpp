// The stand-in engine: a handle reads linked data; a generation computes every pushed output as a
// deterministic function of its graph's input values (images included), the output's UID and its
// channel table, at the size the "$outputsize" input asks for (else the package's), with the
// requested mipmaps, in RGBA, RGB, DXT1 or DXT5. Pixel memory comes from callback 5 and goes back
// through 6; callback 3 runs while a generation needs more memory than the budget allows, and
// callback 2 once per finished output before ProcEngineStart returns.
#include "Runtime/Procedural/Engine/ProcEngine.h"
#include "Runtime/Procedural/Engine/ProcPackage.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Textures/BlockCompression.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <map>
#include <vector>

// The callbacks are kept untyped, indexed by ProcEngineCallbackKind. A null slot means the
// callback is not set: memory then comes from the engine's own label, and the other calls are
// skipped.
struct ProcEngineContext
{
    void* userValue = nullptr;
    void* callbacks[kProcCallbackKindCount] = {};
};

namespace
{
// An input the handle lists: where it sits in the linked data.
struct ListedInput
{
    std::uint32_t graph;
    std::uint32_t input;
    ProcEngineTextureInput image;
    // Set once a record was pushed; until then GraphSeed asks for the image with a record it makes
    // up itself.
    bool imagePushed;
};
} // namespace

// The handle holds the input values, which pushes overwrite in place, the outputs waiting for the
// next start and the finished textures nobody has grabbed. It refers to its context without owning
// it, so the context has to outlive it.
struct ProcEngineHandle
{
    ProcEngineContext* context = nullptr;
    ProcLinkedData data;
    // The inputs a caller can set; the position here is the input index that the push, describe
    // and image callback calls use.
    std::vector<ListedInput> inputs;
    ProcEngineHardResources resources{};
    // UIDs without duplicates, each checked against the linked outputs when pushed;
    // ProcEngineStart empties the list.
    std::vector<std::uint32_t> pushedOutputs;
    // Finished textures by output UID. The handle owns their pixels until a grab takes them or
    // DropReady frees them.
    std::map<std::uint32_t, ProcEngineTexture> ready;
};

namespace
{
std::atomic<const ProcEngineKit*> g_Kit{nullptr};

// Function has to be the type under which that kind was registered, as the cast checks nothing. An
// unset callback comes back null, which callers test.
template <typename Function>
Function Callback(const ProcEngineContext& context, ProcEngineCallbackKind kind)
{
    return reinterpret_cast<Function>(context.callbacks[kind]);
}

// Without a callback the allocation returns null when memory runs out, which lets ProcEngineStart
// report the failure. Free picks its side by the same kind of test, so callbacks 5 and 6 have to
// be set or left out as a pair.
void* Allocate(const ProcEngineContext& context, std::size_t size)
{
    if (auto allocate = Callback<ProcAllocateCallback>(context, kProcCallbackAllocate))
        return allocate(size, 16);
    return AllocateWithLabel(size, 16, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__);
}

void Free(const ProcEngineContext& context, void* pointer)
{
    if (auto release = Callback<ProcFreeCallback>(context, kProcCallbackFree))
        release(pointer);
    else
        FreeWithLabel(pointer, kMemProcedural);
}

// Folds one value into the hash. The result depends on the order of the calls, so equal values in
// different inputs lead to different seeds.
std::uint64_t Mix(std::uint64_t hash, std::uint64_t value)
{
    hash ^= value + 0x9e3779b97f4a7c15ull + (hash << 6) + (hash >> 2);
    hash *= 0xff51afd7ed558ccdull;
    return hash ^ (hash >> 33);
}

// Runs FNV-1a over the bytes first and folds the 64-bit result in once, instead of mixing every
// byte.
std::uint64_t MixBytes(std::uint64_t hash, const std::uint8_t* bytes, std::size_t size)
{
    std::uint64_t fnv = 0xcbf29ce484222325ull;
    for (std::size_t i = 0; i < size; ++i)
        fnv = (fnv ^ bytes[i]) * 0x100000001b3ull;
    return Mix(hash, fnv);
}

// The first match wins; the pointer leads into the graph's own input list.
const ProcLinkedInput* FindNamedInput(const ProcLinkedGraph& graph, const char* name)
{
    for (const ProcLinkedInput& input : graph.inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

// Width and height exponents of an output: the "$outputsize" input (two integers) when its graph has
// one, else the package's size of its source.
void OutputExponents(const ProcLinkedData& data, const ProcLinkedOutput& output, std::uint32_t& widthExponent,
                     std::uint32_t& heightExponent)
{
    const ProcLinkedGraph& graph = data.graphs[output.graph];
    // baseUID has to name a source of this graph, since the result is used without a test.
    const ProcPackageOutput* source = FindProcSource(graph, output.baseUID);
    widthExponent = source->widthExponent;
    heightExponent = source->heightExponent;
    const ProcLinkedInput* size = FindNamedInput(graph, "$outputsize");
    // An input with fewer than two components, an image included (it counts 0), leaves the
    // package's size in place.
    if (size == nullptr || ProcInputComponentCount(size->type) < 2)
        return;
    // Types up to kProcInputFloat4 keep float bits in their words; what else passed the count test
    // keeps signed integers.
    const bool floats = size->type <= kProcInputFloat4;
    for (int i = 0; i < 2; ++i)
    {
        double value = floats ? ProcBitsFloat(size->value[i]) : static_cast<std::int32_t>(size->value[i]);
        // Written as a negated comparison so that NaN lands here too; converting NaN or a negative
        // value to unsigned would be undefined. An exponent of -3 becomes 0, a side of one pixel.
        // Fractions are cut off below, and the upper bound keeps the later 1u << exponent in
        // range.
        if (!(value >= 0.0))
            value = 0.0;
        const std::uint32_t exponent = static_cast<std::uint32_t>(std::min<double>(value, kProcMaximumSizeExponent));
        (i == 0 ? widthExponent : heightExponent) = exponent;
    }
}

// A count of 0 asks for the full chain, and a larger count than the size allows is cut: 10 levels
// for 8 x 8 pixels become 4 (8, 4, 2, 1).
std::uint32_t OutputMipmaps(const ProcLinkedOutput& output, std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t full = ProcFullMipmapCount(width, height);
    return output.mipmapCount == 0 ? full : std::min(output.mipmapCount, full);
}

// One channel of a source at a pixel: bands whose slope and phase follow from the seed, so that
// any change of an input value, of the UID or of the channel changes the picture.
float SourceValue(std::uint64_t seed, float u, float v)
{
    // The two lowest bytes of the seed give slopes from 1 to 1 + 255 / 85 = 4, the next 16 bits a
    // phase below 1. Keeping only the fraction of the sum makes the bands: with seed 0, u = 0.75
    // and v = 0.5 give 1.25 and so 0.25.
    const float a = 1.0f + static_cast<float>(seed & 0xff) / 85.0f;
    const float b = 1.0f + static_cast<float>((seed >> 8) & 0xff) / 85.0f;
    const float c = static_cast<float>((seed >> 16) & 0xffff) / 65536.0f;
    const float t = a * u + b * v + c;
    return t - std::floor(t);
}

std::uint8_t ToByte(float value)
{
    // The argument order matters for NaN: std::max(0.0f, value) returns its first argument then,
    // so NaN becomes 0 before the cast. The added 0.5 rounds to nearest, so 0.5 gives 128.
    value = std::min(1.0f, std::max(0.0f, value));
    return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

// Level 0 in RGBA bytes, channels in the table's order.
void RenderLevel0(const ProcLinkedGraph& graph, const ProcLinkedOutput& output, std::uint64_t graphSeed,
                  std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& pixels)
{
    struct Channel
    {
        std::uint64_t seed;
        float levelAt0, levelAt1;
        bool constant;
        float constantValue;
    } channels[4];
    // The table has four words per destination channel (source UID, source channel, level at 0,
    // level at 1), and word 16 switches the levels on for all four.
    const bool levelsUsed = output.hasTable && output.table[16] != 0;
    for (int d = 0; d < 4; ++d)
    {
        // Without a table destination channel d is channel d of the output's base source.
        const std::uint32_t sourceUID = output.hasTable ? output.table[d * 4] : output.baseUID;
        std::uint32_t sourceChannel = output.hasTable ? output.table[d * 4 + 1] : static_cast<std::uint32_t>(d);
        const ProcPackageOutput* source = FindProcSource(graph, sourceUID);
        Channel& channel = channels[d];
        // Levels map 0..1 linearly onto levelAt0..levelAt1, so 1 and 0 invert the channel; unused
        // levels keep the value as it is.
        channel.levelAt0 = levelsUsed ? ProcBitsFloat(output.table[d * 4 + 2]) : 0.0f;
        channel.levelAt1 = levelsUsed ? ProcBitsFloat(output.table[d * 4 + 3]) : 1.0f;
        // A grey source gives its one channel as red, green and blue; missing channels are 0, alpha 1.
        if (source->channels == 1 && sourceChannel < 3)
            sourceChannel = 0;
        // Decided after the grey mapping above: a two-channel source gives blue 0 and alpha 1. The
        // constant still goes through the levels.
        channel.constant = sourceChannel >= source->channels;
        channel.constantValue = sourceChannel == 3 ? 1.0f : 0.0f;
        // Uses the mapped channel number, so the red, green and blue of a grey source share one
        // seed and come out equal.
        channel.seed = Mix(Mix(graphSeed, sourceUID), sourceChannel);
    }
    pixels.resize(static_cast<std::size_t>(width) * height * 4);
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x)
        {
            // Samples at pixel centres: a width of 2 gives u = 0.25 and 0.75.
            const float u = (static_cast<float>(x) + 0.5f) / static_cast<float>(width);
            const float v = (static_cast<float>(y) + 0.5f) / static_cast<float>(height);
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
            for (int d = 0; d < 4; ++d)
            {
                const Channel& channel = channels[d];
                const float value = channel.constant ? channel.constantValue : SourceValue(channel.seed, u, v);
                pixel[d] = ToByte(channel.levelAt0 + (channel.levelAt1 - channel.levelAt0) * value);
            }
        }
}

// The next level down, by averaging 2 x 2 pixels (edges repeat).
void Downsample(const std::vector<std::uint8_t>& source, std::uint32_t width, std::uint32_t height,
                std::vector<std::uint8_t>& destination)
{
    // Each side stops at 1, so 4 x 1 becomes 2 x 1 and the chain can go on until both sides are 1.
    const std::uint32_t w = std::max(1u, width / 2), h = std::max(1u, height / 2);
    destination.resize(static_cast<std::size_t>(w) * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < 4; ++c)
            {
                // On a side of one pixel both coordinates clamp to 0, so that pixel counts twice
                // and the sum still has four terms.
                const std::uint32_t x0 = std::min(x * 2, width - 1), x1 = std::min(x * 2 + 1, width - 1);
                const std::uint32_t y0 = std::min(y * 2, height - 1), y1 = std::min(y * 2 + 1, height - 1);
                const unsigned sum = source[(y0 * width + x0) * 4 + c] + source[(y0 * width + x1) * 4 + c] +
                                     source[(y1 * width + x0) * 4 + c] + source[(y1 * width + x1) * 4 + c];
                // Adding 2 rounds to nearest: a sum of 6 gives 2, not 1.
                destination[(static_cast<std::size_t>(y) * w + x) * 4 + c] = static_cast<std::uint8_t>((sum + 2) / 4);
            }
}

// The destination needs ProcPixelLevelSize bytes for the format and size.
void WriteLevel(std::uint32_t format, const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t height,
                std::uint8_t* destination)
{
    switch (format)
    {
    case kProcPixelRGBA:
        std::memcpy(destination, rgba.data(), rgba.size());
        break;
    case kProcPixelRGB:
        // Copies three of every four bytes, dropping alpha.
        for (std::size_t i = 0, count = static_cast<std::size_t>(width) * height; i < count; ++i)
            std::memcpy(destination + i * 3, &rgba[i * 4], 3);
        break;
    case kProcPixelDXT1:
    case kProcPixelDXT5:
        DXTCompressImage(static_cast<int>(width), static_cast<int>(height), rgba.data(), destination,
                         format == kProcPixelDXT5, false);
        break;
    default:
        break;
    }
}

// The seed of a graph: its input values in order, an image input by the bytes the callback gave.
std::uint64_t GraphSeed(ProcEngineHandle& handle, std::uint32_t graphIndex)
{
    // Walks all inputs of the graph, fixed ones included, and folds in each UID before its value.
    // ProcEngineStart calls this once per graph and request, so an image callback runs once per
    // listed image input, not once per output.
    const ProcLinkedGraph& graph = handle.data.graphs[graphIndex];
    std::uint64_t seed = Mix(0x5eed, graphIndex);
    for (std::size_t i = 0; i < graph.inputs.size(); ++i)
    {
        const ProcLinkedInput& input = graph.inputs[i];
        seed = Mix(seed, input.uid);
        if (input.type != kProcInputImage)
        {
            for (std::uint32_t word : input.value)
                seed = Mix(seed, word);
            continue;
        }
        // Finds the listed entry of this image input, since the callback needs its list index. A
        // fixed image is not listed and adds only its UID.
        for (std::uint32_t index = 0; index < handle.inputs.size(); ++index)
        {
            ListedInput& listed = handle.inputs[index];
            if (listed.graph != graphIndex || listed.input != i)
                continue;
            ProcEngineTextureInput record = listed.image;
            // A pushed record without a size asks for the image at the graph's own size.
            if (!listed.imagePushed || record.width == 0 || record.height == 0)
            {
                // The default image is square, with the width of the graph's first source, or 2^8
                // = 256 pixels when the graph has no source.
                const std::uint32_t exponent = graph.sources.empty() ? 8 : graph.sources[0].widthExponent;
                record = ProcEngineTextureInput{};
                record.width = record.height = 1u << exponent;
                record.pixelFormat = kProcPixelRGBA;
                record.mipmapCount = 1;
            }
            // The callback fills record.texture, which the code below hashes; without a callback
            // the texture of the pushed record counts, if there is one.
            if (auto image = Callback<ProcInputImageCallback>(*handle.context, kProcCallbackInputImage))
                image(&handle, handle.context->userValue, index, 0, &record);
            const ProcEngineTexture& texture = record.texture;
            const std::size_t bytes = ProcPixelLevelSize(texture.pixelFormat, texture.width, texture.height);
            // Width and height take separate bits, so 16 x 64 and 64 x 16 give different seeds
            // even when the pixels are absent.
            seed = Mix(seed, texture.width | static_cast<std::uint64_t>(texture.height) << 16);
            if (texture.pixels != nullptr && bytes != 0)
                seed = MixBytes(seed, static_cast<const std::uint8_t*>(texture.pixels), bytes);
        }
    }
    return seed;
}

// Gives the index rather than a pointer because the output-ready callback reports outputs by
// index; -1 when the UID is unknown.
int FindOutput(const ProcEngineHandle& handle, std::uint32_t uid)
{
    for (std::size_t i = 0; i < handle.data.outputs.size(); ++i)
        if (handle.data.outputs[i].uid == uid)
            return static_cast<int>(i);
    return -1;
}

// Bytes of pixel memory for all pushed outputs with their mipmaps, without the scratch buffers.
// FindOutput cannot fail here, because ProcEnginePushOutputs refuses unknown UIDs.
std::size_t RequestSize(const ProcEngineHandle& handle)
{
    std::size_t total = 0;
    for (std::uint32_t uid : handle.pushedOutputs)
    {
        const ProcLinkedOutput& output = handle.data.outputs[FindOutput(handle, uid)];
        std::uint32_t we, he;
        OutputExponents(handle.data, output, we, he);
        total += ProcPixelChainSize(output.pixelFormat, 1u << we, 1u << he, OutputMipmaps(output, 1u << we, 1u << he));
    }
    return total;
}

// Frees only what was not grabbed: a grab removes its entry from the map.
void DropReady(ProcEngineHandle& handle)
{
    for (auto& entry : handle.ready)
        Free(*handle.context, entry.second.pixels);
    handle.ready.clear();
}
} // namespace

// The valid types form two ranges, since the wider integer types are numbered after the image
// type.
bool IsValidProcInputType(std::uint32_t type)
{
    return type <= kProcInputImage || (type >= kProcInputInteger2 && type <= kProcInputInteger4);
}

int ProcInputComponentCount(std::uint32_t type)
{
    switch (type)
    {
    case kProcInputFloat1:
    case kProcInputInteger1:
        return 1;
    case kProcInputFloat2:
    case kProcInputInteger2:
        return 2;
    case kProcInputFloat3:
    case kProcInputInteger3:
        return 3;
    case kProcInputFloat4:
    case kProcInputInteger4:
        return 4;
    default:
        return 0;
    }
}

// Compressed formats count whole 4 x 4 blocks, so a 2 x 2 DXT1 level still takes 8 bytes. An
// unknown format gives 0, which GraphSeed takes as no pixels to hash.
std::size_t ProcPixelLevelSize(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height)
{
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    const std::size_t blocks = static_cast<std::size_t>((width + 3) / 4) * ((height + 3) / 4);
    switch (pixelFormat)
    {
    case kProcPixelRGBA:
        return pixels * 4;
    case kProcPixelRGB:
        return pixels * 3;
    case kProcPixelLuminance:
        return pixels;
    case kProcPixelRGBA16:
        return pixels * 8;
    case kProcPixelRGB16:
        return pixels * 6;
    case kProcPixelDXT1:
        return blocks * 8;
    case kProcPixelDXT3:
    case kProcPixelDXT5:
        return blocks * 16;
    default:
        return 0;
    }
}

// Counts halvings of the longer side: 16 x 4 has the levels 16, 8, 4, 2 and 1, so 5.
std::uint32_t ProcFullMipmapCount(std::uint32_t width, std::uint32_t height)
{
    std::uint32_t count = 1;
    for (std::uint32_t size = std::max(width, height); size > 1; size /= 2)
        ++count;
    return count;
}

// Adds up the levels, each side stopping at 1: a full DXT1 chain of 4 x 4 has three levels of one
// block, 24 bytes. A count above the full chain is not cut here; OutputMipmaps does that
// beforehand.
std::size_t ProcPixelChainSize(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height,
                               std::uint32_t mipmapCount)
{
    if (mipmapCount == 0)
        mipmapCount = ProcFullMipmapCount(width, height);
    std::size_t total = 0;
    for (std::uint32_t level = 0; level < mipmapCount; ++level)
    {
        total += ProcPixelLevelSize(pixelFormat, width, height);
        width = std::max(1u, width / 2);
        height = std::max(1u, height / 2);
    }
    return total;
}

const ProcEngineKit& GetProcStandInKit()
{
    // The included list expands to one function address per call, and the initializer goes by
    // position, so its order has to match the kit's members. Being a local static, it is built
    // once, on first use, even with several threads.
    static const ProcEngineKit kit = {
#define MORVO_PROC_CALL(name, parameters, arguments) &ProcStandIn::name,
#include "Runtime/Procedural/Engine/ProcEngineCalls.inc"
#undef MORVO_PROC_CALL
    };
    return kit;
}

const ProcEngineKit& GetProcEngineKit()
{
    // Pairs with the release store in SetProcEngineKit, so a thread that sees a new kit also sees
    // the functions written into it before.
    const ProcEngineKit* kit = g_Kit.load(std::memory_order_acquire);
    return kit != nullptr ? *kit : GetProcStandInKit();
}

void SetProcEngineKit(const ProcEngineKit* kit)
{
    g_Kit.store(kit, std::memory_order_release);
}

namespace ProcStandIn
{
int ProcEngineCreateContext(ProcEngineContext** context, void* userData, std::uint32_t version, std::uint32_t flags)
{
    if (context == nullptr)
        return kProcEngineInvalidArgument;
    *context = nullptr;
    // The result is already null at this point, so a refused version leaves no stale pointer with
    // the caller.
    if (version != kProcEngineContextVersion)
        return kProcEngineUnsupported;
    *context = new ProcEngineContext();
    (*context)->userValue = userData;
    return kProcEngineOk;
}

int ProcEngineReleaseContext(ProcEngineContext* context)
{
    if (context == nullptr)
        return kProcEngineInvalidArgument;
    // Release the handles first: they keep this pointer and free their textures through it.
    delete context;
    return kProcEngineOk;
}

int ProcEngineSetCallback(ProcEngineContext* context, std::uint32_t kind, void* function)
{
    if (context == nullptr || kind >= kProcCallbackKindCount)
        return kProcEngineInvalidArgument;
    // A null function removes the callback. Changing the memory callbacks while a handle holds
    // textures would send their pixels to the wrong allocator.
    context->callbacks[kind] = function;
    return kProcEngineOk;
}

int ProcEngineHandleInit(ProcEngineHandle** handle, ProcEngineContext* context, const void* linkedData,
                         std::size_t size, std::uint32_t flags)
{
    if (handle == nullptr || context == nullptr || linkedData == nullptr)
        return kProcEngineInvalidArgument;
    *handle = nullptr;
    // Saved linked data may come without its size; it records its own.
    if (size == 0)
        size = ProcLinkedDataStoredSize(linkedData);
    ProcEngineHandle* made = new ProcEngineHandle();
    made->context = context;
    if (!ReadProcLinkedData(linkedData, size, made->data))
    {
        delete made;
        return kProcEngineInvalidData;
    }
    // This order fixes the input indices: graph by graph, fixed inputs skipped. If graph 0 has a
    // fixed input and a free one and graph 1 one free input, the free ones get indices 0 and 1.
    for (std::uint32_t g = 0; g < made->data.graphs.size(); ++g)
        for (std::uint32_t i = 0; i < made->data.graphs[g].inputs.size(); ++i)
            if (!made->data.graphs[g].inputs[i].fixed)
                made->inputs.push_back(ListedInput{g, i, ProcEngineTextureInput{}, false});
    *handle = made;
    return kProcEngineOk;
}

int ProcEngineReleaseHandle(ProcEngineHandle* handle)
{
    if (handle == nullptr)
        return kProcEngineInvalidArgument;
    // Has to come before the delete, as the map does not free the pixels itself.
    DropReady(*handle);
    delete handle;
    return kProcEngineOk;
}

int ProcEngineSetHardResources(ProcEngineHandle* handle, std::uint32_t flags, const ProcEngineHardResources* resources,
                               void* reserved1, void* reserved2)
{
    if (handle == nullptr || resources == nullptr)
        return kProcEngineInvalidArgument;
    // A copy, read when ProcEngineStart checks the budget; the raise-budget callback can therefore
    // lift the budget by calling this from inside a start.
    handle->resources = *resources;
    return kProcEngineOk;
}

int ProcEnginePushInput(ProcEngineHandle* handle, std::uint32_t flags, std::uint32_t inputIndex,
                        std::uint32_t inputType, const void* value, std::uint32_t reserved)
{
    if (handle == nullptr)
        return kProcEngineInvalidArgument;
    if (inputIndex >= handle->inputs.size())
        return kProcEngineNotFound;
    // A hint only says that the engine may keep what it computed for the input.
    if (flags == kProcPushInputHint)
        return kProcEngineOk;
    ListedInput& listed = handle->inputs[inputIndex];
    ProcLinkedInput& input = handle->data.graphs[listed.graph].inputs[listed.input];
    // The type has to match exactly; integers are not converted for a float input.
    if (flags != kProcPushInputValue || value == nullptr || inputType != input.type)
        return kProcEngineInvalidArgument;
    // Numeric inputs copy the whole value array whatever the component count, so value has to
    // point to that many bytes even for a single float. The value stays until the next push.
    if (input.type == kProcInputImage)
    {
        // A shallow copy: pixels the record points to have to stay valid until the start that
        // reads them.
        std::memcpy(&listed.image, value, sizeof(ProcEngineTextureInput));
        listed.imagePushed = true;
    }
    else
        std::memcpy(input.value, value, sizeof(input.value));
    return kProcEngineOk;
}

int ProcEnginePushOutputs(ProcEngineHandle* handle, std::uint32_t flags, const std::uint32_t* uids,
                          std::uint32_t count, std::uint32_t reserved)
{
    if (handle == nullptr || (uids == nullptr && count != 0))
        return kProcEngineInvalidArgument;
    if (flags == kProcPushOutputsHint)
        return kProcEngineOk;
    if (flags != kProcPushOutputs)
        return kProcEngineInvalidArgument;
    // All UIDs are checked before the first is added, so a call that fails leaves the list
    // unchanged.
    for (std::uint32_t i = 0; i < count; ++i)
        if (FindOutput(*handle, uids[i]) < 0)
            return kProcEngineNotFound;
    // A UID pushed twice is generated once; calls add up until the next start.
    for (std::uint32_t i = 0; i < count; ++i)
        if (std::find(handle->pushedOutputs.begin(), handle->pushedOutputs.end(), uids[i]) == handle->pushedOutputs.end())
            handle->pushedOutputs.push_back(uids[i]);
    return kProcEngineOk;
}

int ProcEngineStart(ProcEngineHandle* handle, std::uint32_t flags)
{
    if (handle == nullptr)
        return kProcEngineInvalidArgument;
    ProcEngineContext& context = *handle->context;
    // Nothing pushed: the call only applies the hard resources, which the stand-in reads per call.
    if (handle->pushedOutputs.empty())
        return kProcEngineOk;

    // Over budget: the owner may raise it; it stops asking once a call leaves the budget as it was.
    const std::size_t needed = RequestSize(*handle);
    // A budget of 0 means no limit. The need stays fixed while the callback changes the budget:
    // with 300 needed, 100 allowed and a callback that doubles it, two calls reach 400. If the
    // callback gives up, the generation goes ahead all the same.
    auto raise = Callback<ProcRaiseBudgetCallback>(context, kProcCallbackRaiseBudget);
    while (raise != nullptr && handle->resources.memoryBudget != 0 && needed > handle->resources.memoryBudget)
    {
        const std::uint32_t before = handle->resources.memoryBudget;
        raise(handle, context.userValue);
        if (handle->resources.memoryBudget == before)
            break;
    }

    // One seed per graph for the whole request, so its outputs all see the same input values.
    std::map<std::uint32_t, std::uint64_t> seeds;
    int result = kProcEngineOk;
    // Taken out of the handle before any output callback runs, so outputs pushed from a callback
    // wait for the next start and do not disturb this loop.
    const std::vector<std::uint32_t> pushed = std::move(handle->pushedOutputs);
    // A moved-from vector has unspecified contents, so it is emptied explicitly.
    handle->pushedOutputs.clear();
    std::vector<std::uint8_t> level, next;
    for (std::uint32_t uid : pushed)
    {
        const int index = FindOutput(*handle, uid);
        const ProcLinkedOutput& output = handle->data.outputs[index];
        auto seed = seeds.find(output.graph);
        if (seed == seeds.end())
            seed = seeds.emplace(output.graph, GraphSeed(*handle, output.graph)).first;
        std::uint32_t we, he;
        OutputExponents(handle->data, output, we, he);
        std::uint32_t width = 1u << we, height = 1u << he;
        const std::uint32_t mipmaps = OutputMipmaps(output, width, height);
        const std::size_t size = ProcPixelChainSize(output.pixelFormat, width, height, mipmaps);
        std::uint8_t* pixels = static_cast<std::uint8_t*>(Allocate(context, size));
        if (pixels == nullptr)
        {
            // The failure is remembered, but the remaining outputs are still tried; a caller may
            // find some textures ready despite the error.
            result = kProcEngineOutOfMemory;
            continue;
        }
        ProcEngineTexture texture{pixels, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                                  static_cast<std::uint8_t>(output.pixelFormat), 0, static_cast<std::uint8_t>(mipmaps), 0};
        RenderLevel0(handle->data.graphs[output.graph], output, seed->second, width, height, level);
        std::uint8_t* write = pixels;
        for (std::uint32_t m = 0; m < mipmaps; ++m)
        {
            WriteLevel(output.pixelFormat, level, width, height, write);
            // Advances by the size of the level just written, so this has to come before width and
            // height are halved.
            write += ProcPixelLevelSize(output.pixelFormat, width, height);
            if (m + 1 < mipmaps)
            {
                // Downsample reads one buffer while it resizes and fills the other, so the two
                // have to differ; the swap makes the new level the source of the next.
                Downsample(level, width, height, next);
                level.swap(next);
                width = std::max(1u, width / 2);
                height = std::max(1u, height / 2);
            }
        }
        // A texture left from an earlier request is freed first: emplace does not replace an
        // existing key, and the new pixels would be lost.
        auto existing = handle->ready.find(uid);
        if (existing != handle->ready.end())
        {
            Free(context, existing->second.pixels);
            handle->ready.erase(existing);
        }
        handle->ready.emplace(uid, texture);
        // The callback gets the output's index, not its UID. The texture is already in the map, so
        // the callback may grab it at once.
        if (auto ready = Callback<ProcOutputReadyCallback>(context, kProcCallbackOutputReady))
            ready(handle, static_cast<std::uint32_t>(index), context.userValue);
    }
    // Runs once per start that had outputs, even when some of them found no memory.
    if (auto end = Callback<ProcRequestEndCallback>(context, kProcCallbackRequestEnd))
        end(handle, context.userValue);
    return result;
}

int ProcEngineFinishRequest(ProcEngineHandle* handle)
{
    if (handle == nullptr)
        return kProcEngineInvalidArgument;
    // Ends the request: textures not grabbed are freed and outputs pushed but not started are
    // forgotten, while the input values stay for the next one.
    DropReady(*handle);
    handle->pushedOutputs.clear();
    return kProcEngineOk;
}

int ProcEngineGetOutputDesc(ProcEngineHandle* handle, std::uint32_t outputIndex, ProcEngineOutputDesc* description)
{
    if (handle == nullptr || description == nullptr)
        return kProcEngineInvalidArgument;
    if (outputIndex >= handle->data.outputs.size())
        return kProcEngineNotFound;
    const ProcLinkedOutput& output = handle->data.outputs[outputIndex];
    std::uint32_t we, he;
    // Computed from the current input values, so a pushed "$outputsize" changes the size and
    // mipmap count given here.
    OutputExponents(handle->data, output, we, he);
    *description = ProcEngineOutputDesc{output.uid, output.usage, output.pixelFormat,
                                        OutputMipmaps(output, 1u << we, 1u << he), 1u << we, 1u << he};
    return kProcEngineOk;
}

int ProcEngineGetInputDesc(ProcEngineHandle* handle, std::uint32_t inputIndex, ProcEngineInputDesc* description)
{
    if (handle == nullptr || description == nullptr)
        return kProcEngineInvalidArgument;
    if (inputIndex >= handle->inputs.size())
        return kProcEngineNotFound;
    const ListedInput& listed = handle->inputs[inputIndex];
    const ProcLinkedInput& input = handle->data.graphs[listed.graph].inputs[listed.input];
    description->uid = input.uid;
    description->type = input.type;
    // Reads the array that ProcEnginePushInput writes, so after a push this is the pushed value.
    std::copy(input.value, input.value + 4, description->defaultValue);
    // Points into the handle's own data, so the name is good only while the handle lives.
    description->identifier = input.name.c_str();
    return kProcEngineOk;
}

int ProcEngineGrabOutput(ProcEngineHandle* handle, std::uint32_t mode, std::uint32_t uid, std::uint32_t flags,
                         ProcEngineTexture* texture)
{
    if (handle == nullptr || texture == nullptr || mode != 2)
        return kProcEngineInvalidArgument;
    auto ready = handle->ready.find(uid);
    if (ready == handle->ready.end())
        return kProcEngineNotFound;
    *texture = ready->second;
    // Removing the entry hands the pixels over: the caller now has to free them, through the
    // context's free callback or, without one, to kMemProcedural. A second grab of the same UID
    // finds nothing until it is generated again.
    handle->ready.erase(ready);
    return kProcEngineOk;
}
} // namespace ProcStandIn
