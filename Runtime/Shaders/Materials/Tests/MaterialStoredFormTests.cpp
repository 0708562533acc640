// The stored form of a material: field names and types, every reader, references, and damage.
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Texture2D.h"

using MaterialTesting::MaterialTest;

namespace
{
// Each test starts from the reference material of StoredMaterial, turns it into bytes, a type tree
// or a remapped object, and checks what comes back. The objects made here are not deleted one by
// one; the base fixture's TearDown deletes whatever is left.
class MaterialStoredFormTest : public MaterialTest
{
protected:
    // Fills each kind of saved data with a value that differs from the default in kLitShader, so a
    // reader that drops a field cannot pass by luck: _Shininess is 0.25 against 0.5, and the scale
    // is (2, 3) against (1, 1). It also sets the texture member, which a second call would
    // replace.
    Material* StoredMaterial()
    {
        Material* material = NewMaterial();
        material->SetName("Stored");
        material->EnableKeyword("SPOT");
        material->EnableKeyword("MY_WORD");
        material->SetCustomRenderQueue(2450);
        material->SetFloat(FastPropertyName("_Shininess"), 0.25f);
        material->SetColor(FastPropertyName("_Color"), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
        texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        material->SetTexture(FastPropertyName("_MainTex"), texture);
        material->SetTextureScale(FastPropertyName("_MainTex"), Vector2f(2.0f, 3.0f));
        return material;
    }

    // Gives a bare material without the shader and values that NewMaterial supplies, so what a
    // test finds in it after a read came from the stream.
    Material* Fresh()
    {
        return static_cast<Material*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Null until StoredMaterial runs. Tests compare against this object and its instance ID.
    Texture2D* texture = nullptr;
};

TEST_F(MaterialStoredFormTest, FieldsKeepTheirNamesTypesAndOrder)
{
    Material* material = StoredMaterial();
    TypeTree tree;
    GenerateTypeTree(*material, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "Material");
    EXPECT_EQ(tree.m_Version, 3);
    std::vector<std::string> names;
    for (const TypeTree& child : tree.m_Children)
        names.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    // Name and type are joined and the whole list is compared at once, so a missing, extra,
    // renamed or reordered field fails here.
    EXPECT_EQ(names, (std::vector<std::string>{"m_Name:string", "m_Shader:PPtr<Shader>", "m_ShaderKeywords:vector",
                                               "m_CustomRenderQueue:int", "m_SavedProperties:MorvoPropertySheet"}));
    const TypeTree* sheet = FindTypeTreeChildByPath(tree, "m_SavedProperties");
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->m_Version, 2);
    // Paths go through Array.data to reach the element of a container. For a map that element is a
    // pair, hence first for the key and second for the value.
    const struct
    {
        const char* path;
        const char* type;
    } fields[] = {
        {"m_ShaderKeywords.Array.data", "string"},
        {"m_SavedProperties.m_TexEnvs", "map"},
        {"m_SavedProperties.m_TexEnvs.Array.data.first", "FastPropertyName"},
        {"m_SavedProperties.m_TexEnvs.Array.data.first.name", "string"},
        {"m_SavedProperties.m_TexEnvs.Array.data.second", "MorvoTexEnv"},
        {"m_SavedProperties.m_TexEnvs.Array.data.second.m_Texture", "PPtr<Texture>"},
        {"m_SavedProperties.m_TexEnvs.Array.data.second.m_Scale", "Vector2f"},
        {"m_SavedProperties.m_TexEnvs.Array.data.second.m_Offset", "Vector2f"},
        {"m_SavedProperties.m_Floats.Array.data.second", "float"},
        {"m_SavedProperties.m_Colors.Array.data.second", "ColorRGBA"},
    };
    for (const auto& field : fields)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, field.path);
        // Must be an ASSERT, since the next line dereferences node.
        ASSERT_NE(node, nullptr) << field.path;
        EXPECT_STREQ(node->m_Type.c_str(), field.type) << field.path;
    }
}

// Kind 0 is the plain reader, kind 1 reads by the type tree, and kind 2 reads data of the opposite
// byte order. All three must end in the same state as the source.
TEST_F(MaterialStoredFormTest, EveryReaderGivesTheSameMaterial)
{
    Material* material = StoredMaterial();
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *material, 0);
    TypeTree tree;
    GenerateTypeTree(*material, tree, 0);
    for (int kind = 0; kind < 3; ++kind)
    {
        SCOPED_TRACE(kind);
        Material* copy = Fresh();
        if (kind == 0)
            ReadObjectFromMemory(*copy, bytes, 0);
        else if (kind == 1)
            EXPECT_FALSE(SafeReadObject(*copy, bytes, tree).failed);
        else
        {
            // The swap works in place, so it gets its own copy and bytes stays in native order.
            dynamic_array<std::uint8_t> swapped = bytes;
            ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
            EXPECT_FALSE(ReadObjectByteSwapped(*copy, swapped).failed);
        }
        // Awaking builds the sheet from the values just read. The getters below are checked only
        // after this step, as they would be after a real load.
        copy->AwakeAfterLoad(0);
        EXPECT_STREQ(copy->GetName(), "Stored");
        EXPECT_EQ(copy->GetShaderPPtr(), material->GetShaderPPtr());
        EXPECT_EQ(copy->GetShaderKeywords(), (std::vector<std::string>{"SPOT", "MY_WORD"}));
        EXPECT_EQ(copy->GetKeywordMask(), material->GetKeywordMask());
        EXPECT_EQ(copy->GetCustomRenderQueue(), 2450);
        EXPECT_EQ(copy->GetFloat(FastPropertyName("_Shininess")), 0.25f);
        EXPECT_EQ(copy->GetColor(FastPropertyName("_Color")), ColorRGBA(0.1f, 0.2f, 0.3f, 0.4f));
        // The stream holds the texture's instance ID, not its pixels, so the copy must resolve to
        // the very same live object.
        EXPECT_EQ(copy->GetTexture(FastPropertyName("_MainTex")), texture);
        EXPECT_EQ(copy->GetTextureScale(FastPropertyName("_MainTex")), Vector2f(2.0f, 3.0f));
        EXPECT_EQ(copy->GetStateKey(), material->GetStateKey());
        DeleteObject(copy);
    }
}

// After the patch the stream holds _Dup1 = 1 followed by _Dup1 = 2. The reader must end with one
// entry of value 1; overwriting on a repeated key would give 2.
TEST_F(MaterialStoredFormTest, ANameStoredTwiceKeepsItsFirstValue)
{
    // Two saved floats whose stored names differ in their last byte; the second is made a copy
    // of the first in the stream.
    Material* source =
        NewMaterial(R"(Shader "T/Dup" { Properties { _Dup1 ("A", Float) = 0 _Dup2 ("B", Float) = 0 } SubShader { Pass { } } })");
    source->SetFloat(FastPropertyName("_Dup1"), 1.0f);
    source->SetFloat(FastPropertyName("_Dup2"), 2.0f);
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *source, 0);
    const char needle[] = "_Dup2";
    // The search covers five characters and leaves out the literal's closing zero, so it does not
    // depend on what follows the name in the stream.
    auto at = std::search(bytes.begin(), bytes.end(), needle, needle + 5);
    ASSERT_NE(at, bytes.end());
    // Index 4 is the final '2' of _Dup2. Replacing one character by another keeps the string's
    // length, so the rest of the stream stays in place.
    at[4] = '1';
    Material* copy = Fresh();
    ReadObjectFromMemory(*copy, bytes, 0);
    ASSERT_EQ(copy->GetSavedProperties().m_Floats.size(), 1u);
    EXPECT_EQ(copy->GetSavedProperties().m_Floats.at(FastPropertyName("_Dup1")), 1.0f);
}

// Maps every reference it is shown to its negation.
class NegatingFunctor : public GenerateIDFunctor
{
public:
    // Records the ID before changing it, so seen holds the links as they were before the remap.
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        seen.push_back(instanceID);
        return -instanceID;
    }
    std::vector<std::int32_t> seen;
};

TEST_F(MaterialStoredFormTest, RemappingVisitsTheShaderAndEveryTexture)
{
    Material* material = StoredMaterial();
    // Taken before the transfer, because the transfer rewrites the material's own link.
    const std::int32_t shaderID = material->GetShaderPPtr().GetInstanceID();
    NegatingFunctor functor;
    RemapPPtrTransfer transfer(0, true);
    transfer.SetGenerateIDFunctor(&functor);
    material->VirtualRedirectTransfer(transfer);
    EXPECT_NE(std::find(functor.seen.begin(), functor.seen.end(), shaderID), functor.seen.end());
    EXPECT_NE(std::find(functor.seen.begin(), functor.seen.end(), texture->GetInstanceID()), functor.seen.end());
    EXPECT_EQ(material->GetShaderPPtr().GetInstanceID(), -shaderID);
    // Only the link inside the material is negated. The texture object keeps its ID, so its
    // negation is the expected value.
    EXPECT_EQ(material->GetSavedProperties().m_TexEnvs.at(FastPropertyName("_MainTex")).m_Texture.GetInstanceID(),
              -texture->GetInstanceID());
    EXPECT_EQ(material->GetSavedProperties().m_Floats.at(FastPropertyName("_Shininess")), 0.25f) << "values kept";
}

// Covers two kinds of damage: streams cut short, which must be reported as failed, and single
// inverted bytes, which may still decode to something valid and so only have to be survived.
TEST_F(MaterialStoredFormTest, DamagedDataReadsAsAnErrorNeverACrash)
{
    Material* material = StoredMaterial();
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *material, 0);
    TypeTree tree;
    GenerateTypeTree(*material, tree, 0);
    // Sizes run 0, 3, 6 and so on, always short of the full length. Steps of three also cut inside
    // four-byte values, not just between them.
    for (std::size_t size = 0; size < bytes.size(); size += 3)
    {
        dynamic_array<std::uint8_t> cut = bytes;
        cut.resize(size);
        Material* copy = Fresh();
        EXPECT_TRUE(SafeReadObject(*copy, cut, tree).failed) << size;
        // A failed read still leaves an object that others may hold, so it has to endure awaking,
        // drawing and deletion.
        copy->AwakeAfterLoad(0);
        copy->SetPass(0, 0, true);
        DeleteObject(copy);
    }
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        dynamic_array<std::uint8_t> flipped = bytes;
        // Inverts all eight bits of one byte. In a little-endian count of 2 this gives 253 at the
        // lowest byte and 0xff000002 at the highest.
        flipped[at] ^= 0xff;
        for (int reader = 0; reader < 2; ++reader)
        {
            Material* copy = Fresh();
            // The data is not swapped first, so this reader sees each multi-byte value reversed as
            // well: a count of 2 arrives as 0x02000000, or 33554432 elements.
            if (reader == 0)
                ReadObjectByteSwapped(*copy, flipped);
            else
                SafeReadObject(*copy, flipped, tree);
            copy->AwakeAfterLoad(0);
            copy->SetPass(0, 0, true);
            copy->GetColor(FastPropertyName("_Color"));
            DeleteObject(copy);
        }
    }
}

// A link can name a live object of the wrong class. The material must treat such a link as
// unresolved and not use the object as a shader or texture.
TEST_F(MaterialStoredFormTest, ALinkToAnotherClassIsNoShaderOrTexture)
{
    Material* material = StoredMaterial();
    Material* stranger = NewMaterial();
    dynamic_array<std::uint8_t> bytes;
    WriteObjectToMemory(bytes, *material, 0);
    // Point both links at the stranger material.
    for (std::int32_t id : {material->GetShaderPPtr().GetInstanceID(), texture->GetInstanceID()})
    {
        // Tries each byte offset, because nothing here knows where the links lie. Writing the
        // bound as i + 4 <= size avoids the unsigned wrap that size - 4 would have on a very short
        // stream.
        for (std::size_t i = 0; i + 4 <= bytes.size(); ++i)
        {
            std::int32_t value;
            // Copied with memcpy since the offset need not be aligned for an int32.
            std::memcpy(&value, &bytes[i], 4);
            if (value == id)
            {
                const std::int32_t replacement = stranger->GetInstanceID();
                // The new ID has the same width as the old one, so the layout of the stream is
                // unchanged.
                std::memcpy(&bytes[i], &replacement, 4);
            }
        }
    }
    Material* copy = Fresh();
    ReadObjectFromMemory(*copy, bytes, 0);
    copy->AwakeAfterLoad(0);
    // The shader link falls back to the default shader, while the texture link below reads as
    // null.
    EXPECT_EQ(copy->GetShader(), GetDefaultShader());
    EXPECT_EQ(copy->GetTexture(FastPropertyName("_MainTex")), nullptr);
    EXPECT_NE(copy->SetPass(0, 0, true), nullptr) << "draws with the error shader";
}
} // namespace
