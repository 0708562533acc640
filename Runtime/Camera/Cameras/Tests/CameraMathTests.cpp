#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Foundation/Math/Quaternion.h"

#include <cmath>

namespace
{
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
    camera->SetNormalizedViewportRect(Rectf(0, 0, 1, 1));
    EXPECT_EQ(camera->GetAspect(), 2.0f);
    camera->ResetAspect();
    EXPECT_FLOAT_EQ(camera->GetAspect(), 800.0f / 600.0f);

    camera->SetScreenViewportRect(Rectf(200, 150, 400, 300));
    EXPECT_EQ(camera->GetNormalizedViewportRect(), Rectf(0.25f, 0.25f, 0.5f, 0.5f));
    CameraRegistry::Get().SetWindowRect(Rectf(10, 20, 0, 0));
    camera->SetScreenViewportRect(Rectf(200, 150, 400, 300));
    EXPECT_EQ(camera->GetNormalizedViewportRect(), Rectf(0, 0, 0, 0));
    EXPECT_EQ(GetCameraScreenRect(nullptr), Rectf(0, 0, 0, 0));
}

TEST_F(CameraTest, ProjectionsFollowTheParameters)
{
    Camera* camera = MakeCamera();
    camera->SetAspect(2.0f);
    Matrix4x4f expected;
    expected.SetPerspective(60.0f, 2.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), expected));
    camera->SetOrthographic(true);
    expected.SetOrtho(-10.0f, 10.0f, -5.0f, 5.0f, 0.3f, 1000.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrix(), expected));
    expected.SetOrtho(-10.0f, 10.0f, -5.0f, 5.0f, 2.0f, 1000.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrixWithNear(2.0f), expected));
    EXPECT_EQ(camera->GetProjectionNear(), 0.3f);

    // An explicit off-centre frustum is re-derived for another near plane.
    Matrix4x4f frustum;
    frustum.SetFrustum(-1.0f, 3.0f, 2.0f, -1.0f, 0.5f, 100.0f);
    camera->SetNear(0.5f);
    camera->SetFar(100.0f);
    camera->SetProjectionMatrix(frustum);
    EXPECT_FALSE(camera->GetImplicitFrustum());
    expected.SetFrustum(-2.0f, 6.0f, 4.0f, -2.0f, 1.0f, 100.0f);
    EXPECT_TRUE(Matrix4x4f::CompareApproximately(camera->GetProjectionMatrixWithNear(1.0f), expected, 1e-4f));
    EXPECT_NEAR(camera->GetProjectionNear(), 0.5f, 1e-4f);
    EXPECT_NEAR(camera->GetProjectionFar(), 100.0f, 0.05f);

    // A sheared explicit projection keeps the fields for near and far, and an implicit frustum.
    camera->ResetProjectionMatrix();
    Matrix4x4f sheared = frustum;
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
    ExpectNear(camera->ScreenToWorldPoint(Vector3f(300.0f, 300.0f, 0.0f)), Vector3f(0, 0, -10.0f));

    const Ray ray = camera->ViewportPointToRay(Vector2f(1.0f, 0.5f));
    ExpectNear(ray.origin, Vector3f(0.3f, 0.0f, -9.7f));
    ExpectNear(ray.direction, Vector3f(std::sqrt(0.5f), 0.0f, std::sqrt(0.5f)));
    EXPECT_NEAR(camera->GetFarPlaneWidth(), 2000.0f, 0.5f);
    ExpectNear(camera->ViewportToCameraPoint(Vector3f(0.5f, 0.5f, 4.0f)), Vector3f(0.0f, 0.0f, 4.0f));
}

TEST_F(CameraTest, PointConversionsOfAnOrthographicCamera)
{
    Camera* camera = MakeCamera();
    camera->SetOrthographic(true);
    camera->SetOrthographicSize(3.0f);
    TransformOf(camera)->SetPosition(Vector3f(1.0f, 1.0f, -10.0f));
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
        EXPECT_TRUE(world == Vector3f::zero) << setup.name;
        const Ray ray = camera->ScreenPointToRay(Vector2f(10.0f, 10.0f));
        ExpectNear(ray.origin, Vector3f(4.0f, 5.0f, 6.0f));
        ExpectNear(ray.direction, Vector3f(0.0f, 0.0f, 1.0f));
        EXPECT_FALSE(std::isnan(camera->GetFarPlaneWidth())) << setup.name;
    }
}
