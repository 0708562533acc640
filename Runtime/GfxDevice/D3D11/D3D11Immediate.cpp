// Immediate-mode geometry of the Direct3D 11 device: vertices gathered since ImmediateBegin are
// appended to one dynamic buffer and drawn through the immediate input layout.

#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

// Turns single-vertex calls into Direct3D 11 draws. The attribute setters only change a current
// vertex; adding a position copies that whole vertex into a CPU list, so attributes carry over to
// later vertices and even past the next begin. Ending the run copies the list into the buffer and
// draws it. The write offset lives on between runs, so one buffer serves many draws before it is
// started over.
static const UInt32 kImmediateBufferBytes = 1015808; // 8 192 vertices
// Above 8187 the next count that passes the flush test is 8190 for triangles and 8188 for the
// other kinds, both within the buffer's 8192 vertices.
static const std::size_t kImmediateBatchLimit = 8187;

void D3D11GfxDevice::ImmediateBegin(GfxPrimitiveType type)
{
    m_ImmediateKind = type;
    m_ImmediateVertices.clear();
    // Colour bytes from an earlier run stay in the current vertex, but count only once a colour is
    // set in this run.
    m_ImmediateColorGiven = false;
}

void D3D11GfxDevice::ImmediateSetNormal(float x, float y, float z)
{
    m_ImmediateCurrent.normal[0] = x;
    m_ImmediateCurrent.normal[1] = y;
    m_ImmediateCurrent.normal[2] = z;
}

void D3D11GfxDevice::ImmediateSetColor(float r, float g, float b, float a)
{
    m_ImmediateCurrent.color[0] = NormalizedFloatToByte(r);
    m_ImmediateCurrent.color[1] = NormalizedFloatToByte(g);
    m_ImmediateCurrent.color[2] = NormalizedFloatToByte(b);
    m_ImmediateCurrent.color[3] = NormalizedFloatToByte(a);
    m_ImmediateColorGiven = true;
}

void D3D11GfxDevice::ImmediateSetTexCoordAll(float x, float y, float z)
{
    // Each row decays to a pointer into the current vertex, so the writes reach all eight sets and
    // not a copy.
    for (float* coords : m_ImmediateCurrent.texCoords)
    {
        coords[0] = x;
        coords[1] = y;
        coords[2] = z;
    }
}

void D3D11GfxDevice::ImmediateSetTexCoord(int unit, float x, float y, float z)
{
    if (unit < 0 || unit > 7)
    {
        ErrorString("Invalid unit for texcoord");
        return;
    }
    m_ImmediateCurrent.texCoords[unit][0] = x;
    m_ImmediateCurrent.texCoords[unit][1] = y;
    m_ImmediateCurrent.texCoords[unit][2] = z;
}

void D3D11GfxDevice::ImmediateAddVertex(float x, float y, float z)
{
    // A long run goes out in batches that fit the buffer, each ending on a whole primitive.
    const std::size_t count = m_ImmediateVertices.size();
    if (count > kImmediateBatchLimit && count % (m_ImmediateKind == kImmediateTriangles ? 3 : 4) == 0)
    {
        // ImmediateBegin clears the flag, so it is carried across the split; otherwise the rest of
        // the run would lose its vertex colours.
        const bool colorGiven = m_ImmediateColorGiven;
        ImmediateEnd();
        ImmediateBegin(m_ImmediateKind);
        m_ImmediateColorGiven = colorGiven;
    }
    m_ImmediateCurrent.position[0] = x;
    m_ImmediateCurrent.position[1] = y;
    m_ImmediateCurrent.position[2] = z;
    m_ImmediateVertices.push_back(m_ImmediateCurrent);
}

void D3D11GfxDevice::ImmediateEnd()
{
    ID3D11Device* device = GetD3D11Device();
    ID3D11DeviceContext* context = GetD3D11Context();
    // Without a device or context the list stays filled until the next ImmediateBegin clears it.
    if (m_ImmediateVertices.empty() || device == nullptr || context == nullptr)
        return;
    if (m_ImmediateBuffer == nullptr)
    {
        D3D11_BUFFER_DESC desc = {kImmediateBufferBytes, D3D11_USAGE_DYNAMIC, D3D11_BIND_VERTEX_BUFFER,
                                  D3D11_CPU_ACCESS_WRITE, 0, 0};
        if (FAILED(device->CreateBuffer(&desc, nullptr, &m_ImmediateBuffer)))
            m_ImmediateBuffer = nullptr;
        SetD3D11DebugName(m_ImmediateBuffer, EngineString("VertexBufferImmediate"));
        m_ImmediateOffset = 0;
    }
    const UInt32 count = UInt32(m_ImmediateVertices.size());
    const UInt32 bytes = count * UInt32(sizeof(ImmediateVertex));
    D3D11_MAPPED_SUBRESOURCE mapped;
    D3D11_MAP mode = D3D11_MAP_WRITE_NO_OVERWRITE;
    // Appending without overwrite promises not to touch bytes the GPU may still read. When the run
    // does not fit, discard gives fresh memory: at offset 1015560, three more vertices (372 bytes)
    // would end at 1015932, past 1015808, so writing restarts at 0.
    if (m_ImmediateOffset + bytes > kImmediateBufferBytes)
    {
        mode = D3D11_MAP_WRITE_DISCARD;
        m_ImmediateOffset = 0;
    }
    if (m_ImmediateBuffer == nullptr || bytes > kImmediateBufferBytes ||
        FAILED(context->Map(m_ImmediateBuffer, 0, mode, 0, &mapped)))
    {
        m_ImmediateVertices.clear();
        return;
    }
    // The offset grows by whole 124-byte vertices, so the division is exact: after a six-vertex
    // run it is 744 and the next draw starts at vertex 6.
    const UInt32 first = m_ImmediateOffset / UInt32(sizeof(ImmediateVertex));
    std::memcpy(static_cast<UInt8*>(mapped.pData) + m_ImmediateOffset, m_ImmediateVertices.data(), bytes);
    context->Unmap(m_ImmediateBuffer, 0);
    m_ImmediateOffset += bytes;
    const std::uint32_t stride = sizeof(ImmediateVertex), offset = 0;
    context->IASetVertexBuffers(0, 1, &m_ImmediateBuffer, &stride, &offset);
    SetFixedFunctionVertexInputs(m_ImmediateColorGiven, true);
    PrepareForDraw();
    if (ID3D11InputLayout* layout = m_InputLayouts.GetImmediateInputLayout(m_CurrentInputSignature))
    {
        SetD3D11InputLayout(layout);
        static const int kTopology[4] = {kPrimitiveTriangles, kPrimitiveTriangleStripDeprecated, kPrimitiveQuads,
                                         kPrimitiveLines};
        // A kind outside the table is drawn as triangles.
        const int kind = m_ImmediateKind >= 0 && m_ImmediateKind < 4 ? m_ImmediateKind : 0;
        if (SetD3D11Topology(kTopology[kind]))
        {
            if (kind == kImmediateQuads)
            {
                if (ID3D11Buffer* quads = GetD3D11QuadsIndexBuffer())
                {
                    context->IASetIndexBuffer(quads, DXGI_FORMAT_R16_UINT, 0);
                    // Quads are drawn as two indexed triangles each: 8 vertices give 12 indices,
                    // and an incomplete last quad is dropped. The base vertex shifts the shared
                    // indices to this run.
                    context->DrawIndexed(count / 4 * 6, 0, std::int32_t(first));
                    CountD3D11Draw(PrimitiveCountForIndices(int(count), kPrimitiveQuads), int(count));
                }
            }
            else
            {
                context->Draw(count, first);
                CountD3D11Draw(PrimitiveCountForIndices(int(count), MeshTopology(kTopology[kind])), int(count));
            }
        }
    }
    m_ImmediateVertices.clear();
}
