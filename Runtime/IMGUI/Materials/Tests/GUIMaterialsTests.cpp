// The clip texture and the GUI materials on the object runtime with a recording device: their
// make-up, that they are made once and again after being destroyed, and a missing shader.
#include "Runtime/IMGUI/GUIClip.h"
#include "Runtime/IMGUI/Materials/GUIMaterials.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Builds a shader under the instance ID the resource manager asks for, from a source text carrying
// the given name. The text declares _GUIClipTexture as a property because GUIMaterial binds the
// clip texture only to sheets that have it; without that property the materials would carry no
// clip texture of their own.
Object* SupplyShader(std::int32_t instanceID, const char* name)
{
    Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, instanceID, kMemBaseObject, kCreateObjectDefault));
    const std::string text = std::string("Shader \"") + name +
                             "\" { Properties { _MainTex (\"Texture\", 2D) = \"white\" {} _GUIClipTexture (\"Clip\", 2D) = \"white\" {} }"
                             " SubShader { Pass { } } }";
    shader->SetTextChecked(EngineString(text.c_str()), false);
    return shader;
}

// The tests pick entries by index, so the order matters. Each name must equal the string its
// getter passes to GUIMaterial, since the lookup goes by that name.
const char* const kShaderResources[] = {"Internal-GUITextureBlit.shader", "Internal-GUITextureClip.shader",
                                        "Internal-GUITextureClipText.shader"};

class GUIMaterialsTest : public MaterialTesting::MaterialTest
{
protected:
    void SetUp() override
    {
        MaterialTest::SetUp();
        CreateBuiltinResourceManager();
        RegisterBuiltinResources();
        // The resource name and the shader's own name differ: a lookup of
        // "Internal-GUITextureBlit.shader" gives a shader whose GetName is
        // "Hidden/Internal-GUITextureBlit".
        SetBuiltinResourceSupplier(ClassID::Shader, kShaderResources[0],
                                   [](std::int32_t id) { return SupplyShader(id, "Hidden/Internal-GUITextureBlit"); });
        SetBuiltinResourceSupplier(ClassID::Shader, kShaderResources[1],
                                   [](std::int32_t id) { return SupplyShader(id, "Hidden/Internal-GUITextureClip"); });
        SetBuiltinResourceSupplier(ClassID::Shader, kShaderResources[2], [](std::int32_t id) {
            return SupplyShader(id, "Hidden/Internal-GUITextureClipText");
        });
    }
    void TearDown() override
    {
        // A null supplier takes the registration back, so the lambdas of this fixture do not
        // answer lookups in a later test.
        for (const char* name : kShaderResources)
            SetBuiltinResourceSupplier(ClassID::Shader, name, nullptr);
        MaterialTest::TearDown();
        DestroyBuiltinResourceManager();
        // The next test's runtime hands out the same instance IDs again.
        ResetGUIMaterials();
    }
};
} // namespace

TEST_F(GUIMaterialsTest, TheClipTextureIsClearAtItsBorderAndBoundAsAGlobalTexture)
{
    InitializeGUIClipTexture();
    Texture2D* texture = GetGUIClipTexture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDataWidth(), 16);
    EXPECT_EQ(texture->GetDataHeight(), 16);
    EXPECT_EQ(texture->GetTextureFormat(), kTexFormatAlpha8);
    EXPECT_EQ(texture->GetHideFlags(), 13);
    EXPECT_EQ(texture->GetFilterMode(), 0) << "point filtering";
    EXPECT_EQ(texture->GetSettingsForWrite().m_WrapMode, 1) << "clamped";
    const std::uint8_t* pixels = texture->GetRawImageData();
    int clear = 0;
    for (int y = 0; y < 16; ++y)
    {
        for (int x = 0; x < 16; ++x)
        {
            const bool border = x == 0 || y == 0 || x == 15 || y == 15;
            EXPECT_EQ(pixels[y * 16 + x], border ? 0 : 255) << x << "," << y;
            clear += pixels[y * 16 + x] == 0 ? 1 : 0;
        }
    }
    // The border of a 16 x 16 texture has 16 * 16 - 14 * 14 = 256 - 196 = 60 texels.
    EXPECT_EQ(clear, 60);

    TexEnv* env = GetGlobalProperties()->FindTexEnv(FastPropertyName("_GUIClipTexture"));
    ASSERT_NE(env, nullptr);
    EXPECT_EQ(env->GetTexture(), texture);
    EXPECT_EQ(env->GetMatrixName(), FastPropertyName("_GUIClipTextureMatrix"));

    // The cached instance ID still finds the texture, so this call returns at once and neither
    // makes nor binds another.
    InitializeGUIClipTexture();
    EXPECT_EQ(GetGUIClipTexture(), texture) << "made once";
    // The cached ID keeps its old value after the deletion but no longer finds an object, which is
    // what lets the next call make a new texture.
    DeleteObject(texture);
    EXPECT_EQ(GetGUIClipTexture(), nullptr);
    InitializeGUIClipTexture();
    EXPECT_NE(GetGUIClipTexture(), nullptr) << "made again after being destroyed";
}

TEST_F(GUIMaterialsTest, EachMaterialComesFromItsBuiltinShaderOnceAndBringsTheClipTexture)
{
    const struct
    {
        Material* (*get)();
        const char* shader;
    } rows[] = {
        {&GetGUIBlitMaterial, "Hidden/Internal-GUITextureBlit"},
        {&GetGUIBlendMaterial, "Hidden/Internal-GUITextureClip"},
        {&GetGUITextMaterial, "Hidden/Internal-GUITextureClipText"},
    };
    for (const auto& row : rows)
    {
        // The first getter also makes the clip texture through InitializeGUIClipTexture; the later
        // rows find that same texture, so the three materials share it.
        Material* material = row.get();
        ASSERT_NE(material, nullptr) << row.shader;
        ASSERT_NE(material->GetShader(), nullptr) << row.shader;
        EXPECT_EQ(std::string(material->GetShader()->GetName()), row.shader);
        EXPECT_EQ(material->GetHideFlags(), 13) << row.shader;
        // The second call finds the material through its cached instance ID and does not look up
        // the shader again.
        EXPECT_EQ(row.get(), material) << row.shader << " is kept";
        // The shader's own clip-texture property would answer white before the global texture.
        TexEnv* env = material->GetPropertySheet()->FindTexEnv(FastPropertyName("_GUIClipTexture"));
        ASSERT_NE(env, nullptr) << row.shader;
        EXPECT_EQ(env->GetTexture(), GetGUIClipTexture()) << row.shader;
        EXPECT_EQ(env->GetMatrixName(), FastPropertyName("_GUIClipTextureMatrix")) << row.shader;
    }
    EXPECT_NE(GetGUIClipTexture(), nullptr);
    Material* blend = GetGUIBlendMaterial();
    DeleteObject(blend);
    // Only non-null is checked: the new material may lie at the address of the deleted one, so
    // comparing the pointers would prove nothing.
    Material* again = GetGUIBlendMaterial();
    ASSERT_NE(again, nullptr) << "made again after being destroyed";
}

// GUIMaterial returns before it writes the cached ID when the shader is not found, so a failed
// lookup is not remembered and the next call tries again.
TEST_F(GUIMaterialsTest, AMissingShaderGivesNoMaterialUntilItExists)
{
    SetBuiltinResourceSupplier(ClassID::Shader, kShaderResources[2], nullptr);
    EXPECT_EQ(GetGUITextMaterial(), nullptr);
    SetBuiltinResourceSupplier(ClassID::Shader, kShaderResources[2],
                               [](std::int32_t id) { return SupplyShader(id, "Hidden/Internal-GUITextureClipText"); });
    EXPECT_NE(GetGUITextMaterial(), nullptr);
}

// The corners of the rect must land one texel inside the clip texture, at 1/16 = 0.0625 and 15/16
// = 0.9375, so that points beyond the rect sample the clear border. In x the width of 100 spans
// 0.875, a scale of 0.00875 with an offset of 0.0625 - 10 * 0.00875 = -0.025.
TEST_F(GUIMaterialsTest, StyleDrawingNarrowsTheClipTextureOnTheDevice)
{
    SetGUIClipTextureRect(Rectf(10.0f, 20.0f, 100.0f, 50.0f));
    const Matrix4x4f& matrix = device.GetBuiltinValues().matrices[kGUIClipTextureMatrixIndex];
    const Vector3f corner = matrix.TransformPoint(Vector3f(10.0f, 20.0f, 0.0f));
    // The opposite corner of the rect: 10 + 100 = 110 and 20 + 50 = 70.
    const Vector3f far = matrix.TransformPoint(Vector3f(110.0f, 70.0f, 0.0f));
    EXPECT_NEAR(corner.x, 0.0625f, 1e-5f);
    EXPECT_NEAR(corner.y, 0.0625f, 1e-5f);
    EXPECT_NEAR(far.x, 0.9375f, 1e-5f);
    EXPECT_NEAR(far.y, 0.9375f, 1e-5f);
    EXPECT_NEAR(corner.z, 1.0f, 1e-5f);
}
