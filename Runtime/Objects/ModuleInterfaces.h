#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

// The interfaces through which the core and other modules reach a module. Each lives in a
// process-wide cell that its module fills and clears; a getter that answers null means the module
// is absent, and callers then skip the module's work. The operations are in slot order; their
// bodies belong to the modules.

class Object;
class Behaviour;
class Animation;
class Animator;
class Rigidbody;
class Collider;
class Mesh;
class TerrainData;
class Camera;
class AudioClip;
class AudioKitDSP;
class ScriptFilterDSP;
class MovieTexture;
class Transform;
struct CollisionRecord;
struct Collision2DRecord;
struct CookedMeshData;
struct CookingParameters;
struct HeightFieldDescription;
struct MemoryStreamBuffer;
struct Ray;
struct WebStreamSource;
struct SkinnedClothUpdate;
struct TerrainRenderData;
struct TerrainTreePlacement;
struct SceneEntry;
struct AABB;
struct Matrix4x4f;
class HeightmapCollider;
class PhysicsMesh;
class PhysicsHeightField;
namespace Morvo
{
class GameObject;
}
template <typename T>
class dynamic_array;

// One animation state as the network synchronisation copies it.
struct AnimationStateRecord
{
    bool enabled;
    std::uint32_t stateValue;
    float time;
};

class LegacyAnimationInterface
{
public:
    virtual int GetStateCount(Animation* animation) = 0;
    virtual void GetStates(Animation* animation, AnimationStateRecord* states, int count) = 0;
    virtual void SetStates(Animation* animation, const AnimationStateRecord* states, int count) = 0;

    static LegacyAnimationInterface* Get();
    static void Set(LegacyAnimationInterface* module);

protected:
    ~LegacyAnimationInterface() = default;
};

struct RigidbodyState
{
    Vector3f position;
    Quaternionf rotation;
    Vector3f velocity;
    Vector3f angularVelocity;
};

class PhysicsModuleInterface
{
public:
    virtual void SetRigidbodyState(Rigidbody* body, const RigidbodyState& state) = 0;
    virtual void GetRigidbodyState(Rigidbody* body, RigidbodyState& state) = 0;
    virtual void GetVelocity(Vector3f& velocity, Rigidbody* body) = 0;
    virtual void GetGravity(Vector3f& gravity) = 0;
    virtual PhysicsMesh* CreatePhysicsMesh(bool convex, const CookedMeshData& cookedData) = 0;
    virtual void ReleaseTriangleMesh(PhysicsMesh* mesh) = 0;
    virtual void ReleaseConvexMesh(PhysicsMesh* mesh) = 0;
    // CreatePrimitive passes the capsule height 2.0 here.
    virtual void SetColliderParameter(Collider* collider, float value) = 0;
    virtual void* ConvertCollisionToManaged(const CollisionRecord& collision) = 0;
    virtual std::int32_t GetObjectReferenceA(Object* object) = 0;
    virtual std::int32_t GetObjectReferenceB(Object* object) = 0;
    virtual MemoryStreamBuffer* CookMesh(Mesh* mesh, bool convex) = 0;
    virtual bool CookMeshWithParameters(const CookingParameters& parameters, MemoryStreamBuffer& stream) = 0;
    virtual PhysicsMesh* CookAndCreatePhysicsMesh(Mesh* mesh, bool convex) = 0;
    virtual void DeleteCreatedObject(void* object) = 0;
    virtual void ReleaseHeightField(PhysicsHeightField* heightField) = 0;
    virtual PhysicsHeightField* CreateHeightField(const HeightFieldDescription& description) = 0;
    virtual void UpdateSkinnedCloth(const SkinnedClothUpdate& update, int a, int b, int c, int d) = 0;
    // Replaces rows firstRow .. firstRow + rowCount - 1 and columns firstColumn .. firstColumn +
    // columnCount - 1 of an existing height field; `samples` holds rowCount rows of rowStrideBytes.
    virtual void ReplaceHeightFieldSamples(PhysicsHeightField* heightField, int firstRow, int firstColumn, int rowCount,
                                           int columnCount, const std::uint32_t* samples, int rowStrideBytes) = 0;
    // Rebuilds an existing height field in place from a full description.
    virtual void ReloadHeightField(PhysicsHeightField* heightField, const HeightFieldDescription& description) = 0;

    static PhysicsModuleInterface* Get();
    static void Set(PhysicsModuleInterface* module);

protected:
    ~PhysicsModuleInterface() = default;
};

// 2D physics as the scripting bridge reaches it: filled while the 2D physics module is initialised.
class Physics2DModuleInterface
{
public:
    // The script's Collision2D of a record, seen from the side it is being delivered to; null when
    // it cannot be made (the bridge then drops the message).
    virtual void* ConvertCollision2DToManaged(const Collision2DRecord& record) = 0;

    static Physics2DModuleInterface* Get();
    static void Set(Physics2DModuleInterface* module);

protected:
    ~Physics2DModuleInterface() = default;
};

// One ray of a batch, from start to end; the user word is the caller's and left alone.
struct RaySegment
{
    std::uint32_t userWord;
    Vector3f start;
    Vector3f end;
};

// A hit of the raycast service. rigidbody names the hit collider's rigid body, or the collider again
// when it has none.
struct RaycastHitRecord
{
    int rayIndex; // the ray's index in its batch; 0 for a single raycast
    Vector3f point;
    Vector3f normal;
    float distance;
    std::int32_t collider;
    std::int32_t rigidbody;
};

enum RaycastOptions
{
    kRaycastStaticOnly = 1, // only static colliders
};

// Thread-safe: worker threads cast rays through it too, while the main scene neither steps nor
// changes.
class RaycastInterface
{
public:
    virtual ~RaycastInterface() = default;
    // At most one hit per ray, written in ray order from hits[0]: hits must hold count records.
    // Answers the number of hits written.
    virtual int BatchRaycast(const RaySegment* segments, int count, RaycastHitRecord* hits, std::uint32_t layerMask,
                             int options) = 0;
    virtual bool Raycast(const Ray& ray, float maximumDistance, std::uint32_t layerMask, RaycastHitRecord& hit) = 0;

    static RaycastInterface* Get();
    static void Set(RaycastInterface* module);
};

class TerrainModuleInterface
{
public:
    virtual ~TerrainModuleInterface() = default;
    virtual PhysicsHeightField* GetHeightField(TerrainData* terrainData) = 0;
    virtual Object* FollowTerrainReference(Object* object) = 0;
    virtual void GetHeightmapSize(TerrainData* terrainData, Vector3f& size) = 0;
    virtual bool SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPoint,
                              float& height) = 0;
    virtual void CullAndRenderTerrains(Camera* camera) = 0;
    virtual void ApplySetting(int value) = 0;
    virtual void AddActiveTerrain(Object* terrain) = 0;
    virtual void RemoveActiveTerrain(Object* terrain) = 0;
    virtual Object* GetCurrentTerrain() = 0;
    virtual void* GetActiveTerrains() = 0;
    virtual void RefreshTreeInstances() = 0;
    virtual void VisitTreeInstances() = 0;
    virtual void CollectRenderData(dynamic_array<TerrainRenderData>& first, dynamic_array<TerrainRenderData>& second) = 0;
    // What a terrain collider reads of a terrain asset (Runtime/Objects/TerrainCollision.h).
    // The terrain asset of an instance ID, loaded when needed; null when the object is none.
    virtual TerrainData* GetTerrainData(std::int32_t instanceID) = 0;
    // The kit material index of the heightmap's physic material (0 without one).
    virtual int GetDefaultPhysicsMaterialIndex(TerrainData* terrainData) = 0;
    // The heightmap's per-sample scale: x and z the sample spacing, y the height range.
    virtual void GetHeightmapScale(TerrainData* terrainData, Vector3f& scale) = 0;
    // Joins the heightmap's collider list, and makes `user` (the collider's game object) a user of
    // the asset, so it hears "OnTerrainChanged" before the asset goes. Leaving the list is the
    // collider's own LeaveHeightmapList, so a collider unlinks even after the module has gone.
    virtual void AddHeightmapCollider(TerrainData* terrainData, HeightmapCollider& collider,
                                      Morvo::GameObject* user) = 0;
    // The tree instances, and each tree prototype's prefab game object (instance ID, 0 for none).
    virtual void GetTreeInstances(TerrainData* terrainData, dynamic_array<TerrainTreePlacement>& instances) = 0;
    virtual void GetTreePrototypePrefabs(TerrainData* terrainData, dynamic_array<std::int32_t>& prefabs) = 0;
    // Releases the physics height field of every terrain asset: 3D physics calls it before its kit
    // goes, so no heightmap keeps a handle the kit no longer knows.
    virtual void ReleasePhysicsHeightFields() = 0;
    // Camera culling: the active terrains get ready for the current camera, then offer their
    // patches' renderers and bounds (appended in parallel) as a category of the cull. Nothing by
    // default.
    virtual void PrepareCameraCulling(std::uint32_t cullingMask) { (void)cullingMask; }
    virtual void CollectCullingNodes(dynamic_array<SceneEntry>& nodes, dynamic_array<AABB>& bounds)
    {
        (void)nodes;
        (void)bounds;
    }

    static TerrainModuleInterface* Get();
    static void Set(TerrainModuleInterface* module);
};

// Audio and video as the player loop, the script bridge and the download bindings reach them.
// Every operation does nothing (or answers null or false) while the audio manager has no kit system.
class AudioModuleInterface
{
public:
    virtual void SetPause(bool pause) = 0;
    virtual void FixedUpdate() = 0;
    virtual void Update() = 0;
    virtual void ResetAllVideoTextures() = 0;
    virtual void UpdateAllVideoTextures() = 0;
    virtual void PauseAllVideoTextures() = 0;
    virtual MovieTexture* CreateMovieTextureFromDownload(WebStreamSource* download) = 0;
    virtual AudioClip* CreateAudioClipFromDownload(WebStreamSource* download, bool threeD, bool stream, int type) = 0;
    virtual AudioClip* CreateAudioClipFromOggDownload(WebStreamSource* download) = 0;
    virtual bool IsUsableAudioExtension(const char* extension) = 0;
    // The script filter of a behaviour (a record of the audio module) and its kit DSP.
    virtual AudioKitDSP* GetScriptFilterDSP(ScriptFilterDSP* filter) = 0;
    virtual ScriptFilterDSP* CreateScriptFilter(Behaviour& behaviour) = 0;
    virtual AudioKitDSP* GetScriptFilterDSPIfCreated(ScriptFilterDSP* filter) = 0;
    virtual void SetDSPBypass(AudioKitDSP* dsp, bool bypass) = 0;
    virtual void AwakeAudioManager(int awakeMode) = 0;

    static AudioModuleInterface* Get();
    static void Set(AudioModuleInterface* module);

protected:
    ~AudioModuleInterface() = default;
};

class AnimationModuleInterface
{
public:
    virtual void* GetOptimizedHierarchy(Animator* animator) = 0;
    virtual bool BindSkinnedMeshBones(Animator* animator, const std::uint32_t* boneNameHashes, int count,
                                      Transform** outTransforms) = 0;
    virtual void* GetSkinningCallback() = 0;
    // Logs an error naming the object when a bone is missing from the avatar.
    virtual bool CheckBoneNames(Animator* animator, const std::uint32_t* boneNameHashes, int count,
                                int* outIndices) = 0;

    // Bones of skinned meshes under an animator with an optimized hierarchy. A module without
    // them answers null or false, and such renderers are not skinned.
    // The animator's skeleton data for a skin-matrix job; null without an optimized hierarchy.
    virtual const void* GetSkinningSkeleton(Animator*) { return nullptr; }
    // World matrices of the bound bones (indices from BindSkinBones).
    virtual bool GetBoneWorldMatrices(Animator*, const std::uint16_t*, int, Matrix4x4f*) { return false; }
    // The job that fills one renderer's skin matrices from its bone job record; null when none.
    typedef std::uint32_t (*SkinMatricesJob)(void* boneJob);
    virtual SkinMatricesJob GetSkinMatricesJob() { return nullptr; }
    // The animator's binding index of each bone, found by the hash of its name.
    virtual bool BindSkinBones(Animator*, const std::uint32_t*, int, std::uint16_t*) { return false; }
    virtual ~AnimationModuleInterface() = default;

    static AnimationModuleInterface* Get();
    static void Set(AnimationModuleInterface* module);
};
