/*
 * Builds and draws a lens flare as a chain of textured quads in camera space. A flare holds a list
 * of elements; for each one it draws, Render looks up a rectangle of the shared texture, shrinks
 * it by a cached inset and writes four coloured vertices into the device's dynamic vertex buffer,
 * and one draw call then sends them all. The inset is marked stale with (-1, -1) when a texture is
 * set or the object awakes after a load, and the next Render works it out again. The caller has to
 * apply the shader pass first and pass its channels to Render.
 */
#include "Runtime/Lighting/Flare.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Lighting/RenderSettings.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// The texture base names itself in the stored type tree; its own reference type does not.
struct StoredTextureReference
{
    static const char* GetPPtrTypeString() { return "PPtr<Texture>"; }
};

std::uint8_t ColorByte(float value)
{
    // Written so that NaN becomes 0.
    const float clamped = value > 0.0f ? std::min(value, 1.0f) : 0.0f;
    // Adding 0.5 before the cut rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0
    // gives 255.5, which is cut to 255.
    return static_cast<std::uint8_t>(clamped * 255.0f + 0.5f);
}

struct FlareVertex
{
    float x, y, z;
    std::uint8_t color[4];
    float u, v;
};
static_assert(sizeof(FlareVertex) == 24, "position, colour bytes, one texture coordinate");
} // namespace

template <typename TransferFunction>
void FlareElement::Transfer(TransferFunction& transfer)
{
    transfer.Transfer(m_ImageIndex, "m_ImageIndex", 0x800);
    transfer.Transfer(m_Position, "m_Position", 0x800);
    transfer.Transfer(m_Size, "m_Size", 0x800);
    transfer.Transfer(m_Color, "m_Color", 0x800);
    transfer.Transfer(m_UseLightColor, "m_UseLightColor");
    transfer.Transfer(m_Rotate, "m_Rotate");
    transfer.Transfer(m_Zoom, "m_Zoom");
    transfer.Transfer(m_Fade, "m_Fade");
}

FlareImageRect GetFlareImageRect(int layout, std::uint32_t image)
{
    if (layout == 0)
    {
        if (image == 0)
            return {0.0f, 0.0f, 1.0f, 0.5f};
        // Images 1 to 4 fill the other half in two columns and two rows: image 4 gives a = 1 and b
        // = 1, so the rectangle (0.5, 0.75, 1, 1).
        const float a = static_cast<float>((image - 1) % 2);
        const float b = static_cast<float>((image - 1) / 2);
        return {0.5f * a, 0.5f + 0.25f * b, 0.5f * (a + 1.0f), 0.5f + 0.25f * (b + 1.0f)};
    }
    if (layout == 1)
    {
        if (image == 0)
            return {0.0f, 0.0f, 1.0f, 0.5f};
        if (image == 1)
            return {0.0f, 0.5f, 0.5f, 0.75f};
        if (image == 2)
            return {0.0f, 0.75f, 0.5f, 1.0f};
        // Images from 3 on are small cells, two to a row, in the half beside images 1 and 2: image
        // 6 gives a = 1 and b = 1, so the rectangle (0.75, 0.625, 1, 0.75).
        const float a = static_cast<float>((image - 3) % 2);
        const float b = static_cast<float>((image - 3) / 2);
        return {0.5f + 0.25f * a, 0.5f + 0.125f * b, 0.5f + 0.25f * (a + 1.0f), 0.5f + 0.125f * (b + 1.0f)};
    }
    // Any other layout is a square grid; a negative one (damaged data) falls back on a single cell.
    const std::uint32_t n = layout >= 2 ? static_cast<std::uint32_t>(layout - 1) : 1u;
    // n is at least 1 here, so the divisions hold. Layout 3 gives n = 2, and image 3 then lands in
    // column 1, row 1: (0.5, 0.5, 1, 1).
    const float size = static_cast<float>(n);
    const float a = static_cast<float>(image % n);
    const float b = static_cast<float>(image / n);
    return {a / size, b / size, (a + 1.0f) / size, (b + 1.0f) / size};
}

Flare::Flare(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode), m_Elements(label) {}

void Flare::Reset()
{
    NamedObject::Reset();
    // Fields not set below keep their defaults: image 0, position 0 (at the source) and no
    // rotation.
    FlareElement element;
    element.m_Size = 0.5f;
    element.m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 0.0f);
    element.m_UseLightColor = true;
    element.m_Zoom = true;
    element.m_Fade = true;
    m_Elements.clear();
    m_Elements.push_back(element);
    m_TextureLayout = 0;
    m_UseFog = true;
}

void Flare::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    m_TexelInset[0] = m_TexelInset[1] = -1.0f;
}

void Flare::SetTexture(PPtr<Texture> texture)
{
    m_FlareTexture = texture;
    m_TexelInset[0] = m_TexelInset[1] = -1.0f;
}

Texture* Flare::ResolveTexture() const
{
    return static_cast<Texture*>(InstanceIDToObjectOfClass(m_FlareTexture.GetInstanceID(), ClassID::Texture));
}

void Flare::Render(const Vector3f& center, float brightness, const ColorRGBA& sourceColor, const ChannelBinding& channels)
{
    if (m_TexelInset[0] == -1.0f && m_TexelInset[1] == -1.0f)
    {
        const Texture* texture = ResolveTexture();
        m_TexelInset[0] = texture != nullptr ? texture->GetTexelSizeX() * 0.5f : 0.0f;
        m_TexelInset[1] = texture != nullptr ? texture->GetTexelSizeY() * 0.5f : 0.0f;
    }
    float dirX = 1.0f, dirY = 0.0f;
    const float lengthSquared = center.x * center.x + center.y * center.y;
    // A source almost at the screen centre has no usable direction, and a zero length would divide
    // by zero, so the direction stays (1, 0).
    if (lengthSquared > 0.00001f)
    {
        const float length = std::sqrt(lengthSquared);
        dirX = center.x / length;
        dirY = center.y / length;
    }
    // Fog lowers the brightness before the loop, so it reaches both the size of zooming elements
    // and the colours that brightness scales.
    if (m_UseFog)
        if (const RenderSettings* settings = GetRenderSettings())
            brightness *= 1.0f - settings->CalculateFogAmount(center.z);

    if (m_Elements.empty())
        return;
    // A chunk holds at most 65535 vertices; a longer stored chain draws its first quads.
    const std::size_t count = std::min<std::size_t>(m_Elements.size(), 65532 / 4);
    // The cap is 65532 / 4 = 16383 quads, so this is at most 65532.
    const UInt32 vertexCount = static_cast<UInt32>(count * 4);
    DynamicVBO& vbo = GetGfxDevice().GetDynamicVBO();
    void* memory = nullptr;
    if (!vbo.GetChunk(kVertexBit | kColorBit | kUV0Bit, vertexCount, 0, kPrimitiveQuads, &memory, nullptr) ||
        memory == nullptr)
        return;
    const bool swapColors = gGraphicsCaps.needsBGRAVertexColors;
    FlareVertex* vertex = static_cast<FlareVertex*>(memory);
    for (std::size_t i = 0; i < count; ++i)
    {
        const FlareElement& element = m_Elements[i];
        // Pulling the edges in by half a texel keeps texture filtering from mixing in the
        // neighbouring image.
        FlareImageRect rect = GetFlareImageRect(m_TextureLayout, element.m_ImageIndex);
        // The first three images of layout 1 keep their lower corners.
        if (!(m_TextureLayout == 1 && element.m_ImageIndex <= 2))
        {
            rect.uMin += m_TexelInset[0];
            rect.vMin += m_TexelInset[1];
        }
        rect.uMax -= m_TexelInset[0];
        rect.vMax -= m_TexelInset[1];
        // The v axis is turned over for the vertices: a rectangle from 0 to 0.5 becomes 1 down to
        // 0.5.
        const float vMin = 1.0f - rect.vMin;
        const float vMax = 1.0f - rect.vMax;

        // In front of the camera center.z is negative, so m mirrors the quad; with the texture
        // coordinates below the image still comes out upright.
        float m = (element.m_Zoom ? brightness * 0.01f : 0.01f) * element.m_Size * center.z;
        // Growing with depth cancels the perspective shrink, so the size on screen does not depend
        // on the depth. With brightness 1, size 50 and z = -10, m is 0.01 * 50 * -10 = -5.
        float hx = m, hy = m;
        if (element.m_Rotate)
        {
            // A rotated quad has a corner, not an edge, on the line to the source. Its corners lie
            // at the distance m from the middle, those of an unrotated quad at about 1.414 times
            // m, so the factor keeps both kinds nearly the same size.
            m *= 1.4f;
            hx = m * dirX;
            hy = m * dirY;
        }
        // With center.x = 4, position 0.5 gives 2, position 1 gives 0 and position 2 gives -4. The
        // depth stays that of the source for the whole chain.
        const float cx = (1.0f - element.m_Position) * center.x;
        const float cy = (1.0f - element.m_Position) * center.y;

        ColorRGBA color;
        if (element.m_UseLightColor)
        {
            color = ColorRGBA(sourceColor.r * element.m_Color.r, sourceColor.g * element.m_Color.g,
                              sourceColor.b * element.m_Color.b, sourceColor.a * element.m_Color.a);
            if (element.m_Fade)
                color = ColorRGBA(color.r * brightness, color.g * brightness, color.b * brightness, color.a * brightness);
        }
        else
        {
            // Without the source colour, brightness scales the element's colour whatever m_Fade
            // says.
            color = ColorRGBA(element.m_Color.r * brightness, element.m_Color.g * brightness,
                              element.m_Color.b * brightness, element.m_Color.a * brightness);
        }
        std::uint8_t bytes[4] = {ColorByte(color.r), ColorByte(color.g), ColorByte(color.b), ColorByte(color.a)};
        if (swapColors)
            std::swap(bytes[0], bytes[2]);

        // The corners go round the quad, each a quarter turn from the last. With m = -5 and no
        // rotation the first is (cx + 5, cy + 5), the upper right, which is why it takes uMax and
        // the turned-over vMin.
        const float corners[4][4] = {
            {cx - hx, cy - hy, rect.uMax, vMin},
            {cx + hy, cy - hx, rect.uMin, vMin},
            {cx + hx, cy + hy, rect.uMin, vMax},
            {cx - hy, cy + hx, rect.uMax, vMax},
        };
        for (const auto& corner : corners)
        {
            vertex->x = corner[0];
            vertex->y = corner[1];
            vertex->z = center.z;
            std::memcpy(vertex->color, bytes, 4);
            vertex->u = corner[2];
            vertex->v = corner[3];
            ++vertex;
        }
    }
    // The chunk has to be handed back with its vertex count before it can be drawn.
    vbo.ReleaseChunk(vertexCount, 0);
    vbo.DrawChunk(channels);
}

template <typename TransferFunction>
void Flare::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    // The reference passes through a local of the stored type by instance ID, so one path serves
    // both directions: reading brings a new ID back, writing puts the same one back. This bypasses
    // SetTexture; AwakeAfterLoad marks the inset stale instead.
    PPtr<StoredTextureReference> texture(m_FlareTexture.GetInstanceID());
    transfer.Transfer(texture, "m_FlareTexture", 0x800);
    m_FlareTexture.SetInstanceID(texture.GetInstanceID());
    transfer.Transfer(m_TextureLayout, "m_TextureLayout", 0x800);
    transfer.Transfer(m_Elements, "m_Elements", 0x800);
    transfer.Transfer(m_UseFog, "m_UseFog");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Flare)

Object* ProduceFlare(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Flare, label)(label, mode);
}
