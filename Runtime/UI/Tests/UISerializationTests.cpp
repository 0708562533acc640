/*
 * Checks what the UI classes store and how a loaded canvas corrects its alpha. One test compares
 * the tail of an object's field list, taken from its type tree, with the expected names. The other
 * writes a canvas to bytes, reads them into a second canvas and runs that one's consistency check.
 * Objects are produced by class ID, so the fixture starts the UI test runtime before each test and
 * stops it afterwards.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TypeTree.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/RectTransform.h"
#include "Runtime/UI/Tests/UITestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
class UISerializationTest : public testing::Test
{
protected:
    void SetUp() override { StartUITestRuntime(); }
    void TearDown() override { StopUITestRuntime(); }

    // Lists only the direct children of the tree's root, so the parts of a compound field do not
    // show up as names of their own.
    static std::vector<std::string> FieldNames(Object& object)
    {
        TypeTree tree;
        GenerateTypeTree(object, tree, 0);
        std::vector<std::string> names;
        for (const TypeTree& child : tree.m_Children)
            names.push_back(child.m_Name.c_str());
        return names;
    }
};
} // namespace

// The stored fields, in order, after the base class's.
TEST_F(UISerializationTest, StoredFieldsFollowTheBaseInOrder)
{
    Object* rect = ProduceObject(ClassID::RectTransform, 0, kMemBaseObject, kCreateObjectDefault);
    std::vector<std::string> names = FieldNames(*rect);
    ASSERT_GE(names.size(), 5u);
    // Counting back from the end keeps the test independent of how many fields the base class
    // stores. The size check has to stop the test, because end() - 5 on a shorter list is
    // undefined.
    EXPECT_EQ(std::vector<std::string>(names.end() - 5, names.end()),
              (std::vector<std::string>{"m_AnchorMin", "m_AnchorMax", "m_Position", "m_SizeDelta", "m_Pivot"}));
    Object* canvas = ProduceObject(ClassID::Canvas, 0, kMemBaseObject, kCreateObjectDefault);
    names = FieldNames(*canvas);
    ASSERT_GE(names.size(), 6u);
    EXPECT_EQ(std::vector<std::string>(names.end() - 6, names.end()),
              (std::vector<std::string>{"m_Alpha", "m_RenderMode", "m_Camera", "m_Normals", "m_PositionUVs",
                                        "m_PixelPerfect"}));
    Object* renderer = ProduceObject(ClassID::UIRenderer, 0, kMemBaseObject, kCreateObjectDefault);
    Object* component = ProduceObject(ClassID::Component, 0, kMemBaseObject, kCreateObjectDefault);
    EXPECT_EQ(FieldNames(*renderer), FieldNames(*component));
}

// A stored alpha outside [0, 1] (NaN included) is clamped when the canvas is checked after loading.
TEST_F(UISerializationTest, StoredAlphaIsClampedAfterLoading)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (const auto& [stored, expected] : std::vector<std::pair<float, float>>{{-2.0f, 0.0f}, {7.0f, 1.0f}, {nan, 0.0f}})
    {
        auto* source = static_cast<Canvas*>(ProduceObject(ClassID::Canvas, 0, kMemBaseObject, kCreateObjectDefault));
        source->SetAlpha(stored);
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        WriteObjectToMemory(bytes, *source, 0);
        auto* copy = static_cast<Canvas*>(ProduceObject(ClassID::Canvas, 0, kMemBaseObject, kCreateObjectDefault));
        ReadObjectFromMemory(*copy, bytes, 0);
        copy->CheckConsistency();
        // Exact comparison works because 0 and 1 are exact floats, and a NaN that survived would
        // fail, as it equals nothing.
        EXPECT_EQ(copy->GetAlpha(), expected);
    }
}
