/*
 * Checks immediate-mode shapes and the matrix stacks by reading back the calls a recording device
 * has stored as text. Shape tests parse the recorded vertices and compare their extents with the
 * requested centre and size. Stack tests count logged errors and compare the order of the device
 * calls. The log listener, the current device and the view, world and projection stacks are all
 * process-wide, so the tests reset or release what they use.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/MatrixStack.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

namespace
{
// Where the listener puts its messages; null outside the life of an ErrorCapture.
std::vector<std::string>* gErrors = nullptr;
bool CollectErrors(LogSeverity, const char* format, va_list args)
{
    char text[512];
    // Messages longer than 511 characters are cut, so search for text near the start. The severity
    // is ignored, and warnings would be collected too.
    std::vsnprintf(text, sizeof(text), format, args);
    if (gErrors != nullptr)
        gErrors->push_back(text);
    return true;
}

// Collects log messages for one scope. Use one at a time: a second would redirect the shared
// gErrors pointer and set it to null when it ends.
struct ErrorCapture
{
    ErrorCapture()
    {
        gErrors = &errors;
        AddLogListener(&CollectErrors);
    }
    ~ErrorCapture()
    {
        // The listener goes first, so it is not called with the pointer already cleared.
        RemoveLogListener(&CollectErrors);
        gErrors = nullptr;
    }
    // Counts the messages that contain the text, not how often it occurs within one message.
    int Count(const char* text) const
    {
        return static_cast<int>(std::count_if(errors.begin(), errors.end(), [&](const std::string& e) {
            return e.find(text) != std::string::npos;
        }));
    }
    std::vector<std::string> errors;
};

struct Extents
{
    // The limits start inverted, so the first vertex sets both. With no vertices, min stays above
    // max.
    float min[3] = {1e9f, 1e9f, 1e9f};
    float max[3] = {-1e9f, -1e9f, -1e9f};
    int vertices = 0;
};

Extents VertexExtents(const std::vector<RecordedGfxCall>& calls)
{
    Extents e;
    for (const RecordedGfxCall& call : calls)
    {
        if (std::string(call.name) != "ImmediateAddVertex")
            continue;
        float p[3];
        // The recorder keeps arguments as text, so the position is parsed back from the form "x,
        // y, z".
        std::sscanf(call.arguments.c_str(), "%f, %f, %f", &p[0], &p[1], &p[2]);
        for (int a = 0; a < 3; ++a)
        {
            e.min[a] = std::min(e.min[a], p[a]);
            e.max[a] = std::max(e.max[a], p[a]);
        }
        e.vertices++;
    }
    return e;
}

TEST(ImmediateShapes, CubeOfSizeOneSpansMinusOneToOne)
{
    RecordingGfxDevice device;
    // Size is half the edge length: 1 gives a cube from -1 to 1. Six faces of four vertices make
    // the 24 expected below.
    device.DrawImmediateShape(0, 0, 0, 1, kImmediateShapeCube);
    // The first recorded call is the draw request itself, so the shape's own calls start at index
    // 1.
    std::vector<RecordedGfxCall> calls = device.Calls();
    EXPECT_STREQ("DrawImmediateShape", calls[0].name);
    EXPECT_STREQ("ImmediateBegin", calls[1].name);
    EXPECT_EQ("2", calls[1].arguments);
    EXPECT_STREQ("ImmediateSetNormal", calls[2].name);
    EXPECT_EQ("0, 0, 0", calls[2].arguments);
    EXPECT_STREQ("ImmediateEnd", calls.back().name);
    Extents e = VertexExtents(calls);
    EXPECT_EQ(24, e.vertices);
    for (int a = 0; a < 3; ++a)
    {
        EXPECT_EQ(-1.0f, e.min[a]);
        EXPECT_EQ(1.0f, e.max[a]);
    }
}

TEST(ImmediateShapes, DodecahedronHasInradiusSizeAlongZ)
{
    RecordingGfxDevice device;
    device.DrawImmediateShape(0, 0, 5, 2, kImmediateShapeDodecahedron);
    std::vector<RecordedGfxCall> calls = device.Calls();
    EXPECT_EQ("0", calls[1].arguments);
    Extents e = VertexExtents(calls);
    // Twelve pentagons of three triangles each: 12 x 3 x 3 = 108 vertices.
    EXPECT_EQ(108, e.vertices);
    // The centre is at z = 5 and the size is 2, so the flat faces lie at 5 + 2 and 5 - 2.
    EXPECT_NEAR(7.0f, e.max[2], 1e-4f);
    EXPECT_NEAR(3.0f, e.min[2], 1e-4f);
    // Circumradius 2 x 1.2584: every vertex lies on that sphere.
    EXPECT_NEAR(2.0f * 1.2584079504f * 0.9822469464f, e.max[0], 1e-4f);
}

TEST(ImmediateShapes, UnknownShapeIsReportedAndDrawsNothing)
{
    ErrorCapture capture;
    RecordingGfxDevice device;
    device.DrawImmediateShape(0, 0, 0, 1, 2);
    EXPECT_EQ(1, capture.Count("Unknown ImmediateShape"));
    // The one recorded call is the request; no begin, vertex or end followed.
    EXPECT_EQ(1u, device.Calls().size());
}

TEST(MatrixStacks, FifteenPushesFitTheSixteenthOverflows)
{
    ErrorCapture capture;
    MatrixStack stack;
    Matrix4x4f m;
    for (int i = 0; i < 15; ++i)
    {
        // Gives each matrix its own number, so that the top can be identified after the pop.
        m[0] = static_cast<float>(i);
        stack.Push(m);
    }
    EXPECT_EQ(0, capture.Count("Matrix stack full depth reached"));
    stack.Push(m);
    EXPECT_EQ(1, capture.Count("Matrix stack full depth reached"));
    // The sixteenth push is reported but still counted. Pop then takes it off, leaving the
    // fifteenth matrix on top, whose first element is 14.
    EXPECT_EQ(16, stack.GetCount());
    stack.Pop();
    EXPECT_EQ(14.0f, stack.GetTop()[0]);
}

TEST(MatrixStacks, PopWithoutPushReportsThreeTimesAndSetsIdentity)
{
    ErrorCapture capture;
    // The stacks outlive a test and may hold matrices from an earlier one, so they are emptied
    // first.
    GetViewMatrixStack().Reset();
    GetWorldMatrixStack().Reset();
    GetProjectionMatrixStack().Reset();
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    PopDeviceMatrices();
    // One message for each of the three stacks; the device still receives an identity matrix for
    // each, so it is not left with stale ones.
    EXPECT_EQ(3, capture.Count("Matrix stack empty"));
    std::vector<std::string> names = device.CallNames();
    EXPECT_EQ((std::vector<std::string>{"SetViewMatrix", "SetWorldMatrix", "SetProjectionMatrix"}), names);
    EXPECT_EQ("[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]", device.Calls()[2].arguments);
    SetGfxDevice(nullptr);
}

TEST(MatrixStacks, InvalidateStateKeepsTheMatrices)
{
    GetViewMatrixStack().Reset();
    GetWorldMatrixStack().Reset();
    GetProjectionMatrixStack().Reset();
    RecordingGfxDevice device;
    // Differs from identity, so a matrix that was lost and replaced by a default would be noticed.
    static const float view[16] = {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 1};
    device.SetAnswer<const float*>(26, view);
    device.SetAnswer<const float*>(27, view);
    device.SetAnswer<const float*>(28, view);
    SetGfxDevice(&device);
    InvalidateStateKeepingMatrices();
    std::vector<RecordedGfxCall> calls = device.Calls();
    std::vector<std::string> names = device.CallNames();
    // The matrices must be read before InvalidateState and set again after it. That puts
    // SetViewMatrix at index 4, where the value is checked below.
    EXPECT_EQ((std::vector<std::string>{"GetViewMatrix", "GetWorldMatrix", "GetProjectionMatrix", "InvalidateState",
                                        "SetViewMatrix", "SetWorldMatrix", "SetProjectionMatrix"}),
              names);
    // The stack was empty after Reset, so restoring the matrix leaves exactly one entry.
    EXPECT_EQ(1, GetViewMatrixStack().GetCount());
    EXPECT_EQ("[2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1]", calls[4].arguments);
    SetGfxDevice(nullptr);
}
} // namespace
