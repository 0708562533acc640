/*
 * Builds a sprite's mesh from a texture rectangle, as a quad or a traced shape, with positions in
 * sprite units around the pivot. UVs are derived later from those positions through uvTransform:
 * Initialize and a reading Transfer only mark them dirty, and UpdateUVs, which AwakeAfterLoad
 * calls, writes them once the texture resolves. The device may read the geometry by pointer, so
 * rewriting UVs and destroying the sprite first wait for the recorded fence.
 */
#include "Runtime/Textures/Sprites/Sprite.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
// The stored type name of texture references.
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <algorithm>
#include <cstdio>

namespace
{
// The size the UVs divide by: the device's size when it pads a non-power-of-two 2D texture.
void UVTextureSize(const Texture2D& texture, float& width, float& height)
{
    const int w = texture.GetDataWidth(), h = texture.GetDataHeight();
    // With an image 100 pixels wide in a device texture 128 wide, pixel 50 must map to 50 / 128 =
    // 0.39, not 0.5.
    if ((!IsPowerOfTwo(w) || !IsPowerOfTwo(h)) && texture.GetDimension() == kTexDim2D &&
        !texture.IsNPOTUsable())
    {
        width = float(texture.GetGLWidth());
        height = float(texture.GetGLHeight());
        return;
    }
    width = float(w);
    height = float(h);
}
} // namespace

Texture2D* SpriteRenderData::ResolveTexture() const
{
    return static_cast<Texture2D*>(InstanceIDToObjectOfClass(texture.GetInstanceID(), ClassID::Texture2D));
}

bool SpriteRenderData::WillRewriteUVs() const
{
    // Repeats the early exits of UpdateUVs, so it is true just when that method would reach its
    // vertex loop.
    return uvDirty && (settingsRaw & kSpriteSettingUVFromTransform) != 0 && ResolveTexture() != nullptr;
}

void SpriteRenderData::UpdateUVs()
{
    if (!uvDirty)
        return;
    // Without this flag the stored UVs are kept as they are, so there is nothing left to do later.
    if ((settingsRaw & kSpriteSettingUVFromTransform) == 0)
    {
        uvDirty = false;
        return;
    }
    Texture2D* resolved = ResolveTexture();
    // The dirty flag stays set, so a later call tries again once the texture can be resolved.
    if (resolved == nullptr)
        return;
    float width = 0.0f, height = 0.0f;
    UVTextureSize(*resolved, width, height);
    for (SpriteVertex& v : vertices)
    {
        // Scale and shift turn a position back into a texture pixel. At 100 pixels per unit, a
        // centred rectangle from 0 to 64 has scale 100 and shift 32: x = -0.32 gives pixel 0, x =
        // 0.32 gives pixel 64.
        v.uv.x = (v.pos.x * uvTransform.x + uvTransform.y) / width;
        v.uv.y = (v.pos.y * uvTransform.z + uvTransform.w) / height;
    }
    uvDirty = false;
}

Sprite::Sprite(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

Sprite::~Sprite()
{
    // The wait precedes everything that releases geometry; listeners are then notified while the
    // lists still hold their data.
    WaitForRender();
    m_Users.Notify(kMeshListenerDeleted);
    m_Users.Clear();
    m_RD.vertices.clear();
    m_RD.indices.clear();
}

void Sprite::WaitForRender()
{
    // A threaded device may still read the geometry submitted by pointer.
    if (m_FencePending)
    {
        // Without a device there is no fence to wait on. The flag is dropped either way, so one
        // fence is waited for at most once.
        if (IsGfxDeviceCreated())
            GetGfxDevice().WaitOnCPUFence(m_RenderFence);
        m_FencePending = false;
    }
}

void Sprite::UpdateUVs()
{
    // Waiting only when vertices will really be written spares a stall on calls that change
    // nothing.
    if (m_RD.WillRewriteUVs())
        WaitForRender();
    m_RD.UpdateUVs();
}

Object* ProduceSprite(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Sprite, label)(label, mode);
}

void Sprite::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    UpdateUVs();
}

void Sprite::BuildQuad(const Rectf& rect)
{
    const float p = m_PixelsToUnits, hw = 0.5f * rect.width, hh = 0.5f * rect.height;
    const Vector2f o = m_Offset;
    // The inverse of the corner placement below. For x = 10, width 20 and a left pivot, o.x is -10
    // and the shift is 10 + 10 - 10 = 10, so the left corner at position 0 maps to pixel 10.
    m_RD.uvTransform = Vector4f(p, rect.x + hw + o.x, p, rect.y + hh + o.y);
    const Vector2f corners[4] = {{-hw - o.x, hh - o.y}, {hw - o.x, hh - o.y}, {-hw - o.x, -hh - o.y},
                                 {hw - o.x, -hh - o.y}};
    m_RD.vertices.clear();
    m_RD.vertices.reserve(4);
    for (const Vector2f& c : corners)
    {
        SpriteVertex v;
        v.pos = Vector3f(c.x / p, c.y / p, 0.0f);
        m_RD.vertices.push_back(v);
    }
    // The corners run top left, top right, bottom left, bottom right. Both triangles share the
    // diagonal 1-2 and wind clockwise with y up.
    m_RD.indices = {0, 1, 2, 2, 1, 3};
}

void Sprite::Initialize(Texture2D* texture, const Rectf& rect, const Vector2f& pivot, float pixelsToUnits,
                        std::uint32_t extrude, int meshType, const Vector4f& border)
{
    m_Rect = rect;
    // The pivot's distance from the rectangle's centre in pixels: 0 for a pivot of 0.5, -32 for a
    // pivot of 0 on a width of 64.
    m_Offset = Vector2f((rect.x + pivot.x * rect.width) - (rect.x + 0.5f * rect.width),
                        (rect.y + pivot.y * rect.height) - (rect.y + 0.5f * rect.height));
    m_PixelsToUnits = pixelsToUnits;
    m_Extrude = extrude;
    m_Border = border;
    m_RD.texture = texture;
    // A tight mesh is only a request: a side under 32 pixels, no texture or no image data falls
    // back to the quad.
    const bool tight = meshType == 1 && rect.width >= 32.0f && rect.height >= 32.0f && texture != nullptr &&
                       texture->HasImageData();
    if (tight)
    {
        Rectf meshRect(0.0f, 0.0f, 0.0f, 0.0f);
        // The tracer grows by at most 32 pixels; an extrude past int's range must not wrap to a negative one.
        const int extrudeLimit = int(std::min<std::uint32_t>(m_Extrude, 32u));
        GenerateSpriteOutline(texture, m_PixelsToUnits, m_Rect, m_Offset, -1.0f, 0, true, extrudeLimit, nullptr,
                              &m_RD.vertices, &m_RD.indices, &meshRect, &m_RD.uvTransform);
        // The traced rectangle is relative to the sprite's rectangle, so the origin is added to
        // get texture pixels.
        m_RD.textureRect = Rectf(meshRect.x + rect.x, meshRect.y + rect.y, meshRect.width, meshRect.height);
        m_RD.settingsRaw |= kSpriteSettingTightMesh;
    }
    else
    {
        BuildQuad(rect);
        m_RD.textureRect = rect;
        // Clears what an earlier tight Initialize may have left.
        m_RD.settingsRaw &= ~std::uint32_t(kSpriteSettingTightMesh);
    }
    m_RD.settingsRaw |= kSpriteSettingUVFromTransform;
    m_RD.uvDirty = true;
    m_RD.textureRectOffset = Vector2f(m_RD.textureRect.x - rect.x, m_RD.textureRect.y - rect.y);
}

AABB Sprite::GetBounds() const
{
    const float p = m_PixelsToUnits;
    // Bounds cover the whole rectangle, even where a tight mesh is smaller. The z range of 0.1
    // either way keeps the flat box from having zero thickness.
    const float hw = (m_Rect.width / p) * 0.5f, hh = 0.5f * (m_Rect.height / p);
    const float ox = m_Offset.x / p, oy = m_Offset.y / p;
    MinMaxBounds bounds;
    bounds.Encapsulate(Vector3f(-ox - hw, hh - oy, 0.1f));
    bounds.Encapsulate(Vector3f(hw - ox, -hh - oy, -0.1f));
    return AABB::FromMinMaxBounds(bounds);
}

Vector4f Sprite::GetPadding() const
{
    const Rectf& r = m_RD.textureRect;
    const Vector2f& o = m_RD.textureRectOffset;
    // For a width of 100 with 60 pixels used from offset 10, the left margin is 10 and the right
    // one 100 - (10 + 60) = 30.
    return Vector4f(o.x, o.y, m_Rect.width - (o.x + r.width), m_Rect.height - (o.y + r.height));
}

Vector4f Sprite::GetOuterUV() const
{
    const Texture2D* texture = m_RD.ResolveTexture();
    if (texture == nullptr)
        return Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    const float w = float(texture->GetGLWidth()), h = float(texture->GetGLHeight());
    const Rectf& r = m_RD.textureRect;
    return Vector4f(r.x / w, r.y / h, (r.x + r.width) / w, (r.y + r.height) / h);
}

Vector4f Sprite::GetInnerUV() const
{
    const Texture2D* texture = m_RD.ResolveTexture();
    if (texture == nullptr)
        return Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    const float w = float(texture->GetDataWidth()), h = float(texture->GetDataHeight());
    const Rectf& r = m_RD.textureRect;
    const Vector2f& o = m_RD.textureRectOffset;
    return Vector4f((r.x + o.x + m_Border.x) / w, (r.y + o.y + m_Border.y) / h, (r.x + r.width - m_Border.z) / w,
                    (r.y + r.height - m_Border.w) / h);
}

Vector2f Sprite::GetMinSize() const { return Vector2f(m_Border.x + m_Border.z, m_Border.y + m_Border.w); }

void Sprite::GenerateOutline(float detail, int alphaTolerance, bool holeDetection, SpriteOutlinePaths& paths) const
{
    GenerateSpriteOutline(m_RD.ResolveTexture(), m_PixelsToUnits, m_Rect, m_Offset, detail, alphaTolerance,
                          holeDetection, 0, &paths, nullptr, nullptr, nullptr, nullptr);
}

void Sprite::DropMeshWithBadIndices()
{
    const std::size_t vertexCount = m_RD.vertices.size();
    // The scan stops at the first index that is out of range; with no vertices, any index is bad.
    bool bad = m_RD.indices.size() % 3 != 0;
    for (std::size_t i = 0; i < m_RD.indices.size() && !bad; ++i)
        bad = m_RD.indices[i] >= vertexCount;
    if (!bad)
        return;
    char message[256];
    std::snprintf(message, sizeof message,
                  "Sprite '%s' has %zu indices that do not make whole triangles of its %zu vertices; its mesh is "
                  "dropped.",
                  GetName(), m_RD.indices.size(), vertexCount);
    ErrorStringObject(message, GetInstanceID());
    // Both lists go together, so the sprite stays loaded with an empty mesh.
    m_RD.vertices.clear();
    m_RD.indices.clear();
}

template <typename TransferFunction>
void Sprite::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Rect, "m_Rect");
    transfer.Transfer(m_Offset, "m_Offset");
    transfer.Transfer(m_Border, "m_Border");
    transfer.Transfer(m_PixelsToUnits, "m_PixelsToUnits");
    transfer.Transfer(m_Extrude, "m_Extrude");
    transfer.Transfer(m_RD, "m_RD");
    transfer.Align();
    // Must follow the transfer of m_RD, since the check needs both loaded lists. The UVs are
    // recomputed from the loaded positions in AwakeAfterLoad.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        m_RD.uvDirty = true;
        DropMeshWithBadIndices();
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Sprite)

std::uint32_t GetSpriteChannelMask(std::uint32_t requiredChannels)
{
    // Bits 0, 2 and 3 are fixed. Of the requested bits only 1 and 5 pass through, so a request of
    // 0x22 gives 47.
    std::uint32_t mask = 13; // position, colour, first texture coordinate
    mask |= requiredChannels & 0x2;  // normal
    mask |= requiredChannels & 0x20; // tangent
    return mask;
}

namespace Sprites
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Sprite, {static_cast<int>(sizeof(Sprite)), &ProduceSprite, nullptr, nullptr, nullptr});
}
} // namespace Sprites
