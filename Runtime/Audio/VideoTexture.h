#pragma once

#include <cstdint>

#include "Runtime/Textures/Classes/Texture.h"
#include "Runtime/Textures/TextureFormat.h"

// One planar 4:2:0 picture as a decoder hands it out.
struct YuvFrame
{
    const std::uint8_t* y = nullptr;
    const std::uint8_t* u = nullptr;
    const std::uint8_t* v = nullptr;
    int width = 0;
    int height = 0;
    int yStride = 0;
    int uvStride = 0;
    int offsetX = 0;
    int offsetY = 0;
    int uvStep = 1;
};

// The base of textures whose pixels change while they play (movies, cameras): a CPU pixel buffer
// in ARGB32 with a guard column and row where the GPU texture has room, uploaded as a sub-image
// when a new picture arrived. Every live video texture is on one list the frame loop walks.
class VideoTexture : public Texture
{
public:
    VideoTexture(MemoryLabel label, ObjectCreationMode mode);
    ~VideoTexture() override;

    // Texture.
    int GetDimension() const override { return kTexDim2D; }
    bool ExtractImage(ImageReference& destination, int imageIndex) const override;
    int GetDataWidth() const override { return m_VideoWidth; }
    int GetDataHeight() const override { return m_VideoHeight; }
    int GetGLWidth() const override { return m_VideoWidth; }
    int GetGLHeight() const override { return m_VideoHeight; }
    bool HasMipMap() const override { return false; }
    int CountMipmaps() const override { return 1; }
    int GetRuntimeMemorySize() const override { return m_TextureWidth * m_TextureHeight * 4; }
    void UnloadFromGfxDevice(bool) override {}
    void UploadToGfxDevice() override {}

    virtual void UpdateVideoTexture() = 0;
    virtual void Play() { m_IsPlaying = true; }
    virtual void Pause() { m_IsPlaying = false; }
    virtual void Stop() { m_IsPlaying = false; }
    virtual bool IsPlaying() const { return m_IsPlaying; }
    virtual int GetVideoRotationAngle() const { return 0; }
    virtual bool IsVideoVerticallyMirrored() const { return false; }
    virtual int GetBufferTextureFormat() const { return kTexFormatARGB32; }

    void InitVideoMemory(int width, int height);
    void ReleaseVideoMemory();
    void CreateGfxTexture(bool uploadBuffer);
    void UploadTextureData();
    void ConvertYuvFrame(const YuvFrame& frame);

    std::uint32_t* GetImageBuffer() const { return m_ImageBuffer; }
    int GetVideoWidth() const { return m_VideoWidth; }
    int GetVideoHeight() const { return m_VideoHeight; }
    int GetTextureWidth() const { return m_TextureWidth; }
    int GetTextureHeight() const { return m_TextureHeight; }
    int GetBufferWidth() const { return m_BufferWidth; }
    int GetBufferHeight() const { return m_BufferHeight; }
    bool DidUpdateThisFrame() const { return m_DidUpdateThisFrame; }

    // The frame loops over every live video texture, in list order.
    static void UpdateAllVideoTextures();
    static void PauseAllVideoTextures();
    static void ResetAllVideoTextures();
    static int CountVideoTextures();

protected:
    std::uint32_t* m_ImageBuffer = nullptr;
    int m_VideoWidth = 16;
    int m_VideoHeight = 16;
    int m_TextureWidth = 16;
    int m_TextureHeight = 16;
    int m_BufferWidth = 0;
    int m_BufferHeight = 0;
    bool m_IsPlaying = false;
    bool m_DidUpdateThisFrame = false;

private:
    void UploadFirstImage(const std::uint8_t* pixels);
    // The allocation starts one row before m_ImageBuffer.
    std::uint32_t* m_ImageAllocation = nullptr;
};
