#pragma once

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The component class the tests give a recording component that receives "OnTerrainChanged" (a
// plain component class no terrain code uses).
constexpr int kTerrainUserClass = ClassID::Pipeline;

// One "OnTerrainChanged" as a user's component received it.
struct TerrainMessage
{
    std::int32_t gameObject;
    int flags;
};
std::vector<TerrainMessage>& ReceivedTerrainMessages();
// Runs inside the message delivery (after it is recorded); null clears it.
void SetTerrainMessageHook(void (*hook)(Object& receiver, int flags));

// The recording device (it frees the shader variants handed back to it, as a real device does).
using TerrainTestDevice = RecordingGfxDevice;

// The object runtime with the scene, texture and terrain classes over a recording device.
class TerrainTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    TerrainData* MakeTerrainData();
    // A game object with the recording component, so that it receives terrain messages.
    GameObject* MakeUser(const char* name);
    // A registered readable texture of the format, every texel of mip 0 set to `texel` (bytes in
    // memory order), mip maps rebuilt.
    Texture2D* MakeTexture(int width, int height, TextureFormat format, bool mipMaps, ColorRGBA8 texel);

    TerrainTestDevice m_Device;
};

// The splat database's stored fields, written without the textures an asset would make.
struct StoredSplatDatabase
{
    dynamic_array<SplatPrototype> m_Splats;
    dynamic_array<PPtr<Texture2D>> m_AlphaTextures;
    std::int32_t m_AlphamapResolution = 64;
    std::int32_t m_BaseMapResolution = 128;
    static const char* GetTypeString() { return "SplatDatabase"; }
    template <typename T>
    void Transfer(T& transfer)
    {
        transfer.Transfer(m_Splats, "m_Splats");
        transfer.Transfer(m_AlphaTextures, "m_AlphaTextures");
        transfer.Transfer(m_AlphamapResolution, "m_AlphamapResolution");
        transfer.Transfer(m_BaseMapResolution, "m_BaseMapResolution");
    }
};

// A physics module that records what the height field asks of it.
class RecordingHeightFieldPhysics final : public PhysicsModuleInterface
{
public:
    struct Description
    {
        int rows, columns, format, sampleStride;
        float verticalExtent, thickness, convexEdgeThreshold;
        std::uint32_t flags;
        std::vector<std::uint32_t> samples;
    };
    struct Replacement
    {
        PhysicsHeightField* field;
        int firstRow, firstColumn, rowCount, columnCount, rowStrideBytes;
        std::vector<std::uint32_t> samples;
    };

    std::vector<Description> created;
    std::vector<std::pair<PhysicsHeightField*, Description>> reloaded;
    std::vector<Replacement> replaced;
    std::vector<PhysicsHeightField*> released;
    PhysicsHeightField* const field = reinterpret_cast<PhysicsHeightField*>(std::uintptr_t(0x1000));

    void SetRigidbodyState(Rigidbody*, const RigidbodyState&) override {}
    void GetRigidbodyState(Rigidbody*, RigidbodyState&) override {}
    void GetVelocity(Vector3f&, Rigidbody*) override {}
    void GetGravity(Vector3f&) override {}
    PhysicsMesh* CreatePhysicsMesh(bool, const CookedMeshData&) override { return nullptr; }
    void ReleaseTriangleMesh(PhysicsMesh*) override {}
    void ReleaseConvexMesh(PhysicsMesh*) override {}
    void SetColliderParameter(Collider*, float) override {}
    void* ConvertCollisionToManaged(const CollisionRecord&) override { return nullptr; }
    std::int32_t GetObjectReferenceA(Object*) override { return 0; }
    std::int32_t GetObjectReferenceB(Object*) override { return 0; }
    MemoryStreamBuffer* CookMesh(Mesh*, bool) override { return nullptr; }
    bool CookMeshWithParameters(const CookingParameters&, MemoryStreamBuffer&) override { return false; }
    PhysicsMesh* CookAndCreatePhysicsMesh(Mesh*, bool) override { return nullptr; }
    void DeleteCreatedObject(void*) override {}
    void ReleaseHeightField(PhysicsHeightField* heightField) override { released.push_back(heightField); }
    PhysicsHeightField* CreateHeightField(const HeightFieldDescription& description) override;
    void UpdateSkinnedCloth(const SkinnedClothUpdate&, int, int, int, int) override {}
    void ReplaceHeightFieldSamples(PhysicsHeightField* heightField, int firstRow, int firstColumn, int rowCount,
                                   int columnCount, const std::uint32_t* samples, int rowStrideBytes) override;
    void ReloadHeightField(PhysicsHeightField* heightField, const HeightFieldDescription& description) override;
};

// A collider on a height field's list that counts its rebuilds and releases; a release notes
// how many fields the physics module had been given back by then.
class CountingHeightmapCollider final : public HeightmapCollider
{
public:
    void RecreateHeightFieldShape() override { ++rebuilds; }
    void ReleaseHeightFieldShape() override
    {
        ++releases;
        fieldsReleasedBefore = physics != nullptr ? int(physics->released.size()) : -1;
    }
    int rebuilds = 0;
    int releases = 0;
    int fieldsReleasedBefore = -1;
    const RecordingHeightFieldPhysics* physics = nullptr;
};
