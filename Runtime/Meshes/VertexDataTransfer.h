/*
 * Stores a vertex block as a channel mask, a vertex count, a channel table, a stream table and the
 * raw bytes, in that order, with one template that picks its branch at compile time. On reading,
 * the tables are only input to UpdateStreams, which computes the layout; ReadDataBlock then
 * fetches the bytes and passes them to AdoptStoredBytes with the size that layout needs. Files
 * with the Version350File option take their own path, with four separately named stream records
 * and no channel table.
 */
#pragma once

// The serialized form of VertexData for every transfer kind. Included by the code that transfers
// a mesh; it needs the serialization library.
#include <cstring>

#include "Runtime/Meshes/VertexData.h"
#include "Runtime/Serialization/SerializeTraits.h"

namespace VertexDataSerialization
{
// Every field of the form carries meta flag 1.
const std::uint32_t kFieldFlags = 1;

struct StoredChannel
{
    ChannelInfo info{};
    static const char* GetTypeString() { return "ChannelInfo"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(info.stream, "stream");
        transfer.Transfer(info.offset, "offset");
        transfer.Transfer(info.format, "format");
        transfer.Transfer(info.dimension, "dimension");
    }
};

struct StoredStream
{
    StreamInfo info{};
    static const char* GetTypeString() { return "StreamInfo"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(info.channelMask, "channelMask");
        transfer.Transfer(info.offset, "offset");
        transfer.Transfer(info.stride, "stride");
        transfer.Transfer(info.dividerOp, "dividerOp");
        transfer.Transfer(info.frequency, "frequency");
    }
};

// The stream record of files written by engine version "3.5.0f5"; align is read and dropped.
struct OldStoredStream
{
    std::uint32_t channelMask = 0;
    std::uint32_t offset = 0;
    std::uint32_t stride = 0;
    std::uint32_t align = 0;
    static const char* GetTypeString() { return "StreamInfo"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(channelMask, "channelMask");
        transfer.Transfer(offset, "offset");
        transfer.Transfer(stride, "stride");
        transfer.Transfer(align, "align");
    }
};
} // namespace VertexDataSerialization

template <typename TransferFunction>
void VertexData::ReadDataBlock(TransferFunction& transfer)
{
    // Call this after UpdateStreams, since the size comes from the masks and formats it has set.
    // The sum needs 64 bits because the count comes from a file: 200,000,000 vertices of 24 bytes
    // take 4,800,000,000 bytes, which 32 bits would wrap to 505,032,704.
    const std::uint64_t layoutSize = LayoutSize64(m_CurrentChannels, m_VertexCount, GetStreamMasks(), GetChannelLayout());
    dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
    transfer.TransferTypelessData(bytes, "m_DataSize", VertexDataSerialization::kFieldFlags);
    if (!transfer.DidReadLastField())
    {
        // An absent field leaves the block as it was.
        m_DataSize = 0;
        return;
    }
    // The array is a local, so the pointer is good only for the duration of this call.
    AdoptStoredBytes(bytes.data(), std::uint32_t(bytes.size()), layoutSize);
}

template <typename TransferFunction>
void VertexData::Transfer(TransferFunction& transfer)
{
    using namespace VertexDataSerialization;
    // A remap transfer visits no field, and the discarded branches are not instantiated for it.
    if constexpr (TransferFunction::kIsRemap)
        return;
    else if constexpr (TransferFunction::kIsReading)
    {
        if (transfer.HasOption(TransferOptions::Version350File))
        {
            std::uint32_t channels = 0;
            transfer.Transfer(channels, "m_CurrentChannels", kFieldFlags);
            transfer.Transfer(m_VertexCount, "m_VertexCount", kFieldFlags);
            OldStoredStream old[kMaxVertexStreams];
            const char* const kNames[kMaxVertexStreams] = {"m_Streams[0]", "m_Streams[1]", "m_Streams[2]",
                                                            "m_Streams[3]"};
            std::uint32_t storedMasks = 0;
            for (int s = 0; s < kMaxVertexStreams; ++s)
            {
                transfer.Transfer(old[s], kNames[s], kFieldFlags);
                storedMasks |= old[s].channelMask;
            }
            // With vertices but a zero mask, the union of the stream masks says which channels
            // exist: 0x03, 0x08, 0 and 0 give 0x0B.
            if (m_VertexCount != 0 && channels == 0)
                channels = storedMasks;
            // The old form names no channel formats, so the layout is one stream of float
            // channels; the stored offsets and strides go unused.
            UpdateStreams(channels, m_VertexCount, kSingleStreamLayout, kFloatChannelLayout);
            // Must precede ReadDataBlock, which sizes the layout by this mask. Bits above the six
            // channels are dropped: 0x4B becomes 0x0B.
            m_CurrentChannels = channels & kVertexChannelMaskAll;
            ReadDataBlock(transfer);
            return;
        }
        transfer.Transfer(m_CurrentChannels, "m_CurrentChannels", kFieldFlags);
        transfer.Transfer(m_VertexCount, "m_VertexCount", kFieldFlags);
        dynamic_array<StoredChannel> channels(kMemTempAlloc);
        transfer.Transfer(channels, "m_Channels", kFieldFlags);
        // A table of another length is ignored, and m_Channels keeps its earlier records.
        if (channels.size() == kVertexChannelCount)
            for (int c = 0; c < kVertexChannelCount; ++c)
                m_Channels[c] = channels[c].info;
        dynamic_array<StoredStream> streams(kMemTempAlloc);
        transfer.Transfer(streams, "m_Streams", kFieldFlags);
        for (int s = 0; s < kMaxVertexStreams; ++s)
            m_Streams[s] = streams.size() == kMaxVertexStreams ? streams[s].info : StreamInfo();
        // Stored offsets and strides are never trusted: the layout is computed again.
        VertexStreamLayout masks = GetStreamMasks();
        std::uint32_t all = 0;
        // Cutting each mask before the union makes a stream with only unknown bits count as empty.
        for (std::uint32_t& mask : masks.channelMasks)
        {
            mask &= kVertexChannelMaskAll;
            all |= mask;
        }
        // The stream masks outrank m_CurrentChannels when any is set: 0x03 and 0x04 give a layout
        // for 0x07, whatever mask was stored. Without them, as after a stream table of the wrong
        // length, the stored mask is laid out as one float stream.
        if (all != 0)
            UpdateStreams(all, m_VertexCount, masks, GetChannelLayout());
        else
            UpdateStreams(m_CurrentChannels, m_VertexCount, kSingleStreamLayout, kFloatChannelLayout);
        ReadDataBlock(transfer);
    }
    else
    {
        transfer.Transfer(m_CurrentChannels, "m_CurrentChannels", kFieldFlags);
        transfer.Transfer(m_VertexCount, "m_VertexCount", kFieldFlags);
        // Written at full length even for absent channels, because the reading branch accepts only
        // a table of exactly kVertexChannelCount entries.
        dynamic_array<StoredChannel> channels(kVertexChannelCount, kMemTempAlloc);
        for (int c = 0; c < kVertexChannelCount; ++c)
            channels[c].info = m_Channels[c];
        transfer.Transfer(channels, "m_Channels", kFieldFlags);
        dynamic_array<StoredStream> streams(kMaxVertexStreams, kMemTempAlloc);
        for (int s = 0; s < kMaxVertexStreams; ++s)
            streams[s].info = m_Streams[s];
        transfer.Transfer(streams, "m_Streams", kFieldFlags);
        // Stays empty for an object without data; the field is still transferred.
        dynamic_array<std::uint8_t> bytes(kMemTempAlloc);
        if (m_Data != nullptr && m_DataSize != 0)
            bytes.assign(m_Data, m_Data + m_DataSize);
        transfer.TransferTypelessData(bytes, "m_DataSize", kFieldFlags);
    }
}
