// Device viewports, pixel matrices and the frustum planes of a matrix: the pixel-exact conventions
// (rounding, half-texel offsets, top-down devices) on a recording device.
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Foundation/Math/FrustumPlanes.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
// Keeps the last matrices, viewport and scissor it was given, on top of the base class's
// recording, so a test can compare the resulting state. The two setters expose the base's flags
// for half-texel offsets and an inverted projection, which the tests switch to imitate different
// devices.
class ViewDevice final : public RecordingGfxDevice
{
public:
    void SetHalfTexel(bool on) { m_UsesHalfTexelOffset = on; }
    void SetInvert(bool on) { m_InvertProjection = on; }
    void SetProjectionMatrix(const Matrix4x4f& matrix) override
    {
        RecordingGfxDevice::SetProjectionMatrix(matrix);
        projection = matrix;
    }
    void SetViewMatrix(const float* matrix) override
    {
        RecordingGfxDevice::SetViewMatrix(matrix);
        for (int i = 0; i < 16; ++i)
            view[i] = matrix[i];
    }
    // Answers from the stored copy, so code that saves and restores matrices gets back exactly
    // what was last set or what a test wrote into the field.
    const float* GetViewMatrix() override { return view.GetPtr(); }
    const float* GetProjectionMatrix() override { return projection.GetPtr(); }
    void SetViewport(int x, int y, int width, int height) override
    {
        RecordingGfxDevice::SetViewport(x, y, width, height);
        viewport = {x, y, width, height};
    }
    void GetViewport(int* out) override
    {
        out[0] = viewport.x;
        out[1] = viewport.y;
        out[2] = viewport.width;
        out[3] = viewport.height;
    }

    void SetScissorRect(int x, int y, int width, int height) override
    {
        RecordingGfxDevice::SetScissorRect(x, y, width, height);
        scissor = {x, y, width, height};
        // Separate from the rectangle, because disabling the scissor leaves the last rectangle in
        // place.
        scissorOn = true;
    }
    void DisableScissor() override
    {
        RecordingGfxDevice::DisableScissor();
        scissorOn = false;
    }

    Matrix4x4f projection = Matrix4x4f::identity;
    Matrix4x4f view = Matrix4x4f::identity;
    CameraIntRect viewport;
    CameraIntRect scissor;
    bool scissorOn = false;
};

bool Same(const CameraIntRect& a, const CameraIntRect& b)
{
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// The fractional size shows where rounding happens: 640.4 by 479.6 becomes a 640 by 480 viewport,
// while projections keep the fractions.
const ScreenPixelMatrixHooks kScreen = {[] { return Rectf(0.0f, 0.0f, 640.4f, 479.6f); }, [] { return 480; }};
} // namespace

// Each edge is rounded by itself and the size is the difference of the rounded edges, so
// rectangles that share an edge also share its pixel. For x = -1.6 and width 2 the edges -1.6 and
// 0.4 become -2 and 0, giving width 2. Edges stop at 2^28 either way and a NaN edge counts as 0:
// with y = 5 and a NaN height the far edge is 0, so the height is -5. Minus infinity plus infinity
// is NaN too, hence the width of 2^28 in the last case.
TEST(DeviceViewTest, RectsRoundToSharedPixelEdges)
{
    const struct
    {
        const char* name;
        Rectf rect;
        CameraIntRect expected;
    } cases[] = {
        {"half pixels round up", Rectf(-0.5f, -0.5f, 1.0f, 1.0f), {0, 0, 1, 1}},
        {"negative floors below", Rectf(-1.6f, 0.0f, 2.0f, 2.0f), {-2, 0, 2, 2}},
        {"plain", Rectf(10.2f, 20.7f, 100.0f, 50.0f), {10, 21, 100, 50}},
        {"not a number", Rectf(std::nanf(""), 5.0f, 10.0f, std::nanf("")), {0, 5, 0, -5}},
        {"past an int", Rectf(-1e30f, 0.0f, 2e30f, 1e38f), {-(1 << 28), 0, 1 << 29, 1 << 28}},
        {"infinite", Rectf(-kInfinity, 0.0f, kInfinity, 1.0f), {-(1 << 28), 0, 1 << 28, 1}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Same(RectToIntRect(c.rect), c.expected)) << c.name;
}

// A flip turns y into target height - y - height. With the screen's 480 that is 480 - 20 - 50 =
// 410, and with a target of 200 it is 200 - 20 - 50 = 130.
TEST(DeviceViewTest, TopDownDevicesFlipRectsAgainstTheTargetAndClampThem)
{
    ViewDevice device;
    SetScreenPixelMatrixHooks(&kScreen);
    const CameraIntRect rect{10, 20, 100, 50};
    device.SetGLConventionsForTests(true);
    EXPECT_TRUE(Same(FlipRectForDevice(device, rect), rect)) << "bottom-up device";

    device.SetInvert(true);
    EXPECT_TRUE(Same(FlipRectForDevice(device, rect), (CameraIntRect{10, 410, 100, 50}))) << "screen height 480";
    // The device's own address is passed as the active render texture; setting null below goes
    // back to drawing without one.
    device.SetActiveRenderTextureForTests(&device);
    EXPECT_TRUE(Same(FlipRectForDevice(device, rect), rect)) << "render textures are never flipped";
    device.SetActiveRenderTextureForTests(nullptr);

    // The inverted projection is switched off again, so the flips that follow come from the
    // renderer's own convention and use the target height answered here.
    device.SetGLConventionsForTests(false);
    device.SetInvert(false);
    device.SetRendererForTests(kGfxRendererD3D11);
    device.SetAnswer(kRecordingGetCurrentTargetHeightOrdinal, 200);
    EXPECT_TRUE(Same(FlipRectForDevice(device, rect), (CameraIntRect{10, 130, 100, 50}))) << "target height";
    // 200 - 150 - 100 gives y = -50; the 50 rows outside the target are cut from the height,
    // leaving 50.
    EXPECT_TRUE(Same(FlipRectForDevice(device, CameraIntRect{0, 150, 10, 100}), (CameraIntRect{0, 0, 10, 50})))
        << "a rect reaching above the target is clamped to y = 0";

    // Rounding comes before the flip: y edges 19.5 and 69.5 become 20 and 70, and 200 - 70 = 130.
    SetDeviceViewport(device, Rectf(9.6f, 19.5f, 100.0f, 50.0f));
    EXPECT_TRUE(Same(device.viewport, (CameraIntRect{10, 130, 100, 50})));
    // The hooks are global, so each test that installs them clears them for the next one.
    SetScreenPixelMatrixHooks(nullptr);
}

// The light rectangle is in fractions of the render rectangle. In the first case x is 100 + 0.25 *
// 400 = 200 and y is 50 + 0.5 * 200 = 150, with size 200 by 50; the relative case leaves out the
// corner (100, 50). Flipped against a target of 200, the same light starts at 200 - 150 - 50 = 0.
TEST(DeviceViewTest, LightScissorsCoverTheLightsPixelsOnEveryDevice)
{
    SetScreenPixelMatrixHooks(&kScreen);
    const struct
    {
        const char* name;
        Rectf light;
        Rectf render;
        bool relative;
        bool topDown;
        CameraIntRect expected;
    } cases[] = {
        {"moved to the render rect's corner", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 50, 400, 200}, false, false,
         {200, 150, 200, 50}},
        {"relative stays at the origin", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 50, 400, 200}, true, false, {100, 100, 200, 50}},
        // 9.9 .. 39.6 covers pixels 10 to 39: truncating each value would shift the scissor a pixel left.
        {"edges round to the nearest pixel", {0.1f, 0.1f, 0.3f, 0.3f}, {0, 0, 99, 99}, false, false, {10, 10, 30, 30}},
        {"top-down devices flip against the target", {0.25f, 0.5f, 0.5f, 0.25f}, {100, 50, 400, 200}, false, true,
         {200, 0, 200, 50}},
    };
    for (const auto& test : cases)
    {
        // A new device for each case starts with the scissor off, so a scissor left by the
        // previous case cannot satisfy the check.
        ViewDevice device;
        device.SetGLConventionsForTests(!test.topDown);
        if (test.topDown)
        {
            device.SetRendererForTests(kGfxRendererD3D11);
            device.SetAnswer(kRecordingGetCurrentTargetHeightOrdinal, 200);
        }
        SetScissorForLight(test.light, test.render, test.relative, device);
        EXPECT_TRUE(device.scissorOn) << test.name;
        EXPECT_TRUE(Same(device.scissor, test.expected))
            << test.name << ": " << device.scissor.x << "," << device.scissor.y << "," << device.scissor.width << ","
            << device.scissor.height;
    }

    ViewDevice device;
    RestoreScissor(true, CameraIntRect{1, 2, 3, 4}, device);
    EXPECT_TRUE(device.scissorOn);
    EXPECT_TRUE(Same(device.scissor, (CameraIntRect{1, 2, 3, 4})));
    // The same rectangle is passed again, so the flag alone accounts for the scissor going off.
    RestoreScissor(false, CameraIntRect{1, 2, 3, 4}, device);
    EXPECT_FALSE(device.scissorOn);
    SetScreenPixelMatrixHooks(nullptr);
}

TEST(DeviceViewTest, OrthoAndPixelMatricesShiftByHalfATexelOnlyWhereTheDeviceNeedsIt)
{
    ViewDevice device;
    // A value that differs from the identity, so the check below proves that the view was
    // replaced.
    device.view[5] = 3.0f;
    LoadOrtho(device, -1.0f, 100.0f, false);
    Matrix4x4f expected;
    expected.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    // Compares all 16 floats, 64 bytes, bit for bit; the expected matrix has to be built from the
    // same edge values.
    EXPECT_EQ(std::memcmp(device.projection.GetPtr(), expected.GetPtr(), 64), 0);
    EXPECT_EQ(device.view[5], 1.0f) << "the view becomes the identity";

    device.SetHalfTexel(true);
    // Half a texel is 0.5 / 100 = 0.005 of the height. A width of 0 has no such fraction, so x
    // must stay unshifted instead of becoming infinite.
    device.SetViewport(0, 0, 0, 100);
    LoadOrtho(device, -1.0f, 100.0f, false);
    expected.SetOrtho(0.0f, 1.0f, -0.005f, 0.995f, -1.0f, 100.0f);
    EXPECT_EQ(std::memcmp(device.projection.GetPtr(), expected.GetPtr(), 64), 0) << "zero width: no x offset";
    device.SetActiveRenderTextureForTests(&device);
    LoadOrtho(device, -1.0f, 100.0f, false);
    expected.SetOrtho(0.0f, 1.0f, 0.005f, 1.005f, -1.0f, 100.0f);
    EXPECT_EQ(std::memcmp(device.projection.GetPtr(), expected.GetPtr(), 64), 0) << "render texture: upward";
    // The last argument turns the offset off even though the device still asks for half texels.
    LoadOrtho(device, -1.0f, 100.0f, true);
    expected.SetOrtho(0.0f, 1.0f, 0.0f, 1.0f, -1.0f, 100.0f);
    EXPECT_EQ(std::memcmp(device.projection.GetPtr(), expected.GetPtr(), 64), 0) << "no offset asked";
    device.SetActiveRenderTextureForTests(nullptr);

    // A pixel matrix moves its origin half a pixel right and, in window rows, half a pixel down;
    // the flip turns the vertical half over.
    const Rectf rect(0.0f, 0.0f, 200.0f, 100.0f);
    // On a 200 by 100 rectangle the offset moves both edges of an axis together, so the size is
    // kept: left 0.5 goes with right 200.5, and bottom -0.5 with top 99.5.
    const struct
    {
        bool halfTexel;
        bool flip;
        float left, bottom;
    } cases[] = {{false, false, 0.0f, 0.0f}, {true, false, 0.5f, -0.5f}, {true, true, 0.5f, 0.5f}};
    for (const auto& c : cases)
    {
        device.SetHalfTexel(c.halfTexel);
        LoadPixelMatrixForRect(device, rect, false, c.flip);
        expected.SetOrtho(c.left, c.left + 200.0f, c.bottom, c.bottom + 100.0f, -1.0f, 100.0f);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(device.projection[i], expected[i], 1e-6f) << i << " flip " << c.flip;
    }

    // The whole window: rounded viewport, the same projection over the unrounded rect.
    SetScreenPixelMatrixHooks(&kScreen);
    // Without the offset the projection must equal the plain one over the window rectangle.
    device.SetHalfTexel(false);
    device.SetGLConventionsForTests(true);
    LoadFullWindowPixelMatrix(device);
    EXPECT_TRUE(Same(device.viewport, (CameraIntRect{0, 0, 640, 480})));
    expected = OrthoForRect(Rectf(0.0f, 0.0f, 640.4f, 479.6f));
    EXPECT_EQ(std::memcmp(device.projection.GetPtr(), expected.GetPtr(), 64), 0);
    SetScreenPixelMatrixHooks(nullptr);
}

TEST(DeviceViewTest, SavedViewProjectionPutsBothBack)
{
    ViewDevice device;
    // One entry in each matrix is moved away from the identity, so a restore that did nothing
    // would show.
    device.view[12] = 7.0f;
    device.projection[0] = 2.0f;
    {
        // The inner scope ends before the last checks, so it is the destructor that puts the
        // matrices back.
        SavedViewProjection saved(device);
        LoadOrtho(device, -1.0f, 100.0f, true);
        EXPECT_EQ(device.view[12], 0.0f);
    }
    EXPECT_EQ(device.view[12], 7.0f);
    EXPECT_EQ(device.projection[0], 2.0f);
}

// Normals point inward and a point is inside where dot(normal, point) + distance is at least 0.
// For the identity the first plane reads x + 1 >= 0 and the second 1 - x >= 0, which bounds the
// cube from -1 to 1.
TEST(DeviceViewTest, PlanesOfTheIdentityBoundTheUnitCube)
{
    Plane planes[6];
    ExtractPlanes(Matrix4x4f::identity, planes);
    const Vector3f normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(planes[i].normal, normals[i]) << i;
        EXPECT_EQ(planes[i].distance, 1.0f) << i;
    }
    // A perspective view: a point inside passes all six, one beyond the far plane fails only it.
    Matrix4x4f perspective;
    perspective.SetPerspective(60.0f, 1.0f, 1.0f, 10.0f);
    ExtractPlanes(perspective, planes);
    // The view looks down negative z, so with near 1 and far 10 the depths 5 and 11 lie inside and
    // just past the far plane. Both points sit on the axis, which keeps them within the four side
    // planes.
    const Vector3f inside(0.0f, 0.0f, -5.0f);
    const Vector3f beyond(0.0f, 0.0f, -11.0f);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_GE(planes[i].GetDistanceToPoint(inside), 0.0f) << i;
        EXPECT_EQ(planes[i].GetDistanceToPoint(beyond) < 0.0f, i == kPlaneFrustumFar) << i;
    }
    // A point at depth 1 lies on the near plane itself, so its distance is 0 up to rounding.
    EXPECT_NEAR(planes[kPlaneFrustumNear].GetDistanceToPoint(Vector3f(0.0f, 0.0f, -1.0f)), 0.0f, 1e-5f);
}

TEST(DeviceViewTest, TheDeviceFrustumFollowsItsViewAndProjectionWhenRefreshed)
{
    ViewDevice device;
    Matrix4x4f projection;
    projection.SetPerspective(60.0f, 1.5f, 0.5f, 100.0f);
    Matrix4x4f view;
    view.SetTranslate(Vector3f(0.0f, 0.0f, -10.0f));
    device.SetProjectionMatrix(projection);
    device.SetViewMatrix(view.GetPtr());
    // Comes after both setters, since the planes are derived from the projection and the view
    // together.
    RefreshDeviceFrustum(device);
    Matrix4x4f viewProjection;
    // The projection goes on the left: a point passes through the view first. Swapping the two
    // would give other planes.
    MatrixProduct4x4(projection, view, viewProjection);
    Plane expected[6];
    ExtractPlanes(viewProjection, expected);
    const Plane* planes = GetDeviceFrustumPlanes(device);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_FLOAT_EQ(planes[i].distance, expected[i].distance) << i;
        EXPECT_FLOAT_EQ(planes[i].normal.z, expected[i].normal.z) << i;
    }
    // Another device's planes are computed for it, not handed over.
    ViewDevice other;
    // This device was never refreshed explicitly and has identity matrices, so planes kept from
    // the perspective device above would fail the checks.
    const Plane& near = GetDeviceFrustumPlanes(other)[kPlaneFrustumNear];
    EXPECT_FLOAT_EQ(near.distance, 1.0f) << "identity matrices: the near plane is z >= -1";
    EXPECT_FLOAT_EQ(near.normal.z, 1.0f);
}
