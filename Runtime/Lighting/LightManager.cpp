/*
 * Keeps the listed lights in a circular linked list and turns it, for each view, into an ordered
 * table that objects are then matched against. CullLights refreshes light textures, drops lights
 * that cannot matter, tests local ones against the view planes and optional occlusion callbacks,
 * and writes directional lights first, then on-screen spots and points, then off-screen spots and
 * points. GatherObjectLights depends on the directional lights leading and returns positions in
 * that table. Loads and reports may destroy lights, so they are kept out of the walks that hold
 * raw light pointers.
 */
#include "Runtime/Lighting/LightManager.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/FrustumGeometry.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Foundation/Math/PolygonClipping.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Lighting/Light.h"

#include <algorithm>
#include <cmath>

LightManager::LightManager()
{
    // An empty list is the head linked to itself. Linking and unlinking therefore find real
    // neighbours at both ends, and walks stop at the head before reading its null owner.
    m_Head.next = &m_Head;
    m_Head.previous = &m_Head;
}

void LightManager::AddLight(Light& light)
{
    LightListNode& node = light.GetListNode();
    // A light that is already listed is unlinked first, so adding it twice moves it to the end
    // instead of corrupting the ring.
    if (node.IsInList())
        RemoveLight(light);
    node.previous = m_Head.previous;
    node.next = &m_Head;
    m_Head.previous->next = &node;
    m_Head.previous = &node;
}

void LightManager::RemoveLight(Light& light)
{
    LightListNode& node = light.GetListNode();
    // This comes before the early return, so the remembered main light is forgotten even when the
    // light is not in the list, and no pointer to a departing light stays behind.
    if (m_LastMainLight == &light)
        m_LastMainLight = nullptr;
    if (!node.IsInList())
        return;
    node.previous->next = node.next;
    node.next->previous = node.previous;
    // Null links are what IsInList tests, so clearing them makes a second removal harmless and
    // lets the light be added again.
    node.next = nullptr;
    node.previous = nullptr;
}

std::vector<Light*> LightManager::GetAllLights() const
{
    // The result is a snapshot of raw pointers. A light destroyed afterwards still has its pointer
    // in it, so code that may load or report has to walk instance IDs instead.
    std::vector<Light*> lights;
    for (const LightListNode* node = m_Head.next; node != &m_Head; node = node->next)
        lights.push_back(node->owner);
    return lights;
}

std::vector<Light*> LightManager::GetLights(int type, int layer) const
{
    std::vector<Light*> lights;
    // A layer outside 0 to 31 gives an empty mask, which matches no light, and avoids an undefined
    // shift. Layer 8 gives 0x100.
    const std::uint32_t layerMask = layer >= 0 && layer < 32 ? 1u << layer : 0u;
    for (const LightListNode* node = m_Head.next; node != &m_Head; node = node->next)
        if (node->owner->GetType() == type && (node->owner->GetCullingMask() & layerMask) != 0)
            lights.push_back(node->owner);
    return lights;
}

bool LightManager::IsEmpty() const
{
    return m_Head.next == &m_Head;
}

void LightManager::UnlinkAll()
{
    LightListNode* node = m_Head.next;
    while (node != &m_Head)
    {
        // The successor is read before the links are cleared, since the walk could not continue
        // from a cleared node.
        LightListNode* next = node->next;
        node->next = nullptr;
        node->previous = nullptr;
        node = next;
    }
    m_Head.next = &m_Head;
    m_Head.previous = &m_Head;
    m_LastMainLight = nullptr;
}

LightManager& GetLightManager()
{
    static LightManager manager;
    return manager;
}

float LightLuminanceImportance(const Light& light)
{
    const ColorRGBA& color = light.GetColor();
    // Weighs the light's own colour by perceived brightness and ignores alpha. White at intensity
    // 1 gives 1.0, and pure green at intensity 2 gives 1.18.
    return (0.30f * color.r + 0.59f * color.g + 0.11f * color.b) * light.GetIntensity();
}

namespace
{
// A spot or point light during one cull. The radius belongs to a sphere around the light's
// position, and the fade is 1 in view and falls towards 0 as that sphere moves away from the view.
struct LocalLight
{
    Light* light;
    Vector3f center;
    float radius;
    float fade;
};

bool IsFinite(const ColorRGBA& c)
{
    return std::isfinite(c.r) && std::isfinite(c.g) && std::isfinite(c.b) && std::isfinite(c.a);
}

// A colour that is not finite would sort anywhere among the lights and make every sum it joins NaN;
// so would a huge one whose product with the intensity (what the light shines) leaves the float range.
bool HasFiniteColor(const Light& light)
{
    return IsFinite(light.GetColor()) && IsFinite(light.GetFinalColor());
}

bool IsBakedOnly(const Light& light)
{
    return light.GetActuallyLightmapped() && light.GetLightmappingMode() == kLightmappingBakedOnly;
}

float MainLightScore(const Light& light)
{
    // A score of 0 keeps a light from becoming the main one, because the search accepts only
    // scores above 0.
    if (light.GetRenderMode() == kLightRenderModeNotImportant || light.GetType() == kLightArea || IsBakedOnly(light))
        return 0.0f;
    float score = LightLuminanceImportance(light);
    // Shadows outweigh brightness by a factor of 16: a shadowed light of importance 0.1 scores 1.6
    // and beats an unshadowed one of 1.0.
    if (light.GetShadows() != kShadowsNone)
        score *= 16.0f;
    return score;
}

ActiveLight MakeEntry(Light& light)
{
    ActiveLight entry;
    entry.light = &light;
    // The ID is stored beside the pointer so that a holder of the table can check whether the
    // light is still alive before following the pointer, as CullLights does after its reports.
    entry.lightInstanceID = light.GetInstanceID();
    // A light that is not flagged as lightmapped keeps the entry's default mode, whatever mode it
    // stores itself.
    if (light.GetType() == kLightArea)
        entry.lightmappingMode = kLightmappingBakedOnly;
    else if (light.GetActuallyLightmapped())
        entry.lightmappingMode = light.GetLightmappingMode();
    entry.cullingMask = light.GetCullingMask();
    // Only loaded textures are looked at. A load here could report, and the log handler could
    // destroy lights whose pointers the cull is holding.
    entry.hasCookie = light.FindFittingCookie() != nullptr;
    entry.renderMode = light.GetRenderMode();
    entry.lightType = light.GetType();
    return entry;
}

// The light-to-world matrix (position and rotation) of a light's cached transform.
Matrix4x4f LightToWorld(const Light& light)
{
    Matrix4x4f lightToWorld;
    // A matrix that cannot be inverted falls back to identity, so the pyramid built from it still
    // has defined corners.
    if (!InvertAffineMatrix(light.GetWorldToLocalMatrix(), lightToWorld))
        lightToWorld.SetIdentity();
    return lightToWorld;
}

// How far a local light's culling volume reaches. A range this long already spans any scene that
// floats can place; capping it keeps the volume's corners, their projections and their sums finite,
// so an infinite range culls like a very long one instead of turning the screen rectangle into NaN.
float CullingReach(const Light& light)
{
    constexpr float kLongestReach = 1e30f;
    return std::min(light.GetRange(), kLongestReach);
}

// Apex, then the four far corners of the pyramid around a spot light's cone.
void SpotPyramid(const Light& light, Vector3f out[5])
{
    BuildPyramidCorners(CullingReach(light), light.GetCotanHalfSpotAngle(), LightToWorld(light), out);
}

bool ScreenRectOfLight(const Light& light, const LightCullingParameters& parameters, Rectf& rect)
{
    // Room for the larger case, a box of six quads with 24 points. A spot pyramid needs 16: one
    // quad for the far cap and four triangles.
    Vector3f points[6 * 4];
    std::uint8_t counts[6];
    int polygonCount = 0;
    if (light.GetType() == kLightPoint)
    {
        const float reach = CullingReach(light);
        const AABB box(light.GetWorldPosition(), Vector3f(reach, reach, reach));
        Vector3f v[8];
        box.GetVertices(v);
        // Corner k has +x for bit 0, +y for bit 1, +z for bit 2.
        static const int kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {0, 4, 5, 1},
                                         {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 6, 7, 5}};
        for (int f = 0; f < 6; ++f)
        {
            for (int i = 0; i < 4; ++i)
                points[f * 4 + i] = v[kFaces[f][i]];
            counts[f] = 4;
        }
        polygonCount = 6;
    }
    else
    {
        Vector3f p[5];
        SpotPyramid(light, p);
        // The far cap goes first, then one triangle for each side from the apex and two
        // neighbouring corners. The modulo closes the ring: the last side joins corner 4 to corner
        // 1.
        int n = 0;
        for (int i = 1; i <= 4; ++i)
            points[n++] = p[i];
        counts[polygonCount++] = 4;
        for (int i = 0; i < 4; ++i)
        {
            points[n++] = p[0];
            points[n++] = p[1 + i];
            points[n++] = p[1 + (i + 1) % 4];
            counts[polygonCount++] = 3;
        }
    }
    // The volume's faces are cut at the near plane before they are projected, because points at or
    // behind the eye have no meaningful screen position.
    Plane nearPlane;
    nearPlane.SetNormalAndPosition(parameters.viewDirection,
                                   parameters.position + parameters.viewDirection * parameters.nearDistance);
    // Lowering the distance shifts the plane slightly along the view direction, so what survives
    // the cut lies just beyond the near plane. A distance of -0.3 becomes -0.30003.
    nearPlane.distance -= 0.0001f * std::fabs(nearPlane.distance);
    MinMaxBounds bounds;
    ProjectedBoundsOfClippedPolygons(points, counts, polygonCount, nearPlane, parameters.worldToClip, bounds);
    const float minX = bounds.m_Min.x, maxX = bounds.m_Max.x, minY = bounds.m_Min.y, maxY = bounds.m_Max.y;
    // Bounds without extent on both axes mean that nothing was left to project. The negated form
    // also turns NaN bounds into false. Bounds flat on just one axis pass here and are dropped by
    // the caller's size test.
    if (!(minX < maxX || minY < maxY))
        return false;
    // Maps clip coordinates from -1..1 to 0..1: a span of -0.5 to 0.5 becomes position 0.25 with
    // width 0.5.
    rect = Rectf((minX + 1.0f) * 0.5f, (minY + 1.0f) * 0.5f, (maxX - minX) * 0.5f, (maxY - minY) * 0.5f);
    return true;
}

// Bounds, near and far crossings, shadow casting and the lightmapping rule of a local entry.
void FinishLocalEntry(ActiveLight& entry, const LocalLight& local, const LightCullingParameters& parameters,
                      bool shadowsAllowed)
{
    const Light& light = *local.light;
    // Depth is measured from the eye along the view direction, which makes it directly comparable
    // with the near, far and shadow distances.
    const auto depthOf = [&](const Vector3f& p) {
        return Vector3f::Dot(parameters.viewDirection, p) - Vector3f::Dot(parameters.viewDirection, parameters.position);
    };
    const float z = depthOf(local.center);
    float nearest;
    if (light.GetType() == kLightPoint)
    {
        entry.bounds = AABB(local.center, Vector3f(local.radius, local.radius, local.radius));
        // The depth tests use a reach longer than the radius. With radius 10 at depth 15 the reach
        // is 12.7, so the light counts as starting at depth 2.3 instead of 5; that value also
        // feeds the shadow test below.
        const float reach = 1.27f * local.radius;
        // The factors 1.001 and 0.999 widen both tests by a thousandth, so a light that only just
        // touches a plane counts as crossing it.
        entry.intersectsNear = parameters.nearDistance * 1.001f >= z - reach;
        entry.intersectsFar = z + reach >= parameters.farDistance * 0.999f;
        nearest = z - reach;
    }
    else
    {
        Vector3f p[5];
        SpotPyramid(light, p);
        MinMaxBounds box;
        float minDepth = depthOf(p[0]), maxDepth = minDepth;
        for (const Vector3f& corner : p)
        {
            box.Encapsulate(corner);
            minDepth = std::min(minDepth, depthOf(corner));
            maxDepth = std::max(maxDepth, depthOf(corner));
        }
        entry.bounds = AABB::FromMinMaxBounds(box);
        entry.intersectsNear = parameters.nearDistance * 1.001f >= minDepth;
        entry.intersectsFar = maxDepth >= parameters.farDistance * 0.999f;
        // The cone lies inside both the pyramid and the sphere, so the larger of their two nearest
        // depths is the closer estimate.
        nearest = std::max(minDepth, z - local.radius);
        // A spot light that begins beyond the far plane keeps its table entry, but hidden and with
        // an empty rectangle.
        if (nearest > parameters.farDistance)
        {
            entry.isVisible = false;
            entry.screenRect = Rectf();
        }
    }
    // Shadows need some part of the light nearer than the shadow distance. At a distance of 50, a
    // light starting at depth 60 casts none and one starting at 40 does.
    entry.castsShadows = shadowsAllowed && parameters.shadowDistance > nearest;
    if (entry.castsShadows && parameters.useShadowFadeSphere)
    {
        // With a fade sphere, both the light's sphere and its bounding box must reach that sphere.
        // The box matters for spot lights, which fill only part of their sphere. Lengths are
        // compared squared to avoid square roots.
        const float reach = local.radius + parameters.shadowFadeRadius;
        const Vector3f toLight = local.center - parameters.shadowFadeCenter;
        const bool spheresMeet = reach * reach >= Vector3f::SqrMagnitude(toLight);
        const Vector3f toBounds = entry.bounds.m_Center - parameters.shadowFadeCenter;
        const bool boundsMeet =
            Vector3f::SqrMagnitude(toBounds) <= parameters.shadowFadeRadius * parameters.shadowFadeRadius ||
            AABBTouchesSphere(entry.bounds, parameters.shadowFadeCenter, parameters.shadowFadeRadius);
        entry.castsShadows = spheresMeet && boundsMeet;
    }
    // An auto-mode light is drawn in real time only where it casts shadows. Elsewhere its entry
    // stays in the table, so the group counts and the positions of later entries still hold.
    if (entry.lightmappingMode == kLightmappingAuto && !entry.castsShadows)
    {
        // Its light is in the lightmaps here.
        entry.isVisible = false;
        entry.screenRect = Rectf();
    }
}

// The table of the lights the cull can place; lights of other types are only listed, by ID.
void CullKnownLights(const LightCullingParameters& parameters, ActiveLights& out, std::vector<std::int32_t>& unsupported)
{
    out.Clear();
    unsupported.clear();
    // When even the near plane lies at or beyond the shadow distance, no local light in this view
    // can show a shadow.
    const bool shadowsAllowed = parameters.nearDistance < parameters.shadowDistance;

    std::vector<Light*> directional;
    std::vector<LocalLight> locals;
    for (Light* light : GetLightManager().GetAllLights())
    {
        const int type = light->GetType();
        // Lights sharing no layer with the camera are dropped here. The intensity test is written
        // as a negation so that a NaN intensity is rejected as well.
        if (type == kLightArea || IsBakedOnly(*light) || (light->GetCullingMask() & parameters.cullingMask) == 0 ||
            !(light->GetIntensity() >= 0.01f) || !light->HasEffect() || !HasFiniteColor(*light))
            continue;
        // A spot light's radius is the distance from its apex to the rim of the cone, range
        // divided by the cosine of the half angle: range 10 with a half angle of 60 degrees gives
        // 20.
        if (type == kLightDirectional)
            directional.push_back(light);
        else if (type == kLightPoint)
            locals.push_back({light, light->GetWorldPosition(), CullingReach(*light), 1.0f});
        else if (type == kLightSpot)
            locals.push_back({light, light->GetWorldPosition(), CullingReach(*light) * light->GetInvCosHalfSpotAngle(), 1.0f});
        else
            unsupported.push_back(light->GetInstanceID());
    }

    // Frustum test of the light spheres; lights up to one radius outside the view fade out.
    std::vector<LocalLight> inView, outside;
    for (LocalLight& local : locals)
    {
        const float d = PlanesViolationDistance(local.center, parameters.planes, parameters.planeCount);
        if (d < local.radius)
            inView.push_back(local);
        else if (d < 2.0f * local.radius)
        {
            // For radius 10, a violation of 15 fades to 0.5, and one of 20 or more leaves the
            // light out of the table.
            local.fade = 1.0f - (d - local.radius) / local.radius;
            outside.push_back(local);
        }
    }

    // Occlusion is asked only about lights in view; those outside skip it. The box test runs
    // first, so the sphere filter gets the shorter list.
    if (parameters.isBoxVisible != nullptr && !inView.empty())
    {
        std::vector<LocalLight> seen;
        for (const LocalLight& local : inView)
        {
            const Vector3f extent(local.radius, local.radius, local.radius);
            if (parameters.isBoxVisible(parameters.occlusionContext, local.center - extent, local.center + extent))
                seen.push_back(local);
        }
        inView.swap(seen);
        if (parameters.filterSpheres != nullptr && !inView.empty())
        {
            // The filter receives the spheres packed as x, y, z, radius, with an index array it
            // can rewrite, and its return value says how many leading indices to keep.
            std::vector<int> indices(inView.size());
            std::vector<float> spheres(inView.size() * 4);
            for (std::size_t i = 0; i < inView.size(); ++i)
            {
                indices[i] = static_cast<int>(i);
                spheres[i * 4 + 0] = inView[i].center.x;
                spheres[i * 4 + 1] = inView[i].center.y;
                spheres[i * 4 + 2] = inView[i].center.z;
                spheres[i * 4 + 3] = inView[i].radius;
            }
            const int count =
                parameters.filterSpheres(parameters.occlusionContext, indices.data(), static_cast<int>(indices.size()),
                                         reinterpret_cast<const float(*)[4]>(spheres.data()));
            // The count is clamped and each index is range-checked, so an unexpected answer from
            // the callback cannot read outside the list.
            std::vector<LocalLight> kept;
            for (int i = 0; i < std::clamp(count, 0, static_cast<int>(indices.size())); ++i)
                if (indices[i] >= 0 && indices[i] < static_cast<int>(inView.size()))
                    kept.push_back(inView[indices[i]]);
            inView.swap(kept);
        }
    }

    // Each remaining light adds at most one entry, including those moved from the in-view list to
    // the outside lists, so this size is enough.
    out.lights.reserve(directional.size() + inView.size() + outside.size());

    // Directional lights: the brightest is main, the first of equals wins, zero scores never do.
    int mainIndex = -1;
    float bestScore = 0.0f;
    for (std::size_t i = 0; i < directional.size(); ++i)
    {
        const float score = MainLightScore(*directional[i]);
        if (score > bestScore)
        {
            bestScore = score;
            mainIndex = static_cast<int>(i);
        }
    }
    // A directional light covers the whole screen and has no place in the world, hence the full
    // rectangle and infinite bounds. The shadow flag is set without asking for the light's shadow
    // type, which the collector of shadow casters checks.
    const auto appendDirectional = [&](Light& light) {
        ActiveLight entry = MakeEntry(light);
        entry.screenRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
        entry.isVisible = true;
        entry.castsShadows = true;
        entry.visibilityFade = 1.0f;
        entry.bounds = AABB(Vector3f::zero, Vector3f::infinityVec);
        out.lights.push_back(entry);
    };
    if (mainIndex >= 0)
    {
        // The main light takes position 0 and the others follow in list order, so hasMainLight
        // tells whether the first entry is the main one.
        appendDirectional(*directional[mainIndex]);
        out.hasMainLight = true;
    }
    for (std::size_t i = 0; i < directional.size(); ++i)
        if (static_cast<int>(i) != mainIndex)
            appendDirectional(*directional[i]);
    // Taken before any local light is appended, so positions below this count are exactly the
    // directional lights.
    out.numDirLights = static_cast<int>(out.lights.size());

    // Local lights in view, spots first; one without a screen rectangle joins the outside lights.
    std::vector<LocalLight> outsideSpots, outsidePoints;
    for (const LocalLight& local : outside)
        (local.light->GetType() == kLightSpot ? outsideSpots : outsidePoints).push_back(local);
    for (int type : {static_cast<int>(kLightSpot), static_cast<int>(kLightPoint)})
    {
        int count = 0;
        for (const LocalLight& local : inView)
        {
            if (local.light->GetType() != type)
                continue;
            Rectf rect;
            if (!ScreenRectOfLight(*local.light, parameters, rect))
            {
                // The light's sphere touches the view, but none of its volume projects in front of
                // the near plane. It is handled as off-screen at full strength, since its distance
                // gives no reason to fade it.
                LocalLight moved = local;
                moved.fade = 1.0f;
                (type == kLightSpot ? outsideSpots : outsidePoints).push_back(moved);
                continue;
            }
            // A light whose rectangle is thinner than this on either axis, or NaN, is dropped
            // entirely instead of joining the outside lights.
            if (!(rect.width > 0.00001f && rect.height > 0.00001f))
                continue;
            ActiveLight entry = MakeEntry(*local.light);
            entry.isVisible = true;
            entry.visibilityFade = 1.0f;
            entry.screenRect = rect;
            FinishLocalEntry(entry, local, parameters, shadowsAllowed);
            out.lights.push_back(entry);
            ++count;
        }
        (type == kLightSpot ? out.numSpotLights : out.numPointLights) = count;
    }

    // Off-screen lights come last and have no rectangle, yet FinishLocalEntry still fills in their
    // bounds, because objects are matched against those.
    for (const std::vector<LocalLight>* group : {&outsideSpots, &outsidePoints})
    {
        for (const LocalLight& local : *group)
        {
            ActiveLight entry = MakeEntry(*local.light);
            entry.isOffscreen = true;
            entry.visibilityFade = local.fade;
            entry.screenRect = Rectf();
            FinishLocalEntry(entry, local, parameters, shadowsAllowed);
            out.lights.push_back(entry);
        }
    }
    out.numOffScreenSpotLights = static_cast<int>(outsideSpots.size());
    out.numOffScreenPointLights = static_cast<int>(outsidePoints.size());
}
} // namespace

namespace
{
// Each light by ID: a step may load, and a load's report may destroy lights further on.
template <typename Step>
void ForEachLightByID(Step step)
{
    // The IDs are gathered before the first step and looked up again one by one. A light destroyed
    // by an earlier step is then not found and is skipped, and lights added meanwhile are not
    // visited.
    std::vector<std::int32_t> lightIDs;
    for (const Light* light : GetLightManager().GetAllLights())
        lightIDs.push_back(light->GetInstanceID());
    for (std::int32_t lightID : lightIDs)
        if (Light* light = dynamic_cast<Light*>(FindObjectByInstanceID(lightID)))
            step(*light);
}

// Values derived from a texture that is gone (a destroyed cookie) are derived again; loading a
// texture of the derivation happens here, outside the walk.
void RefreshLightTextures()
{
    ForEachLightByID([](Light& light) { light.RefreshLightTexture(); });
}
} // namespace

void LoadLightTextures()
{
    RefreshLightTextures();
    // GetCookie is called only for its loading; the result is dropped. The cull looks for cookies
    // among loaded textures, so one not loaded by then would count as none.
    ForEachLightByID([](Light& light) { light.GetCookie(); });
}

void CullLights(const LightCullingParameters& parameters, ActiveLights& out)
{
    // The refresh may load and thereby destroy lights, so it has to finish before the cull
    // collects any light pointers.
    RefreshLightTextures();
    std::vector<std::int32_t> unsupported;
    CullKnownLights(parameters, out, unsupported);
    if (unsupported.empty())
        return;
    // Reported once the walk is done: each report runs the script's log handler, which may destroy
    // any light. A table that names a destroyed one is made again from the lights left.
    for (std::int32_t instanceID : unsupported)
        if (FindObjectByInstanceID(instanceID) != nullptr)
            ReportLogEntry("Unsupported light type", 0, __FILE__, __LINE__, kLogModeError, instanceID);
    for (const ActiveLight& entry : out.lights)
        if (!IsAlive(entry.lightInstanceID, entry.light))
        {
            // The whole table is rebuilt because removing one entry would shift positions and
            // group counts. The unsupported lights found this time are not reported again, so no
            // handler runs after this pass and its pointers stay valid on return.
            CullKnownLights(parameters, out, unsupported);
            return;
        }
}

namespace
{
// The six planes of a clip matrix (left, right, bottom, top, near, far), normalized.
void ExtractClipPlanes(const Matrix4x4f& m, Plane planes[6])
{
    const auto row = [&](int r) { return Vector4f(m.Get(r, 0), m.Get(r, 1), m.Get(r, 2), m.Get(r, 3)); };
    const Vector4f r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
    // A point is inside when each clip coordinate lies between -w and w. The left side, x >= -w,
    // becomes row 3 plus row 0, and the right side the difference. The resulting normals point
    // inwards.
    const Vector4f sums[6] = {r3 + r0, r3 - r0, r3 + r1, r3 - r1, r3 + r2, r3 - r2};
    for (int i = 0; i < 6; ++i)
    {
        planes[i] = Plane(Vector3f(sums[i].x, sums[i].y, sums[i].z), sums[i].w);
        const float length = Vector3f::Magnitude(planes[i].normal);
        // A degenerate matrix can give a zero normal, which is left alone because normalizing it
        // would divide by zero.
        if (length > 0.0f)
            planes[i].Normalize();
    }
}

bool SpotTouchesObject(const ActiveLight& entry, const LightObjectInputs& object)
{
    // The light's cone planes are brought into the object's own space and tested against its local
    // box, which fits a rotated object more tightly than its world box does.
    const Light& light = *entry.light;
    const float range = light.GetRange();
    Matrix4x4f projection;
    // The near distance grows with the range but has a floor: range 10 gives 0.0001 and range 1000
    // gives 0.01.
    projection.SetPerspectiveCotangent(light.GetCotanHalfSpotAngle(), std::max(range * 0.00001f, 0.0001f), range);
    Matrix4x4f flip;
    // The projection looks down negative z while a light shines along its positive z, so z is
    // mirrored in between.
    flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    Matrix4x4f a, b, toClip;
    // Read from right to left, the product takes a point from object to world, then to light
    // space, through the mirror and into clip space.
    MatrixProduct4x4(projection, flip, a);
    MatrixProduct4x4(a, light.GetWorldToLocalMatrix(), b);
    MatrixProduct4x4(b, object.worldMatrix, toClip);
    Plane planes[6];
    ExtractClipPlanes(toClip, planes);
    // The projection keeps its near plane range x 1e-5 off the apex for the far plane's precision,
    // so a light of huge range missed what stands just in front of it: the cone starts at the apex,
    // and so does the plane that shuts out what lies behind the light.
    Matrix4x4f lightFromObject;
    MatrixProduct4x4(light.GetWorldToLocalMatrix(), object.worldMatrix, lightFromObject);
    // The third row yields the light-space z of an object-space point, so this plane keeps what
    // has z of at least 0. It replaces the near plane extracted above.
    planes[4] = Plane(Vector3f(lightFromObject.Get(2, 0), lightFromObject.Get(2, 1), lightFromObject.Get(2, 2)),
                      lightFromObject.Get(2, 3));
    if (Vector3f::Magnitude(planes[4].normal) > 0.0f)
        planes[4].Normalize();
    return TestPlanesAABB(object.localBounds, planes, 6);
}

bool PointTouchesObject(const ActiveLight& entry, const LightObjectInputs& object)
{
    // For sprites, the overlap of world boxes that GatherObjectLights has already checked is
    // enough.
    if (object.renderableKind == kRenderableKindSprite)
        return true;
    const Light& light = *entry.light;
    const Matrix4x4f& m = object.worldMatrix;
    const Vector3f offset = light.GetWorldPosition() - m.GetPosition();
    // The transposed 3x3 part undoes the rotation and applies the scale once more; the squared
    // inverse scale takes both out.
    const float s2 = object.inverseScale * object.inverseScale;
    // With a uniform scale of 2, an offset of 6 along the object's x axis gives a dot product of
    // 12; times 0.25 that is 3, the offset in local units. One inverse scale serves all three
    // axes, so the result is exact only for uniform scaling.
    const Vector3f local(Vector3f::Dot(m.GetAxisX(), offset) * s2, Vector3f::Dot(m.GetAxisY(), offset) * s2,
                         Vector3f::Dot(m.GetAxisZ(), offset) * s2);
    // The range shrinks by the same scale as the offset: range 10 becomes 5 for an object scaled
    // by 2.
    return AABBTouchesSphere(object.localBounds, local, light.GetRange() * object.inverseScale);
}
} // namespace

void GatherObjectLights(const ActiveLights& lights, const LightObjectInputs& object, std::vector<int>& outIndices)
{
    const bool skipAutoBaked = object.excludeAutoBaked && !object.dualLightmaps;
    const int count = static_cast<int>(lights.lights.size());
    // Indices are appended in table order without clearing the output, so when the main light
    // passes it comes before the object's other lights.
    for (int i = 0; i < count; ++i)
    {
        const ActiveLight& entry = lights.lights[i];
        if ((entry.cullingMask & object.layerMask) == 0)
            continue;
        if (skipAutoBaked && entry.lightmappingMode == kLightmappingAuto)
            continue;
        // Directional lights reach everything, so passing the layer and lightmap rules is enough
        // for them.
        if (i < lights.numDirLights)
        {
            outIndices.push_back(i);
            continue;
        }
        // This cheap world-space test rejects distant objects before the matrix work of the exact
        // tests.
        if (!AABBsOverlap(object.worldBounds, entry.bounds))
            continue;
        const bool touches =
            entry.lightType == kLightSpot ? SpotTouchesObject(entry, object) : PointTouchesObject(entry, object);
        if (touches)
            outIndices.push_back(i);
    }
}
