/*
 * Finds the renderers that can throw a light's shadow into what a camera sees, in three steps that
 * share one ShadowCullData. BuildShadowCullData must run first: it turns the camera into frustum
 * planes cut off at the shadow distance. CullShadowCasters stretches those planes towards the
 * light, culls the scene with them and records each remaining renderer with its caster passes.
 * AssignCastersToCascades then narrows each record's cascade mask, building the same kind of
 * stretched volume per cascade slice. The entries point into the scene's node lists, so they hold
 * only while those lists stay where they are.
 */
#include "Runtime/Lighting/ShadowCulling.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Math/FrustumGeometry.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/ShadowSetup.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/ShaderDefinition.h"

#include <algorithm>
#include <cmath>

namespace
{
float FiniteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

// How far shadows reach: the nearer of the far clip and the quality distance. An endless quality
// distance reaches as far as the camera sees; a NaN one, like a negative one, reaches nowhere.
float ShadowReach(float farClip, float qualityShadowDistance)
{
    // std::min(farClip, NaN) would answer the far clip, so a NaN distance is made 0 before the
    // comparison.
    const float quality = std::isnan(qualityShadowDistance) ? 0.0f : qualityShadowDistance;
    // A far clip of 1000 with a quality distance of 150 reaches 150; an infinite quality distance
    // reaches 1000. A far clip that is not finite counts as 0, so nothing is reached.
    return std::max(0.0f, std::min(FiniteOr(farClip, 0.0f), quality));
}

// A plane of the same facing as the given one through the point.
Plane PlaneThrough(const Plane& facing, const Vector3f& point)
{
    // Points on a plane satisfy dot(normal, p) + distance = 0, so the distance is solved from the
    // given point.
    return Plane(facing.normal, -Vector3f::Dot(facing.normal, point));
}

// The far corners follow from the near ones through the eye: a plain perspective frustum. A
// script's matrix that skews them is not trusted for culling.
bool FrustumFollowsFromNearCorners(const Vector3f corners[8], const Vector3f& eye, float nearClip, float farClip)
{
    // The negated comparison also turns away a NaN near clip, and the finite test catches a ratio
    // that overflows.
    if (!(nearClip > 0.0f) || !std::isfinite(farClip / nearClip))
        return false;
    const float scale = farClip / nearClip;
    for (int i = 0; i < 4; ++i)
    {
        // By similar triangles a far corner is its near corner pushed away from the eye by far /
        // near: with clips 0.5 and 100, an offset of (0.25, 0.25, 0.5) must land at (50, 50, 100).
        const Vector3f predicted = eye + (corners[i] - eye) * scale;
        const float error = Vector3f::SqrMagnitude(predicted - corners[i + 4]);
        const float edge = Vector3f::SqrMagnitude(corners[i + 4] - corners[i]);
        // Both sides are squared, so 0.01 lets a corner miss by a tenth of its edge's length. The
        // negated form makes a NaN corner fail.
        if (!(error <= 0.01f * edge))
            return false;
    }
    return true;
}

// Solves the three plane equations by Cramer's rule. The result counts only when true is returned,
// as a point that is not finite has already been written by then.
bool IntersectThreePlanes(const Plane& a, const Plane& b, const Plane& c, Vector3f& point)
{
    const Vector3f bc = Vector3f::Cross(b.normal, c.normal);
    const float det = Vector3f::Dot(a.normal, bc);
    // A determinant near 0 means that two planes are parallel or that the three share a direction,
    // so they have no single common point.
    if (!(std::fabs(det) > 1e-12f))
        return false;
    point = (bc * -a.distance + Vector3f::Cross(c.normal, a.normal) * -b.distance +
             Vector3f::Cross(a.normal, b.normal) * -c.distance) /
            det;
    return std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z);
}

// Sums the squared overshoot on each axis, 0 for a point inside. For a box from 0 to 2 on each
// axis, the point (3, 1, -2) gives 1 + 0 + 4 = 5.
float SqrDistancePointToBox(const Vector3f& point, const AABB& box)
{
    const Vector3f lo = box.GetMin();
    const Vector3f hi = box.GetMax();
    const float p[3] = {point.x, point.y, point.z};
    const float l[3] = {lo.x, lo.y, lo.z};
    const float h[3] = {hi.x, hi.y, hi.z};
    float sum = 0.0f;
    for (int i = 0; i < 3; ++i)
    {
        const float d = p[i] < l[i] ? l[i] - p[i] : (p[i] > h[i] ? p[i] - h[i] : 0.0f);
        sum += d * d;
    }
    return sum;
}

// Appends one record per material whose active subshader has a shadow caster pass. A renderer
// without such a pass appends nothing, which CullShadowCasters detects by comparing the list's
// size before and after.
void AddCasterPasses(RenderableBase& renderable, Shader* replacementShader, ShadowCasters& out)
{
    const int materialCount = renderable.GetMaterialCount();
    for (int m = 0; m < materialCount; ++m)
    {
        Material* material = renderable.GetMaterial(m);
        if (material == nullptr)
            continue;
        // A replacement shader decides the pass for each material, but the record still carries
        // the renderer's own material.
        Shader* shader = replacementShader != nullptr ? replacementShader : material->GetShader();
        if (shader == nullptr)
            continue;
        ShaderDefinition* definition = shader->GetShaderDefinition();
        if (definition == nullptr || definition->GetSubShaderCount() == 0)
            continue;
        // The test above guarantees at least one subshader, so the clamp's upper bound is never
        // below 0.
        const int active = std::clamp(definition->GetActiveSubShaderIndex(), 0, definition->GetSubShaderCount() - 1);
        const int pass = definition->GetSubShader(active).GetShadowCasterPassIndex();
        if (pass < 0)
            continue;
        ShadowCasterPassRecord record;
        record.subsetIndex = renderable.GetSubsetIndex(m);
        record.passIndex = pass;
        record.shader = shader;
        record.material = material;
        out.passes.push_back(record);
    }
}
} // namespace

// Places the sphere so that its far side meets the shadow reach on the view axis: the centre lies
// at f x reach and the radius is the rest. With f = 0.25 and a reach of 100, the centre is 25
// ahead, the radius 75, and the sphere ends at 100. Returns false and leaves both outputs
// untouched without stable fit.
bool ComputeShadowFadeSphere(bool stableFit, const Vector3f& cameraPosition, const Vector3f& viewDirection,
                             float fieldOfView, float farClip, float qualityShadowDistance, Vector3f& center,
                             float& distance)
{
    if (!stableFit)
        return false;
    const float reach = ShadowReach(farClip, qualityShadowDistance);
    const float f = ShadowFadeSphereFactor(fieldOfView);
    center = cameraPosition + viewDirection * (f * reach);
    distance = (1.0f - f) * reach;
    return true;
}

bool ComputeShadowFadeSphere(Camera& camera, Vector3f& center, float& distance)
{
    const QualitySettings* quality = QualitySettings::Get();
    if (quality == nullptr)
        return false;
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    // The camera looks down its negative z axis, hence the minus; a matrix with a degenerate axis
    // falls back to world +z.
    const Vector3f forward = Vector3f::NormalizeWithFallback(-cameraToWorld.GetAxisZ(), Vector3f(0.0f, 0.0f, 1.0f));
    return ComputeShadowFadeSphere(quality->GetCurrent().shadowProjection == kShadowProjectionStableFit,
                                   cameraToWorld.GetPosition(), forward, camera.GetFieldOfView(), camera.GetFar(),
                                   quality->GetCurrentShadowDistance(), center, distance);
}

// Starts from a default record, so nothing from an earlier camera remains. The eye comes in as a
// parameter, and the moved far plane, the frustum check and the fade sphere are measured from it
// rather than from the camera's matrix.
void BuildShadowCullData(Camera& camera, const Vector3f& cameraPosition, const CullingOutput* output, bool stableFit,
                         float qualityShadowDistance, ShadowCullData& out)
{
    out = ShadowCullData();
    out.camera = &camera;
    out.cullingOutput = output;
    const float nearClip = camera.GetNear();
    const float farClip = camera.GetFar();
    out.shadowDistance = ShadowReach(farClip, qualityShadowDistance);
    out.projectionNear = nearClip;
    out.projectionFar = farClip;
    // The share of the view depth that shadows cover: 150 of 1000 gives 0.15. A far clip of 0
    // would divide by zero.
    out.farPlaneScale = farClip > 0.0f ? out.shadowDistance / farClip : 0.0f;
    out.eyePosition = cameraPosition;
    out.viewDirection =
        Vector3f::NormalizeWithFallback(-camera.GetCameraToWorldMatrix().GetAxisZ(), Vector3f(0.0f, 0.0f, 1.0f));
    const Rectf pixels = camera.GetPixelRect();
    out.viewWidth = pixels.width;
    out.viewHeight = pixels.height;

    // This keeps the camera's real matrix, while cameraWorldToClip may be replaced below by one
    // fit for culling.
    out.actualWorldToClip = camera.GetWorldToClipMatrix();
    out.cameraWorldToClip = out.actualWorldToClip;
    bool accepted = InvertMatrixGeneral(out.cameraWorldToClip, out.cameraClipToWorld);
    if (accepted)
    {
        Vector3f corners[8];
        GetFrustumCorners(out.cameraClipToWorld, corners);
        // An orthographic frustum does not widen from the eye, so the corner test would reject it
        // wrongly and is passed over.
        accepted = camera.GetOrthographic() || FrustumFollowsFromNearCorners(corners, cameraPosition, nearClip, farClip);
    }
    if (!accepted)
    {
        // The culling matrix is rebuilt from the camera's near and far clips and its view matrix,
        // so the planes below come from a regular frustum.
        MatrixProduct4x4(camera.GetProjectionMatrixWithNearFar(nearClip, farClip), camera.GetWorldToCameraMatrix(),
                         out.cameraWorldToClip);
        // If even this matrix has no inverse, the identity stands in so that later readers find
        // defined values.
        if (!InvertMatrixGeneral(out.cameraWorldToClip, out.cameraClipToWorld))
            out.cameraClipToWorld.SetIdentity();
    }

    ExtractPlanes(out.cameraWorldToClip, out.shadowCullPlanes);
    // The far plane moves to the shadow distance along the view.
    Plane& far = out.shadowCullPlanes[kPlaneFrustumFar];
    far = PlaneThrough(far, cameraPosition + out.viewDirection * out.shadowDistance);
    // What remains is the plane's distance for a reach of 0, so adding a reach to it gives the far
    // plane at that reach. With the eye 10 units along the view from the origin and a shadow
    // distance of 150, the plane's distance is 160 and the offset 10.
    out.shadowCullPlaneOffset = far.distance - out.shadowDistance;
    for (int i = 0; i < 6; ++i)
        out.cameraCullPlanes[i] = out.shadowCullPlanes[i];
    // The camera's planes differ from the shadow planes in the far one alone, which goes back out
    // to the far clip: 1000 with the offset 10 gives 1010.
    out.cameraCullPlanes[kPlaneFrustumFar].distance = farClip + out.shadowCullPlaneOffset;

    Vector3f center;
    float radius = 0.0f;
    out.useShadowFadeSphere = ComputeShadowFadeSphere(stableFit, cameraPosition, out.viewDirection,
                                                      camera.GetFieldOfView(), farClip, qualityShadowDistance, center,
                                                      radius);
    if (out.useShadowFadeSphere)
    {
        out.shadowFadeCenter = center;
        out.shadowFadeRadius = radius;
    }
    // Squared outside the branch so that the pair also agrees when no fade sphere is used.
    out.shadowFadeRadiusSquared = out.shadowFadeRadius * out.shadowFadeRadius;

    const float* distances = camera.GetLayerCullDistances();
    for (int i = 0; i < 32; ++i)
        out.layerCullDistances[i] = distances[i];
    out.layerCullSpherical = camera.GetLayerCullSpherical();
}

// Takes the projection and distance from the quality settings. Without them the distance is 0,
// which puts the far plane at the eye.
void BuildShadowCullData(Camera& camera, const Vector3f& cameraPosition, const CullingOutput* output,
                         ShadowCullData& out)
{
    const QualitySettings* quality = QualitySettings::Get();
    const bool stableFit = quality != nullptr && quality->GetCurrent().shadowProjection == kShadowProjectionStableFit;
    const float distance = quality != nullptr ? quality->GetCurrentShadowDistance() : 0.0f;
    BuildShadowCullData(camera, cameraPosition, output, stableFit, distance, out);
}

// Tests one node in order of cost: flags, then the layer mask, then the layer's own cull distance.
// It knows nothing of the light's shape; CullShadowCasters checks that afterwards.
bool IsShadowCasterCandidate(const ShadowCasterFilter& filter, const SceneEntry& node, const AABB& bounds)
{
    const RenderableBase* renderable = node.renderable;
    if (renderable == nullptr || node.removalPending || !renderable->GetCastShadows())
        return false;
    if (filter.skipLightmapped && renderable->GetLightmapIndex() != RenderableBase::kNoLightmap)
        return false;
    // The range test comes before the shift, as shifting a 32-bit value by a negative amount or by
    // 32 and more is undefined.
    if (node.layer < 0 || node.layer >= 32 || (filter.layerMask & (1u << node.layer)) == 0)
        return false;
    const ShadowCullData* data = filter.cullData;
    if (data == nullptr)
        return true;
    const float distance = data->layerCullDistances[node.layer];
    // A layer distance of 0 sets no limit for the layer.
    if (distance == 0.0f)
        return true;
    // The spherical limit measures to the box's centre, so a large box with its centre beyond the
    // limit drops out even if a part of it is nearer.
    if (data->layerCullSpherical)
        return Vector3f::SqrMagnitude(bounds.m_Center - data->eyePosition) <= distance * distance;
    // The offset turns the layer's distance into a plane at that depth: distance 50 with offset 10
    // gives 60. The box stays if a part of it lies on the near side.
    const Plane far(data->shadowCullPlanes[kPlaneFrustumFar].normal, distance + data->shadowCullPlaneOffset);
    return TestPlanesAABB(bounds, &far, 1);
}

// Stretches a frustum towards the light, as an object outside the view can still shade what is
// inside. Planes with the light on their inner side stay, those facing the light are dropped, and
// each edge between a kept and a dropped plane gets a new plane through the edge along the light.
// Excluded planes give neither themselves nor edge planes. Returns the number written to out;
// normals point inwards.
int BuildCasterVolume(const Plane frustum[6], const Vector3f& cameraPosition, const Vector3f& lightPositionOrDirection,
                      bool directional, const bool* excluded, Plane out[kMaxCasterVolumePlanes])
{
    (void)cameraPosition;
    Plane planes[6];
    bool retained[6];
    bool usable[6];
    for (int i = 0; i < 6; ++i)
    {
        planes[i] = frustum[i];
        const bool skip = excluded != nullptr && excluded[i];
        if (directional)
        {
            // For a directional light the vector is its travel direction. With light falling along
            // (0, -1, 0), the floor plane with inward normal (0, 1, 0) gives -1 and stays; the
            // ceiling plane gives 1 and goes, so casters overhead are found.
            retained[i] = !skip && Vector3f::Dot(planes[i].normal, lightPositionOrDirection) < 0.0f;
            usable[i] = !skip;
        }
        else
        {
            // Positive when the light is on the inner side. The small tolerance keeps a plane that
            // the light misses by less than 0.01.
            const float v = planes[i].GetDistanceToPoint(lightPositionOrDirection);
            retained[i] = !skip && v > -0.01f;
            // The plane is moved out to the light so that the light lies on it.
            if (retained[i] && v < 0.0f)
                planes[i].distance += -v;
            // When the light lies practically on a plane, a plane through one of its edges and the
            // light would nearly repeat it or have no steady direction, so its edges are left out.
            usable[i] = !skip && !(v > -0.01f && v < 0.01f);
        }
    }

    // Kept planes are written first; edge planes share whatever room is left in out.
    int count = 0;
    for (int i = 0; i < 6 && count < kMaxCasterVolumePlanes; ++i)
        if (retained[i])
            out[count++] = planes[i];

    // Corner (n, x, y): n 0 near, 1 far; x 0 left, 1 right; y 0 bottom, 1 top.
    Vector3f corners[2][2][2];
    // The corners are found from the planes themselves, since callers may have moved the near and
    // far ones. The indexing relies on far, right and top following directly after near, left and
    // bottom in the plane order.
    bool cornersValid = true;
    for (int n = 0; n < 2; ++n)
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                cornersValid = cornersValid &&
                               IntersectThreePlanes(frustum[kPlaneFrustumNear + n], frustum[kPlaneFrustumLeft + x],
                                                    frustum[kPlaneFrustumBottom + y], corners[n][x][y]);
    // Without corners the kept planes alone still bound the volume, only more loosely: more
    // casters pass, none are lost.
    if (!cornersValid)
        return count;
    Vector3f inside(0.0f, 0.0f, 0.0f);
    for (int n = 0; n < 2; ++n)
        for (int x = 0; x < 2; ++x)
            for (int y = 0; y < 2; ++y)
                inside += corners[n][x][y];
    // The mean of the eight corners lies inside the convex frustum and later tells which side of a
    // new plane is the inner one.
    inside /= 8.0f;

    // Each pair of planes that meet at a frustum edge, with the edge's two corners.
    struct EdgePair
    {
        int a, b;
        Vector3f p0, p1;
    };
    // A frustum has twelve edges: four around the near plane, four around the far plane and four
    // joining them.
    EdgePair pairs[12];
    int pairCount = 0;
    for (int n = 0; n < 2; ++n)
    {
        const int depthPlane = kPlaneFrustumNear + n;
        pairs[pairCount++] = {depthPlane, kPlaneFrustumLeft, corners[n][0][0], corners[n][0][1]};
        pairs[pairCount++] = {depthPlane, kPlaneFrustumRight, corners[n][1][0], corners[n][1][1]};
        pairs[pairCount++] = {depthPlane, kPlaneFrustumBottom, corners[n][0][0], corners[n][1][0]};
        pairs[pairCount++] = {depthPlane, kPlaneFrustumTop, corners[n][0][1], corners[n][1][1]};
    }
    // The side planes in the cyclic order left, bottom, right, top.
    pairs[pairCount++] = {kPlaneFrustumLeft, kPlaneFrustumBottom, corners[0][0][0], corners[1][0][0]};
    pairs[pairCount++] = {kPlaneFrustumBottom, kPlaneFrustumRight, corners[0][1][0], corners[1][1][0]};
    pairs[pairCount++] = {kPlaneFrustumRight, kPlaneFrustumTop, corners[0][1][1], corners[1][1][1]};
    pairs[pairCount++] = {kPlaneFrustumTop, kPlaneFrustumLeft, corners[0][0][1], corners[1][0][1]};

    for (int i = 0; i < pairCount && count < kMaxCasterVolumePlanes; ++i)
    {
        const EdgePair& pair = pairs[i];
        // An edge is on the outline seen from the light only when exactly one of its planes was
        // kept. Between two kept planes the corner is already closed; between two dropped ones the
        // volume must stay open.
        if (!usable[pair.a] || !usable[pair.b] || retained[pair.a] == retained[pair.b])
            continue;
        const Vector3f edge = pair.p1 - pair.p0;
        // The directional vector runs away from the light, but the sign does not matter here, as
        // the plane is turned to face inwards below.
        const Vector3f towardsLight = directional ? lightPositionOrDirection : lightPositionOrDirection - pair.p0;
        // The cross product is perpendicular to both the edge and the light: edge (1, 0, 0) and
        // light (0, -1, 0) give (0, 0, -1), a vertical wall along the edge.
        Vector3f normal = Vector3f::Cross(edge, towardsLight);
        const float length = Vector3f::Magnitude(normal);
        // An edge that runs along the light spans no plane with it, and dividing by its length
        // would spoil the normal.
        if (!(length > 1e-12f) || !std::isfinite(length))
            continue;
        normal /= length;
        Plane plane(normal, -Vector3f::Dot(normal, pair.p0));
        if (plane.GetDistanceToPoint(inside) < 0.0f)
            plane = Plane(-plane.normal, -plane.distance);
        out[count++] = plane;
    }
    return count;
}

// Gathers the casters of one directional, point or spot light; other types yield none. The scene
// cull with the stretched volume gives candidates, which then pass the caster filter, the light's
// own shape and the search for caster passes.
void CullShadowCasters(const Light& light, const ShadowCullData& cullData, bool skipLightmapped, ShadowCasters& out,
                       Shader* replacementShader)
{
    // The results are emptied before the early returns, so a caller never sees the casters of a
    // previous light.
    out.entries.resize(0);
    out.passes.resize(0);
    out.visibleCasterBounds = MinMaxBounds();
    const CullingOutput* output = cullData.cullingOutput;
    if (output == nullptr)
        return;
    const int type = light.GetType();
    const bool directional = type == kLightDirectional;
    if (!directional && type != kLightPoint && type != kLightSpot)
        return;

    // Works on a copy, so that the new node lists, planes and mask leave the camera's culling
    // result as it was.
    CullingInput input = output->input;
    // Scripts ran since the cull (OnPreRender, image filters, the other eye's draw): the node lists
    // are taken again, as renderers they added may have moved the lists' storage and removed ones
    // left it. The camera's own list only grows until its render ends.
    TakeSceneNodeLists(CullingScene::Get(), input);
    if (cullData.camera != nullptr)
    {
        IntermediateRendererList& own = cullData.camera->GetIntermediateRenderers();
        input.nodeLists[kCameraIntermediateNodes] = {own.GetBounds(), own.GetEntries(), own.Count()};
    }
    const Vector3f lightAt = directional ? light.GetForward() : light.GetWorldPosition();
    input.planeCount = BuildCasterVolume(cullData.shadowCullPlanes, cullData.eyePosition, lightAt, directional, nullptr,
                                         input.planes);
    // A layer must be in both masks: 0110 for the camera and 0011 for the light leave 0010.
    input.cullingMask = output->input.cullingMask & light.GetCullingMask();
    input.lightDirection = directional ? light.GetForward() : Vector3f(0.0f, 0.0f, 0.0f);

    // The index lists below only point into these arrays, which must therefore live until the last
    // loop has read them.
    dynamic_array<std::uint32_t> storage[kCullingNodeCategoryCount] = {
        dynamic_array<std::uint32_t>(kMemTempAlloc), dynamic_array<std::uint32_t>(kMemTempAlloc),
        dynamic_array<std::uint32_t>(kMemTempAlloc), dynamic_array<std::uint32_t>(kMemTempAlloc),
        dynamic_array<std::uint32_t>(kMemTempAlloc)};
    VisibleIndexList lists[kCullingNodeCategoryCount];
    for (int k = 0; k < kCullingNodeCategoryCount; ++k)
    {
        // One slot per node is enough even if the cull keeps them all; a negative count becomes 0
        // before the cast could make it huge.
        storage[k].resize(static_cast<std::size_t>(std::max(input.nodeLists[k].count, 0)));
        lists[k].indices = storage[k].data();
        lists[k].capacity = static_cast<int>(storage[k].size());
    }
    // The occlusion path needs a directional light, visibility from the camera's cull and a
    // runtime to ask; without one of these the planes alone decide.
    if (directional && output->occlusionVisibility != nullptr && input.occlusionRuntime != nullptr)
        CullShadowCastersWithOcclusion(input, lists);
    else
        CullSceneFrustum(input, lists);

    ShadowCasterFilter filter;
    filter.cullData = &cullData;
    filter.layerMask = input.cullingMask;
    filter.skipLightmapped = skipLightmapped;

    // The spot light's frustum in world space, and its projection x view for local bounds.
    Matrix4x4f spotProjectionView;
    Plane spotPlanes[6];
    if (type == kLightSpot)
    {
        Matrix4x4f flip, view, projection;
        // Negating z turns the light's forward axis into the negative z that view matrices look
        // along, as with the cameras above.
        flip.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
        MatrixProduct4x4(flip, light.GetWorldToLocalMatrix(), view);
        // The near plane sits almost at the light, so that casters close to it are kept; the far
        // plane is the light's range.
        projection.SetPerspectiveCotangent(light.GetCotanHalfSpotAngle(), 0.0001f, light.GetRange());
        MatrixProduct4x4(projection, view, spotProjectionView);
        ExtractPlanes(spotProjectionView, spotPlanes);
    }
    const float range = light.GetRange();

    for (int k = 0; k < kCullingNodeCategoryCount; ++k)
    {
        const CullingNodeList& nodes = input.nodeLists[k];
        for (int i = 0; i < lists[k].size; ++i)
        {
            const std::uint32_t j = lists[k].indices[i];
            // An index past the end of the list is skipped before it can read the nodes or bounds.
            if (j >= static_cast<std::uint32_t>(nodes.count))
                continue;
            const SceneEntry& node = nodes.nodes[j];
            const AABB& bounds = nodes.bounds[j];
            if (!IsShadowCasterCandidate(filter, node, bounds))
                continue;
            // Keeps boxes strictly nearer than the range: with range 10, a nearest point 6 and 8
            // away on two axes gives 100, which is not below 100, and is dropped. A NaN result is
            // dropped too.
            if (type == kLightPoint && !(SqrDistancePointToBox(light.GetWorldPosition(), bounds) < range * range))
                continue;
            if (type == kLightSpot)
            {
                if (!TestPlanesAABB(bounds, spotPlanes, 6))
                    continue;
                // The world box of a turned object is larger than the object, so a second test
                // moves the cone's planes into the renderer's local space and checks the tighter
                // local box.
                Matrix4x4f toLocalClip;
                MatrixProduct4x4(spotProjectionView, node.renderable->GetWorldMatrix(), toLocalClip);
                Plane localPlanes[6];
                ExtractPlanes(toLocalClip, localPlanes);
                if (!TestPlanesAABB(node.renderable->GetLocalAABB(), localPlanes, 6))
                    continue;
            }
            const int first = static_cast<int>(out.passes.size());
            AddCasterPasses(*node.renderable, replacementShader, out);
            const int last = static_cast<int>(out.passes.size());
            // A renderer that added no pass has nothing to draw into a shadow map, so it gets no
            // entry.
            if (last == first)
                continue;
            ShadowCasterEntry entry;
            entry.node = &node;
            entry.worldBounds = bounds;
            // The entry owns the passes from passBegin up to but not including passEnd in the
            // shared list.
            entry.passBegin = first;
            entry.passEnd = last;
            // The first cascade alone is the right mask for an undivided shadow map, and it stands
            // when AssignCastersToCascades returns early.
            entry.cascadeMask = 1;
            out.entries.push_back(entry);
            // These bounds gather the casters whose boxes reach into the camera's view out to the
            // far clip, not merely to the shadow distance; point and spot lights leave them empty.
            if (directional && TestPlanesAABB(bounds, cullData.cameraCullPlanes, 6))
            {
                out.visibleCasterBounds.Encapsulate(bounds.GetMin());
                out.visibleCasterBounds.Encapsulate(bounds.GetMax());
            }
        }
    }
}

// Sets a bit per cascade on each caster, then clears those it cannot shade. Both tests below only
// clear bits, so with stable fit and several cascades a caster must pass both. A caster may end
// with mask 0 and still stays in the list.
void AssignCastersToCascades(ShadowCasters& casters, const CascadeBounds* cascades, int cascadeCount,
                             const Vector3f& lightRight, const Vector3f& lightUp, const Vector3f& lightForward,
                             bool stableFit, const ShadowCullData& cullData)
{
    cascadeCount = std::clamp(cascadeCount, 1, static_cast<int>(kMaxShadowCascades));
    // One cascade without stable fit has nothing to divide, so the mask of 1 from the cull
    // remains.
    if (!stableFit && cascadeCount == 1)
        return;
    // Four cascades give (1 << 4) - 1 = 15, the lowest four bits.
    const std::uint32_t all = (1u << cascadeCount) - 1u;
    for (ShadowCasterEntry& entry : casters.entries)
        entry.cascadeMask = all;

    if (stableFit)
    {
        for (ShadowCasterEntry& entry : casters.entries)
        {
            // The length of the half extents is the radius of a sphere around the whole box, so
            // the test holds for boxes at any angle to the light.
            const float boundsRadius = Vector3f::Magnitude(entry.worldBounds.m_Extent);
            for (int i = 0; i < cascadeCount; ++i)
            {
                // Only the offset across the light is measured. The depth along it is ignored, as
                // a caster far up the light can still shade the cascade's sphere.
                const Vector3f offset = entry.worldBounds.m_Center - cascades[i].sphereCenter;
                const float x = Vector3f::Dot(offset, lightRight);
                const float y = Vector3f::Dot(offset, lightUp);
                const float reach = cascades[i].sphereRadius + boundsRadius;
                // With a sphere radius of 20 and a box radius of 5 the limit is 625: an offset of
                // (24, 5) gives 601 and stays, (24, 10) gives 676 and loses the bit. A negative
                // sphere radius clears the cascade for each caster.
                if (!(x * x + y * y <= reach * reach) || cascades[i].sphereRadius < 0.0f)
                    entry.cascadeMask &= ~(1u << i);
            }
        }
    }
    if (cascadeCount > 1)
    {
        for (int i = 0; i < cascadeCount; ++i)
        {
            // The cascade's slice keeps the frustum's side planes and takes its near and far
            // planes at the split depths along the view.
            Plane planes[6];
            for (int p = 0; p < 6; ++p)
                planes[p] = cullData.shadowCullPlanes[p];
            planes[kPlaneFrustumNear] = PlaneThrough(planes[kPlaneFrustumNear],
                                                     cullData.eyePosition + cullData.viewDirection * cascades[i].splitNear);
            planes[kPlaneFrustumFar] = PlaneThrough(planes[kPlaneFrustumFar],
                                                    cullData.eyePosition + cullData.viewDirection * cascades[i].splitFar);
            Plane volume[kMaxCasterVolumePlanes];
            // Stretching the slice towards the light keeps casters that stand outside it but throw
            // shadows in.
            const int count = BuildCasterVolume(planes, cullData.eyePosition, lightForward, true, nullptr, volume);
            for (ShadowCasterEntry& entry : casters.entries)
                if (!TestPlanesAABB(entry.worldBounds, volume, count))
                    entry.cascadeMask &= ~(1u << i);
        }
    }
}
