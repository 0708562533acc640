/*
 * Shared fixture code for the terrain tests: it starts a scene runtime around each test, logs the
 * terrain messages that arrive, and implements the recording half of a physics module. A change
 * message goes to ReceiveTerrainChanged, which appends it to one process-wide list and then calls
 * the optional hook. That list and the hook outlive a single fixture, so SetUp and TearDown reset
 * them. The physics methods copy what they are given, so a test can compare it after the call has
 * returned.
 */
#include "Runtime/Terrain/Tests/TerrainTestSupport.h"

#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/HeightFieldDescription.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <cstring>

namespace
{
// Googletest owns the registered environment and runs it before the first test, after the static
// initialisation that adds it, so the fixtures can count on an initialised runtime.
class TerrainEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gTerrainEnvironment = ::testing::AddGlobalTestEnvironment(new TerrainEnvironment);

// Null means messages are only recorded. TearDown resets it, so one test's hook can't run in the
// next.
void (*g_MessageHook)(Object&, int) = nullptr;

void ReceiveTerrainChanged(Object* receiver, int, MessageData& data)
{
    auto* component = static_cast<Component*>(receiver);
    // Recorded before the hook runs, so a hook that reads the list finds its own message at the
    // back, and messages it triggers itself come after it.
    ReceivedTerrainMessages().push_back({InstanceIDOf(component->GetGameObject()), data.GetInt()});
    if (g_MessageHook != nullptr)
        g_MessageHook(*receiver, data.GetInt());
}

void SupplyTerrainTestClasses()
{
    TextureClasses::SupplyClassImplementations();
    TerrainClasses::SupplyClassImplementations();
    // Terrains draw for cameras.
    Cameras::SupplyClassImplementations();
    // and with their splat materials.
    ShaderAssets::SupplyClassImplementations();
    Materials::SupplyClassImplementations();
    // Details are meshes, and mesh and tree prototypes come from prefabs with a mesh filter and renderer.
    Meshes::SupplyClassImplementations();
    MeshRenderers::SupplyClassImplementations();
    // Trees take their wind from the wind zones.
    SetClassImplementation(ClassID::WindZone, {static_cast<int>(sizeof(WindZone)), &ProduceWindZone, nullptr, nullptr,
                                               nullptr});
    UseRecordingComponentFor<kTerrainUserClass>();
}

void RegisterTerrainTestMessages()
{
    RegisterMessageCallback(kTerrainUserClass, kOnTerrainChanged, &ReceiveTerrainChanged, kMessageParameterInt);
}

// Copies the samples out, since the description only points at them. Rows times columns values are
// read in one run, so they must lie tightly packed: 33 by 33 reads 1089. The factors are widened
// first to keep the product out of int arithmetic.
RecordingHeightFieldPhysics::Description Describe(const HeightFieldDescription& d)
{
    return {d.rows,
            d.columns,
            d.format,
            d.sampleStride,
            d.verticalExtent,
            d.thickness,
            d.convexEdgeThreshold,
            d.flags,
            std::vector<std::uint32_t>(d.samples, d.samples + std::size_t(d.rows) * std::size_t(d.columns))};
}
} // namespace

std::vector<TerrainMessage>& ReceivedTerrainMessages()
{
    // Built on the first call and shared from then on, so callers may keep the reference; clearing
    // empties the same vector.
    static std::vector<TerrainMessage> messages;
    return messages;
}

void SetTerrainMessageHook(void (*hook)(Object&, int))
{
    g_MessageHook = hook;
}

void TerrainTest::SetUp()
{
    ReceivedTerrainMessages().clear();
    // The device is a member of the fixture and the global pointer only borrows it, so TearDown
    // has to unset it before the fixture is destroyed.
    SetGfxDevice(&m_Device);
    StartSceneRuntime(&SupplyTerrainTestClasses, &RegisterTerrainTestMessages);
    TextureClasses::InstallHooks();
}

void TerrainTest::TearDown()
{
    // Cleared first: a message delivered during the deletions below is then only recorded, and the
    // last line drops it.
    g_MessageHook = nullptr;
    PhysicsModuleInterface::Set(nullptr);
    SetPhysicMaterialIndexSource(nullptr);
    // Terrain assets delete the base maps they own: they go first, so that the bulk deletion of
    // the rest never meets a base map freed under it.
    dynamic_array<std::int32_t> assets(kMemTempAlloc);
    Object::FindAllDerivedObjects(ClassID::TerrainData, &assets, true);
    // Works from ids and looks each one up again, so an asset that has gone in the meantime is
    // skipped instead of being deleted through a stale pointer.
    for (std::int32_t id : assets)
        if (Object* asset = FindObjectByInstanceID(id))
            DeleteObject(asset);
    StopSceneRuntime();
    TextureClasses::UninstallHooks();
    SetGfxDevice(nullptr);
    ReceivedTerrainMessages().clear();
}

TerrainData* TerrainTest::MakeTerrainData()
{
    auto* data = static_cast<TerrainData*>(ProduceObject(ClassID::TerrainData, 0, kMemBaseObject, kCreateObjectDefault));
    // Stops after Reset without calling AwakeAfterLoad, which leaves a test free to run the awake
    // steps itself, on the thread it wants.
    data->Reset();
    return data;
}

GameObject* TerrainTest::MakeUser(const char* name)
{
    return MakeGameObject(name, {kTerrainUserClass});
}

// The fill copies four bytes per texel whatever the format, so the format must have four-byte
// texels. With no image reference for mip 0 the fill is skipped.
Texture2D* TerrainTest::MakeTexture(int width, int height, TextureFormat format, bool mipMaps, ColorRGBA8 texel)
{
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->Reset();
    texture->AwakeAfterLoad(0);
    texture->InitTexture(width, height, format, mipMaps ? kTextureCreateMipMaps : 0, 1, 0);
    ImageReference image;
    if (texture->GetImageReference(&image, 0, 0))
        for (int y = 0; y < image.GetHeight(); ++y)
            for (int x = 0; x < image.GetWidth(); ++x)
                std::memcpy(image.GetRowPtr(y) + x * 4, &texel, 4);
    // Has to follow the fill, as the smaller mips are rebuilt from mip 0.
    texture->Apply(mipMaps, false);
    return texture;
}

PhysicsHeightField* RecordingHeightFieldPhysics::CreateHeightField(const HeightFieldDescription& description)
{
    // Each call hands out the same made-up handle, which is good for comparing but must not be
    // dereferenced.
    created.push_back(Describe(description));
    return field;
}

void RecordingHeightFieldPhysics::ReplaceHeightFieldSamples(PhysicsHeightField* heightField, int firstRow,
                                                            int firstColumn, int rowCount, int columnCount,
                                                            const std::uint32_t* samples, int rowStrideBytes)
{
    replaced.push_back({heightField, firstRow, firstColumn, rowCount, columnCount, rowStrideBytes,
                        std::vector<std::uint32_t>(samples, samples + std::size_t(rowCount) * std::size_t(columnCount))});
}

void RecordingHeightFieldPhysics::ReloadHeightField(PhysicsHeightField* heightField,
                                                    const HeightFieldDescription& description)
{
    reloaded.emplace_back(heightField, Describe(description));
}
