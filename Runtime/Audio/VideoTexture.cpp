/*
 * Keeps the CPU pixels of textures that change while they play, converts YUV pictures into them
 * and sends them to the GPU. InitVideoMemory fixes the sizes, allocates the buffer and makes the
 * GPU texture; after that new pixels are written, directly or through ConvertYuvFrame, and
 * UploadTextureData sends them and marks the texture as updated. Constructor and destructor
 * maintain a process-wide list under a mutex. The frame loops walk a copy of that list, so an
 * update may create or destroy textures.
 */
#include "Runtime/Audio/VideoTexture.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Opaque black as the bytes A, R, G, B in memory.
constexpr std::uint8_t kOpaqueBlack[4] = {255, 0, 0, 0};

// Holds the products of the limited-range conversion, scaled by 256 and shifted back, so that a
// pixel costs only lookups and additions.
struct YuvTables
{
    int luma[256];
    int vToRed[256];
    int vToGreen[256];
    int uToGreen[256];
    int uToBlue[256];
    std::uint8_t clamp[1024]; // index + 384
};
YuvTables gYuv;
std::once_flag gYuvOnce;

void BuildYuvTables()
{
    for (int i = 0; i < 256; ++i)
    {
        // Right shifts of negative ints are arithmetic in C++20, which the tables rely on (floor).
        gYuv.luma[i] = (298 * (i - 16)) >> 8;
        // Adding 128 before the shift rounds the chroma terms to the nearest integer: V 240 gives
        // (409 * 112 + 128) >> 8 = 179. The luma term has no such addition and rounds down.
        gYuv.vToRed[i] = (409 * (i - 128) + 128) >> 8;
        gYuv.vToGreen[i] = (208 * (i - 128) + 128) >> 8;
        gYuv.uToGreen[i] = (100 * (i - 128) + 128) >> 8;
        gYuv.uToBlue[i] = (516 * (i - 128) + 128) >> 8;
    }
    for (int i = -384; i < 640; ++i)
        gYuv.clamp[i + 384] = std::uint8_t(std::clamp(i, 0, 255));
}

// The value must lie in -384 to 639, as there is no check. The sums in ConvertYuvFrame stay
// inside: the extremes are both in blue, -19 - 258 = -277 and 278 + 256 = 534.
inline std::uint8_t Clamp(int value)
{
    return gYuv.clamp[value + 384];
}

// Movie textures may be made on the loading thread while the main thread walks the list.
std::mutex gListMutex;
// Pointers in order of construction, not owned; read and changed only under gListMutex.
std::vector<VideoTexture*> gVideoTextures;

// Returns the size itself where npot is supported, otherwise the next power of two: 320 gives 512,
// 256 stays 256. The cap at 1 << 30 keeps the shift within int.
int NextTextureSize(int size)
{
    if (gGraphicsCaps.npot > 0)
        return size;
    int power = 1;
    while (power < size && power < (1 << 30))
        power <<= 1;
    return power;
}

void FillOpaqueBlack(std::uint8_t* pixels, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(pixels + i * 4, kOpaqueBlack, 4);
}

struct ListEntry
{
    VideoTexture* texture;
    std::int32_t instanceID;
};

// A copy of the list; each entry is checked again before use because a callee may destroy textures.
std::vector<ListEntry> SnapshotList()
{
    // The lock ends with this function. Holding it during the walk would deadlock as soon as an
    // update made or destroyed a texture, because both take the same non-recursive mutex.
    std::lock_guard<std::mutex> lock(gListMutex);
    std::vector<ListEntry> entries;
    entries.reserve(gVideoTextures.size());
    for (VideoTexture* texture : gVideoTextures)
        entries.push_back({texture, texture->GetInstanceID()});
    return entries;
}

// Looks for the pointer value first, so a destroyed texture is not dereferenced. The instance ID
// then tells the copied texture from a new one allocated at the same address.
bool StillListed(const ListEntry& entry)
{
    std::lock_guard<std::mutex> lock(gListMutex);
    return std::find(gVideoTextures.begin(), gVideoTextures.end(), entry.texture) != gVideoTextures.end() &&
           entry.texture->GetInstanceID() == entry.instanceID;
}
} // namespace

VideoTexture::VideoTexture(MemoryLabel label, ObjectCreationMode mode) : Texture(label, mode)
{
    // Constructors may run on two threads at once; the later one waits here until the tables are
    // complete.
    std::call_once(gYuvOnce, BuildYuvTables);
    std::lock_guard<std::mutex> lock(gListMutex);
    gVideoTextures.push_back(this);
}

VideoTexture::~VideoTexture()
{
    ReleaseVideoMemory();
    {
        std::lock_guard<std::mutex> lock(gListMutex);
        gVideoTextures.erase(std::remove(gVideoTextures.begin(), gVideoTextures.end(), this), gVideoTextures.end());
    }
    // The device can be gone before the texture, so it is asked for only while one exists.
    if (IsGfxDeviceCreated() && m_TexID != 0)
        GetGfxDevice().DeleteTexture(m_TexID);
}

void VideoTexture::InitVideoMemory(int width, int height)
{
    // A size of zero or less leaves the earlier sizes and buffer as they were.
    if (width <= 0 || height <= 0)
        return;
    m_VideoWidth = width;
    m_VideoHeight = height;
    m_TextureWidth = NextTextureSize(width);
    m_TextureHeight = NextTextureSize(height);
    // One extra column and row serve as the guard, but only where the texture has room: a width of
    // 3 in a texture of 4 gives 4, while 4 in 4 stays 4.
    m_BufferWidth = std::min(width + 1, m_TextureWidth);
    m_BufferHeight = std::min(height + 1, m_TextureHeight);
    ReleaseVideoMemory();
    // Keeps the int addition of the spare row below from overflowing.
    if (m_BufferHeight == 0x7fffffff)
    {
        ErrorString("integer overflow in addition");
        return;
    }
    // The product is formed in 64 bits, and both the pixel count and the byte count must fit in
    // 32. On failure the new sizes stay set but the buffer is null, which the other methods test
    // for.
    const std::uint64_t pixels = std::uint64_t(m_BufferWidth) * std::uint64_t(m_BufferHeight + 1);
    if (pixels > 0xffffffffu || pixels * 4 > 0xffffffffu)
    {
        ErrorString("integer overflow in multiplication");
        return;
    }
    m_ImageAllocation = static_cast<std::uint32_t*>(MORVO_MALLOC(GetMemoryLabel(), std::size_t(pixels) * 4));
    if (m_ImageAllocation == nullptr)
        return;
    // Makes row -1 writable, which ConvertYuvFrame needs for odd heights. Only m_ImageAllocation
    // may be passed to the free call.
    m_ImageBuffer = m_ImageAllocation + m_BufferWidth;
    FillOpaqueBlack(reinterpret_cast<std::uint8_t*>(m_ImageAllocation), std::size_t(pixels));
    // The buffer is still black, the same as the filler, so it need not be uploaded on top.
    CreateGfxTexture(false);
}

void VideoTexture::ReleaseVideoMemory()
{
    if (m_ImageAllocation != nullptr)
        MORVO_FREE(GetMemoryLabel(), m_ImageAllocation);
    // Clearing both pointers makes a repeated release harmless and marks the texture as having no
    // picture.
    m_ImageAllocation = nullptr;
    m_ImageBuffer = nullptr;
}

void VideoTexture::UploadFirstImage(const std::uint8_t* pixels)
{
    const int size = m_TextureWidth * m_TextureHeight * 4;
    // The old GPU texture goes first, because the new one reuses m_TexID and may differ in size.
    GetGfxDevice().DeleteTexture(m_TexID);
    GetGfxDevice().UploadTexture2D(m_TexID, kTexDim2D, pixels, size, m_TextureWidth, m_TextureHeight,
                                   kTexFormatARGB32, 1, 1u, 0, 0, GetActiveTextureColorSpace());
    TextureRegistry::Insert(m_TexID, this);
}

void VideoTexture::CreateGfxTexture(bool uploadBuffer)
{
    if (!IsGfxDeviceCreated())
        return;
    // The buffer can serve as the first image only if it covers the whole texture. Otherwise the
    // texture is created from a black image of full size, and the smaller buffer can go in as a
    // sub-image.
    if (m_TextureWidth == m_BufferWidth && m_TextureHeight == m_BufferHeight && m_ImageBuffer != nullptr)
        UploadFirstImage(reinterpret_cast<const std::uint8_t*>(m_ImageBuffer));
    else
    {
        std::vector<std::uint8_t> black(std::size_t(m_TextureWidth) * std::size_t(m_TextureHeight) * 4);
        FillOpaqueBlack(black.data(), black.size() / 4);
        UploadFirstImage(black.data());
        if (uploadBuffer)
            UploadTextureData();
    }
    m_DidUpdateThisFrame = true;
    GetGfxDevice().SetTextureParams(m_TexID, kTexDim2D, 1, 1, 1, false, GetActiveTextureColorSpace());
    // The scale is the share of the texture that the picture covers: 3 pixels in a texture of 4
    // give 0.75. It is set before the notification so that listeners read the new value.
    SetUVScale(float(m_VideoWidth) / float(m_TextureWidth), float(m_VideoHeight) / float(m_TextureHeight));
    NotifyUVScaleChanged();
}

void VideoTexture::UploadTextureData()
{
    if (m_ImageBuffer != nullptr)
    {
        // The guards repeat the picture's last row and column, so that filtering at the edge does
        // not blend in stale or black pixels.
        if (m_VideoHeight < m_BufferHeight && m_BufferHeight > 1)
            std::memcpy(m_ImageBuffer + std::size_t(m_VideoHeight) * m_BufferWidth,
                        m_ImageBuffer + std::size_t(m_VideoHeight - 1) * m_BufferWidth, std::size_t(m_BufferWidth) * 4);
        if (m_VideoWidth < m_BufferWidth && m_BufferWidth > 1)
            for (int row = 0; row < m_BufferHeight; ++row)
            {
                std::uint32_t* line = m_ImageBuffer + std::size_t(row) * m_BufferWidth;
                line[m_VideoWidth] = line[m_VideoWidth - 1];
            }
        if (IsGfxDeviceCreated())
            GetGfxDevice().UploadTextureSubData2D(m_TexID, reinterpret_cast<const UInt8*>(m_ImageBuffer),
                                                  m_BufferWidth * m_BufferHeight * 4, 0, 0, 0, m_BufferWidth,
                                                  m_BufferHeight, kTexFormatARGB32, GetActiveTextureColorSpace());
    }
    // Follows the buffer and not the device: without a buffer it is false, without a device it can
    // still be true.
    m_DidUpdateThisFrame = m_ImageBuffer != nullptr;
}

bool VideoTexture::ExtractImage(ImageReference& destination, int) const
{
    if (m_ImageBuffer == nullptr)
        return false;
    // Takes the picture's size with the buffer's stride, which leaves the guards out of the copy.
    ImageReference source(m_VideoWidth, m_VideoHeight, m_BufferWidth * 4, kTexFormatARGB32, m_ImageBuffer);
    BlitImage(destination, source, 0);
    return true;
}

void VideoTexture::ConvertYuvFrame(const YuvFrame& frame)
{
    if (frame.u == nullptr || frame.y == nullptr || frame.v == nullptr || m_ImageBuffer == nullptr)
        return;
    // A picture larger than the buffer (a lying stream) is not written at all.
    if (frame.width <= 0 || frame.height <= 0 || frame.width > m_BufferWidth || frame.height > m_BufferHeight)
        return;
    // Offsets crop the picture and are halved for chroma: offset (4, 2) starts at luma column 4,
    // row 2 and at chroma column 2, row 1.
    const std::uint8_t* yPlane = frame.y + std::ptrdiff_t(frame.offsetY) * frame.yStride + frame.offsetX;
    const std::ptrdiff_t uvStart = std::ptrdiff_t(frame.offsetY / 2) * frame.uvStride + frame.offsetX / 2;
    const std::uint8_t* uPlane = frame.u + uvStart;
    const std::uint8_t* vPlane = frame.v + uvStart;
    // Rows are written bottom-up; an odd height's last second row lands in the spare row in front
    // of the buffer. An odd width whose buffer has no guard column stops at the picture's edge.
    for (int row = 0; row < frame.height; row += 2)
    {
        // For height 3 and row 2 this is min(2, 2) = 2, so one luma row below the picture is read;
        // the plane must have it.
        const int rows = std::min(2, frame.height + 1 - row);
        for (int column = 0; column < frame.width; column += 2)
        {
            const int u = uPlane[std::ptrdiff_t(row / 2) * frame.uvStride + column / 2];
            const int v = vPlane[std::ptrdiff_t(row / 2) * frame.uvStride + column / 2];
            const int green = gYuv.uToGreen[u] + gYuv.vToGreen[v];
            // With width 3 and a buffer of 4, the block at column 2 also fills the guard column;
            // UploadTextureData later overwrites that pixel.
            const int columns = column + 1 < m_BufferWidth ? 2 : 1;
            for (int dy = 0; dy < rows; ++dy)
            {
                const int pictureRow = row + dy;
                const std::uint8_t* luma = yPlane + std::ptrdiff_t(pictureRow) * frame.yStride + column;
                std::uint8_t* out = reinterpret_cast<std::uint8_t*>(
                    m_ImageBuffer + std::ptrdiff_t(frame.height - 1 - pictureRow) * m_BufferWidth + column);
                for (int dx = 0; dx < columns; ++dx, out += 4)
                {
                    const int y = gYuv.luma[luma[dx]];
                    // Byte 0 is not written, so alpha keeps the 255 from the initial fill.
                    out[1] = Clamp(y + gYuv.vToRed[v]);
                    out[2] = Clamp(y - green);
                    out[3] = Clamp(y + gYuv.uToBlue[u]);
                }
            }
        }
    }
}

void VideoTexture::UpdateAllVideoTextures()
{
    for (const ListEntry& entry : SnapshotList())
    {
        if (!StillListed(entry))
            continue;
        // Cleared for paused textures as well, so the flag lasts from one walk to the next; an
        // update that uploads a picture sets it again.
        entry.texture->m_DidUpdateThisFrame = false;
        if (entry.texture->IsPlaying())
            entry.texture->UpdateVideoTexture();
    }
}

void VideoTexture::PauseAllVideoTextures()
{
    for (const ListEntry& entry : SnapshotList())
        if (StillListed(entry))
            entry.texture->Pause();
}

void VideoTexture::ResetAllVideoTextures()
{
    for (const ListEntry& entry : SnapshotList())
    {
        if (!StillListed(entry))
            continue;
        entry.texture->Stop();
        // Both calls are empty in VideoTexture itself, so a reload happens only where a subclass
        // overrides them.
        entry.texture->UnloadFromGfxDevice(false);
        entry.texture->UploadToGfxDevice();
    }
}

// Counts live textures whether they play or not.
int VideoTexture::CountVideoTextures()
{
    std::lock_guard<std::mutex> lock(gListMutex);
    return int(gVideoTextures.size());
}
