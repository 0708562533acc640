/*
 * Checks the arithmetic that turns a light, a camera and device limits into shadow map sizes,
 * cascade splits, fade values, shader keywords and shadow matrices. Many tests walk a table of
 * rows and print the row's name or values on failure, so a new case is usually one more row. The
 * cascade tests share one camera setup and project known world points through the fitted matrix to
 * see where they land. Two tests touch process-wide state, the global shader keywords and the
 * current graphics device, and so must set it up themselves; the device must also be detached at
 * the end.
 */
#include "Runtime/Foundation/Math/FrustumGeometry.h"
#include "Runtime/Foundation/Math/PolygonClipping.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightManager.h"
#include "Runtime/Lighting/ShadowSetup.h"
#include "Runtime/Shaders/ShaderKeywords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// Returns names in keyword index order, not in the order they were enabled, so the expected lists
// in the keyword test must follow the order of kNames.
std::vector<std::string> EnabledShadowKeywords()
{
    // Position i names global keyword 5 + i. Reordering or extending the list means changing the
    // loop below and its offset too.
    static const char* const kNames[] = {"SHADOWS_OFF",  "SHADOWS_DEPTH",         "SHADOWS_SCREEN", "SHADOWS_CUBE",
                                         "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_NATIVE"};
    std::vector<std::string> names;
    for (int i = 0; i < 7; ++i)
        if (GetGlobalShaderKeywords().IsEnabled(5 + i))
            names.push_back(kNames[i]);
    return names;
}

// Fills in only the type and the screen rectangle. The default rectangle has zero size, which the
// size test uses for a light that covers nothing on screen.
ActiveLight LightOfType(int type, float screenWidth = 0.0f, float screenHeight = 0.0f)
{
    ActiveLight light;
    light.lightType = type;
    light.screenRect = Rectf(0.0f, 0.0f, screenWidth, screenHeight);
    return light;
}
} // namespace

TEST(ShadowSetup, CascadeSplitsFollowTheFixedFractions)
{
    // With four cascades the range of 150 is cut at 1/15, 3/15 and 7/15: 0.3 + 10 = 10.3, 0.3 + 30
    // = 30.3, 0.3 + 70 = 70.3. Two cascades cut at 1/3. Entries past the last cascade still get
    // values, each 1.1 times the one before: 150.3, 165.33, 181.863.
    const struct
    {
        int count;
        float distances[5];
    } kRows[] = {
        {4, {0.3f, 10.3f, 30.3f, 70.3f, 150.3f}},
        {2, {0.3f, 50.3f, 150.3f, 165.33f, 181.863f}},
        {1, {0.3f, 150.3f, 165.33f, 181.863f, 200.0493f}},
    };
    for (const auto& row : kRows)
    {
        float distances[5], fractions[5];
        ComputeCascadeSplits(0.3f, 150.3f, row.count, distances, fractions);
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR(distances[i], row.distances[i], 1e-3f) << row.count << " cascades, split " << i;
        // Compared exactly: the first cascade must start at precisely 0 and the last one in use
        // must end at precisely 1, with no rounding gap at either end.
        EXPECT_EQ(fractions[0], 0.0f);
        EXPECT_EQ(fractions[row.count], 1.0f);
    }
}

TEST(ShadowSetup, MapSizeFollowsCoverageResolutionAndMemory)
{
    // Rows differ in few inputs so that a failure points at one rule. The first two differ only in
    // video memory, and 256 instead of 512 halves 4096 to 2048. The spot light covers 0.1 * 1000 =
    // 100 by 0.05 * 800 = 40 pixels and gets 128. Directional rows leave the screen rectangle
    // empty, yet still get large maps, as they depend on the viewport.
    const struct
    {
        const char* name;
        ActiveLight light;
        float viewportWidth, viewportHeight;
        int resolution;
        float videoMemoryMB;
        int expected;
    } kRows[] = {
        {"directional, very high", LightOfType(kLightDirectional), 1920, 1080, 3, 512, 4096},
        {"directional, very high, little memory", LightOfType(kLightDirectional), 1920, 1080, 3, 256, 2048},
        {"directional, low", LightOfType(kLightDirectional), 1920, 1080, 0, 512, 1024},
        {"directional, tiny view", LightOfType(kLightDirectional), 4, 4, 0, 512, 32},
        {"spot, a tenth of the view, high", LightOfType(kLightSpot, 0.1f, 0.05f), 1000, 800, 2, 512, 128},
        {"point, half the view, very high", LightOfType(kLightPoint, 0.5f, 0.5f), 1000, 800, 3, 256, 512},
        {"point, nothing on screen", LightOfType(kLightPoint), 1000, 800, 3, 512, 16},
        {"area", LightOfType(kLightArea), 1000, 800, 3, 512, 128},
    };
    for (const auto& row : kRows)
    {
        ShadowMapSizeInputs inputs;
        inputs.viewportWidth = row.viewportWidth;
        inputs.viewportHeight = row.viewportHeight;
        inputs.resolution = row.resolution;
        inputs.videoMemoryMB = row.videoMemoryMB;
        // Both device limits lie above every expected size, so they decide none of these rows.
        inputs.maxTextureSize = 8192;
        inputs.maxCubeMapSize = 8192;
        EXPECT_EQ(ComputeShadowMapSize(row.light, inputs), row.expected) << row.name;
    }
}

TEST(ShadowSetup, KeywordsByLightKindAndDevice)
{
    // The keyword set is global, so whatever an earlier test enabled has to go before the first
    // exact comparison.
    GetGlobalShaderKeywords().Reset();
    SetNoShadowKeywords();
    EXPECT_EQ(EnabledShadowKeywords(), (std::vector<std::string>{"SHADOWS_OFF"}));

    ShadowDeviceFlags native;
    native.nativeShadowMaps = true;
    // Keeps nativeShadowMaps set, so its row shows that the exception for spot lights wins over
    // the general flag.
    ShadowDeviceFlags nativeButNotForSpots = native;
    nativeButNotForSpots.noNativeShadowMapsForSpotLights = true;
    const struct
    {
        const char* name;
        int type, shadows;
        bool screenSpace, softAllowed, stableFit;
        ShadowDeviceFlags device;
        std::vector<std::string> expected;
    } kRows[] = {
        {"point", kLightPoint, kShadowsHard, false, true, false, native, {"SHADOWS_CUBE"}},
        {"spot", kLightSpot, kShadowsHard, false, true, false, native, {"SHADOWS_DEPTH", "SHADOWS_NATIVE"}},
        {"spot without native", kLightSpot, kShadowsHard, false, true, false, nativeButNotForSpots, {"SHADOWS_DEPTH"}},
        {"directional soft, stable, screen", kLightDirectional, kShadowsSoft, true, true, true, native,
         {"SHADOWS_SCREEN", "SHADOWS_SOFT", "SHADOWS_SPLIT_SPHERES", "SHADOWS_NATIVE"}},
        {"soft not allowed", kLightDirectional, kShadowsSoft, true, false, false, ShadowDeviceFlags(),
         {"SHADOWS_SCREEN"}},
    };
    for (const auto& row : kRows)
    {
        // Each row starts with only SHADOWS_OFF enabled. As no expected list contains it, the
        // comparison also proves that SetShadowKeywords turns it off.
        SetNoShadowKeywords();
        SetShadowKeywords(row.type, row.shadows, row.screenSpace, row.softAllowed, row.stableFit, row.device);
        EXPECT_EQ(EnabledShadowKeywords(), row.expected) << row.name;
    }
}

TEST(ShadowSetup, FadeOverTheLastFifthOfTheShadowDistance)
{
    const Vector3f camera(1.0f, 2.0f, 3.0f);
    // Strength 0.75 gives x = 1 - 0.75, and y is 1000 / 50. The fade is distance * z + w: at 40 it
    // is 40 * 0.1 - 4 = 0 and at 50 it is 1, which makes the last fifth of the distance.
    ShadowFade fade = ComputeShadowFade(camera, 1000.0f, 50.0f, 0.75f, nullptr, 0.0f);
    EXPECT_FLOAT_EQ(fade.lightShadowData.x, 0.25f);
    EXPECT_FLOAT_EQ(fade.lightShadowData.y, 20.0f);
    EXPECT_FLOAT_EQ(fade.lightShadowData.z, 0.1f);
    EXPECT_FLOAT_EQ(fade.lightShadowData.w, -4.0f);
    EXPECT_EQ(fade.fadeCenterAndType.x, 1.0f);
    EXPECT_EQ(fade.fadeCenterAndType.w, 0.0f);

    const Vector3f sphere(5.0f, 0.0f, 0.0f);
    // With a sphere, the fade is centred on it instead of the camera, and type 1 in w marks this.
    // The offset follows the radius: 1 - 30 * 0.1 = -2, so the fade ends at 30 rather than 50.
    fade = ComputeShadowFade(camera, 1000.0f, 50.0f, 1.0f, &sphere, 30.0f);
    EXPECT_FLOAT_EQ(fade.lightShadowData.w, -2.0f);
    EXPECT_EQ(fade.fadeCenterAndType.x, 5.0f);
    EXPECT_EQ(fade.fadeCenterAndType.w, 1.0f);

    fade = ComputeShadowFade(camera, 1000.0f, 0.0f, 1.0f, nullptr, 0.0f);
    EXPECT_TRUE(std::isinf(fade.lightShadowData.y)) << "no distance: never fades";
    EXPECT_EQ(fade.lightShadowData.w, 1.0f);

    // An endless shadow distance: its values are the limits of the finite ones, not inf / inf.
    for (const Vector3f* center : {static_cast<const Vector3f*>(nullptr), &sphere})
    {
        fade = ComputeShadowFade(camera, 1000.0f, kInfinity, 0.75f, center, 30.0f);
        EXPECT_EQ(fade.lightShadowData, Vector4f(0.25f, 0.0f, 0.0f, 1.0f)) << (center != nullptr ? "sphere" : "camera");
    }
}

TEST(ShadowSetup, CubeFacesLookAlongTheirAxesAndCascadeConstantsReachTheDevice)
{
    const Vector3f light(1.0f, 2.0f, 3.0f);
    const Vector3f kAxes[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int face = 0; face < 6; ++face)
    {
        // View space looks down -z, so a point two units from the light along the face's axis must
        // land at (0, 0, -2). The light is off the origin so that the translation is tested as
        // well.
        const Vector3f inView = PointLightFaceView(face, light).TransformPoint(light + kAxes[face] * 2.0f);
        EXPECT_NEAR(inView.x, 0.0f, 1e-6f) << face;
        EXPECT_NEAR(inView.y, 0.0f, 1e-6f) << face;
        EXPECT_NEAR(inView.z, -2.0f, 1e-6f) << face;
    }

    RecordingGfxDevice device;
    // The current device is now a pointer to a local object, which must be cleared before this
    // test returns. The checks that follow use EXPECT, since a failing ASSERT would return early
    // and leave the pointer dangling.
    SetGfxDevice(&device);
    Matrix4x4f matrices[kMaxShadowCascades];
    // Cascade i gets an x scale of i + 1, so the value read back tells which cascade landed in
    // which slot.
    for (int i = 0; i < kMaxShadowCascades; ++i)
        matrices[i].SetScale(Vector3f(float(i + 1), 1.0f, 1.0f));
    const float distances[5] = {0.3f, 10.3f, 30.3f, 70.3f, 150.3f};
    const Vector4f spheres[kMaxShadowCascades] = {{0, 0, 1, 4}, {0, 0, 2, 9}, {0, 0, 3, 16}, {0, 0, 4, 25}};
    SetCascadeShadowConstants(matrices, distances, spheres);
    const BuiltinShaderValues& values = device.GetBuiltinValues();
    EXPECT_EQ(values.matrices[6].Get(0, 0), 2.0f) << "_World2Shadow1 is cascade 1";
    EXPECT_EQ(values.matrices[8].Get(0, 0), 4.0f);
    // Vector 48 holds the start distances of the cascades and vector 49 their ends, so the ends
    // are shifted by one: component 0 of vector 49 is distances[1] and component 3 is
    // distances[4].
    EXPECT_EQ(values.vectors[48][3], 70.3f);
    EXPECT_EQ(values.vectors[49][0], 10.3f);
    EXPECT_EQ(values.vectors[49][3], 150.3f);
    EXPECT_EQ(values.vectors[52][2], 3.0f);
    // The fourth component of each sphere also goes into vector 54, one per cascade, and arrives
    // unchanged: 25 for cascade 3.
    EXPECT_EQ(values.vectors[54][3], 25.0f);
    SetGfxDevice(nullptr);
}

TEST(ShadowSetup, SpotShadowMatricesMapTheConeOntoTheMap)
{
    Light light(kMemBaseObject, kCreateObjectDefault);
    light.SetType(kLightSpot);
    light.SetRange(10.0f);
    light.SetSpotAngle(90.0f);
    // An unattached light sits at the origin looking along +z.
    const SpotShadowMatrices matrices = ComputeSpotShadowMatrices(light);
    EXPECT_FLOAT_EQ(matrices.nearDistance, 0.4f);
    EXPECT_FLOAT_EQ(matrices.farDistance, 10.0f);
    // A 90 degree cone has a half angle of 45 degrees, so at depth 5 its radius is 5. The axis
    // must hit the map's centre, x = 5 its right edge at u = 1, and y = -5 the edge at v = 0.
    const struct
    {
        Vector3f world;
        float u, v;
    } kRows[] = {{{0, 0, 5}, 0.5f, 0.5f}, {{5, 0, 5}, 1.0f, 0.5f}, {{0, -5, 5}, 0.5f, 0.0f}};
    for (const auto& row : kRows)
    {
        Vector3f projected;
        ASSERT_TRUE(matrices.worldToShadow.ProjectPoint(row.world, projected));
        EXPECT_NEAR(projected.x, row.u, 1e-5f);
        EXPECT_NEAR(projected.y, row.v, 1e-5f);
        EXPECT_GT(projected.z, 0.0f);
        EXPECT_LT(projected.z, 1.0f);
    }
}

TEST(ShadowSetup, CascadesOnlyForDirectionalLightsInPerspectiveAndNeverOnOpenGLES)
{
    // Only 2 and 4 give several cascades here; a quality of 3 falls back to 1 instead of rounding
    // to a neighbour.
    const struct
    {
        const char* name;
        int type;
        bool orthographic;
        int renderer, quality, expected;
    } kRows[] = {
        {"directional, desktop", kLightDirectional, false, kGfxRendererOpenGL, 4, 4},
        {"directional, two", kLightDirectional, false, kGfxRendererD3D11, 2, 2},
        {"directional, three is no count", kLightDirectional, false, kGfxRendererD3D11, 3, 1},
        {"directional, OpenGL ES 2.0", kLightDirectional, false, kGfxRendererOpenGLES20, 4, 1},
        {"directional, OpenGL ES 3.0", kLightDirectional, false, kGfxRendererOpenGLES30, 4, 1},
        {"directional, orthographic camera", kLightDirectional, true, kGfxRendererOpenGL, 4, 1},
        {"spot", kLightSpot, false, kGfxRendererOpenGL, 4, 1},
    };
    for (const auto& row : kRows)
        EXPECT_EQ(ChooseShadowCascadeCount(row.type, row.orthographic, row.renderer, row.quality), row.expected)
            << row.name;

    float nearDistance = 0.0f, farDistance = 0.0f;
    // The near distance is 1% of the range, 0.5 * 0.01 = 0.005, and the far distance is the range
    // plus that near distance.
    PointShadowNearFar(0.5f, nearDistance, farDistance);
    EXPECT_FLOAT_EQ(nearDistance, 0.005f);
    EXPECT_FLOAT_EQ(farDistance, 0.505f);
    // 1% of 20 would be 0.2, but the near distance stops growing at 0.01.
    PointShadowNearFar(20.0f, nearDistance, farDistance);
    EXPECT_FLOAT_EQ(nearDistance, 0.01f);
}

TEST(ShadowSetup, MapsShrinkToTheMemoryBudgetAndCastersSortByGroupTypeAndDepth)
{
    // A budget is 30% of video memory, and 2 bytes per texel are added for depth. With 0 colour
    // bytes, 4096^2 x 2 = 32 MiB fits into 38.4 MiB. In the last row the memory in use, given in
    // bytes, equals all 64 MiB, so no size fits: the result is false and the size has shrunk to 4.
    const struct
    {
        const char* name;
        int size, bytesPerTexel;
        bool cube;
        float videoMemoryMB;
        std::uint64_t inUse;
        bool fits;
        int expected;
    } kRows[] = {
        // 2048^2 x (4 + 2) bytes = 24 MiB, under 30% of 256 MiB.
        {"fits", 2048, 4, false, 256.0f, 0, true, 2048},
        // 30% of 64 MiB = 19.2 MiB: halved once to 6 MiB.
        {"halved once", 2048, 4, false, 64.0f, 0, true, 1024},
        // A cube map counts six faces: 1024^2 x (24 + 2) = 26 MiB against 19.2 MiB.
        {"cube", 1024, 4, true, 64.0f, 0, true, 512},
        {"native depth costs only its depth buffer", 4096, 0, false, 128.0f, 0, true, 4096},
        {"render textures use it all", 1024, 4, false, 64.0f, std::uint64_t(64) << 20, false, 4},
    };
    for (const auto& row : kRows)
    {
        // Both are changed in place by the call, even when it returns false, so each row needs
        // fresh copies.
        int width = row.size, height = row.size;
        EXPECT_EQ(FitShadowMapToMemory(width, height, row.bytesPerTexel, row.cube, row.videoMemoryMB, row.inUse),
                  row.fits)
            << row.name;
        EXPECT_EQ(width, row.expected) << row.name;
        EXPECT_EQ(height, row.expected) << row.name;
    }

    // The low 14 bits hold depth, the next two the type, and the group starts at bit 16. Depth 1
    // becomes 16383, and 0.5 becomes 8191 because 8191.5 is cut off. Type 7 keeps only its low two
    // bits, 3. NaN must give 0, since converting it to an integer directly is undefined.
    EXPECT_EQ(ShadowCasterSortWord(0, 0, 1.0f), 0x3fffu);
    EXPECT_EQ(ShadowCasterSortWord(0, 2, 0.5f), (2u << 14) | 8191u);
    EXPECT_EQ(ShadowCasterSortWord(3, 7, -1.0f), (3u << 16) | (3u << 14)) << "type masked to 2 bits, depth clamped";
    EXPECT_EQ(ShadowCasterSortWord(0, 0, std::nanf("")), 0u);
    Matrix4x4f projectionView;
    projectionView.SetOrtho(-1.0f, 1.0f, -1.0f, 1.0f, 0.0f, 10.0f);
    EXPECT_EQ(ShadowCasterDepth(projectionView, Vector3f(0.0f, 0.0f, 100.0f)), 0.0f) << "clamped";
}

namespace
{
// Builds a camera at the origin looking along +z, with its full frustum corners in world space.
// Split fractions and receiver bounds keep their defaults, so a test that depends on them has to
// set them.
CascadeFitInputs ForwardCameraCascade(int projection)
{
    CascadeFitInputs inputs;
    Matrix4x4f projectionMatrix, view, worldToClip, clipToWorld;
    projectionMatrix.SetPerspective(60.0f, 1.5f, 0.3f, 100.0f);
    // Mirrors z, because the projection expects a view that looks down -z while this camera looks
    // along +z.
    view.SetScale(Vector3f(1.0f, 1.0f, -1.0f));
    view.SetPosition(Vector3f(0.0f, 0.0f, 0.0f));
    MatrixProduct4x4(projectionMatrix, view, worldToClip);
    InvertMatrixGeneral(worldToClip, clipToWorld);
    GetFrustumCorners(clipToWorld, inputs.cameraCorners);
    // Must repeat the near and far planes given to SetPerspective above, or the distances would no
    // longer match the corners.
    inputs.cameraNear = 0.3f;
    inputs.cameraFar = 100.0f;
    inputs.shadowDistance = 50.0f;
    QuaternionFromEulerRad(inputs.lightRotation, Vector3f(0.9f, 0.5f, 0.0f));
    inputs.projection = projection;
    inputs.depthBounds = MinMaxBounds(Vector3f(-40.0f, -5.0f, 0.0f), Vector3f(40.0f, 5.0f, 60.0f));
    inputs.mapWidth = inputs.mapHeight = 1024;
    return inputs;
}

// Shadow texture coordinates of the slice's corners lie on the map (within a texel of snapping).
void ExpectSliceOnTheMap(const CascadeFitInputs& inputs, const CascadeFit& fit, float usable)
{
    Vector3f slice[8];
    // Split fractions count along the shadowed range, while GetFrustumSlice takes fractions of the
    // whole camera range. Multiplying by usable converts them: with 49.7 / 99.7, a split at 0.2
    // becomes about 0.0997.
    GetFrustumSlice(inputs.cameraCorners, inputs.fraction0 * usable, inputs.fraction1 * usable, slice);
    // In map coordinates from 0 to 1 this is two texels of a 1024 map, so it has to change along
    // with the map size in ForwardCameraCascade.
    const float texel = 2.0f / 1024.0f;
    for (const Vector3f& corner : slice)
    {
        Vector3f uv;
        // A failing ASSERT here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(fit.worldToShadow.ProjectPoint(corner, uv));
        EXPECT_GE(uv.x, -texel);
        EXPECT_LE(uv.x, 1.0f + texel);
        EXPECT_GE(uv.y, -texel);
        EXPECT_LE(uv.y, 1.0f + texel);
    }
    Vector3f boxCorners[8];
    inputs.depthBounds.GetVertices(boxCorners);
    for (const Vector3f& corner : boxCorners)
    {
        Vector3f uv;
        ASSERT_TRUE(fit.worldToShadow.ProjectPoint(corner, uv));
        // The nearest corner sits on the near plane (at a tenth of the depth range from the eye).
        EXPECT_GE(uv.z, -1e-5f);
        EXPECT_LT(uv.z, 1.0f);
    }
}
} // namespace

TEST(ShadowSetup, CascadesFitTheCameraSliceAndStableFitsSnapToTexels)
{
    // The part of the camera's depth range that lies within the shadow distance: 49.7 / 99.7,
    // about 0.4985.
    const float usable = (50.0f - 0.3f) / (100.0f - 0.3f);
    CascadeFitInputs stable = ForwardCameraCascade(kShadowProjectionStableFit);
    // These are the bounds of the second of four cascades. Its near split is 0.3 + 49.7 / 15,
    // about 3.61, since usable * 99.7 is 49.7.
    stable.fraction0 = 1.0f / 15.0f;
    stable.fraction1 = 3.0f / 15.0f;
    const CascadeFit fit = FitCascade(stable);
    ASSERT_FALSE(fit.empty);
    EXPECT_NEAR(fit.splitNear, 0.3f + usable / 15.0f * 99.7f, 1e-3f);
    EXPECT_GT(fit.sphereRadius, 0.0f);
    EXPECT_LE(fit.splitFar, 50.0f);
    ExpectSliceOnTheMap(stable, fit, usable);
    // The world origin lands on a texel boundary: the fit moves only in whole texels.
    Vector3f origin;
    ASSERT_TRUE(fit.worldToShadow.ProjectPoint(Vector3f::zero, origin));
    EXPECT_NEAR(origin.x * 1024.0f, std::round(origin.x * 1024.0f), 1e-2f);
    EXPECT_NEAR(origin.y * 1024.0f, std::round(origin.y * 1024.0f), 1e-2f);

    // This projection value yields neither the stable fit's sphere nor the close fit's dependence
    // on receivers: the cascade is filled although receiverBounds was not set.
    CascadeFitInputs corners = ForwardCameraCascade(2);
    const CascadeFit cornerFit = FitCascade(corners);
    ASSERT_FALSE(cornerFit.empty);
    EXPECT_EQ(cornerFit.sphereRadius, -1000000000.0f) << "only the stable fit has a sphere";
    ExpectSliceOnTheMap(corners, cornerFit, usable);

    CascadeFitInputs beforeNear = ForwardCameraCascade(kShadowProjectionStableFit);
    beforeNear.shadowDistance = 0.2f;
    EXPECT_TRUE(FitCascade(beforeNear).empty) << "a shadow distance before the near plane leaves nothing";
    // Empty because receiverBounds is still at its default, and the close fit has nothing to frame
    // without receivers.
    EXPECT_TRUE(FitCascade(ForwardCameraCascade(kShadowProjectionCloseFit)).empty);
}

TEST(ShadowSetup, CloseFitFramesOnlyTheReceiversInsideTheSlice)
{
    const float usable = (50.0f - 0.3f) / (100.0f - 0.3f);
    CascadeFitInputs close = ForwardCameraCascade(kShadowProjectionCloseFit);
    // A floor under the camera, wider than the view: the fit frames the part the slice sees.
    close.receiverBounds = MinMaxBounds(Vector3f(-200.0f, -3.0f, -200.0f), Vector3f(200.0f, -2.0f, 200.0f));
    close.depthBounds = close.receiverBounds;
    const CascadeFit fit = FitCascade(close);
    ASSERT_FALSE(fit.empty);
    EXPECT_EQ(fit.sphereRadius, -1000000000.0f);
    Vector3f slice[8];
    GetFrustumSlice(close.cameraCorners, 0.0f, usable, slice);
    std::vector<Vector3f> seen;
    const Vector3f forward = Quaternionf::RotateVector(close.lightRotation, Vector3f::zAxis);
    // Recomputes the expected region independently of the fit: the corner points of the floor part
    // that remains after clipping to the slice extended along the light's direction.
    ClipBoxToVolume(slice, forward, close.receiverBounds, seen);
    ASSERT_FALSE(seen.empty());
    const float texel = 2.0f / 1024.0f;
    // Seeded the wrong way round, so that the points themselves set both extremes.
    float lowestX = 1.0f, highestX = 0.0f;
    for (const Vector3f& point : seen)
    {
        Vector3f uv;
        ASSERT_TRUE(fit.worldToShadow.ProjectPoint(point, uv));
        EXPECT_GE(uv.x, -texel);
        EXPECT_LE(uv.x, 1.0f + texel);
        EXPECT_GE(uv.y, -texel);
        EXPECT_LE(uv.y, 1.0f + texel);
        lowestX = std::min(lowestX, uv.x);
        highestX = std::max(highestX, uv.x);
    }
    // Framed tightly: the seen part spans the map, not a corner of it.
    EXPECT_NEAR(lowestX, 0.0f, 2.0f * texel);
    EXPECT_NEAR(highestX, 1.0f, 2.0f * texel);

    // Receivers that the slice does not see along the light leave the cascade empty.
    CascadeFitInputs aside = close;
    aside.receiverBounds = MinMaxBounds(Vector3f(5000.0f, -3.0f, 5000.0f), Vector3f(5001.0f, -2.0f, 5001.0f));
    const CascadeFit empty = FitCascade(aside);
    EXPECT_TRUE(empty.empty);
    // An empty cascade still carries a usable view matrix, the identity, compared exactly element
    // by element.
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(empty.view.GetPtr()[i], Matrix4x4f::identity.GetPtr()[i]);

    // Damaged inputs: NaN distances and split fractions give an empty cascade, never NaN matrices.
    CascadeFitInputs broken = close;
    broken.shadowDistance = std::nanf("");
    EXPECT_TRUE(FitCascade(broken).empty);
    // Starts again from the good inputs, so that the zero camera range below is the only damage
    // and the NaN above cannot cause the result.
    broken = close;
    broken.cameraFar = broken.cameraNear;
    EXPECT_TRUE(FitCascade(broken).empty);
}

TEST(ShadowSetup, StableFitFactorsKeepTheLastSphereInsideTheShadowDistance)
{
    struct Case
    {
        float fieldOfView;
        float expected;
    };
    // The factor falls linearly from 0.4 at 0 degrees to 0 at 180, so 60 degrees keep two thirds
    // of it. Angles outside that range act like the nearest end, and NaN gives 0.
    const Case fades[] = {{60.0f, 0.4f * 2.0f / 3.0f}, {0.0f, 0.4f}, {180.0f, 0.0f}, {200.0f, 0.0f}, {-30.0f, 0.4f},
                          {std::nanf(""), 0.0f}};
    for (const Case& c : fades)
        EXPECT_NEAR(ShadowFadeSphereFactor(c.fieldOfView), c.expected, 1e-6f) << c.fieldOfView;

    struct FactorCase
    {
        float fade, ratio, expected;
    };
    // For fade f and ratio r, the regular rows match the positive root t of r^2 t^2 - 2 f t - (1 -
    // 2 f) = 0. With 0.2 and 1.2 the root is (sqrt(0.04 + 1.44 * 0.6) + 0.2) / 1.44, about 0.799.
    // Ratio 1 gives 1 for either fade, and fade 0 gives 1 / r. A zero, infinite or NaN ratio, or a
    // NaN fade, falls back to 1, which leaves a distance unscaled.
    const FactorCase factors[] = {
        {0.0f, 1.0f, 1.0f},
        {0.2667f, 1.0f, 1.0f},
        {0.2f, 1.2f, (std::sqrt(0.904f) + 0.2f) / 1.44f},
        {0.0f, 2.0f, 0.5f},
        {0.2f, 0.0f, 1.0f},
        {0.2f, std::nanf(""), 1.0f},
        {std::nanf(""), 1.2f, 1.0f},
        {0.2f, std::numeric_limits<float>::infinity(), 1.0f},
    };
    for (const FactorCase& c : factors)
        EXPECT_NEAR(StableFitDistanceFactor(c.fade, c.ratio), c.expected, 1e-5f) << c.fade << " " << c.ratio;
}
