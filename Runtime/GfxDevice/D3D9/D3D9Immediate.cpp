// Immediate-mode drawing: vertices collected one by one and drawn from client memory.

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/GfxDevice/D3D9/D3D9Context.h"
#include "Runtime/GfxDevice/D3D9/D3D9GfxDevice.h"
#include "Runtime/GfxDevice/D3D9/D3D9VBO.h"

namespace
{
// A batch is drawn once it holds more than this many vertices and ends on a whole primitive.
constexpr std::size_t kBatchVertexLimit = 8187;
} // namespace

// Builds the index table once, so quad batches of every size share it. Each quad takes six
// entries, and the highest index, 8191 * 4 + 3 = 32767, fits in 16 bits.
D3D9ImmediateState::D3D9ImmediateState() : quadIndices(kQuadCount * 6)
{
    for (std::size_t q = 0; q < kQuadCount; ++q)
    {
        const UInt16 v = UInt16(q * 4);
        UInt16* out = &quadIndices[q * 6];
        // Both triangles share the diagonal from v to v + 2 and keep the quad's winding; quad 1 (v
        // = 4) becomes 5, 6, 4 and 6, 7, 4.
        out[0] = UInt16(v + 1), out[1] = UInt16(v + 2), out[2] = v;
        out[3] = UInt16(v + 2), out[4] = UInt16(v + 3), out[5] = v;
    }
}

D3D9ImmediateState::~D3D9ImmediateState()
{
    ReleaseDeclaration();
}

// Nulling the pointer makes a repeated call harmless and lets the next ImmediateEnd create the
// declaration again.
void D3D9ImmediateState::ReleaseDeclaration()
{
    if (declaration != nullptr)
        declaration->Release();
    declaration = nullptr;
}

// Also resets the current normal, colour and coordinates, which ImmediateBegin leaves alone; the
// mode, declaration and quad indices stay.
void D3D9ImmediateState::Clear()
{
    vertices.clear();
    current = D3D9ImmediateVertex();
}

// Drops vertices left from an unfinished batch. The current attributes carry over, so values set
// before this call still apply.
void D3D9GfxDevice::ImmediateBegin(GfxPrimitiveType type)
{
    m_Immediate.mode = type;
    m_Immediate.vertices.clear();
}

void D3D9GfxDevice::ImmediateSetNormal(float x, float y, float z)
{
    m_Immediate.current.normal[0] = x, m_Immediate.current.normal[1] = y, m_Immediate.current.normal[2] = z;
}

void D3D9GfxDevice::ImmediateSetColor(float r, float g, float b, float a)
{
    // D3DCOLOR order: alpha in the top byte, then red, green and blue.
    m_Immediate.current.color = (D3DCOLOR(NormalizedFloatToByte(a)) << 24) | (D3DCOLOR(NormalizedFloatToByte(r)) << 16) |
                                (D3DCOLOR(NormalizedFloatToByte(g)) << 8) | D3DCOLOR(NormalizedFloatToByte(b));
}

void D3D9GfxDevice::ImmediateSetTexCoordAll(float x, float y, float z)
{
    // Each row decays to a pointer into the current vertex, so the writes reach it.
    for (float* texCoord : m_Immediate.current.texCoords)
        texCoord[0] = x, texCoord[1] = y, texCoord[2] = z;
}

void D3D9GfxDevice::ImmediateSetTexCoord(int unit, float x, float y, float z)
{
    if (unit < 0 || unit >= D3D9ImmediateVertex::kUnits)
    {
        ErrorString("Invalid unit for texcoord");
        return;
    }
    float* texCoord = m_Immediate.current.texCoords[unit];
    texCoord[0] = x, texCoord[1] = y, texCoord[2] = z;
}

void D3D9GfxDevice::ImmediateAddVertex(float x, float y, float z)
{
    const std::size_t count = m_Immediate.vertices.size();
    const std::size_t whole = m_Immediate.mode == kImmediateTriangles ? 3 : 4;
    // Splits only between primitives: triangles flush at 8190 vertices (8187 is not above the
    // limit), quads at 8188, which stays within the quad index table.
    if (count > kBatchVertexLimit && count % whole == 0)
    {
        // ImmediateEnd keeps the vertices when there is no device; ImmediateBegin clears them
        // either way.
        const GfxPrimitiveType mode = m_Immediate.mode;
        ImmediateEnd();
        ImmediateBegin(mode);
    }
    // The position goes into a copy, so the current attributes persist for later vertices.
    D3D9ImmediateVertex vertex = m_Immediate.current;
    vertex.position[0] = x, vertex.position[1] = y, vertex.position[2] = z;
    m_Immediate.vertices.push_back(vertex);
}

void D3D9GfxDevice::ImmediateEnd()
{
    IDirect3DDevice9* device = GetD3DDevice();
    const UInt32 n = UInt32(m_Immediate.vertices.size());
    if (n == 0 || device == nullptr)
        return;
    // Created on first use and kept for later batches; after a failure the pointer stays null and
    // the next batch tries again.
    if (m_Immediate.declaration == nullptr)
    {
        D3DVERTEXELEMENT9 elements[12] = {
            {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
            {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
            {0, 24, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
        };
        // Coordinates follow the 28 bytes of position, normal and colour; unit 7 starts at 112 and
        // ends at the 124-byte stride.
        for (int unit = 0; unit < D3D9ImmediateVertex::kUnits; ++unit)
            elements[3 + unit] = {0, std::uint16_t(28 + 12 * unit), D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT,
                                  D3DDECLUSAGE_TEXCOORD, std::uint8_t(unit)};
        elements[11] = kD3DDeclEnd;
        if (FAILED(device->CreateVertexDeclaration(elements, &m_Immediate.declaration)))
            m_Immediate.declaration = nullptr;
    }
    device->SetVertexDeclaration(m_Immediate.declaration);
    PrepareForDraw(true);
    const void* data = m_Immediate.vertices.data();
    const std::uint32_t stride = sizeof(D3D9ImmediateVertex);
    UInt32 primitives = 0;
    switch (m_Immediate.mode)
    {
    case kImmediateTriangles:
        if ((primitives = n / 3) > 0)
            device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, primitives, data, stride);
        break;
    case kImmediateTriangleStrip:
        if ((primitives = n >= 3 ? n - 2 : 0) > 0)
            device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, primitives, data, stride);
        break;
    case kImmediateQuads:
        // Leftover vertices form no quad: 10 vertices give 10 / 4 * 2 = 4 triangles.
        if ((primitives = n / 4 * 2) > 0)
            device->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, n, primitives, m_Immediate.quadIndices.data(),
                                           D3DFMT_INDEX16, data, stride);
        break;
    case kImmediateLines:
        if ((primitives = n / 2) > 0)
            device->DrawPrimitiveUP(D3DPT_LINELIST, primitives, data, stride);
        break;
    }
    // A batch too small for one primitive is not counted, but its vertices are still dropped
    // below.
    if (primitives > 0)
        CountD3D9Draw(primitives, n);
    m_Immediate.vertices.clear();
}
