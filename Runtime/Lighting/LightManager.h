#pragma once

#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Lighting/Light.h"

#include <cstdint>
#include <vector>

// Every light that is enabled on an active game object, in the order they were listed. Lights
// link and unlink themselves as they enter and leave their active state.
class LightManager
{
public:
    LightManager();
    LightManager(const LightManager&) = delete;
    LightManager& operator=(const LightManager&) = delete;

    // Appends the light at the end (unlinking it first when it is listed).
    void AddLight(Light& light);
    // Unlinks the light; nothing for a light that is not listed.
    void RemoveLight(Light& light);
    // Every listed light of the type whose culling mask contains the layer, in list order.
    std::vector<Light*> GetLights(int type, int layer) const;
    // Every listed light in list order.
    std::vector<Light*> GetAllLights() const;
    bool IsEmpty() const;

    // A light the render loops remember between calls; cleared when that light is removed.
    Light* GetLastMainLight() const { return m_LastMainLight; }
    void SetLastMainLight(Light* light) { m_LastMainLight = light; }

    // Cuts every link (at shut-down), so lights destroyed later find themselves unlisted.
    void UnlinkAll();

private:
    // Circular: the head links to itself when the list is empty.
    LightListNode m_Head;
    Light* m_LastMainLight = nullptr;
};

LightManager& GetLightManager();

// One light of a camera's active-light table.
struct ActiveLight
{
    Light* light = nullptr;
    // The light's, taken when the entry is made: scripts that run between the cull and the draw
    // may destroy the light, and then only this says so.
    std::int32_t lightInstanceID = 0;
    bool castsShadows = false;
    bool isVisible = false;
    // 2 for an area light; the light's lightmapping mode when it is actually lightmapped; else 0.
    int lightmappingMode = 0;
    std::uint32_t cullingMask = 0;
    bool intersectsNear = false;
    bool intersectsFar = false;
    AABB bounds;
    // In normalized viewport units.
    Rectf screenRect;
    bool hasCookie = false;
    int renderMode = 0;
    int lightType = 0;
    // Outside the view: contributes only per vertex or through spherical harmonics.
    bool isOffscreen = false;
    float visibilityFade = 1.0f;
};

// A camera's lights for one frame, in five consecutive groups: directional lights (the main one
// first when there is one), spot lights in view, point lights in view, spot lights outside the
// view, point lights outside the view.
struct ActiveLights
{
    std::vector<ActiveLight> lights;
    bool hasMainLight = false;
    int numDirLights = 0;
    int numSpotLights = 0;
    int numPointLights = 0;
    int numOffScreenSpotLights = 0;
    int numOffScreenPointLights = 0;

    void Clear() { *this = ActiveLights(); }
};

// What light culling needs of the camera's cull.
struct LightCullingParameters
{
    Plane planes[10];
    int planeCount = 6;
    Vector3f position;
    // The camera's forward (view) direction, unit length.
    Vector3f viewDirection{0.0f, 0.0f, 1.0f};
    float nearDistance = 0.3f;
    float farDistance = 1000.0f;
    std::uint32_t cullingMask = 0xFFFFFFFFu;
    float shadowDistance = 0.0f;
    // Projects world points into clip space for the screen rectangles.
    Matrix4x4f worldToClip;
    // The shadow cull data's fade sphere, when a stable fit uses one.
    bool useShadowFadeSphere = false;
    Vector3f shadowFadeCenter;
    float shadowFadeRadius = 0.0f;
    // Occlusion culling, when the camera uses it: a box query and a sphere-list filter that keeps
    // the visible entries of indices (spheres as x, y, z, radius) and answers the new count.
    void* occlusionContext = nullptr;
    bool (*isBoxVisible)(void* context, const Vector3f& min, const Vector3f& max) = nullptr;
    int (*filterSpheres)(void* context, int* indices, int count, const float (*spheres)[4]) = nullptr;
};

// Light values derived from a texture that is gone are derived again first, each light looked up
// by ID; the walk over the lights then loads nothing (a cookie not loaded counts as none there):
// loading may report, and the script's log handler run by the report may destroy any light or
// texture the walk would hold by pointer.
void CullLights(const LightCullingParameters& parameters, ActiveLights& out);
// Loads each light's cookie and derives its values again where their texture is gone: before a
// cull, while its caller holds nothing a handler could take away.
void LoadLightTextures();

// What the render loop knows of one visible renderer.
struct LightObjectInputs
{
    AABB worldBounds;
    AABB localBounds;
    Matrix4x4f worldMatrix;
    float inverseScale = 1.0f;
    int renderableKind = 0;
    std::uint32_t layerMask = 1;
    bool excludeAutoBaked = false;
    bool dualLightmaps = false;
};

enum
{
    kRenderableKindSprite = 4,
    kRenderableKindIntermediate = 9,
};

// Appends the indices of the table's lights that may touch the object, in table order.
void GatherObjectLights(const ActiveLights& lights, const LightObjectInputs& object, std::vector<int>& outIndices);

// The importance of a light by colour and intensity alone: (0.30 r + 0.59 g + 0.11 b) × intensity.
float LightLuminanceImportance(const Light& light);
