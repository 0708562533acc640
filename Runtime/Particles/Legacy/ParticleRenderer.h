#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cstddef>
#include <cstdint>

class ParticleEmitter;
struct ChannelBinding;
struct EmitterParticle;

// One corner of a legacy particle quad as the device receives it: view-space position, the
// normal (0, 0, 1), the particle's colour and its frame's uv.
struct ParticleRendererVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA8 color;
    Vector2f uv;
};
static_assert(sizeof(ParticleRendererVertex) == 36, "quad vertex layout the channel mask describes");

// The texture's grid of frames: columns, rows, and how often a particle runs through all frames
// over its life.
struct UVAnimation
{
    int xTile = 1;
    int yTile = 1;
    float cycles = 1.0f;

    static const char* GetTypeString() { return "UVAnimation"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// What a draw reads of the drawing camera.
struct LegacyParticleCamera
{
    // Particle space to view space, and the camera's velocity in particle space.
    Matrix4x4f particleToView;
    Vector3f velocity{0.0f, 0.0f, 0.0f};
    // maxSize(z) = z x sizeSlope + sizeConstant.
    float sizeSlope = 0.0f;
    float sizeConstant = 0.0f;
    // The plane axes of the horizontal and vertical modes, in particle space.
    Vector3f axisA{1.0f, 0.0f, 0.0f};
    Vector3f axisB{0.0f, 0.0f, 1.0f};
};

// Draws the particles of the legacy emitter on its game object (class 26) as one batch of quads in
// view space: camera-facing squares (optionally sorted back to front), quads stretched along the
// velocity, or squares in a horizontal or upright plane, each showing a frame of the texture's grid
// by its age. Main thread only.
class ParticleRenderer : public Renderer
{
public:
    enum RenderMode
    {
        kBillboard = 0,
        kStretchedAhead = 1,
        kSortedBillboard = 2,
        kStretchedBehind = 3,
        kHorizontal = 4,
        kVertical = 5,
    };
    static constexpr std::uint8_t kRendererType = 5;
    // Position, normal, colour, first uv.
    static constexpr std::uint32_t kChannelMask = 0x0F;
    // Grids of more frames than this get no frame table.
    static constexpr std::int64_t kMaxUVFrames = 65536;

    ParticleRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~ParticleRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::ParticleRenderer; }
    static constexpr int kClassID = ClassID::ParticleRenderer;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    void Reset() override;
    // The Renderer's, then the frame table from the tile counts.
    void AwakeAfterLoad(int awakeMode) override;
    // The Renderer's, then the largest size at least 0, tile counts at least 1, cycles at least 0.
    void CheckConsistency() override;

    void Render(int materialIndex) override;
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    // The renderer update's hook: see UpdateRenderer.
    void UpdateSceneMembership() override { UpdateRenderer(); }
    // Drawable while the emitter holds particles (bounds refreshed); without an emitter the
    // renderer leaves the renderer update. Then the scene entry follows.
    void UpdateRenderer();
    // World matrix from the rendering transform (scale factor 1); bounds from the emitter's
    // particle bounds (with the tails in the stretched-behind mode), grown by the largest size.
    void UpdateTransformInfo() override;

    // The frame table from the tile counts: none for a single tile; otherwise frames left to right
    // along the top row first, then down the rows.
    void RebuildUVFrames();
    const dynamic_array<Rectf>& GetUVFrames() const { return m_UVFrames; }

    // Writes the four corners of each particle, in array order, to out, for the camera values.
    void FillQuads(const dynamic_array<EmitterParticle>& particles, const LegacyParticleCamera& camera,
                   ParticleRendererVertex* out) const;
    // Sorts the particles back to front by the view depth of matrix m (no translation): an
    // exchange sort of neighbours that keeps equal keys in order and costs one pass when sorted.
    static void SortBackToFront(dynamic_array<EmitterParticle>& particles, const Matrix4x4f& m);

    // Script fields.
    int GetRenderMode() const { return m_StretchParticles; }
    void SetRenderMode(int mode) { m_StretchParticles = mode; }
    float GetLengthScale() const { return m_LengthScale; }
    void SetLengthScale(float scale) { m_LengthScale = scale; }
    float GetVelocityScale() const { return m_VelocityScale; }
    void SetVelocityScale(float scale) { m_VelocityScale = scale; }
    float GetCameraVelocityScale() const { return m_CameraVelocityScale; }
    void SetCameraVelocityScale(float scale) { m_CameraVelocityScale = scale; }
    float GetMaxParticleSize() const { return m_MaxParticleSize; }
    void SetMaxParticleSize(float size) { m_MaxParticleSize = size; }
    int GetUVAnimationXTile() const { return m_UVAnimation.xTile; }
    int GetUVAnimationYTile() const { return m_UVAnimation.yTile; }
    // A count of 0 or less stores 1; a change rebuilds the frame table.
    void SetUVAnimationXTile(int tiles);
    void SetUVAnimationYTile(int tiles);
    float GetUVAnimationCycles() const { return m_UVAnimation.cycles; }
    // A negative value stores 0; the frame table stays.
    void SetUVAnimationCycles(float cycles);
    // The frame table as it is, and its replacement by a copy of the given frames.
    void GetUVTiles(dynamic_array<Rectf>& out) const;
    void SetUVTiles(const Rectf* frames, int count);

private:
    ParticleEmitter* GetEmitter() const;
    // Particle space to view space and the camera values of this draw; false without a camera.
    bool GetCameraValues(const ParticleEmitter& emitter, const Matrix4x4f& view, LegacyParticleCamera& out) const;

    float m_CameraVelocityScale = 0.0f;
    int m_StretchParticles = 0;
    float m_LengthScale = 2.0f;
    float m_VelocityScale = 0.0f;
    float m_MaxParticleSize = 0.25f;
    UVAnimation m_UVAnimation;
    dynamic_array<Rectf> m_UVFrames;
};

Object* ProduceParticleRenderer(MemoryLabel label, ObjectCreationMode mode);
