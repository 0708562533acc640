// Procedural materials as objects: their stored layout and the rules of reading it, texture and
// package resolution, cache levels, input values and presets through the material.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace ProceduralMaterialFlags;

namespace
{
// Exercises procedural materials as objects, mostly without generating anything: serialization,
// setup of textures and package, and input values and presets. Materials are made through the
// class registry and deleted by each test, while Input builds the descriptions that give a
// material its properties. Values set by name pass through the material's rules, which round,
// range-check or ignore them, and a real change marks the material's cache as dirty. The last test
// edits serialized bytes and their type tree to imitate older data.
class ProceduralMaterialTest : public testing::Test
{
protected:
    void SetUp() override
    {
        SceneObjects::SupplyClassImplementations();
        Procedural::SupplyClassImplementations();
        StartObjectRuntime();
    }
    void TearDown() override { StopObjectRuntime(); }

    template <typename T>
    T* Make()
    {
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }

    static ProceduralInput Input(const char* name, int type, int internalType, std::uint32_t flags = 0)
    {
        ProceduralInput input;
        input.name = name;
        input.type = type;
        input.internalType = internalType;
        input.flags = flags;
        return input;
    }
};
} // namespace

TEST_F(ProceduralMaterialTest, StoredFieldsRoundTripAndReadingClearsRuntimeMarks)
{
    ProceduralMaterial* source = Make<ProceduralMaterial>();
    source->SetName("Wall");
    source->SetLoadingBehavior(4);
    source->SetAnimationUpdateRate(7);
    ProceduralHash128 hash;
    // Only the last byte is set, so a hash cut short in storage would not pass.
    hash.bytes[15] = 200;
    source->SetHash(hash);
    // The input starts with Cached set, so the check at the end can tell cleared flags from flags
    // that were never there.
    ProceduralInput scale = Input("Scale", 1, 0, ProceduralInputFlags::Cached);
    scale.value.scalar[0] = 0.75f;
    scale.alteredTexturesUID = {100, 300};
    scale.enumValues = {{2, "two"}};
    source->SetInputs({scale});
    // Readable is a lasting setting, whereas CacheDirty and Removed describe the running state;
    // the flags read back must keep the first and drop the other two.
    source->AddProceduralFlags(Readable | CacheDirty | Removed);

    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);
    EXPECT_FALSE(source->HasProceduralFlag(CacheDirty)); // cleared in memory after writing
    ProceduralMaterial* target = Make<ProceduralMaterial>();
    // The target has a name of its own, so the prototype name "Wall" checked below can only come
    // from the stored data.
    target->SetName("Copy");
    ReadObjectFromMemory(*target, bytes, 0);
    EXPECT_EQ(target->GetLoadingBehavior(), 4);
    EXPECT_TRUE(target->HasProceduralFlag(Readable));
    EXPECT_FALSE(target->HasProceduralFlag(CacheDirty));
    EXPECT_FALSE(target->HasProceduralFlag(Removed));
    EXPECT_EQ(target->GetAnimationUpdateRate(), 7);
    EXPECT_EQ(target->GetHash().bytes[15], 200);
    EXPECT_EQ(std::string(target->GetPrototypeName().c_str()), "Wall"); // the writer's name filled it
    const std::vector<ProceduralInput> inputs = target->GetInputsCopy();
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].value.scalar[0], 0.75f);
    EXPECT_EQ(inputs[0].alteredTexturesUID, (std::set<std::uint32_t>{100, 300}));
    EXPECT_EQ(inputs[0].enumValues.size(), 1u);
    // Reading clears Cached and marks the input to be pushed again.
    EXPECT_EQ(inputs[0].flags, ProceduralInputFlags::Unapplied);
    DeleteObject(source);
    DeleteObject(target);
}

TEST_F(ProceduralMaterialTest, CacheSizeKeepsTheRequestAndGivesTheWorkingLevel)
{
    ProceduralMaterial* material = Make<ProceduralMaterial>();
    // Requests 0 to 2 give one level more, 3 stays at 3, and values outside 0 to 3, here 4 and -1,
    // give 0. The raw request is still returned unchanged, so the working level must not overwrite
    // it.
    const int expected[] = {1, 2, 3, 3, 0, 0};
    const int levels[] = {0, 1, 2, 3, 4, -1};
    for (int index = 0; index < 6; ++index)
    {
        material->SetCacheSize(levels[index]);
        EXPECT_EQ(material->GetCacheSize(), expected[index]) << levels[index];
        EXPECT_EQ(material->GetRequestedCacheLevel(), levels[index]);
    }
    DeleteObject(material);
}

TEST_F(ProceduralMaterialTest, SetupResolvesTexturesAndPackageOrBreaks)
{
    ProceduralTexture* texture = Make<ProceduralTexture>();
    ProceduralArchive* archive = Make<ProceduralArchive>();
    struct Case
    {
        const char* name;
        int behavior;
        bool withPackage, withTexture, broken;
    };
    // Behaviour 3 uses baked textures and so gets by without a package, but no behaviour makes up
    // for an empty texture list: that case has its package and is broken all the same.
    const Case cases[] = {
        {"package and texture", 1, true, true, false},
        {"missing package", 1, false, true, true},
        {"missing package, baked only", 3, false, true, false},
        {"no textures", 3, true, false, true},
    };
    for (const Case& c : cases)
    {
        ProceduralMaterial* material = Make<ProceduralMaterial>();
        material->SetLoadingBehavior(c.behavior);
        material->SetPackage(c.withPackage ? archive : nullptr);
        material->SetTextures(c.withTexture ? std::vector<ProceduralTexture*>{texture} : std::vector<ProceduralTexture*>{});
        material->SetupTextures(false);
        EXPECT_EQ(material->HasProceduralFlag(Broken), c.broken) << c.name;
        if (!c.broken)
        {
            ASSERT_EQ(material->GetTexturePointers().size(), 1u) << c.name;
            EXPECT_EQ(material->GetTexturePointers()[0], texture);
        }
        // The texture and the archive are shared by all cases and deleted after the loop, so
        // deleting a material must leave them alive.
        DeleteObject(material);
    }
    EXPECT_NE(texture->GetProceduralMaterialID(), 0); // the first material to set it up owns it
    DeleteObject(texture);
    DeleteObject(archive);
}

TEST_F(ProceduralMaterialTest, InputValuesFollowTheValueRules)
{
    ProceduralMaterial* material = Make<ProceduralMaterial>();
    material->SetLoadingBehavior(4);
    // An enum property stores the number of the chosen entry, not its position: 3 is at index 0
    // and 5 at index 1. GetEnum and SetEnum work with the index, GetFloat with the stored number.
    ProceduralInput mode = Input("Mode", kProceduralPropertyEnum, 4);
    mode.enumValues = {{3, "three"}, {5, "five"}};
    mode.value.scalar[0] = 3;
    material->SetInputs({Input("Count", 1, 4), mode, Input("Scale", 1, 0)});

    // Integer inputs round to the nearest whole number with halves going up: 2.5 becomes 3 and
    // -2.5 becomes -2, not -3.
    material->SetInputValue("Count", {{2.5f, 0, 0, 0}, 0});
    EXPECT_EQ(material->GetFloat("Count"), 3.0f);
    EXPECT_TRUE(material->HasProceduralFlag(CacheDirty));
    material->SetInputValue("Count", {{-2.5f, 0, 0, 0}, 0});
    EXPECT_EQ(material->GetFloat("Count"), -2.0f);

    // Repeating the stored value marks nothing.
    material->RemoveProceduralFlags(CacheDirty);
    material->SetInputValue("Scale", {{0, 0, 0, 0}, 0});
    EXPECT_FALSE(material->HasProceduralFlag(CacheDirty));
    EXPECT_FALSE(material->GetInputsCopy()[2].HasFlag(ProceduralInputFlags::Modified));

    EXPECT_EQ(material->GetEnum("Mode"), 0);
    // The list has two entries, so index 2 is one past the end and the selection stays as it was.
    material->SetEnum("Mode", 2); // out of range
    EXPECT_EQ(material->GetEnum("Mode"), 0);
    material->SetEnum("Mode", 1);
    EXPECT_EQ(material->GetFloat("Mode"), 5.0f);
    // An unknown name gives -1, which can't be mistaken for a valid index.
    EXPECT_EQ(material->GetEnum("Missing"), -1);
    EXPECT_FALSE(material->HasProperty("Missing"));
    DeleteObject(material);
}

TEST_F(ProceduralMaterialTest, PresetsApplyThroughTheSetters)
{
    ProceduralMaterial* material = Make<ProceduralMaterial>();
    // None of these inputs is given a UID here, while the preset below numbers them 1 to 3, so
    // values have to be matched by identifier.
    material->SetInputs({Input("Scale", 1, 0), Input("$randomseed", 1, 4), Input("$outputsize", 2, 8)});
    const EngineString preset =
        "<sbspresets formatversion=\"1.0\" count=\"1\">\n"
        " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n"
        " <presetinput identifier=\"Scale\" uid=\"1\" type=\"0\" value=\"0.5\"/>\n"
        " <presetinput identifier=\"$randomseed\" uid=\"2\" type=\"4\" value=\"12\"/>\n"
        " <presetinput identifier=\"$outputsize\" uid=\"3\" type=\"8\" value=\"10,10\"/>\n"
        " </sbspreset>\n"
        "</sbspresets>\n";
    // Not linked: the values are stored at once.
    ASSERT_TRUE(material->SetPreset(preset));
    EXPECT_EQ(material->GetFloat("Scale"), 0.5f);
    EXPECT_EQ(material->GetFloat("$randomseed"), 12.0f);
    // The preset asks for 10,10, but the output size is not taken from it and keeps its initial 0.
    EXPECT_EQ(material->GetFloat("$outputsize"), 0.0f);
    // The preset written back uses the input's own UID, 0, instead of the 1 that was read, and
    // prints the float with six decimals.
    EXPECT_NE(std::string(material->GetPreset().c_str()).find("identifier=\"Scale\" uid=\"0\" type=\"0\" value=\"0.500000\""),
              std::string::npos);
    // The root element is never closed, so the text is refused and false returned.
    EXPECT_FALSE(material->SetPreset("<sbspresets>\n"));
    DeleteObject(material);
}

// Data stored before the width and height were separate holds one maximum size for both.
TEST_F(ProceduralMaterialTest, OldDataTakesTheMaximumSizeForWidthAndHeight)
{
    ProceduralMaterial* source = Make<ProceduralMaterial>();
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Width 9, height 9, then the mipmap flag padded to 4 bytes: the size fields become 10 and 4.
    const std::uint8_t sizes[12] = {9, 0, 0, 0, 9, 0, 0, 0, 1, 0, 0, 0};
    // Finds the size fields by their default values instead of a fixed offset, so fields added
    // before them don't break the test. Stepping by 4 is enough because these fields are aligned
    // to 4 bytes.
    std::size_t at = 0;
    while (at + 12 <= bytes.size() && std::memcmp(bytes.data() + at, sizes, 12) != 0)
        at += 4;
    ASSERT_LE(at + 12, bytes.size());
    // Two different values tell the fields apart. Changing the lowest byte is enough, as the
    // others are 0 in little-endian order.
    bytes[at] = 10;
    bytes[at + 4] = 4;
    TypeTree current;
    GenerateTypeTree(*source, current, 0);

    struct Case
    {
        int storedVersion;
        int width;
        int height;
    };
    // Both cases read the same bytes and only the described version differs. Version 2 must take
    // 10 for both sizes and ignore the 4; version 3 reads 10 and 4.
    for (const Case& c : {Case{2, 10, 10}, Case{3, 10, 4}})
    {
        SCOPED_TRACE(c.storedVersion);
        TypeTree stored = current;
        stored.m_Version = c.storedVersion;
        if (c.storedVersion <= 2)
        {
            // The tree is this round's own copy, so casting away const to rename a node is allowed
            // and doesn't affect the next case. The new name makes the reader see the first size
            // as the old single maximum.
            TypeTree* width = const_cast<TypeTree*>(FindTypeTreeChildByPath(stored, "m_Width"));
            ASSERT_NE(width, nullptr);
            width->m_Name = "m_MaximumSize";
        }
        ProceduralMaterial* read = Make<ProceduralMaterial>();
        EXPECT_FALSE(SafeReadObject(*read, ByteArray(bytes), stored).failed);
        EXPECT_EQ(read->GetWidthSetting(), c.width);
        EXPECT_EQ(read->GetHeightSetting(), c.height);
        DeleteObject(read);
    }
    DeleteObject(source);
}
