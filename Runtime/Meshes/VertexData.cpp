/*
 * Stores mesh vertices as one block split into up to four interleaved streams, with a record per
 * channel (stream, offset, format, dimension) and per stream (mask, offset, stride). UpdateStreams
 * derives the records from masks and formats, and the other methods find vertices through them, so
 * records and block must change together. Resize does both and carries over the vertices that old
 * and new layout share. Loaded data is measured with 64-bit sums and then handed to
 * AdoptStoredBytes, which empties the object if the bytes cannot hold the layout. Free functions
 * convert component formats and transform vertices into a packed output.
 */
#include "Runtime/Meshes/VertexData.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

// Bit c of a stream's mask puts channel c into that stream. The channel order is position, normal,
// color, two texture coordinates, tangent.
const VertexStreamLayout kSingleStreamLayout = {{0x3F, 0, 0, 0}};
// 0x23 is bits 0, 1 and 5: position, normal and tangent, which skinning changes. 0x1C is bits 2 to
// 4: color and both texture coordinates.
const VertexStreamLayout kSkinnedStreamLayout = {{0x23, 0x1C, 0, 0}};
// A color counts as one component of four bytes, so its dimension is 1.
const VertexChannelLayout kFloatChannelLayout = {
    {{kChannelFormatFloat, 3}, {kChannelFormatFloat, 3}, {kChannelFormatColor, 1}, {kChannelFormatFloat, 2},
     {kChannelFormatFloat, 2}, {kChannelFormatFloat, 4}}};
// A full vertex takes 12 + 8 + 4 + 4 + 4 + 8 = 40 bytes. The normal has four halves; three would
// take 6 bytes and push the color off a 4-byte boundary.
const VertexChannelLayout kHalfChannelLayout = {
    {{kChannelFormatFloat, 3}, {kChannelFormatFloat16, 4}, {kChannelFormatColor, 1}, {kChannelFormatFloat16, 2},
     {kChannelFormatFloat16, 2}, {kChannelFormatFloat16, 4}}};
// A full vertex takes 12 + 5 x 4 = 32 bytes.
const VertexChannelLayout kCompactChannelLayout = {
    {{kChannelFormatFloat, 3}, {kChannelFormatByte, 4}, {kChannelFormatColor, 1}, {kChannelFormatFloat16, 2},
     {kChannelFormatFloat16, 2}, {kChannelFormatByte, 4}}};

namespace
{
const std::size_t kVertexDataAlignment = 32;
// Spare bytes after the layout, so that readers may load whole vectors at the end.
const std::uint32_t kVertexDataPadding = 16;

// The padding is not part of dataSize, so m_DataSize never counts it. An empty layout still asks
// for 16 bytes.
std::uint8_t* AllocateBlock(std::uint32_t dataSize)
{
    return static_cast<std::uint8_t*>(
        AllocateWithLabel(std::size_t(dataSize) + kVertexDataPadding, kVertexDataAlignment, kMemVertexData));
}

// Equal records mean that each old vertex already lies where the new layout expects it. The vertex
// count is not compared, which is what lets Resize grow a block without moving channels.
bool SameRecords(const ChannelInfo* a, const ChannelInfo* b, const StreamInfo* sa, const StreamInfo* sb)
{
    return std::memcmp(a, b, sizeof(ChannelInfo) * kVertexChannelCount) == 0 &&
           std::memcmp(sa, sb, sizeof(StreamInfo) * kMaxVertexStreams) == 0;
}

void SwapBytes16(std::uint8_t* p)
{
    std::uint8_t t = p[0];
    p[0] = p[1];
    p[1] = t;
}

void SwapBytes32(std::uint8_t* p)
{
    std::uint8_t t0 = p[0], t1 = p[1];
    p[0] = p[3];
    p[1] = p[2];
    p[2] = t1;
    p[3] = t0;
}
} // namespace

// An unknown format has size 0 and would add nothing to a stride, so code that judges stored
// layouts must reject it separately, as LayoutSize64 does.
int GetChannelFormatSize(int format)
{
    static const int kSizes[4] = {4, 2, 4, 1};
    return format >= 0 && format < 4 ? kSizes[format] : 0;
}

// Rebuilds the bits of a single: the sign moves up 16 places, the mantissa 13, and the exponent
// bias changes from 15 to 127, hence the 112. For 0x3C00 the exponent 15 becomes 127, which is
// 1.0.
float HalfToFloat(std::uint16_t half)
{
    std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    // Infinity and NaN take the largest exponent of a single; the shifted mantissa keeps a NaN
    // from turning into infinity.
    if (exponent == 0x1F)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else if (exponent != 0)
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    else if (mantissa == 0)
        bits = sign;
    else
    {
        // A subnormal half is an exact normal single: shift the mantissa up to its leading one.
        int shift = 0;
        // This ends because the mantissa is not zero here. For 0x0001 it takes 10 steps, and 113 -
        // 10 = 103 is the exponent of 2^-24.
        while ((mantissa & 0x400u) == 0)
        {
            mantissa <<= 1;
            ++shift;
        }
        // The leading one is implied in a normal single, so it must not be stored.
        mantissa &= 0x3FFu;
        bits = sign | (std::uint32_t(113 - shift) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

VertexData::~VertexData()
{
    Deallocate();
}

// Changes records and sizes but never m_Data, so the caller has to supply a block that fits the
// result. Channels that no stream mask admits are dropped. The stream masks must not overlap: a
// channel in two streams would add to both strides, while its one record would name the later
// stream.
void VertexData::UpdateStreams(std::uint32_t channelMask, std::uint32_t vertexCount, const VertexStreamLayout& streams,
                               const VertexChannelLayout& channels)
{
    m_VertexCount = vertexCount;
    m_CurrentChannels = 0;
    m_VertexSize = 0;
    std::uint32_t offset = 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        StreamInfo& stream = m_Streams[s];
        stream = StreamInfo();
        std::uint32_t mask = channelMask & streams.channelMasks[s];
        stream.channelMask = mask;
        if (mask == 0)
            continue;
        m_CurrentChannels |= mask;
        std::uint32_t stride = 0;
        for (int c = 0; c < kVertexChannelCount; ++c)
        {
            if ((mask & (1u << c)) == 0)
                continue;
            const VertexChannelLayout::Channel& layout = channels.channels[c];
            // The stride summed so far is the channel's offset, so channels lie in ascending order
            // without gaps. SwapEndianness relies on this.
            m_Channels[c] = ChannelInfo{std::uint8_t(s), std::uint8_t(stride), layout.format, layout.dimension};
            stride += std::uint32_t(layout.dimension) * std::uint32_t(GetChannelFormatSize(layout.format));
        }
        // A stride is one byte: the predefined layouts need at most 60 bytes per vertex.
        stream.stride = std::uint8_t(stride);
        // Each stream that has channels starts on a 16-byte boundary: 3 vertices of 40 bytes end
        // at 120, so the next stream starts at 128. An offset that is already a multiple of 16
        // stays.
        offset = (offset + 15u) & ~15u;
        stream.offset = offset;
        offset += stride * vertexCount;
        m_VertexSize += stride;
    }
    // A zero dimension marks a channel as absent for GetChannelPointer and
    // ConformsToChannelLayout, so records left from an earlier layout must be cleared.
    for (int c = 0; c < kVertexChannelCount; ++c)
        if ((m_CurrentChannels & (1u << c)) == 0)
            m_Channels[c] = ChannelInfo();
    m_DataSize = offset;
}

// Keeps the vertices up to the smaller of the two counts, for channels in both layouts. It writes
// nothing into added vertices or added channels; the caller must fill them.
void VertexData::Resize(std::uint32_t vertexCount, std::uint32_t channelMask, const VertexStreamLayout& streams,
                        const VertexChannelLayout& channels)
{
    // UpdateStreams overwrites the records, yet the old block can be read only through the old
    // ones, so they are saved first.
    ChannelInfo oldChannels[kVertexChannelCount];
    StreamInfo oldStreams[kMaxVertexStreams];
    std::memcpy(oldChannels, m_Channels, sizeof(oldChannels));
    std::memcpy(oldStreams, m_Streams, sizeof(oldStreams));
    std::uint32_t oldMask = m_CurrentChannels;
    std::uint32_t oldCount = m_VertexCount;
    std::uint8_t* oldData = m_Data;

    UpdateStreams(channelMask, vertexCount, streams, channels);
    // With a single stream the offset is 0 for any count, so a change of count alone ends up here.
    // With several streams, later offsets usually move with the count, and the channels must be
    // copied.
    if (oldData != nullptr && SameRecords(oldChannels, m_Channels, oldStreams, m_Streams))
    {
        void* grown = ReallocateWithLabel(oldData, std::size_t(m_DataSize) + kVertexDataPadding, kVertexDataAlignment,
                                          kMemVertexData);
        if (grown != nullptr)
            m_Data = static_cast<std::uint8_t*>(grown);
        return;
    }
    m_Data = AllocateBlock(m_DataSize);
    if (oldData == nullptr)
        return;
    std::uint32_t count = oldCount < vertexCount ? oldCount : vertexCount;
    // The mask is limited to channels present on both sides. Formats may differ, in which case the
    // values are converted. The old block is the source, so it can be freed only afterwards.
    CopyChannels(oldChannels, oldStreams, oldData, m_Channels, m_Streams, m_Data, count, oldMask & m_CurrentChannels);
    FreeWithLabel(oldData, kMemVertexData);
}

// Adds up the same layout as UpdateStreams, but in 64 bits and without changing the object, so
// that counts from a file cannot wrap. 0x80000000 vertices of 12 bytes give 0x600000000 here,
// where 32 bits would give 0. Both functions must use the same rounding and order.
std::uint64_t VertexData::LayoutSize64(std::uint32_t channelMask, std::uint32_t vertexCount,
                                       const VertexStreamLayout& streams, const VertexChannelLayout& channels)
{
    std::uint64_t offset = 0;
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        const std::uint32_t mask = channelMask & streams.channelMasks[s];
        std::uint64_t stride = 0;
        for (int c = 0; c < kVertexChannelCount; ++c)
        {
            if ((mask & (1u << c)) == 0)
                continue;
            const VertexChannelLayout::Channel& channel = channels.channels[c];
            // The maximum exceeds any 32-bit byte count, so AdoptStoredBytes will report such a
            // layout as too large. Channels outside the mask are not looked at.
            if (channel.format > kChannelFormatByte || channel.dimension > 4)
                return UINT64_MAX;
            stride += std::uint64_t(channel.dimension) * std::uint64_t(GetChannelFormatSize(channel.format));
        }
        // Empty streams are skipped before the rounding, as in UpdateStreams; otherwise the two
        // sizes could differ.
        if (mask == 0)
            continue;
        offset = (offset + 15u) & ~std::uint64_t(15u);
        offset += stride * vertexCount;
    }
    return offset;
}

// Replaces the block with a copy of the given bytes. The records and m_VertexCount must already
// describe the new data, and layoutSize must be the size they need. The old block is freed first,
// so bytes must not point into it.
void VertexData::AdoptStoredBytes(const std::uint8_t* bytes, std::uint32_t count, std::uint64_t layoutSize)
{
    Deallocate();
    // Stored counts and channels that describe more bytes than the file holds would have the
    // vertices read past the block. Vertices that take no bytes at all are as damaged: their count
    // is bounded by nothing the file holds, and the first channel added to them (a default color
    // for a shader that reads one) would ask for gigabytes.
    const char* fault = nullptr;
    // Extra bytes are accepted: a layout of 188 bytes with 192 stored is kept, and m_DataSize
    // becomes 192.
    if (layoutSize > count)
        fault = "Vertex data is smaller than its channel layout; the mesh keeps no vertices";
    else if (layoutSize == 0 && m_VertexCount != 0)
        fault = "Vertex data has vertices but no channel holds a byte of them; the mesh keeps no vertices";
    if (fault != nullptr)
    {
        ErrorString(fault);
        // The block is already gone, so records and counts are cleared with it and the object
        // reads as having no channels and no vertices.
        std::memset(m_Channels, 0, sizeof(m_Channels));
        std::memset(m_Streams, 0, sizeof(m_Streams));
        m_VertexSize = 0;
        m_CurrentChannels = 0;
        m_VertexCount = 0;
        m_DataSize = 0;
        return;
    }
    m_DataSize = count;
    m_Data = AllocateBlock(count);
    if (count != 0)
        std::memcpy(m_Data, bytes, count);
}

// Leaves records, counts and sizes as they were. Callers that keep the object must set those
// themselves; the null pointer makes GetChannelPointer return null until there is a new block.
void VertexData::Deallocate()
{
    FreeWithLabel(m_Data, kMemVertexData);
    m_Data = nullptr;
}

// The blocks change owner by pointer, so no vertex is copied, but pointers taken earlier now
// belong to the other object. All fields must move together, as the records describe one
// particular block.
void VertexData::Swap(VertexData& other)
{
    VertexData* a = this;
    std::uint8_t buffer[sizeof(m_Channels) + sizeof(m_Streams)];
    std::memcpy(buffer, a->m_Channels, sizeof(m_Channels));
    std::memcpy(buffer + sizeof(m_Channels), a->m_Streams, sizeof(m_Streams));
    std::memcpy(a->m_Channels, other.m_Channels, sizeof(m_Channels));
    std::memcpy(a->m_Streams, other.m_Streams, sizeof(m_Streams));
    std::memcpy(other.m_Channels, buffer, sizeof(m_Channels));
    std::memcpy(other.m_Streams, buffer + sizeof(m_Channels), sizeof(m_Streams));
    std::swap(m_VertexSize, other.m_VertexSize);
    std::swap(m_Data, other.m_Data);
    std::swap(m_CurrentChannels, other.m_CurrentChannels);
    std::swap(m_VertexCount, other.m_VertexCount);
    std::swap(m_DataSize, other.m_DataSize);
}

// Reverses the bytes of each multi-byte component in place; a second call restores the data. The
// records must already be in native order, because the walk depends on them.
void VertexData::SwapEndianness()
{
    if (m_Data == nullptr)
        return;
    for (const StreamInfo& stream : m_Streams)
    {
        if (stream.stride == 0)
            continue;
        for (std::uint32_t v = 0; v < m_VertexCount; ++v)
        {
            std::uint8_t* vertex = m_Data + stream.offset + std::size_t(v) * stream.stride;
            // Recomputed as a running sum instead of taken from the records, which works because
            // UpdateStreams packs channels in index order.
            std::uint32_t offset = 0;
            for (int c = 0; c < kVertexChannelCount; ++c)
            {
                if ((stream.channelMask & (1u << c)) == 0)
                    continue;
                const ChannelInfo& channel = m_Channels[c];
                int size = GetChannelFormatSize(channel.format);
                // A color is four independent bytes with a size of 4, so without this test it
                // would be reversed like a float. Byte components have size 1 and match neither
                // swap below.
                if (channel.format != kChannelFormatColor)
                    for (int i = 0; i < channel.dimension; ++i)
                    {
                        std::uint8_t* component = vertex + offset + std::uint32_t(i * size);
                        if (size == 2)
                            SwapBytes16(component);
                        else if (size == 4)
                            SwapBytes32(component);
                    }
                // Colors are not swapped but still take up space, so the offset advances for them
                // too.
                offset += std::uint32_t(size * channel.dimension);
            }
        }
    }
}

// Points at the channel in vertex 0; further vertices follow at the stride. The index is not
// checked and must be below kVertexChannelCount. An absent channel gives null, and since its
// record is zero, outStride then receives the stride of stream 0.
std::uint8_t* VertexData::GetChannelPointer(int channel, std::uint32_t* outStride) const
{
    const ChannelInfo& info = m_Channels[channel];
    if (outStride != nullptr)
        *outStride = m_Streams[info.stream].stride;
    if (info.dimension == 0 || m_Data == nullptr)
        return nullptr;
    return m_Data + m_Streams[info.stream].offset + info.offset;
}

// Returns the channels actually present, not those the original layout allowed: skinned data with
// positions alone gives {0x01, 0, 0, 0}. A channel added later needs its bit set in one of these
// masks first.
VertexStreamLayout VertexData::GetStreamMasks() const
{
    VertexStreamLayout layout;
    for (int s = 0; s < kMaxVertexStreams; ++s)
        layout.channelMasks[s] = m_Streams[s].channelMask;
    return layout;
}

// Absent channels come back with dimension 0, so a caller that adds one must fill in its format
// and dimension, or it will take no bytes.
VertexChannelLayout VertexData::GetChannelLayout() const
{
    VertexChannelLayout layout;
    for (int c = 0; c < kVertexChannelCount; ++c)
        layout.channels[c] = {m_Channels[c].format, m_Channels[c].dimension};
    return layout;
}

// Tests for a subset: each channel must lie in a stream that permits it, but permitted channels
// may be missing. Mask 0x09 in stream 0 conforms to 0x3F, and data without channels conforms to
// any layout.
bool VertexData::ConformsToStreamLayout(const VertexStreamLayout& streams) const
{
    for (int s = 0; s < kMaxVertexStreams; ++s)
        if ((m_Streams[s].channelMask & ~streams.channelMasks[s]) != 0)
            return false;
    return true;
}

bool VertexData::ConformsToChannelLayout(const VertexChannelLayout& channels) const
{
    for (int c = 0; c < kVertexChannelCount; ++c)
        if (m_Channels[c].dimension != 0 && (m_Channels[c].format != channels.channels[c].format ||
                                             m_Channels[c].dimension != channels.channels[c].dimension))
            return false;
    return true;
}

// Each channel in the mask should exist on both sides, since a zero record resolves to the start
// of stream 0. The two blocks must not overlap, and both must hold vertexCount vertices.
void VertexData::CopyChannels(const ChannelInfo* srcChannels, const StreamInfo* srcStreams, const std::uint8_t* srcData,
                              const ChannelInfo* dstChannels, const StreamInfo* dstStreams, std::uint8_t* dstData,
                              std::uint32_t vertexCount, std::uint32_t channelMask)
{
    for (int c = 0; c < kVertexChannelCount; ++c)
    {
        if ((channelMask & (1u << c)) == 0)
            continue;
        const ChannelInfo& from = srcChannels[c];
        const ChannelInfo& to = dstChannels[c];
        const std::uint8_t* src = srcData + srcStreams[from.stream].offset + from.offset;
        std::uint32_t srcStride = srcStreams[from.stream].stride;
        std::uint8_t* dst = dstData + dstStreams[to.stream].offset + to.offset;
        std::uint32_t dstStride = dstStreams[to.stream].stride;
        if (from.format != to.format)
        {
            ConvertVertexChannel(vertexCount, src, srcStride, from.format, from.dimension, dst, dstStride, to.format,
                                 to.dimension);
            continue;
        }
        int componentSize = GetChannelFormatSize(from.format);
        // The smaller dimension is copied and the rest of the destination is zeroed: two floats
        // into three copy 8 bytes and clear 4. Surplus source components are dropped.
        std::size_t copyBytes = std::size_t(componentSize) * (from.dimension < to.dimension ? from.dimension : to.dimension);
        std::size_t dstBytes = std::size_t(componentSize) * to.dimension;
        for (std::uint32_t v = 0; v < vertexCount; ++v)
        {
            std::memcpy(dst, src, copyBytes);
            if (dstBytes > copyBytes)
                std::memset(dst + copyBytes, 0, dstBytes - copyBytes);
            src += srcStride;
            dst += dstStride;
        }
    }
}

// Neither the count nor the mask is checked against the two layouts, so the caller must keep to
// vertices and channels that both sides have. If either side has no block, nothing happens.
void VertexData::CopyChannelsFrom(std::uint32_t vertexCount, std::uint32_t channelMask, const VertexData& source,
                                  VertexData& destination)
{
    if (source.m_Data == nullptr || destination.m_Data == nullptr)
        return;
    CopyChannels(source.m_Channels, source.m_Streams, source.m_Data, destination.m_Channels, destination.m_Streams,
                 destination.m_Data, vertexCount, channelMask);
}

// Fills out with exactly count floats, using 0 for components the channel lacks and for an absent
// channel. The color format has no branch, so it gives zeros as well. The vertex index must be in
// range.
void ReadVertexChannelFloats(const VertexData& data, int channel, std::uint32_t vertex, float* out, int count)
{
    std::uint32_t stride = 0;
    const std::uint8_t* p = data.GetChannelPointer(channel, &stride);
    const ChannelInfo& info = data.GetChannel(channel);
    for (int i = 0; i < count; ++i)
        out[i] = 0.0f;
    if (p == nullptr)
        return;
    p += std::size_t(stride) * vertex;
    int n = info.dimension < count ? info.dimension : count;
    for (int i = 0; i < n; ++i)
    {
        if (info.format == kChannelFormatFloat)
            std::memcpy(&out[i], p + i * 4, sizeof(float));
        else if (info.format == kChannelFormatFloat16)
        {
            std::uint16_t half;
            std::memcpy(&half, p + i * 2, sizeof(half));
            out[i] = HalfToFloat(half);
        }
        else if (info.format == kChannelFormatByte)
            out[i] = float(2.0 * (double(p[i]) / 255.0) - 1.0);
    }
}

// Rounds like the usual IEEE conversion, to nearest with ties to even, and keeps the sign even for
// zero, infinity and NaN.
std::uint16_t FloatToHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    // The extra bit 0x200 keeps a NaN a NaN; with a zero mantissa the result would be infinity.
    // The rest of the payload is lost.
    if (magnitude >= 0x7F800000u)
        return std::uint16_t(sign | 0x7C00u | (magnitude > 0x7F800000u ? 0x200u : 0u));
    // 65520 and above round to infinity.
    if (magnitude >= 0x477FF000u)
        return std::uint16_t(sign | 0x7C00u);
    std::uint32_t half;
    std::uint32_t remainder;
    std::uint32_t halfway;
    if (magnitude < 0x38800000u)
    {
        // Below the smallest normal half: a subnormal in units of 2^-24.
        const std::uint32_t shift = 126u - (magnitude >> 23);
        // Anything below 2^-25 is less than half the smallest unit and becomes a signed zero. The
        // limit also keeps the shifts below under 32 bits.
        if (shift > 24)
            return std::uint16_t(sign);
        const std::uint32_t mantissa = (magnitude & 0x7FFFFFu) | 0x800000u;
        half = mantissa >> shift;
        remainder = mantissa & ((1u << shift) - 1u);
        halfway = 1u << (shift - 1u);
    }
    else
    {
        // Subtracting 112 << 23 changes the bias: 0x3F800000 becomes 0x07800000, and dropping 13
        // bits gives 0x3C00.
        half = (magnitude - 0x38000000u) >> 13;
        remainder = magnitude & 0x1FFFu;
        halfway = 0x1000u;
    }
    // Round to nearest, ties to even; a carry into the exponent is the right result.
    if (remainder > halfway || (remainder == halfway && (half & 1u) != 0))
        ++half;
    return std::uint16_t(sign | half);
}

// Float has to be one side of the conversion. Other pairs, equal formats included, are logged and
// leave the destination untouched; CopyChannels handles equal formats itself.
void ConvertVertexChannel(std::uint32_t count, const std::uint8_t* src, std::uint32_t srcStride, int srcFormat,
                          int srcDimension, std::uint8_t* dst, std::uint32_t dstStride, int dstFormat,
                          int dstDimension)
{
    const bool toFloat =
        (srcFormat == kChannelFormatFloat16 || srcFormat == kChannelFormatByte) && dstFormat == kChannelFormatFloat;
    const bool fromFloat =
        srcFormat == kChannelFormatFloat && (dstFormat == kChannelFormatFloat16 || dstFormat == kChannelFormatByte);
    if (!toFloat && !fromFloat)
    {
        ErrorString("Unsupported conversion of vertex formats");
        return;
    }
    const int n = srcDimension < dstDimension ? srcDimension : dstDimension;
    const int dstSize = GetChannelFormatSize(dstFormat);
    for (std::uint32_t v = 0; v < count; ++v)
    {
        for (int i = 0; i < dstDimension; ++i)
        {
            // Components the source lacks keep this 0. It still goes through the conversion, so in
            // a byte channel it is stored as 128, the byte nearest to zero.
            float value = 0.0f;
            if (i < n && srcFormat == kChannelFormatFloat)
                std::memcpy(&value, src + i * 4, sizeof(float));
            else if (i < n && srcFormat == kChannelFormatFloat16)
            {
                std::uint16_t half;
                std::memcpy(&half, src + i * 2, sizeof(half));
                value = HalfToFloat(half);
            }
            else if (i < n)
                value = float(2.0 * (double(src[i]) / 255.0) - 1.0);
            std::uint8_t* out = dst + i * dstSize;
            if (dstFormat == kChannelFormatFloat)
                std::memcpy(out, &value, sizeof(float));
            else if (dstFormat == kChannelFormatFloat16)
            {
                const std::uint16_t half = FloatToHalf(value);
                std::memcpy(out, &half, sizeof(half));
            }
            else
            {
                // The inverse of 2 * (b / 255) - 1, clamped to a byte.
                const float scaled = (value + 1.0f) * 0.5f * 255.0f + 0.5f;
                *out = std::uint8_t(scaled <= 0.0f ? 0.0f : (scaled >= 255.0f ? 255.0f : scaled));
            }
        }
        src += srcStride;
        dst += dstStride;
    }
}

// Writes vertices tightly packed in the order position, normal, color, uv0, uv1, tangent. A null
// input is left out and the following ones move up, so the output needs count times the sizes of
// the given inputs, at most 60 bytes each. Positions are required. The inputs must be in the float
// layout, because no formats are passed.
void TransformVertices(const std::uint8_t* positions, std::uint32_t positionStride, const std::uint8_t* normals,
                       std::uint32_t normalStride, const std::uint8_t* colors, std::uint32_t colorStride,
                       const std::uint8_t* uv0, std::uint32_t uv0Stride, const std::uint8_t* uv1,
                       std::uint32_t uv1Stride, const std::uint8_t* tangents, std::uint32_t tangentStride,
                       std::uint8_t* output, const Matrix4x4f& matrix, std::uint32_t count)
{
    // The scale is measured on the x axis alone and taken to be the same on all three. For scale 2
    // the factor is 0.5, so normals keep their length. An axis of almost no length leaves the
    // matrix as it is, which avoids dividing by zero.
    float length = Vector3f::Magnitude(matrix.GetAxisX());
    float scale = length > 1e-6f ? 1.0f / length : 1.0f;
    Matrix4x4f normalMatrix = matrix;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            normalMatrix.Get(row, column) *= scale;
    auto readVector3 = [](const std::uint8_t* p) {
        Vector3f v;
        std::memcpy(&v.x, p, sizeof(float) * 3);
        return v;
    };
    for (std::uint32_t i = 0; i < count; ++i)
    {
        Vector3f p = matrix.TransformPoint(readVector3(positions));
        std::memcpy(output, &p.x, 12);
        output += 12;
        positions += positionStride;
        if (normals != nullptr)
        {
            Vector3f n = normalMatrix.TransformDirection(readVector3(normals));
            std::memcpy(output, &n.x, 12);
            output += 12;
            normals += normalStride;
        }
        if (colors != nullptr)
        {
            std::memcpy(output, colors, 4);
            output += 4;
            colors += colorStride;
        }
        if (uv0 != nullptr)
        {
            std::memcpy(output, uv0, 8);
            output += 8;
            uv0 += uv0Stride;
        }
        if (uv1 != nullptr)
        {
            std::memcpy(output, uv1, 8);
            output += 8;
            uv1 += uv1Stride;
        }
        if (tangents != nullptr)
        {
            // The first three components turn like a normal. The fourth is not part of the
            // direction and is copied unchanged.
            Vector3f t = normalMatrix.TransformDirection(readVector3(tangents));
            std::memcpy(output, &t.x, 12);
            std::memcpy(output + 12, tangents + 12, 4);
            output += 16;
            tangents += tangentStride;
        }
    }
}
