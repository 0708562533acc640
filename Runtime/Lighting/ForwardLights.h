#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Lighting/LightManager.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// The lights of one object for the forward loop: the main directional light of the base pass,
// the per-pixel lights that get additive passes, up to four per-vertex lights and nine
// spherical-harmonics coefficients for the rest. In the buffer the block is followed by
// `addLightCount` then `vertexLightCount` pointers to table entries.
struct ForwardLightsBlock
{
    // Nine coefficients, each as r, g, b.
    float sh[27];
    const ActiveLight* mainLight;
    int addLightCount;
    int vertexLightCount;
    float lastAddLightFade;
    float lastVertexLightFade;

    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
    const ActiveLight* const* GetAddLights() const { return GetLights(); }
    const ActiveLight* const* GetVertexLights() const { return GetLights() + addLightCount; }
};
static_assert(sizeof(ForwardLightsBlock) % alignof(const ActiveLight*) == 0, "pointers follow the block aligned");

// The vertex-lit loop's form: a count, then that many pointers.
struct VertexLitLightsBlock
{
    std::int64_t count;
    const ActiveLight* const* GetLights() const { return reinterpret_cast<const ActiveLight* const*>(this + 1); }
};

// What the render loop knows of the object whose lights are chosen.
struct ForwardLightObject
{
    Vector3f worldCenter;
    // The bounding extent divided by the object's size factor: how far its surface reaches.
    Vector3f lightingExtent;
    int layer = 0;
    int renderableKind = 0;
    // The renderer asks for light probes and the scene has some; then lightProbeSH holds the
    // probes' coefficients at the renderer's anchor.
    bool usesLightProbes = false;
    float lightProbeSH[27] = {};
};

struct ForwardLightsOptions
{
    bool objectIsLightmapped = false;
    // The lightmap settings' mode is dual.
    bool dualLightmaps = false;
    // The shader fell back to a vertex-lit pass.
    bool useVertexLitPass = false;
    int pixelLightCount = 4;
    // The chosen pass has no additive pass.
    bool noAdditivePass = false;
    // The scene's ambient light in the active colour space.
    ColorRGBA ambient;
};

// Sort key of a light for an object at the point: its importance there plus 1000 for important
// and -1000 for not-important lights.
float LightSortKey(const ActiveLight& entry, const Vector3f& point);
float LightImportanceAt(const Light& light, const Vector3f& point);

// Appends one forward block to the buffer; answers its offset. The buffer is the render loop's
// (one block after another; pointers inside stay valid while the table lives).
std::size_t SelectForwardLights(std::vector<std::uint8_t>& buffer, const int* candidates, int count,
                                const ActiveLights& lights, const ForwardLightObject& object,
                                const ForwardLightsOptions& options);
// Appends the vertex-lit form: the most important candidates, at most 8 and at most the device's
// fixed-function lights. Answers its offset.
std::size_t SelectVertexLitLights(std::vector<std::uint8_t>& buffer, const int* candidates, int count,
                                  const ActiveLights& lights, const Vector3f& objectCenter);

inline const ForwardLightsBlock& ForwardBlockAt(const std::vector<std::uint8_t>& buffer, std::size_t offset)
{
    return *reinterpret_cast<const ForwardLightsBlock*>(buffer.data() + offset);
}
inline const VertexLitLightsBlock& VertexLitBlockAt(const std::vector<std::uint8_t>& buffer, std::size_t offset)
{
    return *reinterpret_cast<const VertexLitLightsBlock*>(buffer.data() + offset);
}

// Adds a light to spherical-harmonics coefficients as seen from an object at the center.
void AddLightToSH(float sh[27], const Light& light, const ForwardLightObject& object, float multiplier);

// Device built-in values and keywords for the base pass of the block's object.
void SetForwardBaseLightConstants(const ForwardLightsBlock& block);
// The same for one additive pass of a light at the fade.
void SetAdditiveLightConstants(Light& light, float fade);
// The vertex-lit loop's lights: at most the device's fixed-function lights, each at its fade.
void ApplyVertexLitLights(int count, const ActiveLight* const* lights);
