/*
 * Runs the software cursor against a fake cursor state and a device that remembers its matrices
 * and viewport. The fixture installs the device and both hook tables before each test and removes
 * them afterwards. Tests set the fake state, draw, then inspect the recorded draws, the device's
 * call names and its final state. The rectangle arithmetic is also tested by itself, without a
 * device.
 */
#include "Runtime/Camera/ScreenDrawing/ScreenPixelMatrix.h"
#include "Runtime/Camera/ScreenDrawing/SoftwareCursor.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace
{
// A recording device that also keeps its matrices and viewport, so what was saved and restored
// can be read back.
class MatrixKeepingDevice final : public RecordingGfxDevice
{
public:
    void SetWorldMatrix(const float* matrix) override
    {
        RecordingGfxDevice::SetWorldMatrix(matrix);
        Copy(world, matrix);
    }
    void SetViewMatrix(const float* matrix) override
    {
        RecordingGfxDevice::SetViewMatrix(matrix);
        Copy(view, matrix);
    }
    void SetProjectionMatrix(const Matrix4x4f& matrix) override
    {
        RecordingGfxDevice::SetProjectionMatrix(matrix);
        Copy(projection, matrix.GetPtr());
    }
    // The base getter is called for its record, so that reads show up in the call names too; the
    // answer comes from the stored matrix.
    const float* GetWorldMatrix() override
    {
        RecordingGfxDevice::GetWorldMatrix();
        return world.GetPtr();
    }
    const float* GetViewMatrix() override
    {
        RecordingGfxDevice::GetViewMatrix();
        return view.GetPtr();
    }
    const float* GetProjectionMatrix() override
    {
        RecordingGfxDevice::GetProjectionMatrix();
        return projection.GetPtr();
    }
    void SetViewport(int x, int y, int width, int height) override
    {
        RecordingGfxDevice::SetViewport(x, y, width, height);
        viewport = {x, y, width, height};
    }

    static void Copy(Matrix4x4f& out, const float* values)
    {
        for (int i = 0; i < 16; ++i)
            out[i] = values[i];
    }

    Matrix4x4f world;
    Matrix4x4f view;
    Matrix4x4f projection;
    // Starts with values no test asks for, so an untouched viewport can be told from one that was
    // set.
    std::vector<int> viewport{1, 2, 3, 4};
};

// Compares exactly, without a tolerance: a restored matrix must be a plain copy of the saved one.
bool SameMatrix(const Matrix4x4f& a, const Matrix4x4f& b)
{
    for (int i = 0; i < 16; ++i)
    {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

// The cursor's world, faked.
struct CursorWorld
{
    Texture* texture = nullptr;
    Vector2f hotspot;
    bool show = true;
    Vector2f mouse;
    int width = 32;
    int height = 32;
    struct Draw
    {
        Rectf rect;
        Texture* texture;
        ColorRGBA8 color;
        Material* material;
    };
    std::vector<Draw> draws;
};
// Global because the hooks are plain function pointers: the lambdas below cannot capture, so they
// reach their state here.
CursorWorld gWorld;

const SoftwareCursorHooks kHooks = {
    [] { return gWorld.texture; },
    [] { return gWorld.hotspot; },
    [] { return gWorld.show; },
    [] { return gWorld.mouse; },
    [](Texture*) { return gWorld.width; },
    [](Texture*) { return gWorld.height; },
    [](const Rectf& rect, Texture* texture, ColorRGBA8 color, Material* material) {
        gWorld.draws.push_back({rect, texture, color, material});
    },
};
// The screen height is left at its null default; the drawing tests need just the window rectangle.
const ScreenPixelMatrixHooks kWindow = {[] { return Rectf(0.0f, 0.0f, 640.4f, 479.6f); }};

// A made-up address that must never be dereferenced. It is compared and passed on, and the size
// hooks ignore it.
Texture* const kSomeTexture = reinterpret_cast<Texture*>(0x1000);

class SoftwareCursorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fake state outlives a test, so it is reset here; otherwise draws from the previous
        // test would still be counted.
        gWorld = CursorWorld();
        // Fills the matrices with 1 to 16, 20 to 35 and 40 down to 25, so a matrix that was not
        // restored, or was swapped with another, is noticed.
        for (int i = 0; i < 16; ++i)
        {
            device.world[i] = static_cast<float>(i + 1);
            device.view[i] = static_cast<float>(20 + i);
            device.projection[i] = static_cast<float>(40 - i);
        }
        SetGfxDevice(&device);
        SetSoftwareCursorHooks(&kHooks);
        SetScreenPixelMatrixHooks(&kWindow);
    }
    // The device is a member of the fixture and dies with it, so the global pointer to it is
    // cleared first.
    void TearDown() override
    {
        SetScreenPixelMatrixHooks(nullptr);
        SetSoftwareCursorHooks(nullptr);
        SetGfxDevice(nullptr);
    }

    MatrixKeepingDevice device;
};

TEST_F(SoftwareCursorTest, NothingToDrawLeavesTheDeviceUntouched)
{
    struct Case
    {
        const char* name;
        Texture* texture;
        bool show;
    };
    const Case cases[] = {
        {"hardware cursor or none set", nullptr, true},
        {"cursor hidden", kSomeTexture, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gWorld.texture = c.texture;
        gWorld.show = c.show;
        DrawSoftwareCursor();
        EXPECT_TRUE(gWorld.draws.empty());
        // Not even a matrix getter may be recorded: the drawing code has to return before it saves
        // anything.
        EXPECT_TRUE(device.CallNames().empty());
        EXPECT_EQ(device.viewport, (std::vector<int>{1, 2, 3, 4}));
    }
}

TEST_F(SoftwareCursorTest, RectangleColourAndRestoredMatrices)
{
    // Copied before drawing, because the device's own matrices are overwritten on the way.
    const Matrix4x4f world = device.world;
    const Matrix4x4f view = device.view;
    const Matrix4x4f projection = device.projection;
    gWorld.texture = kSomeTexture;
    gWorld.mouse = Vector2f(100.6f, 50.2f);
    gWorld.hotspot = Vector2f(4.0f, 4.0f);
    DrawSoftwareCursor();

    ASSERT_EQ(gWorld.draws.size(), 1u);
    const CursorWorld::Draw& draw = gWorld.draws[0];
    // Left is 100.6 - 4 = 96.6, cut to 96; top is 50.2 + 4 = 54.2, cut to 54. The height is
    // negative because the rectangle reaches down from its top edge.
    EXPECT_EQ(draw.rect, Rectf(96.0f, 54.0f, 32.0f, -32.0f));
    EXPECT_EQ(draw.texture, kSomeTexture);
    // 0.5 * 255 = 127.5, which rounds up to 128 in each channel.
    EXPECT_EQ(draw.color.GetUInt32(), ColorRGBA8(128, 128, 128, 128).GetUInt32());
    EXPECT_EQ(draw.material, nullptr);

    EXPECT_TRUE(SameMatrix(device.world, world));
    EXPECT_TRUE(SameMatrix(device.view, view));
    EXPECT_TRUE(SameMatrix(device.projection, projection));
    EXPECT_EQ(device.viewport, (std::vector<int>{0, 0, 640, 480})) << "the viewport stays the whole game view";
    // The order is part of the check: three reads save the matrices, the next three calls load the
    // pixel matrix, and the last three restore view, world and projection. The projection is
    // written last on restoring.
    EXPECT_EQ(device.CallNames(),
              (std::vector<std::string>{"GetWorldMatrix", "GetViewMatrix", "GetProjectionMatrix", "SetViewport",
                                        "SetProjectionMatrix", "SetViewMatrix", "SetViewMatrix", "SetWorldMatrix",
                                        "SetProjectionMatrix"}));
}

TEST_F(SoftwareCursorTest, CursorDrawsWithThePixelProjectionInPlace)
{
    gWorld.texture = kSomeTexture;
    Matrix4x4f projectionWhileDrawing;
    // Static, because the replacement hook cannot capture locals; both pointers are set again on
    // each run of the test.
    static Matrix4x4f* seen;
    seen = &projectionWhileDrawing;
    static MatrixKeepingDevice* keeping;
    keeping = &device;
    // A changed copy of the table. It is installed by pointer, so it has to stay alive while the
    // cursor is drawn.
    SoftwareCursorHooks hooks = kHooks;
    hooks.drawGUITexture = [](const Rectf&, Texture*, ColorRGBA8, Material*) { *seen = keeping->projection; };
    SetSoftwareCursorHooks(&hooks);
    DrawSoftwareCursor();
    Matrix4x4f expected;
    // The projection spans the window's unrounded size, although the viewport is rounded to 640 by
    // 480.
    expected.SetOrtho(0.0f, 640.4f, 0.0f, 479.6f, -1.0f, 100.0f);
    EXPECT_TRUE(SameMatrix(projectionWhileDrawing, expected));
}

TEST(SoftwareCursorRect, TruncatesTowardZeroToDefinedPixelEdges)
{
    // A script's hotspot may be anything: the edges stay defined pixel values.
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // A power of two, so the float holds the limit exactly and the comparison can be exact.
    constexpr float kFarEdge = float(1 << 28);
    struct Case
    {
        const char* name;
        Vector2f mouse;
        Vector2f hotspot;
        int width;
        int height;
        Rectf expected;
    };
    // Truncation goes toward zero, which shows on the negative side: 1.5 - 5.2 = -3.7 becomes -3,
    // where rounding down would give -4. The hotspot is subtracted from x but added to y, so a
    // huge one sends the edges to opposite limits, -2^28 on the left and 2^28 at the top. The
    // texture size passes through unchanged.
    const Case cases[] = {
        {"hotspot inside the texture", {100.6f, 50.2f}, {4.0f, 4.0f}, 32, 32, {96.0f, 54.0f, 32.0f, -32.0f}},
        {"left of the screen", {1.5f, 10.0f}, {5.2f, 0.0f}, 16, 24, {-3.0f, 10.0f, 16.0f, -24.0f}},
        {"hotspot at the corner", {0.0f, 0.0f}, {0.0f, 0.0f}, 8, 8, {0.0f, 0.0f, 8.0f, -8.0f}},
        {"NaN hotspot counts as 0", {100.6f, 50.2f}, {kNaN, kNaN}, 32, 32, {100.0f, 50.0f, 32.0f, -32.0f}},
        {"huge hotspot stops at 2^28", {10.0f, 10.0f}, {1e30f, 1e30f}, 8, 8, {-kFarEdge, kFarEdge, 8.0f, -8.0f}},
        {"infinite hotspot stops at 2^28", {10.0f, 10.0f}, {-kInf, -kInf}, 8, 8, {kFarEdge, -kFarEdge, 8.0f, -8.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CalculateSoftwareCursorRect(c.mouse, c.hotspot, c.width, c.height), c.expected);
    }
}
} // namespace
