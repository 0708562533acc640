// The materials terrains draw with: shader choice and fallbacks, one material per four layers with
// the alphamaps and layer textures bound, the base-map material, template changes, and the renderer
// drawing near patches with the splat materials and far ones with the base map.
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/SplatMaterials.h"
#include "Runtime/Terrain/TerrainRenderer.h"
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include <string>
#include <vector>

namespace
{
// The SplatCount tag of 4 is what lets further materials be made for more groups of four layers.
// Geometry is queue 2000, so Geometry-100 gives the 1900 expected of the first material.
const char* const kFirstPass = R"(Shader "Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass" {
  Properties { _Control ("c", 2D) = "red" {} _Splat0 ("s", 2D) = "white" {} _Splat1 ("s", 2D) = "white" {}
               _Splat2 ("s", 2D) = "white" {} _Splat3 ("s", 2D) = "white" {} _Normal0 ("n", 2D) = "bump" {}
               _MainTex ("m", 2D) = "white" {} }
  SubShader { Tags { "SplatCount"="4" "Queue"="Geometry-100" } Pass { } } })";
// Its queue, 1901, lies one above the first pass so that the added layers draw after it. There is
// no _MainTex here, as the base map is checked on the first pass alone.
const char* const kAddPass = R"(Shader "Hidden/TerrainEngine/Splatmap/Lightmap-AddPass" {
  Properties { _Control ("c", 2D) = "red" {} _Splat0 ("s", 2D) = "white" {} _Splat1 ("s", 2D) = "white" {}
               _Splat2 ("s", 2D) = "white" {} _Splat3 ("s", 2D) = "white" {} }
  SubShader { Tags { "SplatCount"="4" "Queue"="Geometry-99" } Pass { } } })";
// Has _MainTex but no SplatCount tag, so it can serve both as the base-map shader and as the
// fallback that stops after one material.
const char* const kDiffuse = R"(Shader "Diffuse" { Properties { _MainTex ("m", 2D) = "white" {} }
  SubShader { Pass { } } })";
// Searched for within the captured log, so the wording here has to stay the same as the error that
// SplatMaterials logs.
const char* const kUnableMessage =
    "Unable to find shaders used for the terrain engine. Please include Nature/Terrain/Diffuse shader in Graphics settings.";

class SplatMaterialsTest : public TerrainTest
{
protected:
    void SetUp() override
    {
        TerrainTest::SetUp();
        // The device's own address serves as a non-null handle for the combiner call; it is an
        // opaque value, not a real combiner object.
        m_Device.SetAnswer(kRecordingCreateTextureCombinersOrdinal, reinterpret_cast<TextureCombinersHandle>(&m_Device));
        ShaderAssetTesting::InstallTestProgramFactory();
        ShaderAssets::InstallHooks();
        StartShaderSystem();
        m_Mapper = static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
        // Name lookup goes through the mapper in this slot; a test empties the slot to make the
        // shader search fail.
        SetManagerInContext(kScriptMapperSlot, m_Mapper);
    }
    void TearDown() override
    {
        // Default hooks replace whatever a test installed, so that the next test does not inherit
        // them.
        SetTerrainSplatMaterialHooks(TerrainSplatMaterialHooks());
        // A scene exists here if the test created one. Its renderers are cleared before the scene
        // goes, while the shader system behind their materials is still up.
        if (CullingScene* scene = CullingScene::Get())
            scene->GetSceneIntermediates().Clear();
        CullingScene::Destroy();
        CleanupShaderSystem();
        SetManagerInContext(kScriptMapperSlot, nullptr);
        ShaderAssets::UninstallHooks();
        TerrainTest::TearDown();
        SetGpuProgramFactory(nullptr);
    }

    Shader* AddShader(const char* text)
    {
        Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
        testing::internal::CaptureStdout();
        shader->SetTextChecked(EngineString(text), false);
        testing::internal::GetCapturedStdout();
        // The parsed name exists only once the text has been read, so registration has to follow
        // SetTextChecked.
        m_Mapper->AddShader(PPtr<Shader>(shader), shader->GetParsedName());
        return shader;
    }
    void AddTerrainShaders()
    {
        AddShader(kDiffuse);
        AddShader(kFirstPass);
        AddShader(kAddPass);
    }

    // An asset of the layers, each with its own texture, tiles of (10, 20) and offset (5, 0), on a
    // terrain 100 x 50 x 200.
    TerrainData* MakeLayeredAsset(int layers)
    {
        TerrainData* data = MakeTerrainData();
        data->GetHeightmap().SetResolution(33);
        data->GetHeightmap().SetSize(Vector3f(100.0f, 50.0f, 200.0f));
        // Rough heights, so that the renderer splits into patches near and far.
        const int n = data->GetHeightmap().GetSamplesX();
        std::vector<float> heights(std::size_t(n) * std::size_t(n));
        // A fixed pattern in steps of 0.01 from 0 to 1: sample 1 is 7919 % 101 = 41, giving 0.41,
        // sample 2 gives 0.82 and sample 3 wraps to 0.22. Neighbours differ sharply, yet every run
        // sees the same terrain.
        for (std::size_t i = 0; i < heights.size(); ++i)
            heights[i] = float((i * 7919u) % 101u) / 100.0f;
        data->GetHeightmap().SetHeights(0, 0, n, n, heights.data(), false);
        dynamic_array<SplatPrototype> prototypes(kMemTempAlloc);
        for (int i = 0; i < layers; ++i)
        {
            SplatPrototype prototype;
            prototype.texture = PPtr<Texture2D>(MakeTexture(4, 4, kTexFormatRGBA32, false, ColorRGBA8(10, 20, 30, 40)));
            prototype.tileSize = Vector2f(10.0f, 20.0f);
            prototype.tileOffset = Vector2f(5.0f, 0.0f);
            prototypes.push_back(prototype);
        }
        data->GetSplatDatabase().SetSplatPrototypes(prototypes);
        return data;
    }

    // Kept so that a test that empties the manager slot can put the same mapper back.
    ScriptMapper* m_Mapper = nullptr;
};

// Five layers need two groups of four: layers 0 to 3 fill the first material and layer 4 goes
// alone into _Splat0 of the second.
TEST_F(SplatMaterialsTest, FiveLayersTakeTwoPassesWithTheirAlphamapsLayersAndQueues)
{
    AddTerrainShaders();
    TerrainData* data = MakeLayeredAsset(5);
    SplatDatabase& splats = data->GetSplatDatabase();
    SplatMaterials materials{PPtr<TerrainData>(data)};
    int count = 0;
    Material* const* passes = materials.GetSplatMaterials(nullptr, count);
    ASSERT_EQ(count, 2);
    Material& first = *passes[0];
    Material& second = *passes[1];
    EXPECT_EQ(first.GetShader()->GetParsedName(), EngineString("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass"));
    EXPECT_EQ(second.GetShader()->GetParsedName(), EngineString("Hidden/TerrainEngine/Splatmap/Lightmap-AddPass"));
    EXPECT_EQ(first.GetCustomRenderQueue(), 1900);
    // 2000 - 99 = 1901 from the shader, plus 1 for the second group, makes 1902.
    EXPECT_EQ(second.GetCustomRenderQueue(), 1902) << "its own queue plus its group";
    EXPECT_EQ(first.GetTexture(FastPropertyName("_Control")), splats.GetAlphaTexture(0));
    EXPECT_EQ(second.GetTexture(FastPropertyName("_Control")), splats.GetAlphaTexture(1));
    EXPECT_EQ(first.GetTexture(FastPropertyName("_MainTex")), splats.GetBasemap());
    for (int layer = 0; layer < 5; ++layer)
    {
        Material& material = layer < 4 ? first : second;
        const FastPropertyName name(("_Splat" + std::to_string(layer % 4)).c_str());
        EXPECT_EQ(material.GetTexture(name), static_cast<Texture*>(splats.GetSplatPrototypes()[layer].texture)) << layer;
        // 100 / 10 and 200 / 20 repeats; the offset is 5 / 100 of ten repeats.
        EXPECT_EQ(material.GetTextureScale(name), Vector2f(10.0f, 10.0f)) << layer;
        EXPECT_EQ(material.GetTextureOffset(name), Vector2f(0.5f, 0.0f)) << layer;
    }
    EXPECT_EQ(second.GetTexture(FastPropertyName("_Splat1")), nullptr) << "slots past the last layer keep their value";
    // The same call again reuses the materials.
    Material* const* again = materials.GetSplatMaterials(nullptr, count);
    EXPECT_EQ(again[0], &first);
    EXPECT_EQ(again[1], &second);
}

// Zero layers still yield one material, so the terrain has something to draw with. The textures
// read as null even though the shader declares defaults such as red, since nothing was assigned on
// the material itself.
TEST_F(SplatMaterialsTest, ATerrainWithoutLayersTakesOnePassWithNothingBound)
{
    AddTerrainShaders();
    TerrainData* data = MakeLayeredAsset(0);
    SplatMaterials materials{PPtr<TerrainData>(data)};
    int count = 0;
    Material* const* passes = materials.GetSplatMaterials(nullptr, count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(passes[0]->GetTexture(FastPropertyName("_Control")), nullptr);
    EXPECT_EQ(passes[0]->GetTexture(FastPropertyName("_Splat0")), nullptr);
}

TEST_F(SplatMaterialsTest, ShadersComeFromTheTemplateAndItsDependencies)
{
    AddTerrainShaders();
    Shader* add = AddShader(R"(Shader "Custom/Add" { SubShader { Tags { "SplatCount"="4" } Pass { } } })");
    Shader* base = AddShader(R"(Shader "Custom/Base" { Properties { _MainTex ("m", 2D) = "white" {} } SubShader { Pass { } } })");
    Shader* first = AddShader(R"(Shader "Custom/First" { Properties { _Tint ("t", Color) = (1,1,1,1) }
      SubShader { Tags { "SplatCount"="4" } Pass { } }
      Dependency "AddPassShader" = "Custom/Add"
      Dependency "BaseMapShader" = "Custom/Base" })");
    Material* materialTemplate = Material::CreateMaterial(*first, 0);
    materialTemplate->SetColor(FastPropertyName("_Tint"), ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f));
    // Six layers split into four and two, so the add-pass shader is needed as well.
    TerrainData* data = MakeLayeredAsset(6);
    SplatMaterials materials{PPtr<TerrainData>(data)};
    int count = 0;
    Material* const* passes = materials.GetSplatMaterials(materialTemplate, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(materials.GetFirstPassShader(), first);
    EXPECT_EQ(materials.GetAddPassShader(), add);
    EXPECT_EQ(materials.GetBaseMapShader(), base);
    // The splat materials take over the template's property values, not just its shader.
    EXPECT_EQ(passes[0]->GetColor(FastPropertyName("_Tint")), ColorRGBA(0.5f, 0.25f, 1.0f, 1.0f));
    Material* baseMaterial = materials.GetSplatBaseMaterial(materialTemplate);
    ASSERT_NE(baseMaterial, nullptr);
    EXPECT_EQ(baseMaterial->GetShader(), base);
    EXPECT_EQ(baseMaterial->GetTexture(FastPropertyName("_MainTex")), data->GetSplatDatabase().GetBasemap());

    // Another template (none) makes every material anew, with the named shaders.
    const std::int32_t oldFirst = passes[0]->GetInstanceID();
    // IDs are kept because the next call deletes these materials; looking up an ID is valid then,
    // while following the old pointers would not be.
    const std::int32_t oldBase = baseMaterial->GetInstanceID();
    passes = materials.GetSplatMaterials(nullptr, count);
    EXPECT_EQ(FindObjectByInstanceID(oldFirst), nullptr) << "the old materials are deleted";
    // The base-map material goes too, though the call asked for splat materials only: a template
    // change drops both kinds.
    EXPECT_EQ(FindObjectByInstanceID(oldBase), nullptr);
    EXPECT_EQ(passes[0]->GetShader()->GetParsedName(), EngineString("Hidden/TerrainEngine/Splatmap/Lightmap-FirstPass"));
    EXPECT_EQ(materials.GetBaseMapShader()->GetParsedName(), EngineString("Diffuse"));
}

TEST_F(SplatMaterialsTest, MissingShadersFallBackToDiffuseWithOneErrorAndDrawTheBaseMapOnly)
{
    AddShader(kDiffuse);
    TerrainData* data = MakeLayeredAsset(5);
    SplatMaterials materials{PPtr<TerrainData>(data)};
    LogCapture log;
    int count = 0;
    Material* const* passes = materials.GetSplatMaterials(nullptr, count);
    EXPECT_EQ(log.CountContaining(kUnableMessage), 1);
    // Five layers would take two passes with a splat shader; Diffuse has no SplatCount tag, so one
    // material with the base map stands for all of them.
    ASSERT_EQ(count, 1) << "a shader without four splats stops at its first material";
    EXPECT_EQ(passes[0]->GetShader()->GetParsedName(), EngineString("Diffuse"));
    EXPECT_EQ(passes[0]->GetTexture(FastPropertyName("_MainTex")), data->GetSplatDatabase().GetBasemap());
    // Nothing at all: no material, no crash, and the next call looks again.
    CleanupShaderSystem();
    SetManagerInContext(kScriptMapperSlot, nullptr);
    // A new object is needed because the first one has already told its error and holds its
    // materials.
    SplatMaterials none{PPtr<TerrainData>(data)};
    EXPECT_EQ(none.GetSplatBaseMaterial(nullptr), nullptr);
    none.GetSplatMaterials(nullptr, count);
    EXPECT_EQ(count, 0);
    // Frame after frame the search repeats, but each object tells the error once.
    for (int frame = 0; frame < 3; ++frame)
        none.GetSplatMaterials(nullptr, count);
    // One error from each of the two objects, although the second one searched five times: once
    // for the base material and four times for splat materials.
    EXPECT_EQ(log.CountContaining(kUnableMessage), 2);
    // The shaders arriving later end the search.
    StartShaderSystem();
    SetManagerInContext(kScriptMapperSlot, m_Mapper);
    AddTerrainShaders();
    // The same object that failed before now succeeds, so a failed search must not be remembered
    // as final.
    EXPECT_NE(none.GetSplatBaseMaterial(nullptr), nullptr);
}

TEST_F(SplatMaterialsTest, ABaseMapMaterialWhoseTextureWasClearedIsMadeAgain)
{
    AddTerrainShaders();
    TerrainData* data = MakeLayeredAsset(2);
    SplatMaterials materials{PPtr<TerrainData>(data)};
    Material* material = materials.GetSplatBaseMaterial(nullptr);
    ASSERT_NE(material, nullptr);
    ASSERT_NE(material->GetTexture(FastPropertyName("_MainTex")), nullptr);
    EXPECT_EQ(materials.GetSplatBaseMaterial(nullptr), material);
    const std::int32_t id = material->GetInstanceID();
    // A null _MainTex is the sign that the cached material is stale; the next request deletes it
    // and binds the base map to a new one.
    material->SetTexture(FastPropertyName("_MainTex"), nullptr);
    Material* again = materials.GetSplatBaseMaterial(nullptr);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(FindObjectByInstanceID(id), nullptr);
    EXPECT_EQ(again->GetTexture(FastPropertyName("_MainTex")), data->GetSplatDatabase().GetBasemap());
}

// The installed hooks: near patches take both splat passes, far ones (beyond the base-map
// distance) the base-map material; without a device nothing crashes.
TEST_F(SplatMaterialsTest, TheRendererDrawsNearPatchesWithSplatPassesAndFarOnesWithTheBaseMap)
{
    AddTerrainShaders();
    InstallTerrainSplatMaterials();
    CullingScene::Create();
    IntermediateRendererList& list = CullingScene::Get()->GetSceneIntermediates();
    TerrainData* data = MakeLayeredAsset(5);
    for (bool device : {true, false})
    {
        // Set before the renderer is built, so the second round runs construction, drawing and
        // destruction all without a device.
        SetGfxDevice(device ? &m_Device : nullptr);
        TerrainRenderer renderer(PPtr<TerrainData>(data), Vector3f(0.0f, 0.0f, 0.0f), -1);
        TerrainCameraView view;
        view.position = Vector3f(-1.0f, 5.0f, -1.0f);
        view.fieldOfView = 90.0f;
        view.nearClip = 0.5f;
        view.pixelHeight = 1000.0f;
        // The camera stands just outside one corner, about 225 units from the opposite one (101
        // across, 201 along). So 1000 takes in all patches, 0 none, and 80 splits them.
        for (float baseMapDistance : {1000.0f, 0.0f, 80.0f})
        {
            list.Clear();
            renderer.SelectLevels(view, 0, 5.0f, baseMapDistance);
            renderer.EnforceNeighbourLevels();
            renderer.Draw(nullptr, 0, true, PPtr<Material>());
            int splat = 0, base = 0;
            for (int i = 0; i < list.Count(); ++i)
            {
                Material* material = list.GetEntries()[i].renderable->GetMaterial(0);
                ASSERT_NE(material, nullptr);
                const std::string name = material->GetShader()->GetParsedName().c_str();
                // Both pass names contain Splatmap, so a near patch adds two here, while a far one
                // adds one to base.
                splat += name.find("Splatmap") != std::string::npos;
                base += name == "Diffuse";
            }
            EXPECT_EQ(splat + base, list.Count());
            if (baseMapDistance > 500.0f)
                EXPECT_EQ(base, 0) << "everything near";
            else if (baseMapDistance <= 0.0f)
                EXPECT_EQ(splat, 0) << "everything far";
            else
            {
                EXPECT_GT(base, 0);
                EXPECT_GT(splat, 0);
                EXPECT_EQ(splat % 2, 0) << "two passes per near patch";
            }
        }
        // Empties the list while the renderer that filled it is still alive; it is destroyed at
        // the end of this round.
        list.Clear();
    }
    // The last round left no device; the teardown that follows runs with the recording one again.
    SetGfxDevice(&m_Device);
}
} // namespace
