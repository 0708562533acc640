/*
 * Draws a cube or a dodecahedron from immediate vertices, and saves and restores the device
 * matrices around a state reset. The shapes come from unit tables and constants that are scaled by
 * size and moved to the centre as each vertex is sent. The matrices go through three process-wide
 * stacks, for view, world and projection, which are pushed and popped together, so each push of
 * the device matrices needs one matching pop.
 */
#include <cmath>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/MatrixStack.h"

namespace
{
Matrix4x4f MakeIdentity()
{
    Matrix4x4f m;
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

// A device that keeps no matrices answers null: the identity stands in for it.
void MatrixFromFloats(Matrix4x4f& out, const float* values)
{
    if (values == nullptr)
    {
        out = Matrix4x4f::identity;
        return;
    }
    for (int i = 0; i < 16; ++i)
        out[i] = values[i];
}

// Faces of the axis-aligned cube as corner sign triples, four per face.
const signed char kCubeCorners[24][3] = {
    {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},   {-1, 1, 1},   // +z
    {1, -1, -1},  {-1, -1, -1}, {-1, 1, -1}, {1, 1, -1},  // -z
    {1, -1, 1},   {1, -1, -1}, {1, 1, -1},  {1, 1, 1},    // +x
    {-1, -1, -1}, {-1, -1, 1}, {-1, 1, 1},  {-1, 1, -1},  // -x
    {-1, 1, 1},   {1, 1, 1},   {1, 1, -1},  {-1, 1, -1},  // +y
    {-1, -1, -1}, {1, -1, -1}, {1, -1, 1},  {-1, -1, 1},  // -y
};

// Unit-circumradius dodecahedron with faces perpendicular to z: pentagons at z = +/-kPoleZ,
// rings of five at z = +/-kRingZ.
const float kPoleZ = 0.7946544723f;
// Each radius pairs with its height to put the corners at distance 1 from the centre: 0.7947² +
// 0.6071² and 0.1876² + 0.9822² both come to about 1.
const float kPoleRadius = 0.6070619982f;
const float kRingZ = 0.1875924741f;
const float kRingRadius = 0.9822469464f;
// The reciprocal of kPoleZ: 1 / 0.79465 is about 1.2584.
const float kCircumradiusPerInradius = 1.2584079504f;

struct Point
{
    float x, y, z;
};

Point RingPoint(float radius, float z, float degrees)
{
    const float radians = degrees * 3.14159265358979f / 180.0f;
    return Point{radius * std::cos(radians), radius * std::sin(radians), z};
}

void EmitPentagon(GfxDevice& device, const Point (&face)[5], float x, float y, float z, float scale)
{
    // Fans the face out from corner 0 as (0,1,2), (0,2,3), (0,3,4), which keeps the winding of the
    // input. The corners must therefore run in order around the edge.
    for (int t = 1; t < 4; ++t)
    {
        const Point* corners[3] = {&face[0], &face[t], &face[t + 1]};
        for (const Point* p : corners)
            device.ImmediateAddVertex(x + p->x * scale, y + p->y * scale, z + p->z * scale);
    }
}

void DrawDodecahedron(GfxDevice& device, float x, float y, float z, float size)
{
    Point top[5], upper[5], lower[5], bottom[5];
    for (int k = 0; k < 5; ++k)
    {
        top[k] = RingPoint(kPoleRadius, kPoleZ, 72.0f * k);
        upper[k] = RingPoint(kRingRadius, kRingZ, 72.0f * k);
        // The lower rings are turned by 36 degrees, so lower[0] at 36 sits midway between upper[0]
        // at 0 and upper[1] at 72.
        lower[k] = RingPoint(kRingRadius, -kRingZ, 36.0f + 72.0f * k);
        bottom[k] = RingPoint(kPoleRadius, -kPoleZ, 36.0f + 72.0f * k);
    }
    // Makes size the distance from the centre to a face, as it is for the cube: size 1 puts the
    // top face at z = 1.2584 * 0.79465 = 1.
    const float r = size * kCircumradiusPerInradius;
    const Point topFace[5] = {top[0], top[1], top[2], top[3], top[4]};
    // Listed backwards so that it winds counter-clockwise seen from below, as the top face does
    // seen from above.
    const Point bottomFace[5] = {bottom[4], bottom[3], bottom[2], bottom[1], bottom[0]};
    EmitPentagon(device, topFace, x, y, z, r);
    EmitPentagon(device, bottomFace, x, y, z, r);
    for (int k = 0; k < 5; ++k)
    {
        const int next = (k + 1) % 5;
        // Adding 4 steps back by one without going negative: k = 0 gives 4.
        const int previous = (k + 4) % 5;
        // Each side face takes two corners from its pole ring and three from the middle rings,
        // also counter-clockwise from outside. For k = 0 the upper one spans 0 to 72 degrees and
        // the lower one -36 to 36.
        const Point upperFace[5] = {top[k], upper[k], lower[k], upper[next], top[next]};
        const Point lowerFace[5] = {upper[k], lower[previous], bottom[previous], bottom[k], lower[k]};
        EmitPentagon(device, upperFace, x, y, z, r);
        EmitPentagon(device, lowerFace, x, y, z, r);
    }
}
} // namespace

void GfxDevice::DrawImmediateShape(float x, float y, float z, float size, int shape)
{
    if (shape == kImmediateShapeCube)
    {
        // Size is half the edge: a centre at 5 with size 2 spans 3 to 7 on that axis.
        ImmediateBegin(kImmediateQuads);
        ImmediateSetNormal(0.0f, 0.0f, 0.0f);
        for (const signed char* corner : kCubeCorners)
            ImmediateAddVertex(x + corner[0] * size, y + corner[1] * size, z + corner[2] * size);
        ImmediateEnd();
    }
    else if (shape == kImmediateShapeDodecahedron)
    {
        ImmediateBegin(kImmediateTriangles);
        ImmediateSetNormal(0.0f, 0.0f, 0.0f);
        DrawDodecahedron(*this, x, y, z, size);
        ImmediateEnd();
    }
    else
        ErrorString("Unknown ImmediateShape");
}

MatrixStack::MatrixStack() : m_Count(1)
{
    m_Entries[0] = MakeIdentity();
}

void MatrixStack::Reset()
{
    m_Count = 1;
    m_Entries[0] = MakeIdentity();
}

void MatrixStack::Push(const Matrix4x4f& matrix)
{
    if (m_Count >= kCapacity)
    {
        ErrorString("Matrix stack full depth reached");
        return;
    }
    // Stores into the current top slot and only then raises the count, so the matrix shows up as
    // the top after the matching Pop. From count 1, slot 0 is written and the count becomes 2; Pop
    // takes it back to 1, where slot 0 is on top again.
    m_Entries[m_Count - 1] = matrix;
    m_Count++;
}

void MatrixStack::Pop()
{
    // The bottom entry is kept, so the count does not fall below 1.
    if (m_Count <= 1)
    {
        ErrorString("Matrix stack empty");
        return;
    }
    m_Count--;
}

MatrixStack& GetViewMatrixStack()
{
    static MatrixStack stack;
    return stack;
}

MatrixStack& GetWorldMatrixStack()
{
    static MatrixStack stack;
    return stack;
}

MatrixStack& GetProjectionMatrixStack()
{
    static MatrixStack stack;
    return stack;
}

void PushDeviceMatrices()
{
    GfxDevice& device = GetGfxDevice();
    Matrix4x4f m;
    MatrixFromFloats(m, device.GetViewMatrix());
    GetViewMatrixStack().Push(m);
    MatrixFromFloats(m, device.GetWorldMatrix());
    GetWorldMatrixStack().Push(m);
    MatrixFromFloats(m, device.GetProjectionMatrix());
    GetProjectionMatrixStack().Push(m);
}

void PopDeviceMatrices()
{
    // The pops come first because they uncover the saved matrices that are then sent to the
    // device. A matrix the device reported as null comes back as the identity.
    GetWorldMatrixStack().Pop();
    GetViewMatrixStack().Pop();
    GetProjectionMatrixStack().Pop();
    GfxDevice& device = GetGfxDevice();
    device.SetViewMatrix(GetViewMatrixStack().GetTop().GetPtr());
    device.SetWorldMatrix(GetWorldMatrixStack().GetTop().GetPtr());
    device.SetProjectionMatrix(GetProjectionMatrixStack().GetTop());
}

void InvalidateStateKeepingMatrices()
{
    // The matrices have to be read before the reset and set after it, so the device ends up with
    // them whatever the reset does to them.
    PushDeviceMatrices();
    GetGfxDevice().InvalidateState();
    PopDeviceMatrices();
}
