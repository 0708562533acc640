// Where shadow casters may be: the camera's shadow view, the fade sphere, the caster filter, the
// caster volume and the cascade assignment.
#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/Foundation/Math/Intersection.h"
#include "Runtime/Lighting/ShadowCulling.h"
#include "Runtime/Lighting/Tests/LightTestSupport.h"
#include "Runtime/Objects/Scene/Rendering/CullingSceneInterface.h"
#include "Runtime/Objects/Scene/Rendering/RenderableBase.h"

#include <cmath>
#include <limits>

namespace
{
class ShadowCullDataTest : public LightTest
{
protected:
    void SetUp() override
    {
        SetGfxDevice(&m_Device);
        StartSceneRuntime([] {
            PlayerClasses::SupplyClassImplementations();
            TextureClasses::SupplyClassImplementations();
            Lighting::SupplyClassImplementations();
            Cameras::SupplyClassImplementations();
        });
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
    }

    // At the origin looking along +z.
    static Camera* NewCamera()
    {
        GameObject* gameObject = Morvo::CreateGameObject("Camera");
        EngineString error;
        Camera* camera = static_cast<Camera*>(AddComponent(*gameObject, ClassID::Camera, nullptr, &error));
        camera->SetNear(0.3f);
        camera->SetFar(1000.0f);
        camera->SetFieldOfView(60.0f);
        return camera;
    }
};

void ExpectSameMatrix(const Matrix4x4f& a, const Matrix4x4f& b)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.GetPtr()[i], b.GetPtr()[i], 1e-4f) << i;
}

// A renderable with a layer, a lightmap index and its shadow switch, nothing to draw.
class StubRenderable : public RenderableBase
{
public:
    StubRenderable() : RenderableBase(7) {}
    void Render(int) override {}
    void UpdateTransformInfo() override {}
    int GetLayer() const override { return layer; }
    int GetMaterialCount() const override { return 0; }
    PPtr<Material> GetMaterial(int) const override { return PPtr<Material>(); }
    int layer = 0;
};
} // namespace

TEST(ShadowCulling, TheFadeSphereSitsAheadOfTheCameraByAShareOfTheShadowDistance)
{
    const Vector3f eye(1.0f, 2.0f, 3.0f);
    const Vector3f forward(0.0f, 0.0f, 1.0f);
    struct Case
    {
        const char* name;
        bool stableFit;
        float fieldOfView, farClip, shadowDistance;
        bool answered;
        float ahead, distance;
    };
    const float f60 = 0.4f * 2.0f / 3.0f;
    const Case cases[] = {
        {"close fit has none", false, 60.0f, 1000.0f, 150.0f, false, 0.0f, 0.0f},
        {"shadow distance inside the far clip", true, 60.0f, 1000.0f, 150.0f, true, f60 * 150.0f, (1.0f - f60) * 150.0f},
        {"far clip nearer than the shadow distance", true, 60.0f, 100.0f, 150.0f, true, f60 * 100.0f,
         (1.0f - f60) * 100.0f},
        {"a narrow view reaches further ahead", true, 0.0f, 1000.0f, 100.0f, true, 40.0f, 60.0f},
        {"a NaN shadow distance reaches nowhere", true, 60.0f, 1000.0f, std::nanf(""), true, 0.0f, 0.0f},
        {"a negative shadow distance reaches nowhere", true, 60.0f, 1000.0f, -5.0f, true, 0.0f, 0.0f},
        {"an infinite shadow distance reaches the far clip", true, 60.0f, 1000.0f, kInfinity, true, f60 * 1000.0f,
         (1.0f - f60) * 1000.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Vector3f center(-7.0f, -7.0f, -7.0f);
        float distance = -7.0f;
        ASSERT_EQ(ComputeShadowFadeSphere(c.stableFit, eye, forward, c.fieldOfView, c.farClip, c.shadowDistance, center,
                                          distance),
                  c.answered);
        if (!c.answered)
        {
            EXPECT_EQ(distance, -7.0f) << "nothing written";
            continue;
        }
        EXPECT_NEAR(center.z, eye.z + c.ahead, 1e-4f);
        EXPECT_EQ(center.x, eye.x);
        EXPECT_NEAR(distance, c.distance, 1e-4f);
    }
}

TEST_F(ShadowCullDataTest, TheCameraViewReachesTheShadowDistanceAndDistrustsSkewedScriptMatrices)
{
    Camera* camera = NewCamera();
    ShadowCullData data;
    BuildShadowCullData(*camera, Vector3f::zero, nullptr, false, 150.0f, data);
    EXPECT_EQ(data.camera, camera);
    EXPECT_FLOAT_EQ(data.shadowDistance, 150.0f);
    EXPECT_NEAR(data.farPlaneScale, 0.15f, 1e-6f);
    EXPECT_NEAR(data.viewDirection.z, 1.0f, 1e-6f);
    EXPECT_EQ(data.viewWidth, 800.0f);
    EXPECT_EQ(data.viewHeight, 600.0f);
    ExpectSameMatrix(data.cameraWorldToClip, camera->GetWorldToClipMatrix());
    // The shadow planes end at the shadow distance, the view planes at the far clip.
    EXPECT_NEAR(data.shadowCullPlanes[kPlaneFrustumFar].GetDistanceToPoint(Vector3f(0.0f, 0.0f, 150.0f)), 0.0f, 1e-3f);
    EXPECT_NEAR(data.cameraCullPlanes[kPlaneFrustumFar].GetDistanceToPoint(Vector3f(0.0f, 0.0f, 1000.0f)), 0.0f, 1e-2f);
    EXPECT_NEAR(data.shadowCullPlanes[kPlaneFrustumNear].GetDistanceToPoint(Vector3f(0.0f, 0.0f, 0.3f)), 0.0f, 1e-3f);
    EXPECT_FALSE(data.useShadowFadeSphere);
    EXPECT_EQ(data.shadowFadeRadius, 1e15f);

    // Stable fit: the fade sphere is recorded; a far clip inside the quality distance limits it.
    camera->SetFar(100.0f);
    BuildShadowCullData(*camera, Vector3f::zero, nullptr, true, 150.0f, data);
    EXPECT_FLOAT_EQ(data.shadowDistance, 100.0f);
    ASSERT_TRUE(data.useShadowFadeSphere);
    EXPECT_NEAR(data.shadowFadeRadius, (1.0f - 0.4f * 2.0f / 3.0f) * 100.0f, 1e-3f);
    EXPECT_NEAR(data.shadowFadeRadiusSquared, data.shadowFadeRadius * data.shadowFadeRadius, 1e-1f);

    // A script's projection whose far corners do not follow from its near corners through the eye:
    // culling uses the camera's own projection for its clip planes instead.
    Matrix4x4f skewed;
    skewed.SetPerspective(60.0f, 800.0f / 600.0f, 5.0f, 20.0f);
    camera->SetProjectionMatrix(skewed);
    BuildShadowCullData(*camera, Vector3f::zero, nullptr, false, 150.0f, data);
    Matrix4x4f own;
    MatrixProduct4x4(camera->GetProjectionMatrixWithNearFar(0.3f, 100.0f), camera->GetWorldToCameraMatrix(), own);
    ExpectSameMatrix(data.cameraWorldToClip, own);
    ExpectSameMatrix(data.actualWorldToClip, camera->GetWorldToClipMatrix());

}

TEST_F(ShadowCullDataTest, ShadowsReachTheNearerOfTheFarClipAndTheQualityDistance)
{
    Camera* camera = NewCamera();
    camera->SetFar(400.0f);
    const struct
    {
        const char* name;
        float qualityDistance;
        float reach;
    } kRows[] = {
        {"inside the far clip", 150.0f, 150.0f},
        {"beyond the far clip", 5000.0f, 400.0f},
        {"infinite: as far as the camera sees", kInfinity, 400.0f},
        {"NaN: nowhere", std::nanf(""), 0.0f},
        {"negative: nowhere", -5.0f, 0.0f},
        {"negative infinite: nowhere", -kInfinity, 0.0f},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        ShadowCullData data;
        BuildShadowCullData(*camera, Vector3f::zero, nullptr, false, row.qualityDistance, data);
        EXPECT_FLOAT_EQ(data.shadowDistance, row.reach);
        EXPECT_FLOAT_EQ(data.farPlaneScale, row.reach / 400.0f);
        EXPECT_NEAR(data.shadowCullPlanes[kPlaneFrustumFar].GetDistanceToPoint(Vector3f(0.0f, 0.0f, row.reach)), 0.0f,
                    1e-3f);
    }
}

TEST(ShadowCulling, CasterCandidatesPassTheSwitchLayerAndCullDistanceFilters)
{
    ShadowCullData data;
    data.eyePosition = Vector3f::zero;
    // Looking along +z: the far plane faces back towards the eye.
    data.shadowCullPlanes[kPlaneFrustumFar] = Plane(Vector3f(0.0f, 0.0f, -1.0f), 150.0f);
    data.shadowCullPlaneOffset = 0.0f;
    data.layerCullDistances[3] = 50.0f;

    struct Case
    {
        const char* name;
        bool castShadows;
        int lightmapIndex;
        bool skipLightmapped;
        int layer;
        std::uint32_t layerMask;
        bool spherical;
        Vector3f center;
        bool expected;
    };
    const Case cases[] = {
        {"an ordinary caster", true, -1, false, 0, 0xFFFFFFFFu, false, Vector3f(0, 0, 10), true},
        {"shadow casting off", false, -1, false, 0, 0xFFFFFFFFu, false, Vector3f(0, 0, 10), false},
        {"lightmapped, skipped on request", true, 2, true, 0, 0xFFFFFFFFu, false, Vector3f(0, 0, 10), false},
        {"lightmapped, kept otherwise", true, 2, false, 0, 0xFFFFFFFFu, false, Vector3f(0, 0, 10), true},
        {"layer outside the mask", true, -1, false, 5, ~(1u << 5), false, Vector3f(0, 0, 10), false},
        {"spherical cull distance 50 at 60", true, -1, false, 3, 0xFFFFFFFFu, true, Vector3f(0, 36, 48), false},
        {"spherical cull distance 50 at 40", true, -1, false, 3, 0xFFFFFFFFu, true, Vector3f(0, 24, 32), true},
        {"planar cull distance 50 at depth 60", true, -1, false, 3, 0xFFFFFFFFu, false, Vector3f(0, 0, 60), false},
        {"planar cull distance 50, box reaching it", true, -1, false, 3, 0xFFFFFFFFu, false, Vector3f(0, 0, 50.5f),
         true},
        {"planar cull distance 50 off to the side", true, -1, false, 3, 0xFFFFFFFFu, false, Vector3f(200, 0, 40), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StubRenderable renderable;
        renderable.SetCastShadows(c.castShadows);
        renderable.SetLightmapIndex(c.lightmapIndex);
        SceneEntry node;
        node.renderable = &renderable;
        node.layer = c.layer;
        data.layerCullSpherical = c.spherical;
        ShadowCasterFilter filter;
        filter.cullData = &data;
        filter.layerMask = c.layerMask;
        filter.skipLightmapped = c.skipLightmapped;
        EXPECT_EQ(IsShadowCasterCandidate(filter, node, AABB(c.center, Vector3f(1, 1, 1))), c.expected);
    }

    // A damaged layer or a node without a renderer is never a caster.
    StubRenderable renderable;
    SceneEntry node;
    node.renderable = &renderable;
    node.layer = 40;
    ShadowCasterFilter filter;
    filter.cullData = &data;
    EXPECT_FALSE(IsShadowCasterCandidate(filter, node, AABB()));
    node.layer = -1;
    EXPECT_FALSE(IsShadowCasterCandidate(filter, node, AABB()));
    node.layer = 0;
    node.renderable = nullptr;
    EXPECT_FALSE(IsShadowCasterCandidate(filter, node, AABB()));
}

namespace
{
// A camera at the origin looking along +z, near 1, far 100, 90 degrees.
void ForwardFrustum(Plane planes[6])
{
    Matrix4x4f projection, view, worldToClip;
    projection.SetPerspective(90.0f, 1.0f, 1.0f, 100.0f);
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    MatrixProduct4x4(projection, view, worldToClip);
    ExtractPlanes(worldToClip, planes);
}

bool InVolume(const Plane* planes, int count, const Vector3f& center)
{
    return TestPlanesAABB(AABB(center, Vector3f(0.5f, 0.5f, 0.5f)), planes, count);
}
} // namespace

TEST(ShadowCulling, CasterVolumesHoldWhatCanShadowTheView)
{
    Plane frustum[6];
    ForwardFrustum(frustum);
    Plane volume[kMaxCasterVolumePlanes];

    // A point light inside the view keeps all six planes and adds no silhouette planes.
    int count = BuildCasterVolume(frustum, Vector3f::zero, Vector3f(0.0f, 0.0f, 20.0f), false, nullptr, volume);
    ASSERT_EQ(count, 6);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(volume[i].normal, frustum[i].normal);
        EXPECT_EQ(volume[i].distance, frustum[i].distance);
    }

    // A point light behind the camera lies outside every plane but the far one: the volume is the
    // pyramid from the light to the far face. Casters between it and the view count, casters
    // beside the light that cannot throw a shadow into the view do not.
    const Vector3f behind(0.0f, 0.0f, -30.0f);
    count = BuildCasterVolume(frustum, Vector3f::zero, behind, false, nullptr, volume);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(InVolume(volume, count, Vector3f(0.0f, 0.0f, -10.0f))) << "between the light and the view";
    EXPECT_TRUE(InVolume(volume, count, Vector3f(0.0f, 0.0f, 50.0f))) << "inside the view";
    EXPECT_FALSE(InVolume(volume, count, Vector3f(40.0f, 0.0f, -10.0f))) << "beside the light";
    EXPECT_FALSE(InVolume(volume, count, Vector3f(0.0f, 0.0f, 150.0f))) << "beyond the far plane";

    // A directional light shining along the view: casters behind the camera count, casters beside
    // the view's footprint do not.
    count = BuildCasterVolume(frustum, Vector3f::zero, Vector3f(0.0f, 0.0f, 1.0f), true, nullptr, volume);
    EXPECT_TRUE(InVolume(volume, count, Vector3f(0.0f, 0.0f, -500.0f)));
    EXPECT_TRUE(InVolume(volume, count, Vector3f(50.0f, 0.0f, 60.0f)));
    EXPECT_FALSE(InVolume(volume, count, Vector3f(150.0f, 0.0f, -500.0f)));
    EXPECT_FALSE(InVolume(volume, count, Vector3f(0.0f, 0.0f, 150.0f)));

    // A light shining down: everything above the view's footprint may cast into it.
    count = BuildCasterVolume(frustum, Vector3f::zero, Vector3f(0.0f, -1.0f, 0.0f), true, nullptr, volume);
    EXPECT_TRUE(InVolume(volume, count, Vector3f(0.0f, 500.0f, 50.0f)));
    EXPECT_FALSE(InVolume(volume, count, Vector3f(0.0f, -500.0f, 50.0f)));

    // Excluded planes drop out; a broken frustum keeps what it can and never writes past ten.
    const bool excluded[6] = {false, false, false, false, false, true};
    count = BuildCasterVolume(frustum, Vector3f::zero, Vector3f(0.0f, 0.0f, 20.0f), false, excluded, volume);
    EXPECT_EQ(count, 5);
    EXPECT_TRUE(InVolume(volume, count, Vector3f(0.0f, 0.0f, 150.0f)));
    Plane broken[6];
    for (Plane& plane : broken)
        plane = Plane(Vector3f(std::nanf(""), 0.0f, 0.0f), 1.0f);
    count = BuildCasterVolume(broken, Vector3f::zero, Vector3f(0.0f, 0.0f, 20.0f), false, nullptr, volume);
    EXPECT_LE(count, static_cast<int>(kMaxCasterVolumePlanes));
}

TEST(ShadowCulling, CastersJoinTheCascadesTheyCanShadow)
{
    ShadowCullData data;
    Plane frustum[6];
    ForwardFrustum(frustum);
    for (int i = 0; i < 6; ++i)
        data.shadowCullPlanes[i] = frustum[i];
    data.eyePosition = Vector3f::zero;
    data.viewDirection = Vector3f(0.0f, 0.0f, 1.0f);

    // Light shining straight down; two cascades split at depth 10.
    const Vector3f right(1.0f, 0.0f, 0.0f), up(0.0f, 0.0f, 1.0f), forward(0.0f, -1.0f, 0.0f);
    CascadeBounds cascades[2];
    cascades[0].splitNear = 1.0f;
    cascades[0].splitFar = 10.0f;
    cascades[0].sphereCenter = Vector3f(0.0f, 0.0f, 5.0f);
    cascades[0].sphereRadius = 8.0f;
    cascades[1].splitNear = 10.0f;
    cascades[1].splitFar = 100.0f;
    cascades[1].sphereCenter = Vector3f(0.0f, 0.0f, 55.0f);
    cascades[1].sphereRadius = 70.0f;

    ShadowCasters casters;
    const Vector3f centers[] = {Vector3f(0.0f, 20.0f, 5.0f), Vector3f(0.0f, 20.0f, 50.0f), Vector3f(0.0f, 20.0f, 9.5f)};
    for (const Vector3f& center : centers)
    {
        ShadowCasterEntry entry;
        entry.worldBounds = AABB(center, Vector3f(0.5f, 0.5f, 0.5f));
        casters.entries.push_back(entry);
    }
    AssignCastersToCascades(casters, cascades, 2, right, up, forward, true, data);
    EXPECT_EQ(casters.entries[0].cascadeMask, 1u) << "above the near cascade only";
    EXPECT_EQ(casters.entries[1].cascadeMask, 2u) << "above the far cascade only";
    EXPECT_EQ(casters.entries[2].cascadeMask, 3u) << "straddling the split";

    // One close-fit cascade: nothing to assign, every caster stays in cascade 0.
    casters.entries[1].cascadeMask = 1u;
    AssignCastersToCascades(casters, cascades, 1, right, up, forward, false, data);
    EXPECT_EQ(casters.entries[1].cascadeMask, 1u);
    // A damaged count is treated as the nearest sensible one.
    AssignCastersToCascades(casters, cascades, 0, right, up, forward, false, data);
    EXPECT_EQ(casters.entries[1].cascadeMask, 1u);
}
