#pragma once

#include <cstdint>

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/TextureFormat.h"

// A large 2D texture that exists only on the device, split into tiles that are uploaded or
// unloaded one at a time on devices with tiled textures. Nothing but its shape is stored.
// Class 171.
class SparseTexture : public Texture
{
public:
    static constexpr int kMaxSize = 16384;

    SparseTexture(MemoryLabel label, ObjectCreationMode mode);
    ~SparseTexture() override;

    int GetClassIDVirtual() const override { return ClassID::SparseTexture; }
    static constexpr int kClassID = ClassID::SparseTexture;
    MORVO_DECLARE_OBJECT_SERIALIZE();
    bool ReleaseExternalResources() override;

    // Texture.
    int GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference&, int) const override { return false; }
    int GetDataWidth() const override { return m_Width; }
    int GetDataHeight() const override { return m_Height; }
    bool HasMipMap() const override { return m_MipCount > 1; }
    int CountMipmaps() const override { return m_MipCount; }
    void UnloadFromGfxDevice(bool forceUnloadAll) override;
    void UploadToGfxDevice() override {}

    // mipCount -1 asks for the full chain; smaller counts become 1, larger ones the full chain.
    bool Create(int width, int height, TextureFormat format, int mipCount, bool linear);
    void UpdateTile(int tileX, int tileY, int mip, const ColorRGBA8* colours, int count);
    // Without data the device unloads the tile.
    void UpdateTileRaw(int tileX, int tileY, int mip, const std::uint8_t* data, int size);
    void UnloadTile(int tileX, int tileY, int mip) { UpdateTileRaw(tileX, tileY, mip, nullptr, 0); }

    int GetTileWidth() const { return m_TileWidth; }
    int GetTileHeight() const { return m_TileHeight; }
    bool IsCreated() const { return m_Created; }
    TextureFormat GetFormat() const { return TextureFormat(m_Format); }
    // The tile's size at a level: the tile, cut to the level where the level is smaller.
    int TileWidthAt(int mip) const;
    int TileHeightAt(int mip) const;

private:
    // False (with the refusal's message where there is one) when the tile cannot be touched.
    bool ValidateTile(int tileX, int tileY, int mip) const;
    void DeleteGfxTexture();

    int m_Width = 0;
    int m_Height = 0;
    int m_MipCount = 1;
    int m_TileWidth = 1;
    int m_TileHeight = 1;
    std::uint32_t m_Format = kTexFormatARGB32;
    bool m_Created = false;
};

Object* ProduceSparseTexture(MemoryLabel label, ObjectCreationMode mode);
