#include "Runtime/Textures/Classes/Cubemap.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Face sides: 0 left column, 1 right column, 2 top row (first in memory), 3 bottom row.
struct FaceSide
{
    int face;
    int side;
};

// The cube corner at each face corner (top-left, top-right, bottom-left, bottom-right).
constexpr int kCornerOfFace[Cubemap::kFaceCount][4] = {
    {7, 6, 5, 4}, {2, 3, 0, 1}, {2, 6, 3, 7}, {1, 5, 0, 4}, {3, 7, 1, 5}, {6, 2, 4, 0},
};

// The side of the neighbouring face that each side touches.
constexpr FaceSide kNeighbour[Cubemap::kFaceCount][4] = {
    {{4, 1}, {5, 0}, {2, 1}, {3, 1}}, {{5, 1}, {4, 0}, {2, 0}, {3, 0}}, {{1, 2}, {0, 2}, {5, 2}, {4, 2}},
    {{1, 3}, {0, 3}, {4, 3}, {5, 3}}, {{1, 1}, {0, 0}, {2, 3}, {3, 2}}, {{0, 1}, {1, 0}, {2, 2}, {3, 3}},
};

// Each of the twelve cube edges once, by one of its two sides.
constexpr FaceSide kEdges[12] = {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {1, 0}, {1, 1},
                                 {1, 2}, {1, 3}, {4, 2}, {4, 3}, {5, 2}, {5, 3}};

// Texel index of position k along a side, n texels inwards.
int SideTexel(int side, int k, int n, int size)
{
    switch (side)
    {
    case 0: return k * size + n;
    case 1: return k * size + (size - 1 - n);
    case 2: return n * size + k;
    default: return (size - 1 - n) * size + k;
    }
}

void AverageCorners(float* const faces[Cubemap::kFaceCount], int size, int channels)
{
    const int cornerTexel[4] = {0, size - 1, (size - 1) * size, size * size - 1};
    for (int corner = 0; corner < 8; ++corner)
    {
        float* texels[3];
        int found = 0;
        for (int face = 0; face < Cubemap::kFaceCount; ++face)
            for (int c = 0; c < 4; ++c)
                if (kCornerOfFace[face][c] == corner && found < 3)
                    texels[found++] = faces[face] + cornerTexel[c] * channels;
        for (int channel = 0; channel < channels; ++channel)
        {
            const float mean = (texels[0][channel] + texels[1][channel] + texels[2][channel]) * (1.0f / 3.0f);
            for (float* texel : texels)
                texel[channel] = mean;
        }
    }
}

float FalloffWeight(int mode, int n, int width)
{
    const float t = float(width - n) / float(width);
    return (mode == 1 || mode == 3) ? t : t * t * (3.0f - 2.0f * t);
}

void FixupEdge(float* const faces[Cubemap::kFaceCount], FaceSide a, int size, int channels, int mode, int width)
{
    const FaceSide b = kNeighbour[a.face][a.side];
    const bool reversed = a.side == b.side || a.side + b.side == 3;
    for (int k = 1; k <= size - 2; ++k)
    {
        const int kb = reversed ? size - 1 - k : k;
        for (int channel = 0; channel < channels; ++channel)
        {
            float& edgeA = faces[a.face][SideTexel(a.side, k, 0, size) * channels + channel];
            float& edgeB = faces[b.face][SideTexel(b.side, kb, 0, size) * channels + channel];
            const float mean = (edgeA + edgeB) * 0.5f;
            const float deltaA = edgeA - mean, deltaB = edgeB - mean;
            edgeA = mean;
            edgeB = mean;
            for (int n = 1; n < width; ++n)
            {
                const float w = FalloffWeight(mode, n, width);
                float& innerA = faces[a.face][SideTexel(a.side, k, n, size) * channels + channel];
                float& innerB = faces[b.face][SideTexel(b.side, kb, n, size) * channels + channel];
                if (mode <= 2)
                {
                    innerA -= w * deltaA;
                    innerB -= w * deltaB;
                }
                else
                {
                    innerA -= w * (innerA - mean);
                    innerB -= w * (innerB - mean);
                }
            }
        }
    }
}
} // namespace

void FixupCubemapEdges(float* const faces[Cubemap::kFaceCount], int size, int channels, int mode, int width)
{
    if (mode == 0 || width == 0 || size < 1)
        return;
    if (size == 1)
    {
        for (int channel = 0; channel < channels; ++channel)
        {
            float sum = 0.0f;
            for (int face = 0; face < Cubemap::kFaceCount; ++face)
                sum += faces[face][channel];
            for (int face = 0; face < Cubemap::kFaceCount; ++face)
                faces[face][channel] = sum / 6.0f;
        }
        return;
    }
    AverageCorners(faces, size, channels);
    const int bandWidth = std::min(size / 2, width);
    for (const FaceSide& edge : kEdges)
        FixupEdge(faces, edge, size, channels, mode, bandWidth);
}

Vector3f CubemapTexelDirection(int face, int x, int y, int size)
{
    const float s = 2.0f * (float(x) + 0.5f) / float(size) - 1.0f;
    const float t = 2.0f * (float(y) + 0.5f) / float(size) - 1.0f;
    static const Vector3f kDirections[Cubemap::kFaceCount][3] = {
        // (axis, direction of s, direction of t) per face.
        {Vector3f(1, 0, 0), Vector3f(0, 0, -1), Vector3f(0, -1, 0)},
        {Vector3f(-1, 0, 0), Vector3f(0, 0, 1), Vector3f(0, -1, 0)},
        {Vector3f(0, 1, 0), Vector3f(1, 0, 0), Vector3f(0, 0, 1)},
        {Vector3f(0, -1, 0), Vector3f(1, 0, 0), Vector3f(0, 0, -1)},
        {Vector3f(0, 0, 1), Vector3f(1, 0, 0), Vector3f(0, -1, 0)},
        {Vector3f(0, 0, -1), Vector3f(-1, 0, 0), Vector3f(0, -1, 0)},
    };
    const Vector3f* axes = kDirections[face];
    return Vector3f::Normalize(axes[0] + axes[1] * s + axes[2] * t);
}

Cubemap::Cubemap(MemoryLabel label, ObjectCreationMode mode)
    : Texture2D(label, mode), m_SourceTextures(label)
{
    m_SourceTextures.resize(kFaceCount);
}

Object* ProduceCubemap(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Cubemap, label)(label, mode);
}

bool Cubemap::InitTexture(int width, int height, TextureFormat format, int flags, int imageCount,
                          std::intptr_t nativeTexture)
{
    (void)imageCount;
    if (!IsPowerOfTwo(width) || !IsPowerOfTwo(height))
    {
        ErrorStringObject("Texture has non-power of two size", GetInstanceID());
        return false;
    }
    if (width != height)
    {
        ErrorStringObject("Cubemap faces must be square", GetInstanceID());
        return false;
    }
    if (!Texture2D::InitTexture(width, width, format, flags, kFaceCount, nativeTexture))
        return false;
    m_TextureDimension = kTexDimCUBE;
    return true;
}

void Cubemap::RebuildMipMap()
{
    if (!HasImageData() || !m_MipMap)
        return;
    if (IsCompressedTextureFormat(m_TextureFormat))
    {
        ErrorStringObject("Rebuilding mipmaps of compressed textures is not supported", GetInstanceID());
        return;
    }
    if (m_ImageCount != kFaceCount)
    {
        ErrorStringObject("Cubemap must have 6 faces", GetInstanceID());
        return;
    }
    // Each face's chain is rebuilt at the stored shape: faces read from a file need not be square,
    // and a square chain over a narrower face would run into the next face and past the data.
    for (int face = 0; face < kFaceCount; ++face)
        CreateMipMap(m_ImageData.data() + std::int64_t(face) * m_CompleteImageSize, m_Width, m_Height, 1,
                     m_TextureFormat);
}

void Cubemap::UploadTexture(bool fresh)
{
    if (!HasImageData())
    {
        ErrorStringObject("No Texture memory available to upload", GetInstanceID());
        return;
    }
    const int size = GetGLWidth();
    const int mipCount = CountMipmaps();
    if (size != GetGLHeight() || m_ImageCount != kFaceCount)
    {
        // The upload goes on after this report, which runs a script's log handler: one that
        // destroyed the cube map ends it (one without an instance ID is beyond any script's reach).
        const std::int32_t instanceID = GetInstanceID();
        ErrorStringObject("GetGLWidth() != GetGLHeight() || m_ImageCount != 6", instanceID);
        if (instanceID != 0 && !IsAlive(instanceID, this))
            return;
    }
    // Stored data can hold fewer or narrower faces than the cube the device is asked for: the
    // device would read beyond the bytes there are.
    const std::int64_t faceBytesNeeded = CalculateImageChainSize(size, size, m_TextureFormat, m_MipMap);
    const std::int64_t total = std::int64_t(kFaceCount) * m_CompleteImageSize;
    if (m_ImageCount < kFaceCount || m_CompleteImageSize < faceBytesNeeded ||
        total > std::numeric_limits<int>::max() || total > GetImageDataSize())
    {
        ErrorStringObject("Cubemap data does not hold six faces of its size and is not uploaded", GetInstanceID());
        return;
    }
    // Without a device the faces stay for the upload when one arrives.
    if (!IsGfxDeviceCreated())
        return;
    const UInt32 uploadFlags = (fresh || !m_Uploaded) ? 1u : 0u;
    GetGfxDevice().UploadTextureCube(m_TexID, m_ImageData.data(), int(total), int(m_CompleteImageSize), size,
                                     m_TextureFormat, mipCount, uploadFlags, GetActiveTextureColorSpace());
    TextureRegistry::Insert(m_TexID, this);
    m_TextureSettings.m_WrapMode = 1;
    ApplySettings();
    m_Uploaded = true;
    if (!m_IsReadable)
    {
        m_ImageData.clear();
        m_CompleteImageSize = 0;
    }
}

void Cubemap::SmoothEdges(int fixupWidth)
{
    if (!HasImageData() || !m_MipMap)
        return;
    // Checked once here: the per-texel reads and writes would otherwise log once per texel.
    if (!IsPixelWritableFormat(m_TextureFormat))
    {
        ErrorStringObject("Can't draw into cubemap", GetInstanceID());
        return;
    }
    // Faces read from a file may be non-square, and the device's size (which counts the levels)
    // may exceed the stored one: the walk keeps to square faces and to the levels the data holds.
    if (m_Width != m_Height)
    {
        ErrorStringObject("Can't draw into cubemap", GetInstanceID());
        return;
    }
    const int levelCount = std::min(CountMipmaps(), CountDataMipmaps());
    std::vector<float> buffers[kFaceCount];
    for (int level = 0; level < levelCount; ++level)
    {
        const int size = std::max(m_Width >> level, 1);
        ImageReference images[kFaceCount];
        float* faces[kFaceCount];
        for (int face = 0; face < kFaceCount; ++face)
        {
            if (face >= m_ImageCount || !GetImageReference(&images[face], face, level))
            {
                ErrorStringObject("Can't draw into cubemap", GetInstanceID());
                return;
            }
            std::vector<float>& buffer = buffers[face];
            buffer.resize(std::size_t(size) * size * 4);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    const ColorRGBA8 texel = GetImagePixel(images[face].GetImageData(), size, size,
                                                           m_TextureFormat, 1, x, y);
                    float* out = &buffer[(std::size_t(y) * size + x) * 4];
                    out[0] = texel.r / 255.0f;
                    out[1] = texel.g / 255.0f;
                    out[2] = texel.b / 255.0f;
                    out[3] = texel.a / 255.0f;
                }
            faces[face] = buffer.data();
        }
        FixupCubemapEdges(faces, size, 4, 4, fixupWidth);
        for (int face = 0; face < kFaceCount; ++face)
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                {
                    const float* in = faces[face] + (std::size_t(y) * size + x) * 4;
                    SetImagePixel(images[face], x, y, 1, ColorRGBA(in[0], in[1], in[2], in[3]));
                }
    }
}

template <typename TransferFunction>
void Cubemap::Transfer(TransferFunction& transfer)
{
    Texture2D::Transfer(transfer);
    transfer.Transfer(m_SourceTextures, "m_SourceTextures");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Cubemap)
