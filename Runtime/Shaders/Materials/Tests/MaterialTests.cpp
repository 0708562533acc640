// Materials: the cached sheet, the saved values, colour spaces, keywords, creation, copying and
// instantiation.
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Textures/Classes/Cubemap.h"
#include "Runtime/Textures/Classes/Texture2D.h"

using MaterialTesting::MaterialTest;
using MaterialTesting::ScopedLinearColorSpace;

namespace
{
// Names are looked up in each test: the shader system's clean-up forgets them between tests.
FastPropertyName Name(const char* text)
{
    return FastPropertyName(text);
}
#define kColor Name("_Color")
#define kShininess Name("_Shininess")
#define kMainTex Name("_MainTex")

// Checks both directions between the two stores: defaults flow from the shader into the saved
// maps, and saved values flow back over the defaults when the sheet is rebuilt.
TEST_F(MaterialTest, SheetIsTheShadersDefaultsOverwrittenBySavedValues)
{
    Material* material = NewMaterial();
    ShaderPropertySheet* sheet = material->GetPropertySheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->GetOwner(), material);
    // The saved maps gained every declared property with its default; texture vectors are not
    // colours of their own.
    const MorvoPropertySheet& saved = material->GetSavedProperties();
    EXPECT_EQ(saved.m_Floats.at(kShininess), 0.5f);
    // The green part of the shader's default (1, 0.5, 0.25, 1).
    EXPECT_EQ(saved.m_Colors.at(kColor).g, 0.5f);
    // _Offset is declared as a Vector, yet it is saved in the same map as the colours.
    EXPECT_EQ(saved.m_Colors.count(FastPropertyName("_Offset")), 1u);
    EXPECT_EQ(saved.m_Colors.count(FastPropertyName("_MainTex_ST")), 0u);
    EXPECT_EQ(saved.m_Colors.count(FastPropertyName("_MainTex_TexelSize")), 0u);
    ASSERT_EQ(saved.m_TexEnvs.count(kMainTex), 1u);
    EXPECT_EQ(saved.m_TexEnvs.at(kMainTex).m_Scale, Vector2f(1.0f, 1.0f));

    // Saved values win over the defaults after a rebuild; names the shader does not declare stay
    // saved but never reach the sheet.
    material->SetFloat(kShininess, 0.75f);
    material->SetTextureScale(kMainTex, Vector2f(2.0f, 3.0f));
    material->SetTextureOffset(kMainTex, Vector2f(0.25f, 0.5f));
    material->BuildPropertySheet();
    EXPECT_EQ(material->GetFloat(kShininess), 0.75f);
    EXPECT_EQ(material->GetTextureScale(kMainTex), Vector2f(2.0f, 3.0f));
    EXPECT_EQ(material->GetTextureOffset(kMainTex), Vector2f(0.25f, 0.5f));
    // Scale and offset share one sheet vector: x and y hold the scale, z and w the offset.
    EXPECT_EQ(SheetVector(*material, "_MainTex_ST"), Vector4f(2.0f, 3.0f, 0.25f, 0.5f));

    const FastPropertyName undeclared("_NotDeclared");
    // For a name the shader does not declare, the setter writes to the current sheet and adds no
    // saved entry. The value is therefore readable at once but lost at the next rebuild, as the
    // lines below show.
    material->SetFloat(undeclared, 9.0f);
    EXPECT_EQ(material->GetFloat(undeclared), 9.0f) << "applied to the sheet";
    EXPECT_EQ(material->GetSavedProperties().m_Floats.count(undeclared), 0u) << "but not saved";
    material->BuildPropertySheet();
    EXPECT_FALSE(material->HasProperty(undeclared));
    EXPECT_TRUE(material->HasProperty(kShininess));
}

// The same colour lives in two forms: the saved map keeps gamma values whatever the active space
// is, and the sheet holds the converted ones. GetColor converts back from the sheet.
TEST_F(MaterialTest, ColoursAreSavedInGammaAndKeptInTheActiveSpace)
{
    Material* material = NewMaterial();
    {
        ScopedLinearColorSpace linear;
        material->SetColor(kColor, ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
        EXPECT_EQ(material->GetSavedProperties().m_Colors.at(kColor), ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
        const Vector4f stored = SheetVector(*material, "_Color");
        // By the sRGB curve, 0.5 becomes ((0.5 + 0.055) / 1.055) ^ 2.4, about 0.214.
        EXPECT_NEAR(stored.x, 0.214f, 1e-3f);
        EXPECT_NEAR(stored.z, 0.214f, 1e-3f);
        // Alpha takes no part in the conversion, so it can be compared exactly.
        EXPECT_EQ(stored.w, 0.5f);
        const ColorRGBA back = material->GetColor(kColor);
        // The value went to linear and back, so rounding allows only a near match.
        EXPECT_NEAR(back.r, 0.5f, 1e-3f);
        EXPECT_EQ(back.a, 0.5f);

        material->SetColorComponent(kColor, 3, 0.25f);
        // 1.0 is the same in gamma and linear space, so the sheet must show 1.0 for red.
        material->SetColorComponent(kColor, 0, 1.0f);
        EXPECT_EQ(SheetVector(*material, "_Color").w, 0.25f) << "alpha is never converted";
        EXPECT_FLOAT_EQ(SheetVector(*material, "_Color").x, 1.0f);
        EXPECT_EQ(material->GetSavedProperties().m_Colors.at(kColor).a, 0.25f);

        // A vector that is not a declared colour is stored as given.
        material->SetColor(FastPropertyName("_Offset"), ColorRGBA(0.5f, 0.5f, 0.5f, 0.5f));
        EXPECT_EQ(SheetVector(*material, "_Offset"), Vector4f(0.5f, 0.5f, 0.5f, 0.5f));

        // A rebuild in linear space converts the saved colour again.
        material->BuildPropertySheet();
        // Green is checked because red has since become 1.0, which would look the same with or
        // without a conversion.
        EXPECT_NEAR(SheetVector(*material, "_Color").y, 0.214f, 1e-3f);
    }
    // The linear scope has ended, so this rebuild copies the saved values unconverted. They hold
    // both component edits: red 1.0 and alpha 0.25.
    material->BuildPropertySheet();
    EXPECT_EQ(SheetVector(*material, "_Color"), Vector4f(1.0f, 0.5f, 0.5f, 0.25f)) << "gamma space: as saved";
    EXPECT_EQ(material->GetColor(FastPropertyName("_Absent")), ColorRGBA(0, 0, 0, 0));
}

// An entry of any other length, or none at all, reads as the identity matrix.
TEST_F(MaterialTest, MatricesAreReadOnlyAsSixteenFloats)
{
    Material* material = NewMaterial();
    Matrix4x4f matrix;
    matrix.SetIdentity();
    // This element is 0 in the identity, so 5 can only come from the stored matrix and not from
    // the fallback.
    matrix.m_Data[12] = 5.0f;
    material->SetMatrix(FastPropertyName("_M"), matrix);
    EXPECT_EQ(material->GetMatrix(FastPropertyName("_M")).m_Data[12], 5.0f);

    float twenty[20];
    for (int i = 0; i < 20; ++i)
        twenty[i] = float(i + 2);
    material->GetPropertySheet()->SetArray(FastPropertyName("_Long"), 20, twenty);
    const Matrix4x4f read = material->GetMatrix(FastPropertyName("_Long"));
    EXPECT_EQ(read.m_Data[0], 1.0f);
    EXPECT_EQ(read.m_Data[1], 0.0f);
    // The last diagonal element tells an identity from a matrix of zeros.
    EXPECT_EQ(material->GetMatrix(FastPropertyName("_Absent")).m_Data[15], 1.0f);
}

TEST_F(MaterialTest, KeywordsKeepTheirOrderAndMakeTheMask)
{
    Material* material = NewMaterial();
    material->EnableKeyword("LIGHTMAP_ON");
    material->EnableKeyword("MY_KEYWORD");
    // Enabling a keyword a second time neither adds an entry nor moves the first one.
    material->EnableKeyword("LIGHTMAP_ON");
    EXPECT_EQ(material->GetShaderKeywords(), (std::vector<std::string>{"LIGHTMAP_ON", "MY_KEYWORD"}));
    const ShaderKeyword mine = GetOrCreateShaderKeyword("MY_KEYWORD");
    // Each keyword sets the bit of its own index. The index of MY_KEYWORD is asked for, since it
    // is handed out at run time.
    EXPECT_EQ(material->GetKeywordMask().bits, (std::uint64_t(1) << 13) | (std::uint64_t(1) << mine));

    material->DisableKeyword("LIGHTMAP_ON");
    // Disabling a keyword that is not enabled changes nothing.
    material->DisableKeyword("ABSENT");
    EXPECT_EQ(material->GetKeywordMask().bits, std::uint64_t(1) << mine);
    // Replaces the whole list, so MY_KEYWORD leaves the mask too. The two new keywords own bits 0
    // and 3, and the list order has no effect on the mask.
    material->SetShaderKeywords({"SPOT", "POINT"});
    EXPECT_EQ(material->GetKeywordMask().bits, 0b1001u);
    EXPECT_EQ(material->GetShaderKeywords(), (std::vector<std::string>{"SPOT", "POINT"}));
}

TEST_F(MaterialTest, ShaderQueriesFollowTheShaderUnlessOverridden)
{
    Material* material = NewMaterial();
    // The grab pass counts beside the two ordinary passes.
    EXPECT_EQ(material->GetPassCount(), 3);
    // The Transparent queue tag stands for 3000, and it applies as long as no custom queue is set.
    EXPECT_EQ(material->GetActualRenderQueue(), 3000);
    material->SetCustomRenderQueue(2001);
    EXPECT_EQ(material->GetActualRenderQueue(), 2001);
    EXPECT_EQ(material->GetTag("RenderType", false, "none"), "Glass");
    // A tag that is not found gives the caller's default.
    EXPECT_EQ(material->GetTag("Absent", true, "none"), "none");

    // Without a shader the error shader stands in.
    material->SetShader(nullptr);
    // The stored link stays null; only the lookup in GetShader substitutes the default shader.
    EXPECT_TRUE(material->GetShaderPPtr().IsNull());
    EXPECT_EQ(material->GetShader(), GetDefaultShader());
}

TEST_F(MaterialTest, SetShaderRebuildsTheSheetAndKeepsSavedValues)
{
    Material* material = NewMaterial();
    material->SetFloat(kShininess, 0.25f);
    // The new shader shares only _Shininess with the old one. The saved 0.25 beats its default of
    // 1, _Glow has nothing saved and takes 3, and _Color drops out of the sheet.
    material->SetShader(NewShader(R"(Shader "T/Other" { Properties { _Shininess ("S", Float) = 1 _Glow ("G", Float) = 3 } SubShader { Pass { } } })"));
    EXPECT_EQ(material->GetFloat(kShininess), 0.25f);
    EXPECT_EQ(material->GetFloat(FastPropertyName("_Glow")), 3.0f);
    EXPECT_FALSE(material->HasProperty(kColor));
    EXPECT_EQ(material->GetSavedProperties().m_Colors.count(kColor), 1u) << "saved values outlive the shader change";
}

// The saved map holds a link by instance ID, while the sheet holds the binding used for drawing.
// Setting a texture has to update both.
TEST_F(MaterialTest, TexturesAreSavedByReferenceAndBoundInTheSheet)
{
    Material* material = NewMaterial();
    Texture2D* texture =
        static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    material->SetTexture(kMainTex, texture);
    EXPECT_EQ(material->GetTexture(kMainTex), texture);
    EXPECT_EQ(material->GetSavedProperties().m_TexEnvs.at(kMainTex).m_Texture.GetInstanceID(),
              texture->GetInstanceID());
    EXPECT_EQ(material->GetPropertySheet()->FindTexEnv(kMainTex)->GetTexture(), texture);
    // Asking for an unknown texture is allowed and gives neutral answers: no texture, scale (1, 1)
    // and offset (0, 0).
    EXPECT_EQ(material->GetTexture(FastPropertyName("_Absent")), nullptr);
    EXPECT_EQ(material->GetTextureScale(FastPropertyName("_Absent")), Vector2f(1.0f, 1.0f));
    EXPECT_EQ(material->GetTextureOffset(FastPropertyName("_Absent")), Vector2f(0.0f, 0.0f));

    // Components count through scale and then offset, so index 1 is the scale's y and index 2 the
    // offset's x. The other two keep their defaults, giving (1, 4) and (0.5, 0).
    material->SetTextureScaleOffsetComponent(kMainTex, 1, 4.0f);
    material->SetTextureScaleOffsetComponent(kMainTex, 2, 0.5f);
    EXPECT_EQ(material->GetSavedProperties().m_TexEnvs.at(kMainTex).m_Scale, Vector2f(1.0f, 4.0f));
    EXPECT_EQ(material->GetSavedProperties().m_TexEnvs.at(kMainTex).m_Offset, Vector2f(0.5f, 0.0f));

    // A destroyed texture leaves the slot's link unresolved and the sheet without a texture.
    DeleteObject(texture);
    EXPECT_EQ(material->GetTexture(kMainTex), nullptr);
    // Rebuilding with the dangling link must work and leave the slot in place, as FindTexEnv is
    // dereferenced on the next line.
    material->BuildPropertySheet();
    EXPECT_EQ(material->GetPropertySheet()->FindTexEnv(kMainTex)->GetTexture(), nullptr);
}

// A texture of another dimension than its property is reported, and the report runs the script's
// log handler, which may destroy the material and make another in its memory: the material is done
// with the texture by then and reads nothing of the other one. Setting such a texture reports, and
// so does building the sheet from a saved one (on reading, on a new shader, before a draw).
TEST_F(MaterialTest, AHandlerThatDestroysTheMaterialWhileATextureIsReportedLeavesTheOtherAlone)
{
    // Each row brings the material into a state with prepare and then triggers the report with
    // act. Only act runs under the handler, so reports raised during prepare destroy nothing.
    const struct
    {
        const char* name;
        std::function<void(Material&, Texture*)> prepare, act;
    } kRows[] = {
        {"setting it", [](Material&, Texture*) {}, [](Material& m, Texture* t) { m.SetTexture(kMainTex, t); }},
        {"building the sheet with it",
         [](Material& m, Texture* t) {
             m.SetTexture(kMainTex, t);
             // Without a sheet, the next call that needs one has to build it, and that is where
             // the saved texture is reported again.
             m.ReleasePropertySheet();
         },
         [](Material& m, Texture*) { EXPECT_EQ(m.GetColor(kColor), ColorRGBA(0, 0, 0, 0)); }},
        {"changing its shader", [](Material& m, Texture* t) { m.SetTexture(kMainTex, t); },
         [](Material& m, Texture*) { m.SetShader(m.GetShader()); }},
        {"drawing with it",
         [](Material& m, Texture* t) {
             // As above, the sheet is dropped so that SetPass must build it. The material dies
             // during that build, and the expected result is a null pass.
             m.SetTexture(kMainTex, t);
             m.ReleasePropertySheet();
         },
         [](Material& m, Texture*) { EXPECT_EQ(m.SetPass(0, 0, false), nullptr); }},
        {"awaking it after a load", [](Material& m, Texture* t) { m.SetTexture(kMainTex, t); },
         [](Material& m, Texture*) { m.AwakeAfterLoad(0); }},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Material* material = NewMaterial();
        Cubemap* cube = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
        // A cubemap is valid in itself but does not fit _MainTex, which is declared as 2D.
        ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, 0, 6, 0));
        row.prepare(*material, cube);
        Material* other = nullptr;
        const ColorRGBA otherColor(0.25f, 0.5f, 0.75f, 1.0f);
        // Starts after prepare, so the message found below was logged by act.
        LogCapture log;
        {
            // Runs in the middle of the material's own call. The new material may take over the
            // freed memory, so a late read or write through the old pointer would hit it, and its
            // distinct values make that visible.
            ScopedReportAction handler([&] {
                DeleteObject(material);
                other = NewMaterial();
                other->SetColor(kColor, otherColor);
                other->SetTextureScale(kMainTex, Vector2f(2.0f, 3.0f));
            });
            // The material is gone when this returns. From here on the test must not touch that
            // pointer, and it looks only at other.
            row.act(*material, cube);
            ASSERT_TRUE(handler.Ran());
        }
        EXPECT_TRUE(log.Contains("Dimensions must match"));
        ASSERT_NE(other, nullptr);
        // The colour, scale and empty texture slot are as the handler left them, so the
        // interrupted call wrote nothing into the new material.
        EXPECT_EQ(other->GetColor(kColor), otherColor);
        EXPECT_EQ(SheetVector(*other, "_MainTex_ST"), Vector4f(2.0f, 3.0f, 0.0f, 0.0f));
        EXPECT_EQ(other->GetTexture(kMainTex), nullptr);
    }
}

// A copy is listed among the materials before its sheet is built from the source's saved textures,
// so the script's log handler run by their reports can find and destroy it.
TEST_F(MaterialTest, AHandlerThatDestroysACopyWhileItsTexturesAreReportedGetsNoCopy)
{
    Material* source = NewMaterial();
    source->SetName("Source");
    Cubemap* cube = static_cast<Cubemap*>(ProduceObject(ClassID::Cubemap, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(cube->InitTexture(16, 16, kTexFormatRGBA32, 0, 6, 0));
    // Set before the handler exists, so the report of this call does not run it.
    source->SetTexture(kMainTex, cube);
    Material* other = nullptr;
    const ColorRGBA otherColor(0.25f, 0.5f, 0.75f, 1.0f);
    {
        // The handler has no pointer to the copy and finds it by listing all materials. This works
        // because the copy already carries the source's name when its textures are reported.
        ScopedReportAction handler([&] {
            dynamic_array<Object*> materials(kMemBaseObject);
            Object::FindAllDerivedObjectPointers(ClassID::Material, &materials, true);
            for (Object* object : materials)
                if (object != source && std::string(static_cast<Material*>(object)->GetName()) == "Source")
                    DeleteObject(object);
            other = NewMaterial();
            other->SetColor(kColor, otherColor);
            other->SetTextureScale(kMainTex, Vector2f(2.0f, 3.0f));
        });
        // The copy was destroyed while being made, so the caller must get null and not a dangling
        // pointer.
        EXPECT_EQ(Material::CreateMaterialCopy(*source, 0), nullptr);
        ASSERT_TRUE(handler.Ran());
    }
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->GetColor(kColor), otherColor);
    EXPECT_EQ(SheetVector(*other, "_MainTex_ST"), Vector4f(2.0f, 3.0f, 0.0f, 0.0f));
    EXPECT_EQ(other->GetTexture(kMainTex), nullptr);
}

// A copy belongs to one owner, recorded by instance ID. Asking again for the same owner gives the
// material back, while another owner gets a copy of that copy.
TEST_F(MaterialTest, InstantiationGivesEachOwnerItsOwnCopy)
{
    Material* material = NewMaterial();
    material->SetName("Glass");
    material->EnableKeyword("SPOT");
    material->SetCustomRenderQueue(2500);
    material->SetFloat(kShininess, 0.125f);
    // Two plain materials play the owners here. The test uses them only as objects with distinct
    // instance IDs.
    Object* rendererA = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);
    Object* rendererB = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);

    Material* forA = Material::GetInstantiatedMaterial(material, rendererA);
    ASSERT_NE(forA, material);
    EXPECT_STREQ(forA->GetName(), "Glass (Instance)");
    EXPECT_EQ(forA->GetOwner(), rendererA->GetInstanceID());
    EXPECT_EQ(forA->GetShaderPPtr(), material->GetShaderPPtr());
    EXPECT_EQ(forA->GetCustomRenderQueue(), 2500);
    EXPECT_EQ(forA->GetKeywordMask(), material->GetKeywordMask());
    EXPECT_EQ(forA->GetFloat(kShininess), 0.125f);
    // The copy's sheet must name the copy as its owner; a link still pointing at the source would
    // send later changes to the wrong material.
    EXPECT_EQ(forA->FindPropertySheet()->GetOwner(), forA);
    EXPECT_EQ(forA->GetStateKey(), material->GetStateKey());

    EXPECT_EQ(Material::GetInstantiatedMaterial(forA, rendererA), forA) << "already the owner's";
    Material* forB = Material::GetInstantiatedMaterial(forA, rendererB);
    // The suffix is added to the name of the material copied, and forA already had one.
    EXPECT_STREQ(forB->GetName(), "Glass (Instance) (Instance)");
    // Copies are independent.
    forA->SetFloat(kShininess, 1.0f);
    // Changing forA reaches neither the material it came from nor the copy made from it earlier.
    EXPECT_EQ(material->GetFloat(kShininess), 0.125f);
    EXPECT_EQ(forB->GetFloat(kShininess), 0.125f);

    // No material: the owner gets a copy of the default material.
    Material* fallback = Material::GetInstantiatedMaterial(nullptr, rendererA);
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetOwner(), rendererA->GetInstanceID());
    EXPECT_EQ(GetDefaultDiffuseMaterial()->GetHideFlags(), 13);
    // With no owner either, nothing is copied and the shared default itself is returned.
    EXPECT_EQ(Material::GetInstantiatedMaterial(nullptr, nullptr), GetDefaultDiffuseMaterial());
}

// Unlike instantiation, CreateMaterialCopy takes over the name, shader values and given hide flags
// but not the keywords or the custom queue.
TEST_F(MaterialTest, CreationCopiesWhatEachFormNames)
{
    Material* source = NewMaterial();
    source->SetName("Source");
    source->EnableKeyword("SPOT");
    source->SetCustomRenderQueue(1000);
    source->SetFloat(kShininess, 0.2f);

    Material* copy = Material::CreateMaterialCopy(*source, 4);
    EXPECT_STREQ(copy->GetName(), "Source");
    EXPECT_EQ(copy->GetHideFlags(), 4);
    EXPECT_TRUE(copy->GetShaderKeywords().empty());
    // -1 means that no custom queue is set, so the source's 1000 was not carried over.
    EXPECT_EQ(copy->GetCustomRenderQueue(), -1);
    EXPECT_EQ(copy->GetFloat(kShininess), 0.2f);

    Material* fromText = Material::CreateMaterialFromShaderText(
        R"(Shader "T/FromText" { Properties { _Glow ("G", Float) = 7 } SubShader { Pass { } } })", 0);
    // A material made from text is named after the shader in that text.
    EXPECT_STREQ(fromText->GetName(), "T/FromText");
    EXPECT_EQ(fromText->GetFloat(FastPropertyName("_Glow")), 7.0f);

    // Copying properties keeps shader, keywords and queue; the sheet becomes the source's.
    Material* target = NewMaterial();
    target->EnableKeyword("POINT");
    target->CopyPropertiesFromMaterial(*fromText);
    // The shader of target does not declare _Glow. The value is found because the source's sheet
    // was copied as a whole.
    EXPECT_EQ(target->GetFloat(FastPropertyName("_Glow")), 7.0f);
    EXPECT_EQ(target->GetShaderKeywords(), std::vector<std::string>{"POINT"});
    // The copied sheet must be handed to its new owner, just as with an instance.
    EXPECT_EQ(target->FindPropertySheet()->GetOwner(), target);
    EXPECT_TRUE(target->GetPropertiesChanged());
}

// Renderers use a table of functions that take a material link and a property index, so they need
// not know the material class itself.
TEST_F(MaterialTest, RenderersReachMaterialsThroughTheInstalledServices)
{
    RenderingServices* services = GetRenderingServices();
    ASSERT_NE(services, nullptr);
    Material* material = NewMaterial();
    material->SetFloat(kShininess, 0.3f);
    const PPtr<Material> reference(material);
    EXPECT_TRUE(services->MaterialHasProperty(reference, kShininess.index));
    EXPECT_EQ(services->MaterialGetFloat(reference, kShininess.index), 0.3f);
    EXPECT_EQ(services->MaterialGetColor(reference, kColor.index), ColorRGBA(1.0f, 0.5f, 0.25f, 1.0f));
    EXPECT_EQ(services->PropertyIDFromNameHash(GetPropertyNameHash("_Shininess")), kShininess.index);
    // A hash that belongs to no registered name gives -1, which is no property index.
    EXPECT_EQ(services->PropertyIDFromNameHash(GetPropertyNameHash("_NeverRegistered")), -1);
    // A link that names another class is no material.
    const PPtr<Material> notAMaterial(GetDefaultShader());
    // The link resolves to a live shader, so the class has to be checked as well. The answers are
    // then false and 0, the same as for nothing found.
    EXPECT_FALSE(services->MaterialHasProperty(notAMaterial, kShininess.index));
    EXPECT_EQ(services->MaterialGetFloat(notAMaterial, kShininess.index), 0.0f);

    // Bounds come from the functions the mesh and sprite classes give; none: nothing there.
    Object* component = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    AABB bounds;
    EXPECT_FALSE(services->GetMeshFilterLocalBounds(*static_cast<Morvo::Component*>(component), bounds));
    // Only the mesh function is given and the sprite one stays null, so the two queries below must
    // differ.
    Materials::SetRenderingBoundsFunctions(
        [](Morvo::Component&, AABB& out) {
            out = AABB(Vector3f(1.0f, 2.0f, 3.0f), Vector3f(4.0f, 5.0f, 6.0f));
            return true;
        },
        nullptr);
    EXPECT_TRUE(services->GetMeshFilterLocalBounds(*static_cast<Morvo::Component*>(component), bounds));
    EXPECT_EQ(bounds.m_Center, Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_FALSE(services->GetSpriteRendererLocalBounds(*static_cast<Morvo::Component*>(component), bounds));
    // These functions are global and TearDown does not reset them, so the test has to clear them
    // itself or they would reach later tests.
    Materials::SetRenderingBoundsFunctions(nullptr, nullptr);
}

TEST_F(MaterialTest, TextureChangesBehindTheSheetMarkTheMaterialChanged)
{
    Material* material = NewMaterial();
    Texture2D* texture =
        static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    material->SetTexture(kMainTex, texture);
    // Clearing the pass cache also resets the changed flag. The assertion below makes sure the
    // final check sees the effect of the bias alone.
    material->ClearPassCache();
    ASSERT_FALSE(material->GetPropertiesChanged());
    // The change is made on the texture without any call on the material, so the mark has to
    // travel from the texture to the material whose sheet binds it.
    texture->SetMipMapBias(1.5f);
    EXPECT_TRUE(material->GetPropertiesChanged());
}
} // namespace
