#pragma once

#include <cstdint>
#include <type_traits>

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

class Texture2D;

struct SpriteVertex
{
    Vector3f pos; // sprite units relative to the pivot
    Vector2f uv;  // derived from the position unless the sprite keeps stored UVs

    static const char* GetTypeString() { return "SpriteVertex"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(pos, "pos");
        // Data of version 1 stored the UVs too; only the type-tree reader can tell.
        if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
            if (transfer.StoredVersionIsAtMost(1))
                transfer.Transfer(uv, "uv");
    }
};

// settingsRaw: bits 0-5 come only from loaded data, 6 and 7 from Sprite::Initialize, 8-31 are kept.
enum SpriteSettingsBits : std::uint32_t
{
    kSpriteSettingPacked = 1u << 0,
    kSpriteSettingRectanglePacking = 1u << 1,
    kSpriteSettingRotationShift = 2,
    kSpriteSettingRotationMask = 0xFu << 2,
    kSpriteSettingTightMesh = 1u << 6,
    kSpriteSettingUVFromTransform = 1u << 7,
};

struct SpriteRenderData
{
    PPtr<Texture2D> texture;
    dynamic_array<SpriteVertex> vertices{kMemSprites};
    // Not brace-initialised: braces would pick the element-list constructor and store the label as
    // an index.
    dynamic_array<std::uint16_t> indices = dynamic_array<std::uint16_t>(kMemSprites);
    Rectf textureRect;
    Vector2f textureRectOffset;
    std::uint32_t settingsRaw = 0;
    // (x scale, x offset, y scale, y offset) from vertex position to texture pixel.
    Vector4f uvTransform = Vector4f(1.0f, 0.0f, 1.0f, 0.0f);
    bool uvDirty = true;

    bool IsPacked() const { return (settingsRaw & kSpriteSettingPacked) != 0; }
    bool IsRectanglePacked() const { return (settingsRaw & kSpriteSettingRectanglePacking) != 0; }
    int GetPackingRotation() const { return int((settingsRaw & kSpriteSettingRotationMask) >> kSpriteSettingRotationShift); }
    bool IsTightMesh() const { return (settingsRaw & kSpriteSettingTightMesh) != 0; }

    // The texture when the link names one; null otherwise (stored data may link any object here).
    Texture2D* ResolveTexture() const;
    // Recomputes the vertex UVs from uvTransform when they are dirty and derived; waits (stays
    // dirty) while the texture does not resolve.
    void UpdateUVs();
    // Whether UpdateUVs would write the vertices now.
    bool WillRewriteUVs() const;

    static const char* GetTypeString() { return "SpriteRenderData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(texture, "texture");
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(indices, "indices");
        transfer.Align();
        transfer.Transfer(textureRect, "textureRect");
        transfer.Transfer(textureRectOffset, "textureRectOffset");
        transfer.Transfer(settingsRaw, "settingsRaw");
        transfer.Transfer(uvTransform, "uvTransform");
    }
};
