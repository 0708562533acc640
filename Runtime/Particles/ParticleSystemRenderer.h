#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cstddef>
#include <cstdint>

class Mesh;
class ParticleSystem;
class ParticleSystemParticles;
struct ChannelBinding;
struct DrawBatchEntry;
struct ParticleDrawData;

// One corner of a particle quad as the device receives it: view-space position, world-space
// normal, the particle's colour, the sheet frame's uv, and in the tangent the next frame's uv with
// the blend fraction between the two frames.
struct ParticleQuadVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA8 color;
    Vector2f uv;
    float tangent[4];
};
static_assert(sizeof(ParticleQuadVertex) == 52, "quad vertex layout the channel mask describes");

// What the drawing camera tells the particle renderer.
struct ParticleCameraInfo
{
    bool orthographic = false;
    // The far clip distance and the world-space width of the viewport at that distance.
    float farClip = 1000.0f;
    float viewportWidthAtFar = 1000.0f;
    Vector3f velocity{0.0f, 0.0f, 0.0f};
};
// Fills the current camera's values; false when no camera is drawing.
typedef bool (*ParticleCameraSource)(ParticleCameraInfo& camera);

// The stored settings of a particle renderer.
struct ParticleRendererSettings
{
    int renderMode = 0;
    float maxParticleSize = 0.5f;
    float cameraVelocityScale = 0.0f;
    float velocityScale = 0.0f;
    float lengthScale = 2.0f;
    float sortingFudge = 0.0f;
    float normalDirection = 1.0f;
    int sortMode = 0;

    // maxParticleSize at least 0, normalDirection into [0, 1] (NaN to 0 in both).
    void Clamp();
};

// Everything one draw hands the quad generators, worked out once per draw.
struct ParticleRenderParams
{
    ParticleRendererSettings settings;
    Matrix4x4f view;
    Matrix4x4f viewInverse;
    // Simulation space to view space.
    Matrix4x4f modelView;
    Vector3f cameraVelocityView{0.0f, 0.0f, 0.0f};
    int tilesX = 1;
    int tilesY = 1;
    float frameCount = 1.0f;
    float invTilesX = 1.0f;
    float invTilesY = 1.0f;
    float maxSizeSlope = 0.0f;
    float maxSizeConstant = 0.0f;
    Vector3f axisRight{-1.0f, 0.0f, 0.0f};
    Vector3f axisUp{0.0f, 0.0f, 1.0f};
    bool hasSheetFrames = false;
    float cornerNormalScale = 0.0f;
    Vector3f normalBase{0.0f, 0.0f, 0.0f};
};

// Draws the particles of the ParticleSystem on its game object (class 199) as camera-facing quads:
// billboards, quads stretched along the velocity, horizontal or vertical quads, optionally sorted,
// written into the device's dynamic vertex buffer in view space. Main thread only; every draw
// first waits for the frame's particle jobs, which write the storage it reads and reorders.
class ParticleSystemRenderer : public Renderer
{
public:
    enum RenderMode
    {
        kBillboard = 0,
        kStretched = 1,
        kHorizontal = 2,
        kVertical = 3,
        kMesh = 4,
    };
    enum SortMode
    {
        kUnsorted = 0,
        kByDepth = 1,
        kYoungestFirst = 2,
        kOldestFirst = 3,
    };
    // The renderer type byte culling and the draw batcher see.
    static constexpr std::uint8_t kRendererType = 8;
    // At most this many particles go into one chunk of the dynamic buffer.
    static constexpr std::size_t kMaxParticlesPerChunk = 5333;
    // Position, normal, colour, first uv and tangent.
    static constexpr std::uint32_t kQuadChannelMask = 0x2F;
    static constexpr int kMeshSlotCount = 4;
    // Mesh-particle chunks stay addressable by 16-bit indices.
    static constexpr std::uint32_t kMaxMeshChunkVertices = 65535;
    static constexpr std::uint32_t kMaxMeshChunkIndices = 31999;
    // The mesh seed of a particle is its random seed plus this.
    static constexpr std::uint32_t kMeshSeedOffset = static_cast<std::uint32_t>(-1135456673);

    ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~ParticleSystemRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::ParticleSystemRenderer; }
    static constexpr int kClassID = ClassID::ParticleSystemRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CheckConsistency() override;
    void ResetFromContext() override;
    // The Renderer's, then the mesh slots from the four mesh references.
    void AwakeAfterLoad(int awakeMode) override;
    // Registers the mesh messages of the class and its batched draw with the draw batcher;
    // CleanupClass takes the batched draw back.
    static void InitializeClass();
    static void CleanupClass();

    void Render(int materialIndex) override;
    // The Renderer's, then the system on the game object culls or resumes.
    void OnBecameVisible() override;
    void OnBecameInvisible() override;
    float GetSortingFudge() const override { return m_Settings.sortingFudge; }
    void UpdateLocalAABB() override { m_LocalAABB = m_ParticleBounds; }
    // The renderer update's hook: see UpdateRenderer.
    void UpdateSceneMembership() override { UpdateRenderer(); }
    // With a system on the game object the renderer stays drawable with its bounds refreshed;
    // without one it leaves the renderer update. Then the scene entry follows.
    void UpdateRenderer();
    // The Renderer's, then the world box from the particle bounds by the rendering transform's
    // position and rotation only: the bounds are in the emitter's space without scale.
    void UpdateTransformInfo() override;

    // The bounds the particle update computed, in the rendering transform's space without scale.
    void SetLocalAABB(const AABB& bounds);
    const AABB& GetParticleLocalAABB() const { return m_ParticleBounds; }

    // Draws count particles of the system: with a destination, their quads are written there and
    // nothing is drawn; without one they are drawn in chunks of kMaxParticlesPerChunk.
    void RenderParticles(ParticleSystem& system, const ChannelBinding& channels, ParticleQuadVertex* destination,
                         const ParticleCameraInfo& camera);

    // The batched draw of a run of particle renderers (the draw batcher's entries; only their
    // renderers are read): renderers go together into one chunk and one draw while their particles
    // total at most kMaxParticlesPerChunk; a renderer with more, or one in mesh mode, is drawn on
    // its own in its own chunks.
    static void RenderMultiple(const DrawBatchEntry* entries, int count, const ChannelBinding& channels);
    // Whether the draw batcher may collect the renderer: mesh particles never batch.
    static bool CanBatch(const Renderer& renderer);

    // The particles one renderer draws: its system's and those of child systems at any depth
    // (through the Transform hierarchy) without a renderer of their own.
    static std::size_t CountParticlesInTree(ParticleSystem& system, bool isRoot = true);
    // Copies the tree's particles into destination from offset on, in world space for systems
    // that move with their transform, and fills the draw data for them.
    static void GatherTree(std::size_t& offset, ParticleSystemParticles& destination, ParticleDrawData& data,
                           ParticleSystem& system, bool isRoot = true);
    // Switches the axis-of-rotation arrays on in the system and in the renderer-less descendants
    // it draws (mesh particles turn about their own axes); without force a system with its own
    // renderer is skipped with its descendants. Only while no particle job runs.
    static void EnableAxisOfRotationInTree(ParticleSystem& system, bool force);
    // The bounds of the tree in the root renderer's space (the root's emitter space, no scale):
    // the root resets bounds, every contributing descendant grows them.
    static void CombineBoundsInTree(ParticleSystem& root, ParticleSystem& system, MinMaxBounds& bounds,
                                    bool isRoot = true);

    // The per-draw values for the view matrix V, the simulation-to-world matrix W and the camera.
    ParticleRenderParams MakeRenderParams(const Matrix4x4f& view, const Matrix4x4f& simulationToWorld,
                                          const ParticleCameraInfo& camera, int tilesX, int tilesY,
                                          bool hasSheetFrames) const;
    // Writes four vertices per particle of [begin, end) to out, in the mode the params carry (the
    // quad modes only).
    static void FillQuads(const ParticleRenderParams& params, const ParticleSystemParticles& particles,
                          const ParticleDrawData& data, std::size_t begin, std::size_t end, ParticleQuadVertex* out);
    // Reorders the storage (and the draw data, when given) so that particle k has the k-th
    // smallest key of the mode: farthest first by the view depth of matrix M, youngest first, or
    // oldest first.
    static void SortParticles(const Matrix4x4f& m, ParticleSystemParticles& particles, int sortMode,
                              ParticleDrawData* data);

    const ParticleRendererSettings& GetSettings() const { return m_Settings; }
    ParticleRendererSettings& GetSettings() { return m_Settings; }
    PPtr<Mesh> GetMesh(int slot) const { return m_Meshes[slot]; }
    // Sets a mesh reference and rebuilds the mesh slots at once.
    void SetMesh(int slot, PPtr<Mesh> mesh);

    // Mesh slots: the usable meshes of the four references, compacted to the first slots, each
    // with its only sub-mesh's indices as a triangle list. Rebuilt on load, by SetMesh, and before
    // a draw after one of the meshes changed.
    void UpdateCachedMeshes();
    Mesh* GetCachedMesh(int slot) const { return m_CachedMeshes[slot]; }
    const dynamic_array<std::uint16_t>& GetCachedMeshIndices(int slot) const { return m_MeshIndices[slot]; }
    // A deleted mesh leaves every slot that holds it; its indices stay, unused.
    void OnMeshDeleted(const Mesh* mesh);
    // A changed mesh is read again before the next draw.
    void OnMeshModified() { m_MeshSlotsStale = true; }

    // Draws count particles as copies of the slot meshes, in chunks of the dynamic buffer: moved,
    // turned about their axis of rotation and scaled by their size in simulation space, drawn under
    // the view matrix and the simulation-to-world matrix.
    void GenerateMeshParticles(const Matrix4x4f& view, const Matrix4x4f& simulationToWorld,
                               const ParticleSystemParticles& particles, const ParticleDrawData& data,
                               std::size_t count, const ChannelBinding& channels);
    // The vertex channels of mesh particles for a draw's channel binding: position, colour and uv,
    // plus the bound normal and tangent (a tangent brings the normal).
    static std::uint32_t MeshChannelMask(const ChannelBinding& channels);

    // Where the draws learn about the camera; null (default) means no camera draws.
    static void SetCameraSource(ParticleCameraSource source);

private:
    // One group of RenderMultiple: entries [first, first + count) with total particles.
    static void RenderBatch(const DrawBatchEntry* first, int count, std::size_t total, const ChannelBinding& channels,
                            const ParticleCameraInfo& camera);

    ParticleRendererSettings m_Settings;
    PPtr<Mesh> m_Meshes[4];
    Mesh* m_CachedMeshes[kMeshSlotCount] = {nullptr, nullptr, nullptr, nullptr};
    // By these the renderer sits in its meshes' user lists; they leave them when destroyed.
    MeshUserNode m_MeshUsers[kMeshSlotCount];
    dynamic_array<std::uint16_t> m_MeshIndices[kMeshSlotCount];
    // The largest index of each slot: a mesh that lost vertices since is not drawn.
    std::uint32_t m_MeshMaxIndex[kMeshSlotCount] = {0, 0, 0, 0};
    bool m_MeshSlotsStale = false;
    AABB m_ParticleBounds{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)};
};

Object* ProduceParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode);
