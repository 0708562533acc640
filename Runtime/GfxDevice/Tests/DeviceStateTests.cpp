/*
 * Checks the blend, depth, stencil and raster descriptors, from their defaults to their use as
 * cache keys. DeviceStateKeyLess orders descriptors by the bytes of their fields, and both
 * std::map and DeviceStateCache are tested with such descriptors as keys. The cache hands out
 * pointers to its records, grows freely within a frame and shrinks only in NextFrame, so the tests
 * compare addresses and sizes around that call. The mapping of the enumerations to GL constants is
 * tested apart from the keys.
 */
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <vector>

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/DeviceStates.h"

namespace
{
// A descriptor built in memory whose padding bytes all hold fill.
template <typename Desc>
struct PaddedDesc
{
    explicit PaddedDesc(unsigned char fill)
    {
        // The fill has to come before the placement new; done afterwards it would overwrite the
        // field defaults as well.
        std::memset(bytes, fill, sizeof(bytes));
        desc = new (bytes) Desc; // default-initialised: the padding keeps the fill
    }
    // The alignment makes the raw bytes a valid place for a Desc. Since desc points into this
    // array, a copied PaddedDesc would still point at the storage of the one it was copied from.
    alignas(Desc) unsigned char bytes[sizeof(Desc)];
    Desc* desc;
};

// Tries every triple of items for what std::map demands of a comparator: nothing is less than
// itself, no pair is less both ways, and both "less" and "equivalent" carry over from a-b and b-c
// to a-c. The cost is cubic, so 40 items already mean 64,000 triples.
template <typename Desc>
void ExpectStrictWeakOrder(const std::vector<Desc>& items)
{
    DeviceStateKeyLess less;
    for (const Desc& a : items)
    {
        EXPECT_FALSE(less(a, a));
        for (const Desc& b : items)
        {
            EXPECT_FALSE(less(a, b) && less(b, a));
            for (const Desc& c : items)
            {
                // An implication written as "not the premise, or the conclusion": it passes
                // trivially when a, b, c are not in ascending order.
                EXPECT_TRUE(!(less(a, b) && less(b, c)) || less(a, c));
                const bool abEqual = !less(a, b) && !less(b, a);
                const bool bcEqual = !less(b, c) && !less(c, b);
                EXPECT_TRUE(!(abEqual && bcEqual) || (!less(a, c) && !less(c, a)));
            }
        }
    }
}

BlendStateDesc RandomBlend(std::mt19937& random)
{
    BlendStateDesc d;
    d.srcBlend = static_cast<BlendMode>(random() % 3);
    d.dstBlend = static_cast<BlendMode>(random() % 3);
    d.blendOp = static_cast<BlendOp>(random() % 2);
    // The two masks sort differently as numbers and as bytes: 15 starts with byte 0F and 0x100
    // with 00, so 0x100 comes first. The small ranges allow 3 * 3 * 2 * 2 * 2 = 72 different
    // descriptors, so 40 draws are likely to contain repeats.
    d.renderTargetWriteMask = random() % 2 ? 15u : 0x100u;
    d.alphaToMask = random() % 2 != 0;
    return d;
}
// Compares field by field without the comparator, which gives the map test an independent idea of
// equality. A field added to the descriptor has to be added here too.
bool SameBlendFields(const BlendStateDesc& a, const BlendStateDesc& b)
{
    return a.srcBlend == b.srcBlend && a.dstBlend == b.dstBlend && a.srcBlendAlpha == b.srcBlendAlpha &&
           a.dstBlendAlpha == b.dstBlendAlpha && a.blendOp == b.blendOp && a.blendOpAlpha == b.blendOpAlpha &&
           a.renderTargetWriteMask == b.renderTargetWriteMask && a.alphaTest == b.alphaTest &&
           a.alphaToMask == b.alphaToMask;
}
} // namespace

TEST(DeviceStates, ValueInitialisedDescriptorsHoldTheDefaults)
{
    // Empty braces must still run the member initialisers: plain zeroing would lose the write mask
    // of 15, the depth write flag and the stencil masks of 255.
    const BlendStateDesc blend{};
    EXPECT_EQ(blend.srcBlend, kBlendOne);
    EXPECT_EQ(blend.dstBlend, kBlendZero);
    EXPECT_EQ(blend.srcBlendAlpha, kBlendOne);
    EXPECT_EQ(blend.dstBlendAlpha, kBlendZero);
    EXPECT_EQ(blend.blendOp, kBlendOpAdd);
    EXPECT_EQ(blend.blendOpAlpha, kBlendOpAdd);
    EXPECT_EQ(blend.renderTargetWriteMask, 15u);
    EXPECT_EQ(blend.alphaTest, kFuncDisabled);
    EXPECT_FALSE(blend.alphaToMask);

    const DepthStateDesc depth{};
    EXPECT_TRUE(depth.depthWrite);
    EXPECT_EQ(depth.depthFunc, kFuncLess);

    const StencilStateDesc stencil{};
    EXPECT_FALSE(stencil.stencilEnable);
    EXPECT_EQ(stencil.readMask, 255);
    EXPECT_EQ(stencil.writeMask, 255);
    for (CompareFunction f : {stencil.stencilFuncFront, stencil.stencilFuncBack})
        EXPECT_EQ(f, kFuncAlways);
    for (StencilOp op : {stencil.stencilPassOpFront, stencil.stencilFailOpFront, stencil.stencilZFailOpFront,
                         stencil.stencilPassOpBack, stencil.stencilFailOpBack, stencil.stencilZFailOpBack})
        EXPECT_EQ(op, kStencilOpKeep);

    const RasterStateDesc raster{};
    EXPECT_EQ(raster.cullMode, kCullBack);
    EXPECT_EQ(raster.depthBias, 0);
    EXPECT_EQ(raster.slopeScaledDepthBias, 0.0f);
}

// The sizes in the static_assert are sums of field sizes: 33 is eight 4-byte fields and a flag
// byte, 5 is one of each, and 35 is eight 4-byte fields and three single bytes. A larger sizeof
// proves that there is padding to fill.
TEST(DeviceStates, PaddingNeverTakesPartInTheKey)
{
    // Blend, depth and stencil records have padding on x86-64; raster has none.
    static_assert(sizeof(BlendStateDesc) > 33 && sizeof(DepthStateDesc) > 5 && sizeof(StencilStateDesc) > 35);
    DeviceStateKeyLess less;
    PaddedDesc<BlendStateDesc> blendA(0x00), blendB(0xFF);
    PaddedDesc<DepthStateDesc> depthA(0x00), depthB(0xFF);
    PaddedDesc<StencilStateDesc> stencilA(0x00), stencilB(0xFF);
    // Guards the test itself: if the two fills left identical memory, the comparisons below would
    // prove nothing about padding.
    ASSERT_NE(0, std::memcmp(blendA.bytes, blendB.bytes, sizeof(BlendStateDesc)));
    ASSERT_NE(0, std::memcmp(depthA.bytes, depthB.bytes, sizeof(DepthStateDesc)));
    ASSERT_NE(0, std::memcmp(stencilA.bytes, stencilB.bytes, sizeof(StencilStateDesc)));
    EXPECT_FALSE(less(*blendA.desc, *blendB.desc) || less(*blendB.desc, *blendA.desc));
    EXPECT_FALSE(less(*depthA.desc, *depthB.desc) || less(*depthB.desc, *depthA.desc));
    EXPECT_FALSE(less(*stencilA.desc, *stencilB.desc) || less(*stencilB.desc, *stencilA.desc));

    std::map<DepthStateDesc, int, DeviceStateKeyLess> cache;
    // The second assignment must find the first key and overwrite its value, which leaves one
    // entry holding 2.
    cache[*depthA.desc] = 1;
    cache[*depthB.desc] = 2;
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.begin()->second, 2);
}

TEST(DeviceStates, KeysCompareFieldBytesInDeclarationAndMemoryOrder)
{
    DeviceStateKeyLess less;
    struct Case
    {
        const char* name;
        BlendStateDesc a, b; // a orders before b
    };
    std::vector<Case> cases(3);
    cases[0].name = "the first differing field decides, not the later ones";
    // Zero sorts below the default kBlendOne. The alphaToMask set next would put a after b if a
    // later field could overrule the first difference.
    cases[0].a.srcBlend = kBlendZero;
    cases[0].a.alphaToMask = true;
    cases[1].name = "a field's low byte comes first: 256 before 1";
    // In little-endian memory 256 is 00 01 00 00 and 1 is 01 00 00 00, so the first byte already
    // decides, against the numeric order.
    cases[1].a.renderTargetWriteMask = 256;
    cases[1].b.renderTargetWriteMask = 1;
    cases[2].name = "the last field (one byte) decides when the others are equal";
    cases[2].b.alphaToMask = true;
    for (const Case& c : cases)
    {
        EXPECT_TRUE(less(c.a, c.b)) << c.name;
        EXPECT_FALSE(less(c.b, c.a)) << c.name;
    }

    RasterStateDesc lowBias, highBias;
    lowBias.depthBias = -1; // bytes FF FF FF FF
    // Stored as 7F 00 00 00. Bytes compare as unsigned, 7F is below FF, and so the positive bias
    // sorts before -1.
    highBias.depthBias = 0x7F;
    EXPECT_TRUE(less(highBias, lowBias));
    RasterStateDesc front, back;
    front.cullMode = kCullFront;
    back.slopeScaledDepthBias = -1.0f;
    EXPECT_TRUE(less(front, back));
    StencilStateDesc masked, open;
    // 0x0F is below the default 255. The kFuncNever set next is below the default kFuncAlways, so
    // open would come first if the functions were compared before the masks.
    masked.writeMask = 0x0F;
    open.stencilFuncFront = kFuncNever;
    EXPECT_TRUE(less(masked, open)); // writeMask sits before the functions
}

TEST(DeviceStates, DeviceStateKeyLessIsAStrictWeakOrderUsableAsAMapComparator)
{
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<BlendStateDesc> blends;
    for (int i = 0; i < 40; ++i)
        blends.push_back(RandomBlend(random));
    ExpectStrictWeakOrder(blends);

    std::map<BlendStateDesc, int, DeviceStateKeyLess> cache;
    for (const BlendStateDesc& d : blends)
        cache.emplace(d, 0);
    std::size_t distinct = 0;
    // Counts a descriptor only if no earlier one has the same fields; the inner loop stops at the
    // first match.
    for (std::size_t i = 0; i < blends.size(); ++i)
    {
        bool seen = false;
        for (std::size_t j = 0; j < i && !seen; ++j)
            seen = SameBlendFields(blends[i], blends[j]);
        distinct += seen ? 0 : 1;
    }
    // emplace ignores a key that is already there, so the sizes agree only if the comparator's
    // equivalence splits the descriptors just as field equality does.
    EXPECT_EQ(cache.size(), distinct);

    std::vector<RasterStateDesc> rasters(3);
    rasters[1].slopeScaledDepthBias = 0.5f;
    rasters[2].slopeScaledDepthBias = -0.0f; // other bytes than 0.0f: another key
    ExpectStrictWeakOrder(rasters);
    std::map<RasterStateDesc, int, DeviceStateKeyLess> rasterCache;
    for (const RasterStateDesc& d : rasters)
        rasterCache.emplace(d, 0);
    EXPECT_EQ(rasterCache.size(), 3u);
}

TEST(DeviceStates, EnumerationsMapToTheGLConstants)
{
    // The array index is the stored number. Numbers 0 and 1 both give GL_NEVER, so the mapping
    // cannot be inverted.
    const GLenum compare[] = {GL_NEVER, GL_NEVER, GL_LESS, GL_EQUAL, GL_LEQUAL,
                              GL_GREATER, GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS};
    for (int i = 0; i < kFuncCount; ++i)
        EXPECT_EQ(CompareFunctionToGL(i), compare[i]) << "compare " << i;
    // GL_ZERO is itself 0, so for blend modes and stencil operations a result of 0 does not tell a
    // valid entry from an out-of-range number.
    const GLenum blend[] = {GL_ZERO, GL_ONE, GL_DST_COLOR, GL_SRC_COLOR, GL_ONE_MINUS_DST_COLOR, GL_SRC_ALPHA,
                            GL_ONE_MINUS_SRC_COLOR, GL_DST_ALPHA, GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE,
                            GL_ONE_MINUS_SRC_ALPHA};
    for (int i = 0; i < kBlendModeCount; ++i)
        EXPECT_EQ(BlendModeToGL(i), blend[i]) << "blend " << i;
    const GLenum ops[] = {GL_FUNC_ADD, GL_FUNC_SUBTRACT, GL_FUNC_REVERSE_SUBTRACT, GL_MIN, GL_MAX};
    for (int i = 0; i < kBlendOpCount; ++i)
        EXPECT_EQ(BlendOpToGL(i), ops[i]) << "blend op " << i;
    const GLenum stencil[] = {GL_KEEP, GL_ZERO, GL_REPLACE, GL_INCR, GL_DECR, GL_INVERT, GL_INCR_WRAP, GL_DECR_WRAP};
    for (int i = 0; i < kStencilOpCount; ++i)
        EXPECT_EQ(StencilOpToGL(i), stencil[i]) << "stencil op " << i;
    EXPECT_EQ(CullModeToGL(kCullOff), 0u);
    EXPECT_EQ(CullModeToGL(kCullFront), static_cast<std::uint32_t>(GL_FRONT));
    EXPECT_EQ(CullModeToGL(kCullBack), static_cast<std::uint32_t>(GL_BACK));

    // Stored numbers outside an enumeration (damaged data) give 0 rather than reading past a table.
    for (int bad : {-1, 1 << 30})
    {
        EXPECT_EQ(CompareFunctionToGL(bad), 0u);
        EXPECT_EQ(BlendModeToGL(bad), 0u);
        EXPECT_EQ(BlendOpToGL(bad), 0u);
        EXPECT_EQ(StencilOpToGL(bad), 0u);
        EXPECT_EQ(CullModeToGL(bad), 0u);
    }
    // The count is the first number past the end of each enumeration, the place where an
    // off-by-one bound would show.
    EXPECT_EQ(CompareFunctionToGL(kFuncCount), 0u);
    EXPECT_EQ(BlendModeToGL(kBlendModeCount), 0u);
    EXPECT_EQ(BlendOpToGL(kBlendOpCount), 0u);
    EXPECT_EQ(StencilOpToGL(kStencilOpCount), 0u);
    EXPECT_EQ(CullModeToGL(kCullModeCount), 0u);
}

namespace
{
// Key and record are the same type, so a record handed to the release callback still tells which
// descriptor it was made for.
typedef DeviceStateCache<RasterStateDesc, RasterStateDesc> RasterCache;

RasterStateDesc RasterWithBias(int bias)
{
    RasterStateDesc desc;
    desc.depthBias = bias;
    return desc;
}

// Returns the cache's own pointer, and the lambda makes the record a plain copy of the key. Equal
// biases must therefore answer the same address for as long as the record is kept.
const RasterStateDesc* Insert(RasterCache& cache, int bias)
{
    return cache.FindOrInsert(RasterWithBias(bias), [](const RasterStateDesc& desc) { return desc; });
}
} // namespace

TEST(DeviceStateCache, EqualDescriptorsAnswerOneRecordAndNothingIsDroppedInsideAFrame)
{
    RasterCache cache;
    const RasterStateDesc* first = Insert(cache, 0);
    // Goes well past the high mark without a NextFrame. Bias 0 and the biases 1 to kHighMark + 10
    // make kHighMark + 11 records, and the first pointer must survive all that growth.
    for (int bias = 1; bias <= int(RasterCache::kHighMark) + 10; ++bias)
        Insert(cache, bias);
    EXPECT_EQ(Insert(cache, 0), first);
    EXPECT_EQ(cache.Size(), RasterCache::kHighMark + 11);
}

// A script animating a raw value makes a new descriptor each frame: at the next frame's start
// the cache falls back to its low mark, keeping what was used last and the device's current one.
TEST(DeviceStateCache, PastTheBoundTheLeastRecentlyUsedAreDroppedAtAFrameStart)
{
    RasterCache cache;
    const RasterStateDesc* current = Insert(cache, -1);
    const RasterStateDesc* touched = Insert(cache, -2);
    const RasterStateDesc* looked = Insert(cache, -3);
    // Each frame start stays within the bound; the last frame takes the cache past it.
    const int animated = int(RasterCache::kHighMark) - 2;
    // Three records exist already, so the start of the last frame, number kHighMark - 3, sees
    // exactly kHighMark records and may drop nothing. The insert that follows makes kHighMark + 1.
    for (int frame = 0; frame < animated; ++frame)
    {
        cache.NextFrame(nullptr);
        Insert(cache, frame);
        // Touch and a repeated insert are the two ways of marking a record as used. The current
        // record gets neither, so it is the oldest by the end and survives only because NextFrame
        // is told about it.
        cache.Touch(touched);
        EXPECT_EQ(Insert(cache, -3), looked);
    }
    EXPECT_EQ(cache.Size(), RasterCache::kHighMark + 1);

    const std::uint32_t generation = GetDeviceStateGeneration();
    std::vector<int> released;
    // The callback receives each dropped record, and its bias is noted to identify it.
    cache.NextFrame(current, [&](const RasterStateDesc& record) { released.push_back(record.depthBias); });
    EXPECT_EQ(cache.Size(), RasterCache::kLowMark);
    EXPECT_NE(GetDeviceStateGeneration(), generation);
    // The oldest animated values went; the newest stayed.
    std::vector<int> expected;
    // Going from kHighMark + 1 down to kLowMark drops the difference. Each animated bias was used
    // in one frame only, so the lowest biases are the least recently used.
    for (int bias = 0; bias < int(RasterCache::kHighMark + 1 - RasterCache::kLowMark); ++bias)
        expected.push_back(bias);
    // The order in which records are released is not part of what is tested.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released, expected);
    // These inserts must find existing records. An address alone could have been reused for a new
    // record, so the unchanged size checked after them is needed as well.
    EXPECT_EQ(Insert(cache, -1), current);
    EXPECT_EQ(Insert(cache, -2), touched);
    EXPECT_EQ(Insert(cache, -3), looked);
    EXPECT_EQ(Insert(cache, animated - 1)->depthBias, animated - 1);
    EXPECT_EQ(cache.Size(), RasterCache::kLowMark);

    // Under the bound a frame start drops nothing and leaves the generation alone.
    const std::uint32_t settled = GetDeviceStateGeneration();
    cache.NextFrame(nullptr, [&](const RasterStateDesc&) { ADD_FAILURE() << "dropped under the bound"; });
    EXPECT_EQ(GetDeviceStateGeneration(), settled);
}
