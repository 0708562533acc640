#pragma once

#include <cstddef>
#include <cstdint>

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/GfxDevice/VBO.h"

// Formats of a vertex channel's components.
enum VertexChannelFormat : std::uint8_t
{
    kChannelFormatFloat = 0,
    kChannelFormatFloat16 = 1,
    // One colour of four bytes; the whole colour is one component.
    kChannelFormatColor = 2,
    // Unsigned byte meaning 2 * (b / 255) - 1 as a float.
    kChannelFormatByte = 3,
};

enum
{
    kVertexChannelCount = kShaderChannelCount,
    kVertexChannelMaskAll = 0x3F,
};

// Bytes of one component of a format: 4, 2, 4, 1.
int GetChannelFormatSize(int format);

// Which channels each of the four streams may carry; the masks are disjoint.
struct VertexStreamLayout
{
    std::uint32_t channelMasks[kMaxVertexStreams];
};

// Format and component count of each channel.
struct VertexChannelLayout
{
    struct Channel
    {
        std::uint8_t format;
        std::uint8_t dimension;
    } channels[kVertexChannelCount];
};

extern const VertexStreamLayout kSingleStreamLayout;
extern const VertexStreamLayout kSkinnedStreamLayout;
extern const VertexChannelLayout kFloatChannelLayout;
extern const VertexChannelLayout kHalfChannelLayout;
extern const VertexChannelLayout kCompactChannelLayout;

// The per-vertex storage of a mesh: up to six channels in up to four streams inside one block
// (32-byte aligned, streams at multiples of 16, 16 spare bytes). The layout is always computed
// from a channel mask, a stream layout and a channel layout.
class VertexData
{
public:
    VertexData() = default;
    VertexData(const VertexData&) = delete;
    VertexData& operator=(const VertexData&) = delete;
    ~VertexData();

    // Computes the layout for the arguments; touches no data.
    void UpdateStreams(std::uint32_t channelMask, std::uint32_t vertexCount, const VertexStreamLayout& streams,
                       const VertexChannelLayout& channels);
    // Re-lays the data out, keeping what the old and the new layout share for the vertices both
    // have. Added channels and added vertices are left as allocated.
    void Resize(std::uint32_t vertexCount, std::uint32_t channelMask, const VertexStreamLayout& streams,
                const VertexChannelLayout& channels);
    void Deallocate();
    // Exchanges every record and the blocks of two objects.
    void Swap(VertexData& other);
    void SwapEndianness();

    // Address of vertex 0 of a channel and its stream's stride; null when the channel is absent.
    std::uint8_t* GetChannelPointer(int channel, std::uint32_t* outStride = nullptr) const;
    VertexStreamLayout GetStreamMasks() const;
    VertexChannelLayout GetChannelLayout() const;
    bool ConformsToStreamLayout(const VertexStreamLayout& streams) const;
    bool ConformsToChannelLayout(const VertexChannelLayout& channels) const;
    bool HasChannel(int channel) const
    {
        return m_Channels[channel].dimension != 0 && (m_CurrentChannels & (1u << channel)) != 0;
    }

    // Copies the masked channels of the first vertexCount vertices between two layouts,
    // converting formats where they differ.
    static void CopyChannels(const ChannelInfo* srcChannels, const StreamInfo* srcStreams, const std::uint8_t* srcData,
                             const ChannelInfo* dstChannels, const StreamInfo* dstStreams, std::uint8_t* dstData,
                             std::uint32_t vertexCount, std::uint32_t channelMask);
    static void CopyChannelsFrom(std::uint32_t vertexCount, std::uint32_t channelMask, const VertexData& source,
                                 VertexData& destination);

    // The serialized form ("VertexData"); the definition is in VertexDataTransfer.h. Data bytes
    // of byte-swapped files are swapped afterwards by the owner (SwapEndianness).
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "VertexData"; }

    const ChannelInfo& GetChannel(int channel) const { return m_Channels[channel]; }
    const StreamInfo& GetStream(int stream) const { return m_Streams[stream]; }
    const ChannelInfo* GetChannels() const { return m_Channels; }
    const StreamInfo* GetStreams() const { return m_Streams; }
    std::uint32_t GetVertexSize() const { return m_VertexSize; }
    std::uint8_t* GetDataPtr() const { return m_Data; }
    std::uint32_t GetChannelMask() const { return m_CurrentChannels; }
    std::uint32_t GetVertexCount() const { return m_VertexCount; }
    std::uint32_t GetDataSize() const { return m_DataSize; }

private:
    template <typename TransferFunction>
    void ReadDataBlock(TransferFunction& transfer);
    // Takes stored bytes as the data block; refuses a block smaller than the computed layout.
    void AdoptStoredBytes(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t layoutSize);
    // The layout's size in 64 bits, for counts read from files; the largest value for a channel
    // of an unknown format or more than four components.
    static std::uint64_t LayoutSize64(std::uint32_t channelMask, std::uint32_t vertexCount,
                                      const VertexStreamLayout& streams, const VertexChannelLayout& channels);

    ChannelInfo m_Channels[kVertexChannelCount] = {};
    StreamInfo m_Streams[kMaxVertexStreams] = {};
    std::uint32_t m_VertexSize = 0;
    std::uint8_t* m_Data = nullptr;
    std::uint32_t m_CurrentChannels = 0;
    std::uint32_t m_VertexCount = 0;
    std::uint32_t m_DataSize = 0;
};

// Converts count components runs from one channel format to another (Float16 or Byte to Float and
// back); any other pair logs "Unsupported conversion of vertex formats" and writes nothing.
void ConvertVertexChannel(std::uint32_t count, const std::uint8_t* src, std::uint32_t srcStride, int srcFormat,
                          int srcDimension, std::uint8_t* dst, std::uint32_t dstStride, int dstFormat,
                          int dstDimension);
float HalfToFloat(std::uint16_t half);
// Nearest half, ties to even; overflow gives infinity.
std::uint16_t FloatToHalf(float value);
// One vertex's first count components of a channel as floats (Float, Float16 and Byte formats);
// absent channels and components read 0.
void ReadVertexChannelFloats(const VertexData& data, int channel, std::uint32_t vertex, float* out, int count);

// Bakes a transform into count vertices, written packed in channel order (position, normal,
// colour, UV0, UV1, tangent; absent sources are skipped). Normals and tangents lose uniform scale.
// Strides are in bytes.
void TransformVertices(const std::uint8_t* positions, std::uint32_t positionStride, const std::uint8_t* normals,
                       std::uint32_t normalStride, const std::uint8_t* colors, std::uint32_t colorStride,
                       const std::uint8_t* uv0, std::uint32_t uv0Stride, const std::uint8_t* uv1,
                       std::uint32_t uv1Stride, const std::uint8_t* tangents, std::uint32_t tangentStride,
                       std::uint8_t* output, const Matrix4x4f& matrix, std::uint32_t count);
