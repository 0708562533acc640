/*
 * Exercises a block that stores material properties as a list of entries, each pointing by offset
 * into a shared array of 32-bit words. The Add calls append without looking for an existing entry,
 * while the Set calls search by name first, overwrite an entry of the same shape and append when
 * there is none. Getters return the first entry of a name if its shape fits, and null or 0
 * otherwise. Colours are converted on the way in and out according to the active colour space.
 */
#include <gtest/gtest.h>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"

namespace
{
const char kMismatch[] = "The material property is different from already stored property.";

// The colour space query is process-wide, so it is reset on scope exit even when an ASSERT leaves
// the test early.
struct ScopedLinearColorSpace
{
    ScopedLinearColorSpace() { SetActiveColorSpaceQuery([] { return 1; }); }
    ~ScopedLinearColorSpace() { SetActiveColorSpaceQuery(nullptr); }
};

TEST(MaterialPropertyBlock, FirstEntryOfANameWins)
{
    MaterialPropertyBlock block;
    FastPropertyName name("_Cutoff");
    block.AddFloat(name, 1.0f);
    block.AddFloat(name, 2.0f);
    ASSERT_NE(block.GetFloat(name), nullptr);
    EXPECT_EQ(*block.GetFloat(name), 1.0f);
    EXPECT_EQ(block.GetEntries().size(), 2u);
    // The second float is stored too, one word further on, but lookups by name stop at the first.
    EXPECT_EQ(block.GetEntries()[1].offset, 1u);
    EXPECT_EQ(block.GetVector(name), nullptr);
    EXPECT_EQ(block.GetFloat(FastPropertyName("_Absent")), nullptr);
}

TEST(MaterialPropertyBlock, OverwriteOfAnotherShapeIsRefused)
{
    MaterialPropertyBlock block;
    FastPropertyName name("_Value");
    block.AddFloat(name, 3.0f);
    LogCapture log;
    block.SetVector(name, Vector4f(1, 2, 3, 4));
    // A float takes one word and a vector four, so overwriting in place would run past the entry.
    EXPECT_EQ(log.CountContaining(kMismatch), 1);
    // A float entry has the texture's shape; only its value and dimension change.
    block.SetTexture(FastPropertyName("_Value"), 2, 99);
    EXPECT_EQ(block.GetTexture(name), 99u);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_EQ(block.GetEntries().size(), 1u);
}

TEST(MaterialPropertyBlock, SetVectorOnAFloatKeepsTheFloat)
{
    MaterialPropertyBlock block;
    FastPropertyName name("_Float");
    block.AddFloat(name, 3.0f);
    LogCapture log;
    block.SetVector(name, Vector4f(1, 2, 3, 4));
    EXPECT_TRUE(log.Contains(kMismatch));
    EXPECT_EQ(*block.GetFloat(name), 3.0f);
    // The refused vector must not have left any words behind either.
    EXPECT_EQ(block.GetValues().size(), 1u);
}

TEST(MaterialPropertyBlock, ComponentSettersAppendAndOverwrite)
{
    MaterialPropertyBlock block;
    FastPropertyName name("_Offset");
    // The name is absent, so a zeroed four-component entry is appended and only component 1, y, is
    // set.
    block.SetFloatComponent(name, 2.0f, 4, 1);
    const Vector4f* value = block.GetVector(name);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->x, 0.0f);
    EXPECT_EQ(value->y, 2.0f);
    EXPECT_EQ(value->z, 0.0f);
    // Now the entry exists, so w is written in place and y keeps its value.
    block.SetFloatComponent(name, 5.0f, 4, 3);
    EXPECT_EQ(block.GetVector(name)->w, 5.0f);
    EXPECT_EQ(block.GetEntries().size(), 1u);
    block.SetFloat(FastPropertyName("_Alone"), 6.0f);
    EXPECT_EQ(*block.GetFloat(FastPropertyName("_Alone")), 6.0f);
}

TEST(MaterialPropertyBlock, ColoursFollowTheActiveColourSpace)
{
    ScopedLinearColorSpace linear;
    MaterialPropertyBlock block;
    FastPropertyName colour("_Color");
    block.SetColorComponent(colour, 0.5f, 4, 0);
    block.SetColorComponent(colour, 0.5f, 4, 3);
    const Vector4f* stored = block.GetVector(colour);
    // In linear space 0.5 is stored as ((0.5 + 0.055) / 1.055)^2.4, about 0.21404. Component 3 is
    // alpha and is stored as given.
    EXPECT_NEAR(stored->x, 0.21404f, 1e-5f);
    EXPECT_EQ(stored->w, 0.5f);

    FastPropertyName added("_Tint");
    block.AddColor(added, ColorRGBA(0.5f, 1.0f, 0.0f, 0.25f));
    EXPECT_NEAR(block.GetVector(added)->x, 0.21404f, 1e-5f);
    ColorRGBA back;
    ASSERT_TRUE(block.GetColor(added, back));
    // The way back goes through the inverse curve, hence the tolerance; alpha skips both
    // conversions and must match exactly.
    EXPECT_NEAR(back.r, 0.5f, 1e-4f);
    EXPECT_FLOAT_EQ(back.g, 1.0f);
    EXPECT_EQ(back.a, 0.25f);
}

TEST(MaterialPropertyBlock, TexturesAndMatricesKeepTheirShape)
{
    MaterialPropertyBlock block;
    Matrix4x4f matrix;
    matrix.SetIdentity();
    matrix[13] = 7.0f;
    block.AddMatrix(FastPropertyName("_Matrix"), matrix);
    block.AddTexture(FastPropertyName("_MainTex"), 4, 33);
    block.SetTexture(FastPropertyName("_MainTex"), 2, 34);
    EXPECT_EQ(block.GetMatrix(FastPropertyName("_Matrix"))->m_Data[13], 7.0f);
    EXPECT_EQ(block.GetTexture(FastPropertyName("_MainTex")), 34u);
    EXPECT_EQ(block.GetEntries()[1].textureDimension, 2);
    // Asking for a matrix as a texture gives 0 and not the matrix's first word.
    EXPECT_EQ(block.GetTexture(FastPropertyName("_Matrix")), 0u);
}

TEST(MaterialPropertyBlock, BlockOverLentStorageCopiesIntoOwnedStorage)
{
    PropertyBlockEntry entries[1] = {{FastPropertyName("_Lent").index, 1, 1, 0, 0, 1, 0}};
    float value = 4.0f;
    std::uint32_t words[1];
    // Values are kept as raw words, so the float's bits are copied and not converted to an
    // integer.
    std::memcpy(words, &value, sizeof(words));
    MaterialPropertyBlock copy;
    {
        MaterialPropertyBlock lent(entries, 1, words, 1);
        EXPECT_EQ(*lent.GetFloat(FastPropertyName("_Lent")), 4.0f);
        copy.CopyFrom(lent);
    }
    // The lent arrays are spoiled after the copy, so a copy still pointing at them would lose the
    // name or the value.
    entries[0].name = 0;
    words[0] = 0;
    EXPECT_EQ(*copy.GetFloat(FastPropertyName("_Lent")), 4.0f);
    copy.Clear();
    EXPECT_TRUE(copy.IsEmpty());
}
} // namespace
