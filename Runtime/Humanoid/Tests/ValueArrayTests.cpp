/*
 * Checks value arrays, their type constants and their masks by building small stores from lists of
 * type codes and comparing results with sums worked out by hand. A constant gives the layout,
 * stores and masks are created from it, and the copy, blend and difference functions then run over
 * a source, an output and a mask. A shared fixture builds one layout and owns the stores made from
 * it, while the first test uses an allocator that tracks its blocks. Several tests carry state
 * from one call to the next, so their steps depend on the order in which they stand.
 */
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Humanoid/AnimationMath.h"
#include "Runtime/Humanoid/ValueArray.h"

#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace
{
// Heap blocks with a ledger: every block must come back, and alignments are checked.
class CountingAllocator : public BlobAllocator
{
public:
    // Runs after the test body has released its blocks, since the test declares the allocator
    // before anything that uses it. A block still in the ledger fails the test and the count is
    // printed.
    ~CountingAllocator() { EXPECT_TRUE(m_Live.empty()) << m_Live.size() << " blocks not released"; }
    void* Allocate(std::size_t size, std::size_t alignment) override
    {
        // Small alignments are raised to 16 and the size is rounded up to a multiple of 16, so a
        // request for 20 bytes takes (20 + 15) / 16 * 16 = 32.
        void* block = std::aligned_alloc(alignment < 16 ? 16 : alignment, (size + 15) / 16 * 16);
        m_Live.insert(block);
        ++m_Allocations;
        m_LargestAlignment = alignment > m_LargestAlignment ? alignment : m_LargestAlignment;
        return block;
    }
    void Deallocate(void* pointer) override
    {
        // Erasing gives 1 for a live block and 0 for one already released or never handed out, so
        // a double release fails here.
        EXPECT_EQ(m_Live.erase(pointer), 1u);
        std::free(pointer);
    }
    int Allocations() const { return m_Allocations; }

private:
    std::set<void*> m_Live;
    int m_Allocations = 0;
    std::size_t m_LargestAlignment = 0;
};

// The tolerance is absolute and applies to each component by itself. A NaN fails the comparison,
// and a quaternion does not match its negation even though both are the same rotation, so expected
// values need the right sign.
bool Near(const float4& a, const float4& b, float tolerance = 1e-5f)
{
    return std::fabs(a.x - b.x) < tolerance && std::fabs(a.y - b.y) < tolerance && std::fabs(a.z - b.z) < tolerance &&
           std::fabs(a.w - b.w) < tolerance;
}

float4 AboutY(float degrees)
{
    // Dividing by 360 rather than 180 turns degrees into half the angle in radians: 90 degrees
    // gives 0.7854, hence (0, 0.7071, 0, 0.7071).
    const float half = degrees * 3.14159265f / 360.0f;
    return float4(0.0f, std::sin(half), 0.0f, std::cos(half));
}

// A store and a full mask over one value of each kind (plus a second float and bool).
struct Stores
{
    // The allocator is kept by reference and used again in the destructor, so it must be declared
    // before the fixture and outlive it.
    explicit Stores(BlobAllocator& allocator) : arena(allocator)
    {
        // Indices count up per kind, so record 6 is float 1. The trigger in record 7 shares
        // storage with the bools and becomes bool 1.
        const std::uint32_t types[] = {kValueFloat, kValueBool, kValueInt, kValuePosition, kValueQuaternion,
                                       kValueScale, kValueFloat, kValueTrigger};
        constant = CreateValueArrayConstantFromTypes(types, 8, allocator);
        mask = CreateValueArrayMask(*constant, allocator);
        SetValueArrayMask(*mask, true);
    }
    ~Stores()
    {
        // Stores from Make are released here, so tests must not destroy them or keep the
        // references beyond the fixture.
        for (ValueArray* values : made)
            DestroyValueArray(values, arena);
        DestroyValueArrayMask(mask, arena);
        DestroyValueArrayConstant(constant, arena);
    }
    // Fills one new store and keeps ownership of it. Bools stay as creation left them, and a test
    // that needs one sets it afterwards.
    ValueArray& Make(float f, std::int32_t i, float4 p, float4 q, float4 s)
    {
        ValueArray* values = CreateValueArray(*constant, arena);
        values->m_FloatValues[0] = f;
        // The second float is the negated first, which lets a test tell whether the right one of
        // the two was copied.
        values->m_FloatValues[1] = -f;
        values->m_IntValues[0] = i;
        values->m_PositionValues[0] = p;
        values->m_QuaternionValues[0] = q;
        values->m_ScaleValues[0] = s;
        made.push_back(values);
        return *values;
    }
    BlobAllocator& arena;
    ValueArrayConstant* constant;
    ValueArrayMask* mask;
    std::vector<ValueArray*> made;
};
} // namespace

TEST(ValueArray, ConstantsStoresAndMasksAreMadeAndReleased)
{
    CountingAllocator heap;
    // Codes 2 and 5 stand for no stored kind here: their records keep the type and get index 0,
    // and the size checks below show that they add no element to an array.
    const std::uint32_t types[] = {kValueFloat, kValueBool, kValueTrigger, kValueFloat, 2, kValuePosition, 5};
    ValueArrayConstant* constant = CreateValueArrayConstantFromTypes(types, 7, heap);
    // Bool and trigger draw from one counter, giving 0 and 1, while the second float gets 1 from
    // its own counter.
    const std::uint32_t expectedIndex[] = {0, 0, 1, 1, 0, 0, 0};
    for (std::uint32_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(constant->m_ValueArray[i].m_Type, types[i]) << i;
        EXPECT_EQ(constant->m_ValueArray[i].m_Index, expectedIndex[i]) << i;
    }
    EXPECT_EQ(heap.Allocations(), 2); // header, records

    ValueArray* values = CreateValueArray(*constant, heap);
    EXPECT_EQ(values->m_FloatValues.size(), 2u);
    EXPECT_EQ(values->m_BoolValues.size(), 2u);
    EXPECT_EQ(values->m_PositionValues.size(), 1u);
    EXPECT_EQ(values->m_IntValues.size() + values->m_QuaternionValues.size() + values->m_ScaleValues.size(), 0u);
    // A kind with no values has a null data pointer, not an empty block.
    EXPECT_TRUE(values->m_IntValues.data.IsNull());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(values->m_PositionValues.begin()) % 16, 0u);
    EXPECT_FALSE(values->m_BoolValues[1]);
    EXPECT_EQ(values->m_PositionValues[0], float4(0, 0, 0, 0));

    ValueArrayMask* mask = CreateValueArrayMask(*constant, heap);
    EXPECT_EQ(mask->m_FloatValues.size(), 2u);
    EXPECT_EQ(mask->m_PositionValues.size(), 1u);
    // Masks have no bool entries although the constant holds a bool and a trigger, and the entries
    // they do have start as false.
    EXPECT_EQ(mask->m_BoolValues.size(), 0u);
    EXPECT_FALSE(mask->m_FloatValues[0] || mask->m_FloatValues[1]);

    const std::uint32_t rotations[] = {kValueQuaternion, kValueScale};
    ValueArrayConstant* transforms = CreateValueArrayConstantFromTypes(rotations, 2, heap);
    ValueArray* identity = CreateValueArray(*transforms, heap);
    // New stores hold neutral values rather than plain zeros: the identity for rotations and one
    // for scales, where zero would be neither a rotation nor a neutral factor.
    EXPECT_EQ(identity->m_QuaternionValues[0], float4(0, 0, 0, 1));
    EXPECT_EQ(identity->m_ScaleValues[0], float4(1, 1, 1, 1));

    ValueArrayConstant* same = CreateValueArrayConstant(kValueInt, 3, heap);
    EXPECT_EQ(same->m_ValueArray[2].m_Index, 2u);
    // Two records share an ID on purpose: the lookup below must return the first of them, 1 and
    // not 2. An unknown ID and a null constant both give -1.
    same->m_ValueArray[1].m_ID = 77;
    same->m_ValueArray[2].m_ID = 77;
    ValueArrayConstant* copy = CopyValueArrayConstant(*same, heap);
    EXPECT_EQ(copy->m_ValueArray.size(), 3u);
    EXPECT_EQ(copy->m_ValueArray[2].m_ID, 77u);
    // Different addresses show that the copy owns its records, which is why both constants are
    // destroyed below.
    EXPECT_NE(copy->m_ValueArray.begin(), same->m_ValueArray.begin());
    EXPECT_EQ(FindValueIndex(copy, 77), 1);
    EXPECT_EQ(FindValueIndex(copy, 78), -1);
    EXPECT_EQ(FindValueIndex(nullptr, 77), -1);

    for (ValueArrayConstant* c : {constant, transforms, same, copy})
        DestroyValueArrayConstant(c, heap);
    DestroyValueArray(values, heap);
    DestroyValueArray(identity, heap);
    DestroyValueArrayMask(mask, heap);
    // Null is accepted by the three destroy functions. Passing it on to the allocator would fail
    // the ledger check, as null is not a live block.
    DestroyValueArrayConstant(nullptr, heap);
    DestroyValueArray(nullptr, heap);
    DestroyValueArrayMask(nullptr, heap);
}

TEST(ValueArray, CopiesWholeMaskedAndByMap)
{
    BlobBlockAllocator arena;
    Stores stores(arena);
    ValueArray& a = stores.Make(1.0f, 5, float4(1, 2, 3, 0), AboutY(30), float4(2, 2, 2, 1));
    ValueArray& b = stores.Make(0.0f, 0, float4(0, 0, 0, 0), AboutY(0), float4(1, 1, 1, 1));
    // Set in the source alone, so the whole copy must bring it over and the masked copy further
    // down must not.
    a.m_BoolValues[1] = true;
    ValueArrayCopy(a, b);
    EXPECT_EQ(b.m_FloatValues[1], -1.0f);
    EXPECT_TRUE(b.m_BoolValues[1]);
    EXPECT_EQ(b.m_ScaleValues[0], float4(2, 2, 2, 1));

    ValueArray& c = stores.Make(0.0f, 0, float4(0, 0, 0, 0), AboutY(0), float4(1, 1, 1, 1));
    // The fixture's mask starts fully set, so it is cleared before float 1 and the int are chosen.
    // The other values of the destination must then keep what Make gave them.
    SetValueArrayMask(*stores.mask, false);
    stores.mask->m_FloatValues[1] = true;
    stores.mask->m_IntValues[0] = true;
    ValueArrayCopyMasked(a, c, *stores.mask);
    EXPECT_EQ(c.m_FloatValues[0], 0.0f);
    EXPECT_EQ(c.m_FloatValues[1], -1.0f);
    EXPECT_EQ(c.m_IntValues[0], 5);
    EXPECT_EQ(c.m_PositionValues[0], float4(0, 0, 0, 0));
    EXPECT_FALSE(c.m_BoolValues[1]); // the mask has no bool entries

    // Destination: (float, int, float); source: (int, float, float).
    BlobBlockAllocator heap;
    const std::uint32_t sourceTypes[] = {kValueInt, kValueFloat, kValueFloat};
    const std::uint32_t destinationTypes[] = {kValueFloat, kValueInt, kValueFloat};
    ValueArrayConstant* sourceConstant = CreateValueArrayConstantFromTypes(sourceTypes, 3, heap);
    ValueArrayConstant* destinationConstant = CreateValueArrayConstantFromTypes(destinationTypes, 3, heap);
    ValueArray* source = CreateValueArray(*sourceConstant, heap);
    source->m_IntValues[0] = 9;
    source->m_FloatValues[0] = 1.5f;
    source->m_FloatValues[1] = 2.5f;
    ValueArray* pulled = CreateValueArray(*destinationConstant, heap);
    // When pulling, the map has one entry per destination record and names the source record to
    // read. Record 0 reads source record 2, whose float index is 1, hence 2.5.
    const std::int32_t pull[] = {2, 0, 1}; // float <- float 2.5, int <- int 9, float <- float 1.5
    ValueArrayCopyByMap(*sourceConstant, *source, *destinationConstant, *pulled, pull, kValueMapPull);
    EXPECT_EQ(pulled->m_FloatValues[0], 2.5f);
    EXPECT_EQ(pulled->m_IntValues[0], 9);
    EXPECT_EQ(pulled->m_FloatValues[1], 1.5f);
    ValueArray* pushed = CreateValueArray(*destinationConstant, heap);
    // When pushing, the map has one entry per source record and names the destination record to
    // write, and -1 sends the value nowhere.
    const std::int32_t push[] = {0, -1, 2}; // int -> float (type differs: nothing), float 2.5 -> float
    ValueArrayCopyByMap(*sourceConstant, *source, *destinationConstant, *pushed, push, kValueMapPush);
    EXPECT_EQ(pushed->m_FloatValues[0], 0.0f);
    EXPECT_EQ(pushed->m_FloatValues[1], 2.5f);
    // Map entries and record indices outside their arrays are passed over.
    const std::int32_t wild[] = {7, -5, 1};
    // Entries 7 and -5 lie outside the three source records. Entry 1 is valid, but its destination
    // record now points at float 40 of 2, so nothing is written and 2.5 stays.
    destinationConstant->m_ValueArray[2].m_Index = 40;
    ValueArrayCopyByMap(*sourceConstant, *source, *destinationConstant, *pushed, wild, kValueMapPull);
    EXPECT_EQ(pushed->m_FloatValues[1], 2.5f);
}

TEST(ValueArray, MaskAlgebra)
{
    BlobBlockAllocator arena;
    Stores stores(arena);
    ValueArrayMask& a = *stores.mask;
    ValueArrayMask& b = *CreateValueArrayMask(*stores.constant, arena);
    SetValueArrayMask(a, false);
    a.m_FloatValues[0] = true;
    a.m_ScaleValues[0] = true;
    // Relies on a new mask starting out false: just the two floats are set, and the scale stays
    // clear.
    b.m_FloatValues[0] = true;
    b.m_FloatValues[1] = true;
    ValueArrayMask& work = *CreateValueArrayMask(*stores.constant, arena);
    struct Case
    {
        std::function<void()> apply;
        bool float0, float1, scale;
    } cases[] = {
        {[&] { CopyValueArrayMask(work, a); }, true, false, true},
        {[&] { OrValueArrayMask(work, b); }, true, true, true},
        {[&] { AndValueArrayMask(work, b); }, true, true, false},
        {[&] { InvertValueArrayMask(work); }, false, false, true},
        {[&] { SetValueArrayMask(work, true); }, true, true, true},
    };
    // The cases form a chain on one mask, each starting from the result of the one before. For
    // float 0, float 1 and scale, the copy gives 1 0 1, or gives 1 1 1, and gives 1 1 0, and
    // inverting gives 0 0 1.
    for (std::size_t i = 0; i < std::size(cases); ++i)
    {
        cases[i].apply();
        EXPECT_EQ(work.m_FloatValues[0], cases[i].float0) << i;
        EXPECT_EQ(work.m_FloatValues[1], cases[i].float1) << i;
        EXPECT_EQ(work.m_ScaleValues[0], cases[i].scale) << i;
    }
}

TEST(ValueArray, NWayBlend)
{
    BlobBlockAllocator arena;
    Stores stores(arena);
    ValueArray& defaults = stores.Make(10.0f, 0, float4(8, 0, 0, 0), AboutY(0), float4(4, 4, 4, 1));
    ValueArray& a = stores.Make(2.0f, 1, float4(4, 0, 0, 0), AboutY(90), float4(2, 1, 1, 1));
    ValueArray& b = stores.Make(4.0f, 2, float4(0, 4, 0, 0), math::operator-(AboutY(90)), float4(2, 1, 1, 1));
    ValueArray& out = stores.Make(0, 0, float4(0, 0, 0, 0), AboutY(0), float4(1, 1, 1, 1));
    const ValueArray* inputs[] = {&a, &b};
    const float quarter[] = {0.25f, 0.25f};
    // The weights add up to 0.5, and the missing half is taken from the defaults: 0.25 * 2 + 0.25
    // * 4 + 0.5 * 10 = 6.5 for the float, and 0.25 * 4 + 0.5 * 8 = 5 for position x.
    ValueArrayBlend(&defaults, out, inputs, quarter, 2, *stores.mask);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 0.5f + 1.0f + 5.0f);
    EXPECT_TRUE(Near(out.m_PositionValues[0], float4(5, 1, 0, 0)));
    // q and -q at equal weight are one rotation, then a half of identity: 45 degrees.
    EXPECT_TRUE(Near(out.m_QuaternionValues[0], AboutY(45), 1e-4f));
    // 2^0.25 2^0.25 4^0.5 = 2^1.5 in x, 4^0.5 in y and z.
    EXPECT_TRUE(Near(out.m_ScaleValues[0], float4(std::pow(2.0f, 1.5f), 2, 2, 1), 1e-4f));
    EXPECT_EQ(out.m_IntValues[0], 1); // tie: the earliest

    // Without defaults the missing weight is not made up, so floats and positions shrink to 1.5
    // and (1, 1), while the rotation comes out at unit length as the full 90 degrees.
    ValueArrayBlend(nullptr, out, inputs, quarter, 2, *stores.mask);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 1.5f);
    EXPECT_TRUE(Near(out.m_PositionValues[0], float4(1, 1, 0, 0)));
    EXPECT_TRUE(Near(out.m_QuaternionValues[0], AboutY(90), 1e-4f));

    const float heavierB[] = {0.4f, 0.6f};
    stores.mask->m_FloatValues[0] = false;
    // A marker that no blend of 2 and 4 would give, so finding it afterwards proves the masked
    // value was not written.
    out.m_FloatValues[0] = -3.0f;
    ValueArrayBlend(nullptr, out, inputs, heavierB, 2, *stores.mask);
    EXPECT_EQ(out.m_IntValues[0], 2);
    EXPECT_EQ(out.m_FloatValues[0], -3.0f); // masked out
    // A negative scale keeps the sign of the last factor.
    b.m_ScaleValues[0] = float4(-1, 1, 1, 1);
    a.m_ScaleValues[0] = float4(1, 1, 1, 1);
    ValueArrayBlend(nullptr, out, inputs, heavierB, 2, *stores.mask);
    EXPECT_LT(out.m_ScaleValues[0].x, 0.0f);
    ValueArrayBlend(nullptr, out, inputs, heavierB, 0, *stores.mask); // no inputs: ints left alone
    EXPECT_EQ(out.m_IntValues[0], 2);

    const float ties[] = {0.3f, 0.5f, 0.5f};
    // The first of equal maxima wins. A count of zero also gives 0, so callers cannot tell an
    // empty list from the result alone.
    EXPECT_EQ(IndexOfMaxWeight(ties, 3), 1u);
    EXPECT_EQ(IndexOfMaxWeight(ties, 1), 0u);
    EXPECT_EQ(IndexOfMaxWeight(ties, 0), 0u);
}

TEST(ValueArray, LayerBlend)
{
    BlobBlockAllocator arena;
    Stores stores(arena);
    ValueArray& base = stores.Make(1.0f, 1, float4(1, 0, 0, 0), AboutY(0), float4(-1, 1, 1, 1));
    ValueArray& layer = stores.Make(3.0f, 7, float4(3, 0, 0, 0), AboutY(90), float4(1, 1, 1, 1));
    ValueArray& out = stores.Make(0.0f, 0, float4(0, 0, 0, 0), AboutY(0), float4(1, 1, 1, 1));
    ValueArrayMask& untouched = *CreateValueArrayMask(*stores.constant, arena);
    // Ints and scale signs switch to the layer above one half, and at exactly 0.5 the base still
    // wins. Floats go linearly, 1 + 0.51 * 2 = 2.02, and a weight of 1.5 acts as 1, giving 3.
    struct Case
    {
        float weight;
        std::int32_t expectedInt;
        bool negativeScaleX;
        float expectedFloat;
    } cases[] = {{0.5f, 1, true, 2.0f}, {0.51f, 7, false, 2.02f}, {0.6f, 7, false, 2.2f}, {1.5f, 7, false, 3.0f}};
    for (const Case& c : cases)
    {
        // True marks a value not yet written, for which the base is read in place of the output.
        // Without this reset a case would continue from the output of the previous one.
        SetValueArrayMask(untouched, true);
        ValueArrayLayerBlend(base, layer, *stores.mask, c.weight, false, out, untouched);
        EXPECT_EQ(out.m_IntValues[0], c.expectedInt) << c.weight;
        EXPECT_EQ(out.m_ScaleValues[0].x < 0.0f, c.negativeScaleX) << c.weight;
        EXPECT_NEAR(out.m_FloatValues[0], c.expectedFloat, 1e-5f) << c.weight;
        EXPECT_FALSE(untouched.m_FloatValues[0] || untouched.m_IntValues[0] || untouched.m_ScaleValues[0]);
    }
    // The output still holds the last case, where the clamped weight took the layer completely.
    EXPECT_TRUE(Near(out.m_QuaternionValues[0], AboutY(90)));

    // Once written, the output itself is the source; unmasked values stay untouched.
    SetValueArrayMask(untouched, true);
    ValueArrayLayerBlend(base, layer, *stores.mask, 0.5f, false, out, untouched);
    stores.mask->m_PositionValues[0] = false;
    // The first call left float 2 in the output and cleared its flag, so this one starts from 2
    // instead of the base's 1.
    ValueArrayLayerBlend(base, layer, *stores.mask, 0.5f, false, out, untouched);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 2.5f); // 2 towards 3
    EXPECT_TRUE(untouched.m_PositionValues[0] == false);
    stores.mask->m_PositionValues[0] = true;

    // Additive over the base: positions and floats add, rotations compose, scales multiply.
    SetValueArrayMask(untouched, true);
    // With the flags reset the base is read again: 1 + 0.5 * 3 = 2.5, where continuing from the
    // output would give 4. The int keeps the base's value at this weight.
    ValueArrayLayerBlend(base, layer, *stores.mask, 0.5f, true, out, untouched);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 2.5f);
    EXPECT_TRUE(Near(out.m_PositionValues[0], float4(2.5f, 0, 0, 0)));
    EXPECT_TRUE(Near(out.m_QuaternionValues[0], math::QuatWeight(AboutY(90), 0.5f)));
    EXPECT_TRUE(Near(out.m_ScaleValues[0], float4(-1, 1, 1, 1)));
    EXPECT_EQ(out.m_IntValues[0], 1);
    DestroyValueArrayMask(&untouched, arena);
}

TEST(ValueArray, ReferencesAndWeightedDifferences)
{
    BlobBlockAllocator arena;
    Stores stores(arena);
    ValueArray& reference = stores.Make(1.0f, 4, float4(1, 1, 0, 0), AboutY(30), float4(2, 2, 2, 1));
    ValueArray& pose = stores.Make(3.0f, 8, float4(2, 3, 0, 0), AboutY(90), float4(4, 1, -2, 1));
    // The pose is overwritten with its difference from the reference: 3 - 1 = 2 for the float, 90
    // - 30 = 60 degrees, and a quotient for scale, -2 / 2 = -1 in z. Ints have no difference and
    // stay.
    ValueArraySubtractReference(reference, pose, *stores.mask);
    EXPECT_FLOAT_EQ(pose.m_FloatValues[0], 2.0f);
    EXPECT_EQ(pose.m_IntValues[0], 8);
    EXPECT_TRUE(Near(pose.m_PositionValues[0], float4(1, 2, 0, 0)));
    EXPECT_TRUE(Near(pose.m_QuaternionValues[0], AboutY(60), 1e-4f));
    EXPECT_TRUE(Near(pose.m_ScaleValues[0], float4(2, 0.5f, -1, 1)));

    ValueArray& a = stores.Make(5.0f, 0, float4(4, 0, 0, 0), AboutY(100), float4(8, 1, -1, 1));
    ValueArray& b = stores.Make(1.0f, 0, float4(2, 0, 0, 0), AboutY(20), float4(2, 1, 1, 1));
    ValueArray& out = stores.Make(1.0f, 0, float4(0, 1, 0, 0), AboutY(10), float4(1, 1, 1, 1));
    // Adds half of a minus b to what the output holds: 1 + 0.5 * (5 - 1) = 3. Scale multiplies by
    // the quotient raised to the weight, (8 / 2)^0.5 = 2 in x, and the negative quotient in z
    // keeps its sign.
    ValueArrayAddWeightedDifference(a, b, out, 0.5f, *stores.mask);
    EXPECT_FLOAT_EQ(out.m_FloatValues[0], 3.0f);
    EXPECT_TRUE(Near(out.m_PositionValues[0], float4(1, 1, 0, 0)));
    EXPECT_TRUE(Near(out.m_QuaternionValues[0], math::QuatMul(AboutY(10), math::QuatWeight(AboutY(80), 0.5f)), 1e-4f));
    EXPECT_TRUE(Near(out.m_ScaleValues[0], float4(2, 1, -1, 1), 1e-4f));
}

TEST(ValueArray, BuiltinValueNames)
{
    EXPECT_STREQ(GetBuiltinValueName(0), "T");
    EXPECT_STREQ(GetBuiltinValueName(kBuiltinGravityWeight), "GravityWeight");
    EXPECT_STREQ(GetBuiltinValueName(kBuiltinPositionX), "PositionX");
    EXPECT_STREQ(GetBuiltinValueName(kBuiltinDynamicCurve), "DynamicCurve");
    EXPECT_STREQ(GetBuiltinValueName(67), "LeftFoot.WeightT");
    // The count is one past the last index. There the name is null and the ID is 0.
    EXPECT_EQ(GetBuiltinValueName(kBuiltinValueCount), nullptr);
    EXPECT_EQ(GetBuiltinValueID(kBuiltinGravityWeight), Crc32OfString("GravityWeight"));
    EXPECT_EQ(GetBuiltinValueID(kBuiltinValueCount), 0u);
    // A set drops duplicates, so it reaches the full count just when no two names hash to the same
    // ID.
    std::set<std::uint32_t> ids;
    for (std::uint32_t i = 0; i < kBuiltinValueCount; ++i)
        ids.insert(GetBuiltinValueID(i));
    EXPECT_EQ(ids.size(), kBuiltinValueCount);
}
