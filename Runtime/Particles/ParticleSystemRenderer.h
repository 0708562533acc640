#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cstddef>
#include <cstdint>

class Mesh;
class ParticleSystem;
class ParticleSystemParticles;
struct ChannelBinding;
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
    // At most this many particles go into one chunk of the dynamic buffer.
    static constexpr std::size_t kMaxParticlesPerChunk = 5333;
    // Position, normal, colour, first uv and tangent.
    static constexpr std::uint32_t kQuadChannelMask = 0x2F;

    ParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~ParticleSystemRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::ParticleSystemRenderer; }
    static constexpr int kClassID = ClassID::ParticleSystemRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void CheckConsistency() override;
    void ResetFromContext() override;

    void Render(int materialIndex) override;
    // The Renderer's, then the system on the game object culls or resumes.
    void OnBecameVisible() override;
    void OnBecameInvisible() override;
    float GetSortingFudge() const override { return m_Settings.sortingFudge; }
    void UpdateLocalAABB() override { m_LocalAABB = m_ParticleBounds; }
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

    // The particles one renderer draws: its system's and, recursively, those of child systems
    // (through the Transform hierarchy) without a renderer of their own.
    static std::size_t CountParticlesInTree(ParticleSystem& system, bool isRoot = true);
    // Copies the tree's particles into destination from offset on, in world space for systems
    // that move with their transform, and fills the draw data for them.
    static void GatherTree(std::size_t& offset, ParticleSystemParticles& destination, ParticleDrawData& data,
                           ParticleSystem& system, bool isRoot = true);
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
    void SetMesh(int slot, PPtr<Mesh> mesh) { m_Meshes[slot] = mesh; }

    // Where the draws learn about the camera; null (default) means no camera draws.
    static void SetCameraSource(ParticleCameraSource source);

private:
    ParticleRendererSettings m_Settings;
    PPtr<Mesh> m_Meshes[4];
    AABB m_ParticleBounds{Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)};
};

Object* ProduceParticleSystemRenderer(MemoryLabel label, ObjectCreationMode mode);
