/*
 * Draws textures as screen rectangles, either for a GUITexture element or through the free
 * DrawGUITexture functions. An element turns its transform, pixel inset and borders into a 4 by 4
 * vertex grid, while the free functions take a ready rectangle with y down and use a plain quad
 * when there are no borders. Both fill a chunk of the device's dynamic vertex buffer, release it,
 * then draw it for the passes of a material. The element passes its texture in its own property
 * block, which is rebuilt when the texture's size or mip limit changes; the free functions write
 * the texture into the material itself.
 */
#include "Runtime/Text/GUITexture.h"

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
const char kGUITextureShaderName[] = "Internal-GUITexture.shader";
const int kGUIMaterialHideFlags = 13;
// These channels must name the same fields, in the same order, as ScreenTextureVertex, because
// chunks requested with them are filled through that struct.
const UInt32 kScreenTextureChannels = kVertexBit | kColorBit | kUV0Bit;

struct ScreenTextureVertex
{
    float x, y, z;
    ColorRGBA8 color;
    float u, v;
};
static_assert(sizeof(ScreenTextureVertex) == 24, "screen texture vertices are 24 bytes");

// Kept by instance ID: the engine may unload the material or its shader before the class cleans up.
std::int32_t gGUIMaterialID = 0;

bool IsPowerOfTwo(int value)
{
    // Clearing the lowest set bit leaves zero for a power of two: 64 & 63 is 0, but 96 & 95 is 64.
    // Zero and negative sizes count as no power of two.
    return value > 0 && (value & (value - 1)) == 0;
}

float PaddingRatio(int numerator, int denominator)
{
    // The denominator can reach zero when the mip limit shifts a small device size away; the ratio
    // 1 then avoids a division by zero.
    return denominator > 0 ? float(numerator) / float(denominator) : 1.0f;
}

// The texture-coordinate scale of a texture whose data sits padded in a larger device texture, or
// the default scale.
Vector2f PaddedScale(Texture& texture, Vector2f defaultScale)
{
    // The cast gives null for other texture classes, which then get the default scale.
    Texture2D* texture2D = dynamic_cast<Texture2D*>(&texture);
    const int width = texture.GetDataWidth();
    const int height = texture.GetDataHeight();
    if (texture2D == nullptr || texture.GetDimension() != kTexDim2D ||
        (IsPowerOfTwo(width) && IsPowerOfTwo(height)) || texture.IsNPOTUsable())
        return defaultScale;
    // Clamping to 0..30 keeps the shifts below defined for a 32-bit int. A texture without mip
    // maps is not reduced by the limit.
    const int limit = texture.HasMipMap() ? std::clamp(Texture::GetMasterTextureLimit(), 0, 30) : 0;
    // Both sizes are shifted before dividing, so the ratio follows the whole-number sizes of the
    // reduced level. A width of 101 in a device width of 128 at limit 1 gives 50 / 64 = 0.78125,
    // not 101 / 128.
    return Vector2f(PaddingRatio(width >> limit, texture.GetGLWidth() >> limit) * texture.GetUVScaleX(),
                    PaddingRatio(height >> limit, texture.GetGLHeight() >> limit) * texture.GetUVScaleY());
}

// Nine cells of a 4 x 4 vertex grid, row by row.
void WriteNineCellIndices(UInt16* indices)
{
    int n = 0;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
        {
            // k is the cell's first corner and k + 4 the vertex one row further on. Row 1, column
            // 2 gives k = 6 and the triangles 6, 10, 7 and 7, 10, 11.
            const UInt16 k = static_cast<UInt16>(4 * row + column);
            const UInt16 cell[6] = {k, UInt16(k + 4), UInt16(k + 1), UInt16(k + 1), UInt16(k + 4), UInt16(k + 5)};
            std::memcpy(indices + n, cell, sizeof(cell));
            n += 6;
        }
}

// The row picks y and v together, the column x and u. Callers put the texture's bottom edge in
// entry 0 of ys and vs, so one grid serves both y up and y down.
void WriteGrid(ScreenTextureVertex* out, const float xs[4], const float ys[4], const float us[4], const float vs[4],
               ColorRGBA8 color)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            out[4 * row + column] = {xs[column], ys[row], 0.0f, color, us[column], vs[row]};
}

// Draws the released chunk once per pass of the material, with the block over its values (or
// none); a pass that yields no channels is skipped.
void DrawChunkPerPass(GfxDevice& device, Material& material, const MaterialPropertyBlock* block)
{
    DynamicVBO& vbo = device.GetDynamicVBO();
    // The chunk is filled once and stays the same for all passes; it must have been released
    // before this call.
    const int passes = material.GetPassCount();
    for (int pass = 0; pass < passes; ++pass)
    {
        if (block != nullptr)
            device.SetMaterialPropertyBlock(block);
        if (const ChannelBinding* channels = material.SetPassWithShader(pass, material.GetShader(), 0))
            vbo.DrawChunk(*channels);
    }
    // Takes the block off the device again, so that later draws do not pick up this element's
    // values.
    if (block != nullptr)
        device.SetMaterialPropertyBlock(nullptr);
}
} // namespace

GUITexture::GUITexture(MemoryLabel label, ObjectCreationMode mode) : GUIElement(label, mode)
{
}

template <typename TransferFunction>
void GUITexture::Transfer(TransferFunction& transfer)
{
    // The seen sizes and the property block are not transferred; AwakeAfterLoad rebuilds the block
    // from the loaded texture reference.
    Behaviour::Transfer(transfer);
    transfer.Transfer(m_Texture, "m_Texture", 0x800);
    transfer.Transfer(m_Color, "m_Color", 0x800);
    transfer.Transfer(m_PixelInset, "m_PixelInset");
    transfer.Transfer(m_LeftBorder, "m_LeftBorder");
    transfer.Transfer(m_RightBorder, "m_RightBorder");
    transfer.Transfer(m_TopBorder, "m_TopBorder");
    transfer.Transfer(m_BottomBorder, "m_BottomBorder");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(GUITexture)

void GUITexture::AwakeAfterLoad(int awakeMode)
{
    GUIElement::AwakeAfterLoad(awakeMode);
    RebuildPropertyBlock();
}

Texture* GUITexture::GetTexture() const
{
    // The ID is resolved anew on each call and no pointer is kept, so a caller has to test the
    // result every time.
    return static_cast<Texture*>(InstanceIDToObjectOfClass(m_Texture.GetInstanceID(), ClassID::Texture));
}

void GUITexture::SetTexture(Texture* texture)
{
    // Null is stored as instance ID 0.
    m_Texture = PPtr<Texture>(texture != nullptr ? texture->GetInstanceID() : 0);
    if (texture != nullptr)
    {
        m_SeenDataWidth = texture->GetDataWidth();
        m_SeenDataHeight = texture->GetDataHeight();
        // Uses the same rule as RenderGUIElement, limit 0 without mip maps. A different rule here
        // would make the next render see a change and rebuild the block for nothing.
        m_SeenMasterTextureLimit = texture->HasMipMap() ? Texture::GetMasterTextureLimit() : 0;
    }
    RebuildPropertyBlock();
}

void GUITexture::SetColor(const ColorRGBA& color)
{
    m_Color = color;
    RebuildPropertyBlock();
}

void GUITexture::GetBorders(int& left, int& right, int& top, int& bottom) const
{
    left = m_LeftBorder;
    right = m_RightBorder;
    top = m_TopBorder;
    bottom = m_BottomBorder;
}

void GUITexture::SetBorders(int left, int right, int top, int bottom)
{
    m_LeftBorder = left;
    m_RightBorder = right;
    m_TopBorder = top;
    m_BottomBorder = bottom;
}

void GUITexture::RebuildPropertyBlock()
{
    // Clearing comes first, so an element without a texture is left with an empty block rather
    // than the previous texture's values.
    m_PropertyBlock.Clear();
    Texture* texture = GetTexture();
    if (texture == nullptr)
        return;
    // The block holds the texture's ID and dimension as they are now, so it goes stale when the
    // reference changes; SetTexture therefore rebuilds it.
    m_PropertyBlock.AddTexture(FastPropertyName("_MainTex"), texture->GetDimension(), texture->GetTextureID());
    const Vector2f scale = PaddedScale(*texture, Vector2f(1.0f, 1.0f));
    // x and y hold the scale, z and w the offset.
    m_PropertyBlock.AddVector(FastPropertyName("_MainTex_ST"), Vector4f(scale.x, scale.y, 0.0f, 0.0f));
}

Rectf GUITexture::GetScreenRect(const Rectf& cameraRect)
{
    // Without a transform the rectangle is one viewport in size and centred on the origin, before
    // the inset is added.
    Vector3f position = Vector3f::zero;
    Vector3f scale(1.0f, 1.0f, 1.0f);
    if (Transform* transform = QueryComponent<Transform>())
    {
        position = transform->GetPosition();
        scale = transform->GetLossyScale();
    }
    const Rectf& inset = m_PixelInset;
    // The inset's near edge moves the minimum and its far edge the maximum. With position 0.5,
    // scale 0.5, camera width 800 and an inset of x 10, width 20, xMin is 200 + 10 = 210 and xMax
    // 600 + 30 = 630. At scale 0 the inset alone gives the size. The camera rectangle's own x and
    // y are not added.
    const float xMin = (position.x - scale.x * 0.5f) * cameraRect.width + inset.x;
    const float xMax = (position.x + scale.x * 0.5f) * cameraRect.width + (inset.x + inset.width);
    const float yMin = (position.y - scale.y * 0.5f) * cameraRect.height + inset.y;
    const float yMax = (inset.height + inset.y) + (position.y + scale.y * 0.5f) * cameraRect.height;
    return Rectf(xMin, yMin, xMax - xMin, yMax - yMin);
}

void GUITexture::RenderGUIElement(const Rectf& cameraRect)
{
    Texture* texture = GetTexture();
    if (texture == nullptr || !IsGfxDeviceCreated())
        return;
    const int limit = texture->HasMipMap() ? Texture::GetMasterTextureLimit() : 0;
    // The padding scale in the block depends on these three values, and they can change without a
    // call to SetTexture. The seen values start at -1, so the first render of a loaded element
    // normally rebuilds too.
    if (texture->GetDataWidth() != m_SeenDataWidth || texture->GetDataHeight() != m_SeenDataHeight ||
        limit != m_SeenMasterTextureLimit)
    {
        m_SeenDataWidth = texture->GetDataWidth();
        m_SeenDataHeight = texture->GetDataHeight();
        m_SeenMasterTextureLimit = limit;
        RebuildPropertyBlock();
    }
    Material* material = GetGUITextureMaterial();
    if (material == nullptr)
        return;

    GfxDevice& device = GetGfxDevice();
    SavedDeviceMatrices saved(device);
    // The origin is 0, 0 because GetScreenRect gives coordinates relative to the camera
    // rectangle's corner.
    LoadPixelMatrixForRect(device, Rectf(0.0f, 0.0f, cameraRect.width, cameraRect.height), true, false);

    const Rectf r = GetScreenRect(cameraRect);
    // At least 1, since the border coordinates below divide by it.
    const float width = float(std::max(texture->GetDataWidth(), 1));
    const float height = float(std::max(texture->GetDataHeight(), 1));
    // Each edge is rounded to a whole pixel by itself, not the width, so two elements that share
    // an edge round it alike. 10.4 becomes 10 and 10.5 becomes 11.
    const float x0 = std::floor(r.x + 0.5f), x3 = std::floor(r.x + r.width + 0.5f);
    const float y0 = std::floor(r.y + 0.5f), y3 = std::floor(r.y + r.height + 0.5f);
    const float xs[4] = {x0, x0 + float(m_LeftBorder), x3 - float(m_RightBorder), x3};
    const float ys[4] = {y0, y0 + float(m_BottomBorder), y3 - float(m_TopBorder), y3};
    // A border covers as many texture pixels as screen pixels, so it is not stretched. Left and
    // right borders of 10 on a 40 pixel wide texture give 0, 0.25, 0.75, 1.
    const float us[4] = {0.0f, float(m_LeftBorder) / width, 1.0f - float(m_RightBorder) / width, 1.0f};
    const float vs[4] = {0.0f, float(m_BottomBorder) / height, 1.0f - float(m_TopBorder) / height, 1.0f};

    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    if (!vbo.GetChunk(kScreenTextureChannels, 16, 54, kPrimitiveTriangles, &vertices, &indices) ||
        vertices == nullptr || indices == nullptr)
        return;
    WriteGrid(static_cast<ScreenTextureVertex*>(vertices), xs, ys, us, vs, GUIColorToDeviceBytes(m_Color));
    WriteNineCellIndices(static_cast<UInt16*>(indices));
    vbo.ReleaseChunk(16, 54);
    // The draw reads the block made here: the material's own texture slot is shared by every element.
    DrawChunkPerPass(device, *material, &m_PropertyBlock);
}

void GUITexture::CleanupClass()
{
    // Only the ID is dropped; the material is not destroyed here, and the next
    // GetGUITextureMaterial call makes another.
    gGUIMaterialID = 0;
}

Object* ProduceGUITexture(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(GUITexture, label)(label, mode);
}

Material* GetGUITextureMaterial()
{
    if (Material* material = static_cast<Material*>(InstanceIDToObjectOfClass(gGUIMaterialID, ClassID::Material)))
        return material;
    // When the shader or the material cannot be had, the ID stays 0 and the next call tries again.
    gGUIMaterialID = 0;
    Shader* shader = static_cast<Shader*>(ResourceManager::FindBuiltinResource(ClassID::Shader, kGUITextureShaderName));
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::CreateMaterial(*shader, kGUIMaterialHideFlags);
    gGUIMaterialID = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

ColorRGBA8 GUIColorToDeviceBytes(const ColorRGBA& color)
{
    ColorRGBA8 bytes(color);
    // Opaque red becomes the bytes 0, 0, 255, 255 on such a device. DrawGUITexture expects colours
    // already in this order and does not exchange them again.
    if (gGraphicsCaps.needsBGRAVertexColors)
        std::swap(bytes.r, bytes.b);
    return bytes;
}

// Sets no matrices, so the caller must have a pixel matrix with y down in place.
void DrawGUITexture(const Rectf& screenRect, Texture* texture, const Rectf& sourceRect, int left, int right, int top,
                    int bottom, ColorRGBA8 color, Material* material)
{
    if (texture == nullptr)
    {
        ErrorString("DrawGUITexture: texture is null");
        return;
    }
    // Without a device nothing is drawn, and the GUI material (a parsed shader) is not made.
    if (!IsGfxDeviceCreated())
        return;
    if (material == nullptr)
        material = GetGUITextureMaterial();
    if (material == nullptr)
        return;

    const float width = float(std::max(texture->GetDataWidth(), 1));
    const float height = float(std::max(texture->GetDataHeight(), 1));
    const Rectf& r = screenRect;
    const Rectf& s = sourceRect;
    const float x0 = std::floor(r.x + 0.5f), x3 = std::floor(r.x + r.width + 0.5f);
    // With y down the bottom edge has the larger y; it is paired with v0, the lower edge of the
    // source rectangle.
    const float yBottom = std::floor(r.y + r.height + 0.5f), yTop = std::floor(r.y + 0.5f);
    const float u0 = s.x, u3 = s.x + s.width, v0 = s.y, v3 = s.y + s.height;
    const bool bordered = left != 0 || right != 0 || top != 0 || bottom != 0;

    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    void* vertices = nullptr;
    void* indices = nullptr;
    const UInt32 vertexCount = bordered ? 16 : 4;
    const UInt32 indexCount = bordered ? 54 : 6;
    if (!vbo.GetChunk(kScreenTextureChannels, vertexCount, indexCount, kPrimitiveTriangles, &vertices, &indices) ||
        vertices == nullptr || indices == nullptr)
        return;
    auto* out = static_cast<ScreenTextureVertex*>(vertices);
    auto* outIndices = static_cast<UInt16*>(indices);
    if (bordered)
    {
        const float xs[4] = {x0, x0 + float(left), x3 - float(right), x3};
        const float ys[4] = {yBottom, yBottom - float(bottom), yTop + float(top), yTop};
        // Borders are divided by the whole texture's width, not the source rectangle's, so they
        // stay in texture pixels. A left border of 8 on a width of 64 moves u by 0.125 from u0.
        const float us[4] = {u0, u0 + float(left) / width, u3 - float(right) / width, u3};
        const float vs[4] = {v0, v0 + float(bottom) / height, v3 - float(top) / height, v3};
        WriteGrid(out, xs, ys, us, vs, color);
        WriteNineCellIndices(outIndices);
    }
    else
    {
        out[0] = {x0, yBottom, 0.0f, color, u0, v0};
        out[1] = {x3, yBottom, 0.0f, color, u3, v0};
        out[2] = {x0, yTop, 0.0f, color, u0, v3};
        out[3] = {x3, yTop, 0.0f, color, u3, v3};
        // The same winding as a grid cell, with a row of two vertices instead of four.
        const UInt16 quad[6] = {0, 2, 1, 1, 2, 3};
        std::memcpy(outIndices, quad, sizeof(quad));
    }
    vbo.ReleaseChunk(vertexCount, indexCount);

    const FastPropertyName mainTex("_MainTex");
    // These values stay in the material after the draw, including one passed in by the caller.
    // They are set before the passes because no property block covers them.
    material->SetTexture(mainTex, texture);
    material->SetTextureScale(mainTex, PaddedScale(*texture, Vector2f(texture->GetUVScaleX(), texture->GetUVScaleY())));
    material->SetTextureOffset(mainTex, Vector2f(0.0f, 0.0f));
    DrawChunkPerPass(device, *material, nullptr);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, int left, int right, int top, int bottom,
                    ColorRGBA8 color, Material* material)
{
    DrawGUITexture(screenRect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), left, right, top, bottom, color, material);
}

void DrawGUITexture(const Rectf& screenRect, Texture* texture, ColorRGBA8 color, Material* material)
{
    // Four zero borders select the plain quad of 4 vertices and 6 indices.
    DrawGUITexture(screenRect, texture, Rectf(0.0f, 0.0f, 1.0f, 1.0f), 0, 0, 0, 0, color, material);
}
