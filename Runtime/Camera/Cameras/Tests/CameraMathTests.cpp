/*
 * Checks the arithmetic of a camera: viewport to pixel rectangle and aspect, parameters to
 * projection, transform to view, and points and rays between world, screen and viewport space.
 * Tests set parameters on a camera from the shared fixture and compare with values worked out by
 * hand for an 800 x 600 window, unless they set another. Values a script sets explicitly must hold
 * until the matching reset call, after which the derived ones return. The last tests feed zero,
 * infinite and NaN parameters, for which the conversions must still give finite results.
 */
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Foundation/Math/Quaternion.h"

#include <cmath>
#include <limits>

namespace
{
// Compares each component on its own, so a failure shows which one is off. A tolerance of 0 asks
// for an exact match.
void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance = 1e-3f)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}
} // namespace

TEST_F(CameraTest, PixelRectsAreClippedToTheTarget)
{
    Camera* camera = MakeCamera();
    struct Row
    {
        Rectf viewport, pixels;
        float aspect;
    };
    // Row 2 spans x from -400 to 400 and keeps 0 to 400. Row 3 starts at (400, 300) and would end
    // at (1200, 900), so it is cut to 400 x 300. The aspect comes from the clipped size, and an
    // empty rectangle gives 1 instead of a division by zero.
    const Row rows[] = {
        {Rectf(0, 0, 1, 1), Rectf(0, 0, 800, 600), 800.0f / 600.0f},
        {Rectf(-0.5f, 0, 1, 1), Rectf(0, 0, 400, 600), 400.0f / 600.0f},
        {Rectf(0.5f, 0.5f, 1, 1), Rectf(400, 300, 400, 300), 400.0f / 300.0f},
        {Rectf(0, 0, 1, 0), Rectf(0, 0, 800, 0), 1.0f},
        {Rectf(2, 2, 1, 1), Rectf(2, 2, 0, 0), 1.0f},
    };
    for (const Row& row : rows)
    {
        camera->SetNormalizedViewportRect(row.viewport);
        // Rows of outside viewports start their corner beyond the target; only the size is clipped to 0.
        const Rectf pixels = camera->GetPixelRect(true);
        if (row.viewport.x < 1.0f)
            EXPECT_EQ(pixels, row.pixels) << &row - rows;
        else
            EXPECT_EQ(pixels.width, 0.0f);
        EXPECT_FLOAT_EQ(camera->GetAspect(), row.aspect) << &row - rows;
    }
    // A script's aspect stays until it is reset.
    camera->SetAspect(2.0f);
    // Setting a viewport would normally derive the aspect again; an aspect set by a script has to
    // survive that.
    camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    EXPECT_EQ(camera->GetAspect(), 2.0f);
    camera->ResetAspect();
    EXPECT_FLOAT_EQ(camera->GetAspect(), 800.0f / 600.0f);

    // The inverse direction, pixels divided by the window size: 200 / 800 = 0.25 and 400 / 800 =
    // 0.5 across, 150 / 600 = 0.25 and 300 / 600 = 0.5 up.
    camera->SetScreenViewportRect(Rectf(200, 150, 400, 300));
    EXPECT_EQ(camera->GetNormalizedViewportRect(), Rectf(0.25f, 0.25f, 0.5f, 0.5f));
    // A window without size would mean dividing by zero, so the camera takes an empty viewport
    // instead.
    CameraRegistry::Get().SetWindowRect(Rectf(10, 20, 0, 0));
    camera->SetScreenViewportRect(Rectf(200, 150, 400, 300));
    EXPECT_EQ(camera->GetNormalizedViewportRect(), Rectf(0, 0, 0, 0));
    // No camera gives a rectangle of zeros, without the window's corner at (10, 20).
    EXPECT_EQ(GetCameraScreenRect(nullptr), Rectf(0, 0, 0, 0));
}

TEST_F(CameraTest, ProjectionsFollowTheParameters)
{
    Camera* camera = MakeCamera();
    // A fixed aspect makes the expected matrices independent of the window.
    camera->SetAspect(2.0f);
    Matrix4x4f expected;
    expected.SetPerspective(60.0f, 2.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), expected));
    camera->SetOrthographic(true);
    // The orthographic size is half the height: 5 up and down, and 5 * 2 = 10 to each side.
    expected.SetOrtho(-10.0f, 10.0f, -5.0f, 5.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), expected));
    expected.SetOrtho(-10.0f, 10.0f, -5.0f, 5.0f, 2.0f, 1000.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrixWithNear(2.0f), expected));
    // Asking for a matrix with another near plane must not change the camera itself.
    EXPECT_EQ(camera->GetProjectionNear(), 0.3f);

    // An explicit off-centre frustum is re-derived for another near plane.
    Matrix4x4f frustum;
    frustum.SetFrustum(-1.0f, 3.0f, 2.0f, -1.0f, 0.5f, 100.0f);
    camera->SetNear(0.5f);
    camera->SetFar(100.0f);
    camera->SetProjectionMatrix(frustum);
    EXPECT_FALSE(camera->GetImplicitFrustum());
    // Moving the near plane from 0.5 to 1 doubles the four edges, since they grow in proportion to
    // the distance: -1, 3, 2, -1 become -2, 6, 4, -2. The field of view stays the same.
    expected.SetFrustum(-2.0f, 6.0f, 4.0f, -2.0f, 1.0f, 100.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrixWithNear(1.0f), expected, 1e-4f));
    EXPECT_NEAR(camera->GetProjectionNear(), 0.5f, 1e-4f);
    // Near and far are read back out of the matrix here. The far distance suffers more from
    // rounding, hence the wider tolerance.
    EXPECT_NEAR(camera->GetProjectionFar(), 100.0f, 0.05f);

    // A sheared explicit projection keeps the fields for near and far, and an implicit frustum.
    camera->ResetProjectionMatrix();
    Matrix4x4f sheared = frustum;
    // With this extra term the matrix is no longer a plain frustum, so near and far cannot be read
    // from it. The camera falls back to its fields, which were set to 0.5 and 100 above.
    sheared.Get(2, 0) = 0.5f;
    camera->SetProjectionMatrix(sheared);
    EXPECT_TRUE(camera->GetImplicitFrustum());
    EXPECT_EQ(camera->GetProjectionNear(), 0.5f);
    EXPECT_EQ(camera->GetProjectionFar(), 100.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), sheared));
    camera->ResetProjectionMatrix();
    expected.SetOrtho(-10.0f, 10.0f, -5.0f, 5.0f, 0.5f, 100.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), expected));
}

TEST_F(CameraTest, ExplicitViewStaysUntilReset)
{
    Camera* camera = MakeCamera();
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0.0f, 0.0f, -7.0f));
    camera->SetWorldToCameraMatrix(view);
    TransformOf(camera)->SetPosition(Vector3f(1.0f, 0.0f, 0.0f));
    // The transform has moved in the meantime, but the explicit matrix still applies. After the
    // reset the view is the inverse of the transform, so x = 1 turns into -1.
    EXPECT_EQ(camera->GetWorldToCameraMatrix().Get(2, 3), -7.0f);
    camera->ResetWorldToCameraMatrix();
    EXPECT_EQ(camera->GetWorldToCameraMatrix().Get(0, 3), -1.0f);
    EXPECT_EQ(camera->GetCameraToWorldMatrix().GetPosition().x, 1.0f);
}

TEST_F(CameraTest, PointConversionsOfAPerspectiveCamera)
{
    Camera* camera = MakeCamera();
    camera->SetFieldOfView(90.0f);
    // Square window so the frustum at distance d spans -d..d both ways.
    CameraRegistry::Get().SetWindowRect(Rectf(0, 0, 600, 600));
    TransformOf(camera)->SetPosition(Vector3f(0.0f, 0.0f, -10.0f));
    struct Row
    {
        Vector3f world, screen;
    };
    // The camera stands at z = -10, and at 90 degrees the half extent equals the distance. For the
    // last row the distance is 20, so x = 2 lands at 300 + 300 * 2 / 20 = 330 and y = -2 at 270.
    // The third value is the distance along the view.
    const Row rows[] = {
        {Vector3f(0, 0, 0), Vector3f(300, 300, 10)},
        {Vector3f(10, 0, 0), Vector3f(600, 300, 10)},
        {Vector3f(-5, 5, -5), Vector3f(0, 600, 5)},
        {Vector3f(2, -2, 10), Vector3f(330, 270, 20)},
    };
    for (const Row& row : rows)
    {
        ExpectNear(camera->WorldToScreenPoint(row.world), row.screen);
        ExpectNear(camera->ScreenToWorldPoint(row.screen), row.world);
        ExpectNear(camera->WorldToViewportPoint(row.world),
                   Vector3f(row.screen.x / 600.0f, row.screen.y / 600.0f, row.screen.z));
        ExpectNear(camera->ViewportToWorldPoint(Vector3f(row.screen.x / 600.0f, row.screen.y / 600.0f, row.screen.z)),
                   row.world);
    }
    // On the camera plane: nothing to project, nothing to unproject.
    ExpectNear(camera->WorldToScreenPoint(Vector3f(3.0f, 0.0f, -10.0f)), Vector3f(0, 0, 0), 0.0f);
    // At distance 0 the whole screen shrinks to one point, the camera's position.
    ExpectNear(camera->ScreenToWorldPoint(Vector3f(300.0f, 300.0f, 0.0f)), Vector3f(0, 0, -10.0f));

    // The middle of the right edge, 45 degrees off the axis. The ray starts on the near plane, 0.3
    // ahead and 0.3 to the side, and not at the camera.
    const Ray ray = camera->ViewportPointToRay(Vector2f(1.0f, 0.5f));
    ExpectNear(ray.origin, Vector3f(0.3f, 0.0f, -9.7f));
    ExpectNear(ray.direction, Vector3f(std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)));
    EXPECT_NEAR(camera->GetFarPlaneWidth(), 2000.0f, 0.5f);
    // The depth comes back positive, although the view matrix looks down -z.
    ExpectNear(camera->ViewportToCameraPoint(Vector3f(0.5f, 0.5f, 4.0f)), Vector3f(0.0f, 0.0f, 4.0f));
}

TEST_F(CameraTest, PointConversionsOfAnOrthographicCamera)
{
    Camera* camera = MakeCamera();
    camera->SetOrthographic(true);
    camera->SetOrthographicSize(3.0f);
    TransformOf(camera)->SetPosition(Vector3f(1.0f, 1.0f, -10.0f));
    // Half the height is 3 and half the width 3 * 800 / 600 = 4. The view is therefore centred on
    // (1, 1) and reaches (5, 4) in the upper right corner and (-3, -2) in the lower left, whatever
    // the depth.
    ExpectNear(camera->WorldToScreenPoint(Vector3f(1, 1, 0)), Vector3f(400, 300, 10));
    ExpectNear(camera->WorldToScreenPoint(Vector3f(5, 4, 2)), Vector3f(800, 600, 12));
    ExpectNear(camera->ScreenToWorldPoint(Vector3f(0, 0, 7)), Vector3f(-3, -2, -3));
    const Ray ray = camera->ScreenPointToRay(Vector2f(800.0f, 300.0f));
    ExpectNear(ray.origin, Vector3f(5.0f, 1.0f, -9.7f));
    ExpectNear(ray.direction, Vector3f(0, 0, 1));
    EXPECT_NEAR(camera->GetFarPlaneWidth(), 8.0f, 1e-3f);
}

TEST_F(CameraTest, DegenerateCamerasGiveZeroPointsAndTheFallbackRay)
{
    Camera* camera = MakeCamera();
    TransformOf(camera)->SetPosition(Vector3f(4.0f, 5.0f, 6.0f));
    // A quarter turn about y, so the camera no longer looks along world z. This tells the fallback
    // ray, which points along world +z from the camera's position, from one along the camera's own
    // axis.
    TransformOf(camera)->SetRotation(Quaternionf(0.0f, 0.7071068f, 0.0f, 0.7071068f));
    struct Setup
    {
        const char* name;
        Rectf viewport;
        bool orthographic;
        float size, nearClip, farClip;
    };
    const Setup setups[] = {
        {"zero-size viewport", Rectf(0, 0, 0, 0), false, 5.0f, 0.3f, 1000.0f},
        {"orthographic size 0", Rectf(0, 0, 1, 1), true, 0.0f, 0.3f, 1000.0f},
        {"near equals far", Rectf(0, 0, 1, 1), false, 5.0f, 5.0f, 5.0f},
    };
    for (const Setup& setup : setups)
    {
        camera->SetNormalizedViewportRect(setup.viewport);
        camera->SetOrthographic(setup.orthographic);
        camera->SetOrthographicSize(setup.size);
        camera->SetNear(setup.nearClip);
        camera->SetFar(setup.farClip);
        EXPECT_FALSE(camera->IsValidToRender()) << setup.name;
        const Vector3f world = camera->ScreenToWorldPoint(Vector3f(10.0f, 10.0f, 3.0f));
        // An exact zero, although the camera stands at (4, 5, 6): a failed conversion gives the
        // zero point, not the camera's position.
        EXPECT_TRUE(world == Vector3f::zero) << setup.name;
        const Ray ray = camera->ScreenPointToRay(Vector2f(10.0f, 10.0f));
        ExpectNear(ray.origin, Vector3f(4.0f, 5.0f, 6.0f));
        ExpectNear(ray.direction, Vector3f(0.0f, 0.0f, 1.0f));
        EXPECT_FALSE(std::isnan(camera->GetFarPlaneWidth())) << setup.name;
    }
}

TEST_F(CameraTest, AnInfiniteFarPlaneTakesTheLimitOfTheProjection)
{
    const float inf = std::numeric_limits<float>::infinity();
    Camera* camera = MakeCamera();
    camera->SetAspect(2.0f);
    camera->SetNear(0.5f);
    camera->SetFar(inf);
    struct Row
    {
        const char* name;
        bool orthographic;
        float m22, m23;
    };
    // The limits for far going to infinity, with near 0.5. Perspective: -(f + n) / (f - n) goes to
    // -1 and -2fn / (f - n) to -2n = -1. Orthographic: -2 / (f - n) goes to 0 and -(f + n) / (f -
    // n) to -1.
    const Row rows[] = {{"perspective", false, -1.0f, -1.0f}, {"orthographic", true, 0.0f, -1.0f}};
    for (const Row& row : rows)
    {
        camera->SetOrthographic(row.orthographic);
        Matrix4x4f expected;
        if (row.orthographic)
            expected.SetOrtho(-10.0f, 10.0f, -5.0f, 5.0f, 0.5f, 1000.0f);
        else
            expected.SetPerspective(60.0f, 2.0f, 0.5f, 1000.0f);
        // Far enters just these two elements, so the rest can come from an ordinary matrix with
        // far 1000.
        expected.Get(2, 2) = row.m22;
        expected.Get(2, 3) = row.m23;
        EXPECT_TRUE(camera->HasFiniteProjection()) << row.name;
        EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), expected, 1e-6f)) << row.name;
        EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrixWithNearFar(0.5f, inf), expected, 1e-6f))
            << row.name;
        // A point far out still lands on the screen, in front of the camera.
        const Vector3f screen = camera->WorldToScreenPoint(Vector3f(0.0f, 0.0f, 1.0e9f));
        EXPECT_NEAR(screen.x, 400.0f, 1e-3f) << row.name;
        EXPECT_NEAR(screen.y, 300.0f, 1e-3f) << row.name;
        EXPECT_FLOAT_EQ(screen.z, 1.0e9f) << row.name;
    }
    // An explicit frustum re-derived for another near plane goes to the same limit.
    camera->SetOrthographic(false);
    Matrix4x4f frustum;
    frustum.SetFrustum(-1.0f, 3.0f, 2.0f, -1.0f, 0.5f, 100.0f);
    camera->SetProjectionMatrix(frustum);
    Matrix4x4f expected;
    expected.SetFrustum(-2.0f, 6.0f, 4.0f, -2.0f, 1.0f, 100.0f);
    expected.Get(2, 2) = -1.0f;
    // Near is 1 now, so -2n gives -2. The camera's far field is still infinite, and it wins over
    // the 100 inside the script's matrix.
    expected.Get(2, 3) = -2.0f;
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrixWithNear(1.0f), expected, 1e-4f));
}

TEST_F(CameraTest, ParametersWithoutAFiniteProjectionKeepThePointConversionsFinite)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Row
    {
        const char* name;
        bool orthographic;
        float fieldOfView, aspect, size;
        bool finite;
    };
    // The last column says whether the matrix stays finite. A zero aspect divides by zero, while
    // an infinite one just turns its element into 0, which is why the two differ.
    const Row rows[] = {
        {"aspect 0", false, 60.0f, 0.0f, 5.0f, false},
        {"aspect NaN", false, 60.0f, nan, 5.0f, false},
        {"orthographic aspect 0", true, 60.0f, 0.0f, 5.0f, false},
        {"field of view infinite", false, inf, 1.5f, 5.0f, false},
        {"field of view NaN", false, nan, 1.5f, 5.0f, false},
        {"orthographic size infinite", true, 60.0f, 1.5f, inf, false},
        {"orthographic size NaN", true, 60.0f, 1.5f, nan, false},
        // Degenerate but finite: these draw what their matrices say.
        {"field of view 180", false, 180.0f, 1.5f, 5.0f, true},
        {"aspect infinite", false, 60.0f, inf, 5.0f, true},
    };
    for (const Row& row : rows)
    {
        Camera* camera = MakeCamera();
        camera->SetOrthographic(row.orthographic);
        camera->SetFieldOfView(row.fieldOfView);
        camera->SetAspect(row.aspect);
        camera->SetOrthographicSize(row.size);
        EXPECT_EQ(camera->HasFiniteProjection(), row.finite) << row.name;
        // Checked for each row, finite or not: scripts may convert points with any parameters and
        // must not get NaN or infinity back.
        EXPECT_TRUE(IsFinite(camera->WorldToScreenPoint(Vector3f(1.0f, 2.0f, 10.0f)))) << row.name;
        EXPECT_TRUE(IsFinite(camera->ScreenToWorldPoint(Vector3f(100.0f, 100.0f, 5.0f)))) << row.name;
        const Ray ray = camera->ScreenPointToRay(Vector2f(100.0f, 100.0f));
        EXPECT_TRUE(IsFinite(ray.origin) && IsFinite(ray.direction)) << row.name;
    }
    // A script's projection counts as well.
    Camera* camera = MakeCamera();
    Matrix4x4f scripted;
    scripted.SetPerspective(60.0f, 1.0f, 0.3f, 1000.0f);
    scripted.Get(0, 0) = nan;
    camera->SetProjectionMatrix(scripted);
    // One NaN element is enough, and it comes from the script's matrix while the camera's own
    // parameters are sound. That is why the reset alone makes the projection finite again.
    EXPECT_FALSE(camera->HasFiniteProjection());
    camera->ResetProjectionMatrix();
    EXPECT_TRUE(camera->HasFiniteProjection());
}
