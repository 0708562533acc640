// The stand-in linker and engine through the kit table: renames, fixed inputs, shuffles and
// selection; generation as a function of the input values, UIDs and channel tables, with sizes,
// mipmaps and formats; and the callbacks an owner relies on.
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Procedural/Engine/ProcEngine.h"
#include "Runtime/Procedural/Engine/ProcPackage.h"
#include "Runtime/Procedural/Tests/ProcPackageFixtures.h"
#include "Runtime/Textures/BlockCompression.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <vector>

namespace
{
const ProcEngineKit& Kit()
{
    return GetProcStandInKit();
}

// The rename callback gets no user pointer, so its reports collect in this global. Each new Linker
// clears it, which means two linkers alive at once share one list.
std::vector<std::vector<std::uint32_t>> g_Renames;
void RecordRename(std::uint32_t kind, std::uint32_t oldUID, std::uint32_t newUID)
{
    g_Renames.push_back({kind, oldUID, newUID});
}

// An identity table: channel c of the new output reads channel c of the output uid, with levels 0
// to 1 leaving values as they are. The zeroed table leaves levelsUsed at 0, so a test that changes
// levels must set it too.
ProcLinkerChannelTable OwnChannels(std::uint32_t uid)
{
    ProcLinkerChannelTable table{};
    for (std::uint32_t c = 0; c < 4; ++c)
        table.channels[c] = ProcLinkerChannel{uid, c, 0.0f, 1.0f};
    return table;
}

// A linker with the package pushed (count times), released at the end.
struct Linker
{
    // The rename callback is set before the first push because pushing is what reports renames.
    // EXPECT is used since the ASSERT macros return from the function, which a constructor does
    // not allow. With pushes at 0 the handle stays empty, for testing a link without any package.
    explicit Linker(const std::vector<std::uint8_t>& package, int pushes = 1)
    {
        g_Renames.clear();
        EXPECT_EQ(Kit().ProcLinkerCreateContext(&context, kProcLinkerContextVersion, kProcLinkerContextOptions), 0);
        EXPECT_EQ(Kit().ProcLinkerSetCallback(context, kProcLinkerCallbackRename, &RecordRename), 0);
        EXPECT_EQ(Kit().ProcLinkerCreateHandle(&handle, context), 0);
        for (int i = 0; i < pushes; ++i)
            EXPECT_EQ(Kit().ProcLinkerHandlePushAssemblyMemory(handle, package.data(), package.size()), 0);
    }
    // The handle was created in the context, so it is released first.
    ~Linker()
    {
        Kit().ProcLinkerReleaseHandle(handle);
        Kit().ProcLinkerReleaseContext(context);
    }
    // The result is copied out so that it outlives the linker, as LinkAll needs. Data and size
    // start at null and 0, so a link that fails without writing them gives an empty vector.
    std::vector<std::uint8_t> Link()
    {
        const void* data = nullptr;
        std::size_t size = 0;
        EXPECT_EQ(Kit().ProcLinkerHandleLink(handle, &data, &size), 0);
        const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
        return std::vector<std::uint8_t>(bytes, bytes + size);
    }
    ProcLinkerContext* context = nullptr;
    ProcLinkerHandle* handle = nullptr;
};

// What the owner's callbacks saw.
struct Observed
{
    // Counts only the allocations that succeeded; a refused one returns before the increment.
    int allocations = 0;
    int frees = 0;
    std::vector<std::uint32_t> readyIndices;
    std::vector<std::uint32_t> imageRequests;
    int raiseCalls = 0;
    bool failAllocations = false;
    std::uint32_t raiseTo = 0;
    ProcEngineHandle* handle = nullptr;
};
// The allocate and free callbacks have no user argument and find their counters here. Only one
// Engine may be alive at a time: a second would take over the counts, and the first one destroyed
// would set this to null under the other.
Observed* g_Observed = nullptr;

void* TestAllocate(std::size_t size, std::size_t alignment)
{
    if (g_Observed->failAllocations)
        return nullptr;
    ++g_Observed->allocations;
    return AllocateWithLabel(size, alignment, kMemProcedural, 0, __FILE__, __LINE__);
}
void TestFree(void* pointer)
{
    // Calls made by the tests themselves on grabbed pixels count here too, so a test compares
    // frees before it releases its own texture.
    ++g_Observed->frees;
    FreeWithLabel(pointer, kMemProcedural);
}
void TestReady(ProcEngineHandle*, std::uint32_t index, void* user)
{
    static_cast<Observed*>(user)->readyIndices.push_back(index);
}
void TestImage(ProcEngineHandle*, void* user, std::uint32_t index, std::uint32_t, ProcEngineTextureInput* record)
{
    // The record handed back points into this buffer, so it must outlive the callback; a local
    // vector would leave the engine with a dangling pointer. The next request overwrites it.
    static std::vector<std::uint8_t> pixels;
    static_cast<Observed*>(user)->imageRequests.push_back(index);
    // Every byte is 200 and the answer is RGBA with one level at the requested size, so 8 x 8
    // takes 256 bytes. The requested pixel format is not looked at.
    pixels.assign(static_cast<std::size_t>(record->width) * record->height * 4, 200);
    record->texture = ProcEngineTexture{pixels.data(), static_cast<std::uint16_t>(record->width),
                                        static_cast<std::uint16_t>(record->height), kProcPixelRGBA, 0, 1, 0};
}
void TestRaise(ProcEngineHandle* handle, void* user)
{
    Observed& observed = *static_cast<Observed*>(user);
    ++observed.raiseCalls;
    // Sets the same budget at every call, from inside the engine's own callback. A second call
    // therefore raises nothing, which lets a test see what happens when the budget cannot grow
    // further.
    ProcEngineHardResources resources{};
    resources.memoryBudget = observed.raiseTo;
    Kit().ProcEngineSetHardResources(handle, 0, &resources, nullptr, nullptr);
}

// An engine context with the test callbacks and one handle on linked data.
class Engine
{
public:
    explicit Engine(const std::vector<std::uint8_t>& linked)
    {
        // Set before any engine call, because TestAllocate and TestFree dereference it without a
        // check.
        g_Observed = &observed;
        EXPECT_EQ(Kit().ProcEngineCreateContext(&context, &observed, kProcEngineContextVersion, 0), 0);
        Kit().ProcEngineSetCallback(context, kProcCallbackAllocate, reinterpret_cast<void*>(&TestAllocate));
        Kit().ProcEngineSetCallback(context, kProcCallbackFree, reinterpret_cast<void*>(&TestFree));
        Kit().ProcEngineSetCallback(context, kProcCallbackOutputReady, reinterpret_cast<void*>(&TestReady));
        Kit().ProcEngineSetCallback(context, kProcCallbackInputImage, reinterpret_cast<void*>(&TestImage));
        Kit().ProcEngineSetCallback(context, kProcCallbackRaiseBudget, reinterpret_cast<void*>(&TestRaise));
        EXPECT_EQ(Kit().ProcEngineHandleInit(&handle, context, linked.data(), linked.size(), 0), 0);
    }
    ~Engine()
    {
        // The handle goes before its context, and g_Observed is cleared last so that a free made
        // during either release still finds its counters.
        Kit().ProcEngineReleaseHandle(handle);
        Kit().ProcEngineReleaseContext(context);
        g_Observed = nullptr;
    }
    // Index of the listed input with that name, or -1.
    int InputIndex(const char* name)
    {
        ProcEngineInputDesc description{};
        // Walks the indices until the engine answers an error, so the number of inputs need not be
        // known. Inputs fixed in the linker are not listed and end in -1.
        for (std::uint32_t i = 0; Kit().ProcEngineGetInputDesc(handle, i, &description) == 0; ++i)
            if (std::string(description.identifier) == name)
                return static_cast<int>(i);
        return -1;
    }
    // Generates one output and takes its record; the pixels are copied and freed.
    ProcEngineTexture Generate(std::uint32_t uid, std::vector<std::uint8_t>* pixels = nullptr)
    {
        // The order is push, start, grab, finish. Grabbing hands the pixels to the caller;
        // finishing first would free them through the callback. The checks are EXPECT because this
        // method returns a value.
        EXPECT_EQ(Kit().ProcEnginePushOutputs(handle, kProcPushOutputs, &uid, 1, 0), 0);
        EXPECT_EQ(Kit().ProcEngineStart(handle, 0), 0);
        ProcEngineTexture texture{};
        EXPECT_EQ(Kit().ProcEngineGrabOutput(handle, 2, uid, 1, &texture), 0);
        Kit().ProcEngineFinishRequest(handle);
        const std::size_t size =
            ProcPixelChainSize(texture.pixelFormat, texture.width, texture.height, texture.mipmapCount);
        if (pixels != nullptr && texture.pixels != nullptr)
        {
            const std::uint8_t* bytes = static_cast<const std::uint8_t*>(texture.pixels);
            pixels->assign(bytes, bytes + size);
        }
        // The pixels came from TestAllocate and belong to this method after the grab. The size was
        // worked out and the bytes copied before this point, and the returned record carries a
        // null pointer so that callers read only its sizes and format.
        TestFree(texture.pixels);
        texture.pixels = nullptr;
        return texture;
    }
    void SetFloat(const char* name, float value)
    {
        // Input values travel as four raw 32-bit words; a single float fills the first one with
        // its bit pattern. A failing ASSERT here leaves only this helper, and the calling test
        // goes on.
        const std::uint32_t words[4] = {ProcFloatBits(value), 0, 0, 0};
        ASSERT_EQ(Kit().ProcEnginePushInput(handle, kProcPushInputValue, InputIndex(name), kProcInputFloat1, words, 0), 0);
    }

    Observed observed;
    ProcEngineContext* context = nullptr;
    ProcEngineHandle* handle = nullptr;
};

std::vector<std::uint8_t> LinkAll(const std::vector<std::uint8_t>& package)
{
    Linker linker(package);
    return linker.Link();
}

// Pushing the same package twice makes every UID of the second copy collide with the first. The
// renamed map leads from an old UID to the second copy's new one, which is how the test later
// selects output 101 of that copy.
TEST(ProcLinker, ASecondPushRenamesEveryUIDAndShufflesReportTheirNewUID)
{
    const std::vector<std::uint8_t> package = MakeTestPackageBytes("Stone", 100, false, 3);
    Linker linker(package, 2);
    // The first push keeps its UIDs; the second one's 5 inputs and 3 outputs are renamed.
    ASSERT_EQ(g_Renames.size(), 8u);
    std::map<std::uint32_t, std::uint32_t> renamed;
    for (const auto& rename : g_Renames)
    {
        // In the fixture with base 100 the outputs are 100 to 102 and the inputs 110 to 114, so an
        // old UID below 110 must be reported as an output.
        EXPECT_EQ(rename[0], rename[1] < 100 + 10 ? kProcRenameOutput : kProcRenameInput) << rename[1];
        EXPECT_NE(rename[1], rename[2]);
        renamed[rename[1]] = rename[2];
    }
    // Eight distinct keys show that no old UID was reported twice.
    EXPECT_EQ(renamed.size(), 8u);
    // Emptied so that the shuffle's own report is the only entry checked below.
    g_Renames.clear();
    std::uint32_t uid = 100;
    const ProcLinkerChannelTable table = OwnChannels(100);
    // The uid argument goes both ways: it names the source output, 100, on entry and holds the UID
    // of the new output on return.
    ASSERT_EQ(Kit().ProcLinkerShuffleOutput(linker.handle, &uid, kProcPixelDXT1, 0, 2, &table), 0);
    ASSERT_EQ(g_Renames.size(), 1u);
    EXPECT_EQ(g_Renames[0], (std::vector<std::uint32_t>{kProcRenameOutput, 100, uid}));
    // Selecting the source keeps what was shuffled from it, not the source itself.
    ASSERT_EQ(Kit().ProcLinkerHandleSelectOutputs(linker.handle, ProcLinker_Select_UnselectAll, 0), 0);
    // Everything was unselected first, so only what is named from here on is linked. The shuffled
    // output comes out at index 0 and the renamed 101 at index 1; index 2 must not exist.
    ASSERT_EQ(Kit().ProcLinkerHandleSelectOutputs(linker.handle, ProcLinker_Select_Select, 100), 0);
    ASSERT_EQ(Kit().ProcLinkerHandleSelectOutputs(linker.handle, ProcLinker_Select_Select, renamed[101]), 0);
    Engine engine(linker.Link());
    ProcEngineOutputDesc description{};
    ASSERT_EQ(Kit().ProcEngineGetOutputDesc(engine.handle, 0, &description), 0);
    EXPECT_EQ(description.uid, uid);
    EXPECT_EQ(description.pixelFormat, kProcPixelDXT1);
    ASSERT_EQ(Kit().ProcEngineGetOutputDesc(engine.handle, 1, &description), 0);
    EXPECT_EQ(description.uid, renamed[101]);
    EXPECT_EQ(Kit().ProcEngineGetOutputDesc(engine.handle, 2, &description), kProcEngineNotFound);
    // Both graph instances come along, each with its five inputs.
    EXPECT_GE(engine.InputIndex("brightness"), 0);
    ProcEngineInputDesc input{};
    // Two instances of five inputs give indices 0 to 9, so 9 is the last valid one and 10 is the
    // first past the end.
    EXPECT_EQ(Kit().ProcEngineGetInputDesc(engine.handle, 9, &input), 0);
    EXPECT_EQ(Kit().ProcEngineGetInputDesc(engine.handle, 10, &input), kProcEngineNotFound);
}

TEST(ProcLinker, MisuseAndForeignDataAnswerErrors)
{
    const std::vector<std::uint8_t> package = MakeTestPackageBytes();
    Linker linker(package);
    const std::vector<std::uint8_t> foreign = {0x89, 'P', 'N', 'G', 13, 10, 26, 10, 0, 0, 0, 13};
    EXPECT_EQ(Kit().ProcLinkerHandlePushAssemblyMemory(linker.handle, foreign.data(), foreign.size()), kProcEngineInvalidData);
    const std::int32_t values[4] = {1, 2, 3, 4};
    EXPECT_EQ(Kit().ProcLinkerFixInput(linker.handle, 999, values), kProcEngineNotFound);
    std::uint32_t uid = 999;
    // The table names an existing output, so the unknown source UID 999 is the only reason for the
    // error that follows.
    const ProcLinkerChannelTable own = OwnChannels(100);
    EXPECT_EQ(Kit().ProcLinkerShuffleOutput(linker.handle, &uid, kProcPixelRGBA, 0, 2, &own), kProcEngineNotFound);
    uid = 100;
    EXPECT_EQ(Kit().ProcLinkerShuffleOutput(linker.handle, &uid, kProcPixelPVRTC4, 0, 2, &own), kProcEngineUnsupported);
    // Here the source is valid and the table reads from 555, which no output has. That is a
    // different error from an unknown source.
    const ProcLinkerChannelTable elsewhere = OwnChannels(555);
    EXPECT_EQ(Kit().ProcLinkerShuffleOutput(linker.handle, &uid, kProcPixelRGBA, 0, 2, &elsewhere), kProcEngineInvalidArgument);
    // Refused shuffles must leave the caller's UID alone, or a later use would name an output that
    // was never made.
    EXPECT_EQ(uid, 100u);
    EXPECT_EQ(Kit().ProcLinkerHandleSelectOutputs(linker.handle, ProcLinker_Select_Select, 999), kProcEngineNotFound);
    ProcLinkerContext* context = nullptr;
    EXPECT_EQ(Kit().ProcLinkerCreateContext(&context, 12345, 19), kProcEngineUnsupported);
    EXPECT_EQ(context, nullptr);

    // No package is pushed, so the link has nothing to work on. Any error code is accepted.
    Linker empty(package, 0);
    const void* data = nullptr;
    std::size_t size = 0;
    EXPECT_NE(Kit().ProcLinkerHandleLink(empty.handle, &data, &size), 0);
}

TEST(ProcEngine, PixelsFollowTheInputsTheUIDAndTheOutputSize)
{
    Linker linker(MakeTestPackageBytes("Stone", 100, false, 3));
    // The values are exponents: 2 and 4 give a width of 4 and a height of 16, in place of the
    // fixture's 8 x 8. The five mipmaps follow the longer side: 16, 8, 4, 2, 1. The input must be
    // fixed before linking.
    const std::int32_t size[4] = {2, 4, 0, 0};
    ASSERT_EQ(Kit().ProcLinkerFixInput(linker.handle, 110, size), 0);
    Engine engine(linker.Link());
    // The fixed size input is a constant now: the engine does not list it.
    EXPECT_EQ(engine.InputIndex("$outputsize"), -1);
    std::vector<std::uint8_t> first, again, brighter, other;
    const ProcEngineTexture texture = engine.Generate(100, &first);
    EXPECT_EQ(texture.width, 4);
    EXPECT_EQ(texture.height, 16);
    EXPECT_EQ(texture.pixelFormat, kProcPixelRGBA);
    EXPECT_EQ(texture.mipmapCount, 5);
    EXPECT_EQ(first.size(), ProcPixelChainSize(kProcPixelRGBA, 4, 16, 5));
    // Nothing changed between the two generations, so the bytes must match exactly.
    engine.Generate(100, &again);
    EXPECT_EQ(first, again);
    // The fixture's default is 0.5, so 0.75 is a real change and must show in the pixels.
    engine.SetFloat("brightness", 0.75f);
    engine.Generate(100, &brighter);
    EXPECT_NE(first, brighter);
    // The brightness is still 0.75, so the difference from the previous result comes from the
    // output and not from an input.
    engine.Generate(101, &other);
    EXPECT_NE(brighter, other);
    // Three channels: alpha is full.
    for (std::size_t i = 3; i < 4 * 16 * 4; i += 4)
        ASSERT_EQ(other[i], 255) << i;
}

TEST(ProcEngine, ShuffledOutputsHonourFormatsMipmapsAndLevels)
{
    const std::vector<std::uint8_t> package = MakeTestPackageBytes("Stone", 100, false, 3);
    struct Case
    {
        std::uint32_t format;
        std::uint32_t mipmaps;
        std::uint32_t expectedMipmaps;
    };
    // An 8 x 8 output has a full chain of four levels: 8, 4, 2, 1. A request of 0 means the full
    // chain, 1 and 2 are taken as they are, and 9 is cut down to 4.
    const Case cases[] = {{kProcPixelRGBA, 0, 4}, {kProcPixelRGB, 2, 2}, {kProcPixelDXT1, 1, 1}, {kProcPixelDXT5, 0, 4},
                          {kProcPixelDXT5, 9, 4}};
    std::vector<std::uint8_t> raw;
    {
        Engine engine(LinkAll(package));
        engine.Generate(100, &raw);
    }
    // Generate copied the whole chain of 340 bytes; this keeps the 256 bytes of the top level as
    // the reference for every case.
    raw.resize(8 * 8 * 4);
    for (const Case& c : cases)
    {
        const bool blocks = c.format == kProcPixelDXT1 || c.format == kProcPixelDXT5;
        Linker linker(package);
        std::uint32_t uid = 100;
        ProcLinkerChannelTable table = OwnChannels(100);
        // Green inverted through its levels (the block formats take the channels as they are, so
        // that their top level can be compared with the encoder's own result).
        if (!blocks)
        {
            // Swapping the two levels maps a value v to 255 - v, so 200 becomes 55.
            table.channels[1].levelAt0 = 1.0f;
            table.channels[1].levelAt1 = 0.0f;
            table.levelsUsed = 1;
        }
        ASSERT_EQ(Kit().ProcLinkerShuffleOutput(linker.handle, &uid, c.format, c.mipmaps, 2, &table), 0);
        Engine engine(linker.Link());
        std::vector<std::uint8_t> pixels;
        const ProcEngineTexture texture = engine.Generate(uid, &pixels);
        EXPECT_EQ(texture.pixelFormat, c.format);
        EXPECT_EQ(texture.mipmapCount, c.expectedMipmaps) << c.format;
        ASSERT_EQ(pixels.size(), ProcPixelChainSize(c.format, 8, 8, c.expectedMipmaps)) << c.format;
        if (blocks)
        {
            // Only the top level is compared: four 4 x 4 blocks, 32 bytes for DXT1 and 64 for
            // DXT5. The size check above ensures that pixels holds at least that many.
            std::vector<std::uint8_t> expected(ProcPixelLevelSize(c.format, 8, 8));
            DXTCompressImage(8, 8, raw.data(), expected.data(), c.format == kProcPixelDXT5, false);
            EXPECT_TRUE(std::equal(expected.begin(), expected.end(), pixels.begin())) << c.format;
            continue;
        }
        const int stride = c.format == kProcPixelRGBA ? 4 : 3;
        for (int i = 0; i < 64; ++i)
        {
            // Red keeps its identity levels and must match exactly; green passes through the level
            // arithmetic and may be off by one from rounding.
            EXPECT_EQ(pixels[i * stride], raw[i * 4]) << c.format << " pixel " << i;
            EXPECT_NEAR(pixels[i * stride + 1], 255 - raw[i * 4 + 1], 1) << c.format << " pixel " << i;
        }
    }
}

TEST(ProcEngine, CallbacksAllocateReportOutputsAskForImagesAndRaiseTheBudget)
{
    Linker linker(MakeTestPackageBytes("Stone", 100, true, 3));
    Engine engine(linker.Link());
    const std::uint32_t uids[3] = {100, 101, 102};
    // 8 x 8 RGBA with mipmaps: 340 bytes each; a budget of 100 bytes is raised twice, then stays.
    ProcEngineHardResources resources{};
    resources.memoryBudget = 100;
    ASSERT_EQ(Kit().ProcEngineSetHardResources(engine.handle, 0, &resources, nullptr, nullptr), 0);
    engine.observed.raiseTo = 600;
    ASSERT_EQ(Kit().ProcEnginePushOutputs(engine.handle, kProcPushOutputs, uids, 3, 0), 0);
    ASSERT_EQ(Kit().ProcEngineStart(engine.handle, 0), 0);
    // The callback sets 600 both times, less than the 1020 bytes of all three outputs. The checks
    // below still expect every output, so a budget that stays too small does not stop the
    // generation.
    EXPECT_EQ(engine.observed.raiseCalls, 2);
    // These are positions in the output list, not UIDs.
    EXPECT_EQ(engine.observed.readyIndices, (std::vector<std::uint32_t>{0, 1, 2}));
    // The image input comes after five others, hence index 5. It is asked for once although three
    // outputs are generated.
    EXPECT_EQ(engine.observed.imageRequests, (std::vector<std::uint32_t>{5}));
    EXPECT_EQ(engine.observed.allocations, 3);
    ProcEngineTexture texture{};
    ASSERT_EQ(Kit().ProcEngineGrabOutput(engine.handle, 2, 101, 1, &texture), 0);
    // The first grab took the texture out of the request, so a second one finds nothing.
    EXPECT_EQ(Kit().ProcEngineGrabOutput(engine.handle, 2, 101, 1, &texture), kProcEngineNotFound);
    // What is not grabbed goes back through the free callback when the request ends.
    ASSERT_EQ(Kit().ProcEngineFinishRequest(engine.handle), 0);
    // Outputs 100 and 102 were not grabbed; 101 belongs to the test, which frees it next.
    EXPECT_EQ(engine.observed.frees, 2);
    TestFree(texture.pixels);

    // An allocation refused: that output is left out and the start reports it.
    engine.observed.failAllocations = true;
    engine.observed.readyIndices.clear();
    ASSERT_EQ(Kit().ProcEnginePushOutputs(engine.handle, kProcPushOutputs, uids, 1, 0), 0);
    EXPECT_EQ(Kit().ProcEngineStart(engine.handle, 0), kProcEngineOutOfMemory);
    EXPECT_TRUE(engine.observed.readyIndices.empty());
    // Nothing pushed: a start only applies the resources.
    EXPECT_EQ(Kit().ProcEngineStart(engine.handle, 0), 0);
    EXPECT_EQ(Kit().ProcEnginePushOutputs(engine.handle, kProcPushOutputs, uids + 0, 0, 0), 0);
    const std::uint32_t unknown = 4242;
    EXPECT_EQ(Kit().ProcEnginePushOutputs(engine.handle, kProcPushOutputs, &unknown, 1, 0), kProcEngineNotFound);
    EXPECT_EQ(Kit().ProcEnginePushInput(engine.handle, kProcPushInputValue, 99, 0, uids, 0), kProcEngineNotFound);
    // A hint carries no value, so a null pointer is accepted.
    EXPECT_EQ(Kit().ProcEnginePushInput(engine.handle, kProcPushInputHint, 0, 0, nullptr, 0), 0);
}
} // namespace
