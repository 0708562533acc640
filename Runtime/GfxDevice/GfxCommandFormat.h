#pragma once

#include <cstring>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "Runtime/Foundation/Threads/ThreadedCommandStream.h"
#include "Runtime/GfxDevice/DeviceStates.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"

// The items a device command is made of, and the one template that turns a command's item list
// into both its writer and its reader, so the two sides cannot disagree on sizes or order.
//
// Every item starts at the current position rounded up to 4, except the single-byte bool, which
// takes one byte where it stands (the next item rounds up again). Bulk data travels inline when
// it fits comfortably in the ring and in 4096-byte streamed chunks otherwise, so any size passes
// a ring of fixed size; a growable recording and its read-only replay always keep it inline.

enum GfxCommandFlags : unsigned
{
    kGfxCmdNone = 0,
    // The writer publishes after the command.
    kGfxCmdP = 1,
    // The writer waits for the worker's reply (it publishes first).
    kGfxCmdW = 2,
    // The worker gives the consumed space back after the command.
    kGfxCmdR = 4,
    // The client writes it only when rendering is threaded.
    kGfxCmdT = 8,
};

enum : std::uint32_t
{
    kGfxCommandDataAlignment = 4,
    kGfxCommandChunkSize = 4096,
};

// Bytes handed to or read from a bulk item. A reader's bytes stay valid until the worker reads
// the next command; 0 bytes read as null data.
struct GfxBytes
{
    const void* data;
    UInt32 size;
};

template <typename T>
struct GfxArray
{
    const T* data;
    UInt32 count;
};

// Scratch memory of the reader: one growable buffer per bulk item of a command, so that two bulk
// items of one command never share memory. Grown, never shrunk.
struct GfxCommandScratch
{
    static constexpr int kBuffers = 8;
    std::vector<std::uint8_t> buffers[kBuffers];
};

// Writer side: reserves items, publishing what it has written before it would wait for space,
// since a reader that cannot see those commands can never make room for more.
struct GfxCommandWriter
{
    ThreadedCommandStream& stream;

    void* Reserve(std::uint32_t size, std::uint32_t alignment)
    {
        const ThreadedCommandStream::BufferState& state = stream.GetWriterState();
        const std::uint32_t start = (state.position + alignment - 1) / alignment * alignment;
        if (start + (size + alignment - 1) / alignment * alignment > state.usableEnd)
            stream.PublishWrites();
        return stream.GetWriteDataPointer(size, alignment);
    }
    // Bulk data goes streamed only through a ring, and only when it is more than half of it.
    bool Streams(std::uint32_t size) const
    {
        const ThreadedCommandStream::Mode mode = stream.GetMode();
        const bool ring = mode == ThreadedCommandStream::kModeThreaded ||
                          mode == ThreadedCommandStream::kModeThreadedInMemory;
        return ring && size > stream.GetBufferSize() / 2;
    }
    void WriteBody(const void* data, std::uint32_t size);
};

// Reader side: the mirror image. Before it would wait for data it gives back what it consumed,
// so that the writer always finds room; bytes of a command it still needs are copied first.
struct GfxCommandReader
{
    ThreadedCommandStream& stream;
    GfxCommandScratch& scratch;
    // Set while a display list is replayed: every bulk item is inline there.
    bool inlineOnly;
    int bulkIndex = 0;

    const void* Take(std::uint32_t size, std::uint32_t alignment)
    {
        const ThreadedCommandStream::BufferState& state = stream.GetReaderState();
        const std::uint32_t start = (state.position + alignment - 1) / alignment * alignment;
        if (start + (size + alignment - 1) / alignment * alignment > state.usableEnd)
            stream.PublishReads();
        return stream.GetReadDataPointer(size, alignment);
    }
    bool Streams(std::uint32_t size) const
    {
        const ThreadedCommandStream::Mode mode = stream.GetMode();
        const bool ring = mode == ThreadedCommandStream::kModeThreaded ||
                          mode == ThreadedCommandStream::kModeThreadedInMemory;
        return ring && !inlineOnly && size > stream.GetBufferSize() / 2;
    }
    // lastItem: nothing of the command follows, so inline bytes can be used where they are.
    GfxBytes ReadBody(std::uint32_t size, bool lastItem);
    GfxBytes ReadStreamed(std::uint32_t size);
};

// A value of fixed size at 4-byte alignment: scalars, pointers, records copied byte for byte.
template <typename T>
struct GfxItem
{
    static_assert(std::is_trivially_copyable_v<T>, "items are copied byte for byte");
    using Arg = T;
    static void Write(GfxCommandWriter& w, const T& value)
    {
        if (void* destination = w.Reserve(sizeof(T), 4))
            std::memcpy(destination, &value, sizeof(T));
    }
    static T Read(GfxCommandReader& r, bool)
    {
        T value{};
        if (const void* source = r.Take(sizeof(T), 4))
            std::memcpy(&value, source, sizeof(T));
        return value;
    }
};

// A bool as a 4-byte 0 or 1; any non-zero value reads as true.
struct GfxBoolItem
{
    using Arg = bool;
    static void Write(GfxCommandWriter& w, bool value) { GfxItem<UInt32>::Write(w, value ? 1u : 0u); }
    static bool Read(GfxCommandReader& r, bool last) { return GfxItem<UInt32>::Read(r, last) != 0; }
};

// A bool of one byte, placed without rounding; the item after it rounds up to 4 again.
struct GfxByteBoolItem
{
    using Arg = bool;
    static void Write(GfxCommandWriter& w, bool value)
    {
        if (void* destination = w.Reserve(1, 1))
            *static_cast<UInt8*>(destination) = value ? 1 : 0;
    }
    static bool Read(GfxCommandReader& r, bool)
    {
        const void* source = r.Take(1, 1);
        return source != nullptr && *static_cast<const UInt8*>(source) != 0;
    }
};

// A data block: its byte size, then the bytes inline or streamed (see GfxCommandWriter::Streams).
struct GfxDataItem
{
    using Arg = GfxBytes;
    static void Write(GfxCommandWriter& w, const GfxBytes& bytes)
    {
        GfxItem<UInt32>::Write(w, bytes.size);
        w.WriteBody(bytes.data, bytes.size);
    }
    static GfxBytes Read(GfxCommandReader& r, bool last)
    {
        const UInt32 size = GfxItem<UInt32>::Read(r, false);
        return r.ReadBody(size, last);
    }
};

// An array: its element count, then the elements as one data block.
template <typename T>
struct GfxArrayItem
{
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 4 == 0, "elements keep 4-byte alignment");
    using Arg = GfxArray<T>;
    static void Write(GfxCommandWriter& w, const GfxArray<T>& array)
    {
        GfxItem<UInt32>::Write(w, array.count);
        w.WriteBody(array.data, static_cast<std::uint32_t>(array.count * sizeof(T)));
    }
    static GfxArray<T> Read(GfxCommandReader& r, bool last)
    {
        const UInt32 count = GfxItem<UInt32>::Read(r, false);
        const std::uint64_t bytes = std::uint64_t(count) * sizeof(T);
        if (bytes > UINT32_MAX)
            return GfxArray<T>{nullptr, 0};
        // Ring items are only 4-byte aligned: elements that need more (pointers) are read from
        // an aligned copy.
        const GfxBytes body = r.ReadBody(static_cast<std::uint32_t>(bytes), last && alignof(T) <= 4);
        return GfxArray<T>{static_cast<const T*>(body.data), body.data != nullptr ? count : 0};
    }
};

// Streamed data in every stream kind: the size item, then 4096-byte chunks, each published and
// released at once. The reader collects it into its scratch.
struct GfxStreamedItem
{
    using Arg = GfxBytes;
    static void Write(GfxCommandWriter& w, const GfxBytes& bytes)
    {
        // The chunks wait for space: the reader must see what comes before them.
        w.stream.PublishWrites();
        w.stream.WriteStreamingData(bytes.data, bytes.size, kGfxCommandDataAlignment, kGfxCommandChunkSize);
    }
    static GfxBytes Read(GfxCommandReader& r, bool)
    {
        const UInt32 size = GfxItem<UInt32>::Read(r, false);
        return r.ReadStreamed(size);
    }
};

// One command: its id and its items. Write appends the command (and publishes for P and W);
// Read decodes the items after the id into a tuple of the writer's argument types.
template <int Id, unsigned Flags, typename... Items>
struct GfxCommandFormat
{
    static constexpr int kId = Id;
    static constexpr unsigned kFlags = Flags;
    using Payload = std::tuple<typename Items::Arg...>;

    static void Write(ThreadedCommandStream& stream, const typename Items::Arg&... args)
    {
        GfxCommandWriter writer{stream};
        GfxItem<int>::Write(writer, Id);
        (Items::Write(writer, args), ...);
        if ((Flags & (kGfxCmdP | kGfxCmdW)) != 0)
            stream.PublishWrites();
    }

    static Payload Read(GfxCommandReader& reader) { return ReadItems(reader, std::index_sequence_for<Items...>{}); }

private:
    template <std::size_t... Index>
    static Payload ReadItems(GfxCommandReader& reader, std::index_sequence<Index...>)
    {
        // A braced list evaluates its elements in order: items are read as they were written.
        return Payload{Items::Read(reader, Index + 1 == sizeof...(Items))...};
    }
};

// Records of the client that commands point to. The client creates them before the command
// and frees them only through a later command or after a reply; the worker fills in the back
// end's objects. Surface records and buffer cells are allocated with MORVO_NEW under kMemGfxThread:
// the commands that destroy them (10059, 10114) free them on the worker.
struct GfxClientBlendState
{
    BlendStateDesc desc;
    const DeviceBlendState* deviceState;
    std::uint32_t generation; // the device state generation when deviceState was stored
    std::uint64_t lastUse;    // the client's frame of the last look-up or set
};
struct GfxClientDepthState
{
    DepthStateDesc desc;
    const DeviceDepthState* deviceState;
    std::uint32_t generation; // the device state generation when deviceState was stored
    std::uint64_t lastUse;    // the client's frame of the last look-up or set
};
struct GfxClientStencilState
{
    StencilStateDesc desc;
    const DeviceStencilState* deviceState;
    std::uint32_t generation; // the device state generation when deviceState was stored
    std::uint64_t lastUse;    // the client's frame of the last look-up or set
};
struct GfxClientRasterState
{
    RasterStateDesc desc;
    const DeviceRasterState* deviceState;
    std::uint32_t generation; // the device state generation when deviceState was stored
    std::uint64_t lastUse;    // the client's frame of the last look-up or set
};

class GfxDevice;
// The back end's state object behind a client record (null for a null record): made by device
// when the record is new or when any device dropped state objects since it was stored.
#define GFX_CLIENT_STATE_ACCESS(Kind)                                                      \
    void MakeDeviceState(GfxClient##Kind##State& record, GfxDevice& device);               \
    const Device##Kind##State* DeviceStateOf(GfxClient##Kind##State* record, GfxDevice& device);
GFX_CLIENT_STATE_ACCESS(Blend)
GFX_CLIENT_STATE_ACCESS(Depth)
GFX_CLIENT_STATE_ACCESS(Stencil)
GFX_CLIENT_STATE_ACCESS(Raster)
#undef GFX_CLIENT_STATE_ACCESS

struct GfxClientSurface
{
    RenderSurfaceHandle deviceSurface;
};
// One word into which the worker stores the back end's buffer when it creates it.
struct GfxClientVBOCell
{
    VBO* vbo;
};
struct GfxClientComputeProgramCell
{
    ComputeProgramHandle program;
};
// The client fills in the size; the worker stores the buffer it creates.
struct GfxClientConstantBufferCell
{
    ConstantBufferHandle buffer;
    UInt32 size;
};
// The client's copy of a shader's texture stages and the back end's combiners made from them.
// releaseStages frees the copy when the combiners are deleted (null: the copy is not owned).
struct GfxClientCombiners
{
    TextureCombinersHandle deviceCombiners;
    int count;
    const ShaderLabTextureStages* stages;
    void (*releaseStages)(const ShaderLabTextureStages* stages);
};
