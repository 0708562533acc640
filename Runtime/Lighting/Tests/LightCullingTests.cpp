#include "Runtime/Lighting/Tests/LightTestSupport.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Foundation/Math/FiniteValues.h"
#include "Runtime/Lighting/ForwardLights.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace
{
const float kRoot2 = std::sqrt(2.0f);
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A camera at the origin looking along +z with a 90-degree square view, near 0.3 and far 100.
LightCullingParameters ForwardCamera(float shadowDistance = 50.0f)
{
    LightCullingParameters parameters;
    const float h = 1.0f / kRoot2;
    parameters.planes[0] = Plane(Vector3f(h, 0.0f, h), 0.0f);
    parameters.planes[1] = Plane(Vector3f(-h, 0.0f, h), 0.0f);
    parameters.planes[2] = Plane(Vector3f(0.0f, h, h), 0.0f);
    parameters.planes[3] = Plane(Vector3f(0.0f, -h, h), 0.0f);
    parameters.planes[4] = Plane(Vector3f(0.0f, 0.0f, 1.0f), -0.3f);
    parameters.planes[5] = Plane(Vector3f(0.0f, 0.0f, -1.0f), 100.0f);
    parameters.planeCount = 6;
    parameters.position = Vector3f::zero;
    parameters.viewDirection = Vector3f(0.0f, 0.0f, 1.0f);
    parameters.nearDistance = 0.3f;
    parameters.farDistance = 100.0f;
    parameters.shadowDistance = shadowDistance;
    Matrix4x4f projection, view;
    projection.SetPerspective(90.0f, 1.0f, 0.3f, 100.0f);
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    MatrixProduct4x4(projection, view, parameters.worldToClip);
    return parameters;
}

std::vector<Light*> TableLights(const ActiveLights& table)
{
    std::vector<Light*> lights;
    for (const ActiveLight& entry : table.lights)
        lights.push_back(entry.light);
    return lights;
}

const ActiveLight* EntryOf(const ActiveLights& table, const Light* light)
{
    for (const ActiveLight& entry : table.lights)
        if (entry.light == light)
            return &entry;
    return nullptr;
}

LightObjectInputs ObjectAt(const Vector3f& center, float halfSize = 0.5f)
{
    LightObjectInputs object;
    object.localBounds = AABB(Vector3f::zero, Vector3f(halfSize, halfSize, halfSize));
    object.worldBounds = AABB(center, Vector3f(halfSize, halfSize, halfSize));
    object.worldMatrix.SetTranslate(center);
    return object;
}
} // namespace

TEST_F(LightTest, MainLightIsTheBrightestDirectionalOneWithShadowsCountingSixteenfold)
{
    Light* first = NewLight(kLightDirectional);
    Light* second = NewLight(kLightDirectional);
    ActiveLights table;
    CullLights(ForwardCamera(), table);
    EXPECT_TRUE(table.hasMainLight);
    EXPECT_EQ(TableLights(table), (std::vector<Light*>{first, second})) << "the first of equals wins";
    EXPECT_EQ(table.numDirLights, 2);
    const ActiveLight& main = table.lights[0];
    EXPECT_TRUE(main.isVisible && main.castsShadows);
    EXPECT_EQ(main.screenRect, Rectf(0.0f, 0.0f, 1.0f, 1.0f));

    const struct
    {
        const char* name;
        float brighter;
        bool shadowedIsMain;
    } kRows[] = {{"15 times", 15.0f, true}, {"16 times", 16.0f, true}, {"17 times", 17.0f, false}};
    for (const auto& row : kRows)
    {
        first->SetShadows(kShadowsHard);
        first->SetIntensity(0.25f);
        second->SetIntensity(std::min(8.0f, 0.25f * row.brighter));
        second->SetColor(ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
        if (row.brighter * 0.25f > 8.0f)
            continue;
        CullLights(ForwardCamera(), table);
        EXPECT_EQ(table.lights[0].light, row.shadowedIsMain ? first : second) << row.name;
    }

    // Not-important lights never become main; all-zero scores give no main light.
    first->SetRenderMode(kLightRenderModeNotImportant);
    second->SetRenderMode(kLightRenderModeNotImportant);
    CullLights(ForwardCamera(), table);
    EXPECT_FALSE(table.hasMainLight);
    EXPECT_EQ(TableLights(table), (std::vector<Light*>{first, second}));
}

TEST_F(LightTest, CullingSkipsLightsThatCannotContribute)
{
    Light* dim = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));
    dim->SetIntensity(0.005f);
    Light* tiny = NewLight(kLightSpot, Vector3f(0.0f, 0.0f, 10.0f));
    tiny->SetRange(0.0005f);
    Light* baked = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));
    baked->SetActuallyLightmapped(true);
    baked->SetLightmappingMode(kLightmappingBakedOnly);
    Light* area = NewLight(kLightArea, Vector3f(0.0f, 0.0f, 10.0f));
    Light* otherLayer = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));
    otherLayer->SetCullingMask(1u << 7);
    Light* kept = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));

    LightCullingParameters camera = ForwardCamera();
    camera.cullingMask = ~(1u << 7);
    ActiveLights table;
    CullLights(camera, table);
    EXPECT_EQ(TableLights(table), (std::vector<Light*>{kept}));
    (void)area;
}

TEST_F(LightTest, ALightWhoseColourOrShiningColourIsNotFiniteLightsNothing)
{
    // Such a light would sort anywhere among the others and turn every harmonics sum it joins into
    // NaN, blacking out each object in its reach.
    Light* kept = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));
    const struct
    {
        const char* name;
        int type;
        ColorRGBA color;
        float intensity;
    } kRows[] = {
        {"NaN red point", kLightPoint, ColorRGBA(kNaN, 1.0f, 1.0f, 1.0f), 1.0f},
        {"infinite green spot", kLightSpot, ColorRGBA(1.0f, kInfinity, 1.0f, 1.0f), 1.0f},
        {"negative infinite blue directional", kLightDirectional, ColorRGBA(1.0f, 1.0f, -kInfinity, 1.0f), 1.0f},
        {"NaN alpha point", kLightPoint, ColorRGBA(1.0f, 1.0f, 1.0f, kNaN), 1.0f},
        // Each value a script may set, their product past what a float holds.
        {"huge red times intensity 8 point", kLightPoint, ColorRGBA(1e38f, 1.0f, 1.0f, 1.0f), 8.0f},
        {"huge alpha times intensity 8 directional", kLightDirectional, ColorRGBA(1.0f, 1.0f, 1.0f, -1e38f), 8.0f},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Light* spoiled = NewLight(row.type, Vector3f(0.0f, 0.0f, 9.0f));
        spoiled->SetColor(row.color);
        spoiled->SetIntensity(row.intensity);
        ActiveLights table;
        CullLights(ForwardCamera(), table);
        EXPECT_EQ(TableLights(table), (std::vector<Light*>{kept}));
        DestroyObjectImmediate(spoiled->GetGameObject());
    }
}

// A light of no known type is reported, and the report runs the script's log handler, which may
// destroy another light and make a light in its memory that is on no game object (so lights
// nothing): the table names only lights that are left.
TEST_F(LightTest, AHandlerThatDestroysALightWhileAnUnknownTypeIsReportedLeavesItOutOfTheTable)
{
    LogCapture log;
    NewLight(7);
    Light* victim = NewLight(kLightDirectional);
    Light* detached = nullptr;
    ActiveLights table;
    {
        ScopedReportAction handler([&] {
            DestroyObjectImmediate(victim);
            detached = NewDetachedDirectionalLight();
        });
        CullLights(ForwardCamera(), table);
        ASSERT_TRUE(handler.Ran());
    }
    EXPECT_TRUE(log.Contains("Unsupported light type"));
    EXPECT_EQ(TableLights(table), std::vector<Light*>{});
    EXPECT_FALSE(table.hasMainLight);
    EXPECT_EQ(table.numDirLights, 0);
    DeleteObject(detached);
}

// A cookie whose file object is not loaded loads on its next use, and a load may report: the
// report runs the script's log handler, which may destroy any light (each row makes another light
// in its memory). The light walk loaded the cookie and went on with the lights it held. The walk
// loads nothing: the loads come before it, from the cull or ahead of it, with each light looked up
// by ID; and a cookie that loads is used.
TEST_F(LightTest, CookiesLoadOutsideTheLightWalkOutOfReachOfAHandlerThatDestroysLights)
{
    static constexpr std::int32_t kCookieID = 900001;
    for (const bool ahead : {false, true})
        for (const bool destroyCookieLight : {true, false})
        {
            SCOPED_TRACE(std::string(destroyCookieLight ? "the light of the cookie" : "another light") +
                         (ahead ? ", loaded ahead of the cull" : ", loaded by the cull"));
            Light* withCookie = NewLight(kLightDirectional);
            Light* other = NewLight(kLightDirectional);
            Texture2D* cookie = static_cast<Texture2D*>(
                ProduceObject(ClassID::Texture2D, kCookieID, kMemBaseObject, kCreateObjectDefault));
            withCookie->SetCookie(cookie);
            // Unloaded: the light keeps its ID.
            DeleteObject(cookie);
            Light* victim = destroyCookieLight ? withCookie : other;
            Light* survivor = destroyCookieLight ? other : withCookie;
            Light* stranger = nullptr;
            std::optional<ReportingLoad> load;
            load.emplace(kCookieID, "the cookie's load reports", [](std::int32_t id) {
                return ProduceObject(ClassID::Texture2D, id, kMemBaseObject, kCreateObjectDefault);
            });
            {
                ScopedReportAction handler([&] {
                    DestroyObjectImmediate(victim->GetGameObject());
                    stranger = NewDetachedDirectionalLight();
                });
                if (ahead)
                    LoadLightTextures();
                ActiveLights table;
                CullLights(ForwardCamera(), table);
                EXPECT_TRUE(handler.Ran());
                EXPECT_EQ(TableLights(table), std::vector<Light*>{survivor});
                ASSERT_EQ(table.lights.size(), 1u);
                EXPECT_EQ(table.lights[0].hasCookie, !destroyCookieLight) << "a cookie that loads is used";
            }
            load.reset();
            DestroyObjectImmediate(survivor->GetGameObject());
            if (Object* loaded = FindObjectByInstanceID(kCookieID))
                DeleteObject(loaded);
            if (stranger != nullptr)
                DeleteObject(stranger);
        }
}

TEST_F(LightTest, LocalLightsJustOutsideTheViewFadeAndFartherOnesAreDropped)
{
    // Distance to the right plane (normal (-1, 0, 1)/sqrt 2) of a point at z = 10.
    const auto outsideBy = [](float d) { return Vector3f(10.0f + d * kRoot2, 0.0f, 10.0f); };
    Light* fading = NewLight(kLightPoint, outsideBy(1.5f));
    fading->SetRange(1.0f);
    Light* gone = NewLight(kLightPoint, outsideBy(2.0f));
    gone->SetRange(1.0f);
    Light* inView = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));
    inView->SetRange(1.0f);
    Light* spot = NewLight(kLightSpot, Vector3f(0.0f, 0.0f, 5.0f));
    Light* sun = NewLight(kLightDirectional);

    ActiveLights table;
    CullLights(ForwardCamera(), table);
    EXPECT_EQ(TableLights(table), (std::vector<Light*>{sun, spot, inView, fading})) << "group order";
    EXPECT_EQ(table.numDirLights, 1);
    EXPECT_EQ(table.numSpotLights, 1);
    EXPECT_EQ(table.numPointLights, 1);
    EXPECT_EQ(table.numOffScreenSpotLights, 0);
    EXPECT_EQ(table.numOffScreenPointLights, 1);
    const ActiveLight* outside = EntryOf(table, fading);
    ASSERT_NE(outside, nullptr);
    EXPECT_TRUE(outside->isOffscreen);
    EXPECT_NEAR(outside->visibilityFade, 0.5f, 1e-4f);
    EXPECT_EQ(outside->screenRect, Rectf());
    EXPECT_EQ(EntryOf(table, gone), nullptr);

    const ActiveLight* point = EntryOf(table, inView);
    ASSERT_NE(point, nullptr);
    EXPECT_FALSE(point->isOffscreen);
    EXPECT_TRUE(point->isVisible);
    EXPECT_EQ(point->visibilityFade, 1.0f);
    // A unit-radius box at depth 9..11 seen through a 90-degree view: about 1/9 of the half width.
    EXPECT_NEAR(point->screenRect.x + point->screenRect.width * 0.5f, 0.5f, 1e-4f);
    EXPECT_NEAR(point->screenRect.width, 1.0f / 9.0f, 1e-3f);
    EXPECT_EQ(point->bounds, AABB(Vector3f(0.0f, 0.0f, 10.0f), Vector3f(1.0f, 1.0f, 1.0f)));
    EXPECT_FALSE(point->intersectsNear);
    EXPECT_FALSE(point->intersectsFar);
}

TEST_F(LightTest, LightsAcrossTheNearOrFarPlaneAndTheShadowDistance)
{
    Light* atEye = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 1.0f));
    atEye->SetRange(2.0f);
    Light* atFar = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 99.0f));
    atFar->SetRange(2.0f);
    Light* autoBakedFar = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 80.0f));
    autoBakedFar->SetActuallyLightmapped(true);
    Light* autoBakedNear = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 20.0f));
    autoBakedNear->SetActuallyLightmapped(true);

    ActiveLights table;
    CullLights(ForwardCamera(50.0f), table);
    const ActiveLight* eye = EntryOf(table, atEye);
    const ActiveLight* far = EntryOf(table, atFar);
    const ActiveLight* bakedFar = EntryOf(table, autoBakedFar);
    const ActiveLight* bakedNear = EntryOf(table, autoBakedNear);
    ASSERT_TRUE(eye && far && bakedFar && bakedNear);
    EXPECT_TRUE(eye->intersectsNear);
    EXPECT_FALSE(eye->intersectsFar);
    EXPECT_TRUE(far->intersectsFar);
    EXPECT_FALSE(far->castsShadows) << "beyond the shadow distance";
    EXPECT_TRUE(eye->castsShadows);
    // Auto-baked: in the lightmaps where it cannot cast shadows, real-time within the shadow
    // distance whatever its own shadow type.
    EXPECT_EQ(bakedFar->lightmappingMode, kLightmappingAuto);
    EXPECT_FALSE(bakedFar->isVisible);
    EXPECT_EQ(bakedFar->screenRect, Rectf());
    EXPECT_TRUE(bakedNear->isVisible);
    EXPECT_TRUE(bakedNear->castsShadows);

    // No shadows at all when the near plane lies beyond the shadow distance.
    CullLights(ForwardCamera(0.2f), table);
    for (const ActiveLight& entry : table.lights)
        EXPECT_FALSE(entry.castsShadows);
}

TEST_F(LightTest, SpotBoundsFollowItsConeAndOcclusionCanHideLights)
{
    // Pointing along +z from z = 5 with range 10 and a 90-degree cone: far face half-width 10.
    Light* spot = NewLight(kLightSpot, Vector3f(0.0f, 0.0f, 5.0f));
    spot->SetRange(10.0f);
    spot->SetSpotAngle(90.0f);
    Light* hidden = NewLight(kLightPoint, Vector3f(3.0f, 0.0f, 30.0f));

    LightCullingParameters camera = ForwardCamera();
    static Vector3f gHiddenCenter;
    gHiddenCenter = Vector3f(3.0f, 0.0f, 30.0f);
    camera.isBoxVisible = [](void*, const Vector3f& min, const Vector3f& max) {
        return !((min + max) * 0.5f == gHiddenCenter);
    };
    ActiveLights table;
    CullLights(camera, table);
    EXPECT_EQ(TableLights(table), (std::vector<Light*>{spot}));
    const ActiveLight& entry = table.lights[0];
    EXPECT_NEAR(entry.bounds.m_Center.z, 10.0f, 1e-4f);
    EXPECT_NEAR(entry.bounds.m_Extent.x, 10.0f, 1e-3f);
    EXPECT_NEAR(entry.bounds.m_Extent.z, 5.0f, 1e-4f);

    // The sphere filter may shorten the list further.
    camera.isBoxVisible = [](void*, const Vector3f&, const Vector3f&) { return true; };
    camera.filterSpheres = [](void*, int* indices, int count, const float (*spheres)[4]) {
        int kept = 0;
        for (int i = 0; i < count; ++i)
            if (spheres[indices[i]][2] < 20.0f)
                indices[kept++] = indices[i];
        return kept;
    };
    CullLights(camera, table);
    EXPECT_EQ(TableLights(table), (std::vector<Light*>{spot}));
    (void)hidden;
}

TEST_F(LightTest, ObjectsGatherTheLightsThatReachThem)
{
    Light* sun = NewLight(kLightDirectional);
    Light* sunOtherLayer = NewLight(kLightDirectional);
    sunOtherLayer->SetCullingMask(1u << 4);
    Light* near = NewLight(kLightPoint, Vector3f(0.0f, 0.0f, 10.0f));
    near->SetRange(2.0f);
    Light* far = NewLight(kLightPoint, Vector3f(6.0f, 0.0f, 10.0f));
    far->SetRange(2.0f);
    // Points down -y from above the object: its cone reaches the object.
    Light* spotDown = NewLight(kLightSpot, Vector3f(0.0f, 3.0f, 10.0f), [] {
        Quaternionf q;
        QuaternionFromEulerRad(q, Vector3f(3.14159265f / 2.0f, 0.0f, 0.0f));
        return q;
    }());
    spotDown->SetRange(5.0f);
    // The same, pointing up and away.
    Light* spotUp = NewLight(kLightSpot, Vector3f(0.5f, 3.0f, 10.0f), [] {
        Quaternionf q;
        QuaternionFromEulerRad(q, Vector3f(-3.14159265f / 2.0f, 0.0f, 0.0f));
        return q;
    }());
    spotUp->SetRange(5.0f);
    Light* baked = NewLight(kLightPoint, Vector3f(0.5f, 0.0f, 10.0f));
    baked->SetActuallyLightmapped(true);

    ActiveLights table;
    CullLights(ForwardCamera(), table);
    std::vector<int> indices;
    LightObjectInputs object = ObjectAt(Vector3f(0.0f, 0.0f, 10.0f));
    GatherObjectLights(table, object, indices);
    std::vector<Light*> gathered;
    for (int index : indices)
        gathered.push_back(table.lights[index].light);
    EXPECT_EQ(gathered, (std::vector<Light*>{sun, spotDown, near, baked}));

    object.layerMask = 1u << 4;
    object.excludeAutoBaked = true;
    indices.clear();
    GatherObjectLights(table, object, indices);
    gathered.clear();
    for (int index : indices)
        gathered.push_back(table.lights[index].light);
    EXPECT_EQ(gathered, (std::vector<Light*>{sun, sunOtherLayer, spotDown, near})) << "layer and auto-baked rules";
    (void)far;
    (void)spotUp;
}

// A spot light of huge range lights what stands just in front of its apex (its frustum's near plane
// lay range x 1e-5 ahead, 10 units here), and still nothing behind it or beside its cone.
TEST_F(LightTest, ASpotLightOfHugeRangeLightsWhatStandsJustInFrontOfIt)
{
    Light* spot = NewLight(kLightSpot, Vector3f(0.0f, 0.0f, 10.0f));
    spot->SetRange(1e6f);
    ActiveLights table;
    CullLights(ForwardCamera(), table);
    ASSERT_EQ(TableLights(table), (std::vector<Light*>{spot}));
    const struct
    {
        const char* name;
        Vector3f center;
        bool lit;
    } kRows[] = {
        {"two units ahead", Vector3f(0.0f, 0.0f, 12.0f), true},
        {"half a unit ahead, touching the apex", Vector3f(0.0f, 0.0f, 10.4f), true},
        {"a thousand units ahead", Vector3f(0.0f, 0.0f, 1010.0f), true},
        {"two units behind", Vector3f(0.0f, 0.0f, 8.0f), false},
        {"two units ahead, far beside the cone", Vector3f(50.0f, 0.0f, 12.0f), false},
    };
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        std::vector<int> indices;
        GatherObjectLights(table, ObjectAt(row.center), indices);
        EXPECT_EQ(indices.size(), row.lit ? 1u : 0u);
    }
}

TEST_F(LightTest, AnInfiniteRangeCullsAndLightsLikeAVeryLongOne)
{
    // Its volume's corners were infinite: the screen rectangle came out NaN, the light was put
    // outside the view and the forward path, which cuts the candidates there, lit nothing with it.
    const struct
    {
        const char* name;
        int type;
    } kRows[] = {{"point", kLightPoint}, {"spot", kLightSpot}};
    for (const auto& row : kRows)
    {
        SCOPED_TRACE(row.name);
        Light* light = NewLight(row.type, Vector3f(0.0f, 0.0f, 10.0f));
        ActiveLight culled[2];
        int index = 0;
        for (float range : {1e30f, kInfinity})
        {
            light->SetRange(range);
            ActiveLights table;
            CullLights(ForwardCamera(), table);
            ASSERT_EQ(TableLights(table), (std::vector<Light*>{light}));
            culled[index++] = table.lights[0];
            EXPECT_FALSE(table.lights[0].isOffscreen);
            EXPECT_TRUE(table.lights[0].isVisible);
            EXPECT_TRUE(table.lights[0].intersectsFar);
            EXPECT_TRUE(IsFinite(table.lights[0].bounds.m_Extent));
            if (row.type != kLightPoint)
                continue;
            std::vector<int> candidates;
            GatherObjectLights(table, ObjectAt(Vector3f(0.0f, 0.0f, 50.0f)), candidates);
            ForwardLightObject object;
            object.worldCenter = Vector3f(0.0f, 0.0f, 50.0f);
            std::vector<std::uint8_t> buffer;
            const ForwardLightsBlock& block =
                ForwardBlockAt(buffer, SelectForwardLights(buffer, candidates.data(), static_cast<int>(candidates.size()),
                                                           table, object, ForwardLightsOptions()));
            ASSERT_EQ(block.addLightCount, 1);
            EXPECT_EQ(block.GetAddLights()[0]->light, light);
        }
        EXPECT_EQ(culled[1].screenRect, culled[0].screenRect);
        EXPECT_EQ(culled[1].bounds, culled[0].bounds);
        DestroyObjectImmediate(light->GetGameObject());
    }
}
