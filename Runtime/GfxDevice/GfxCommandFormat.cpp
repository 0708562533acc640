#include "Runtime/GfxDevice/GfxCommandFormat.h"

#include "Runtime/GfxDevice/DeviceStateCache.h"
#include "Runtime/GfxDevice/GfxDevice.h"

void GfxCommandWriter::WriteBody(const void* data, std::uint32_t size)
{
    // Either way the reader first sees everything before the bytes, so that it can make room.
    stream.PublishWrites();
    if (Streams(size))
    {
        stream.WriteStreamingData(data, size, kGfxCommandDataAlignment, kGfxCommandChunkSize);
        return;
    }
    void* destination = stream.GetWriteDataPointer(size, kGfxCommandDataAlignment);
    if (destination != nullptr && size != 0)
        std::memcpy(destination, data, size);
    stream.PublishWrites();
}

GfxBytes GfxCommandReader::ReadBody(std::uint32_t size, bool lastItem)
{
    if (Streams(size))
    {
        // The inner size item of the streamed form repeats the one already read.
        GfxItem<UInt32>::Read(*this, false);
        return ReadStreamed(size);
    }
    // Bytes before this item are copies, so releasing them cannot pull anything from under us.
    stream.PublishReads();
    const void* source = stream.GetReadDataPointer(size, kGfxCommandDataAlignment);
    // No bytes read as no data, whichever form carried them.
    if (source == nullptr || size == 0)
        return GfxBytes{nullptr, 0};
    if (lastItem)
        return GfxBytes{source, size};
    // Later items may wait and release this space: keep a copy.
    std::vector<std::uint8_t>& buffer = scratch.buffers[bulkIndex < GfxCommandScratch::kBuffers ? bulkIndex++ : GfxCommandScratch::kBuffers - 1];
    buffer.resize(size);
    if (size != 0)
        std::memcpy(buffer.data(), source, size);
    return GfxBytes{buffer.data(), size};
}

GfxBytes GfxCommandReader::ReadStreamed(std::uint32_t size)
{
    std::vector<std::uint8_t>& buffer = scratch.buffers[bulkIndex < GfxCommandScratch::kBuffers ? bulkIndex++ : GfxCommandScratch::kBuffers - 1];
    buffer.resize(size);
    stream.PublishReads();
    stream.ReadStreamingChunks(buffer.data(), size, kGfxCommandDataAlignment, kGfxCommandChunkSize);
    return GfxBytes{size != 0 ? buffer.data() : nullptr, size};
}

#define GFX_CLIENT_STATE_ACCESS(Kind)                                                             \
    void MakeDeviceState(GfxClient##Kind##State& record, GfxDevice& device)                      \
    {                                                                                             \
        record.generation = GetDeviceStateGeneration();                                           \
        record.deviceState = device.Create##Kind##State(record.desc);                             \
    }                                                                                             \
    const Device##Kind##State* DeviceStateOf(GfxClient##Kind##State* record, GfxDevice& device) \
    {                                                                                             \
        if (record == nullptr)                                                                    \
            return nullptr;                                                                       \
        if (record->generation != GetDeviceStateGeneration())                                     \
            MakeDeviceState(*record, device);                                                     \
        return record->deviceState;                                                               \
    }
GFX_CLIENT_STATE_ACCESS(Blend)
GFX_CLIENT_STATE_ACCESS(Depth)
GFX_CLIENT_STATE_ACCESS(Stencil)
GFX_CLIENT_STATE_ACCESS(Raster)
#undef GFX_CLIENT_STATE_ACCESS
