/*
 * Drives the procedural linker and engine with arbitrary bytes and traps when a result breaks an
 * expectation. A package is read, written back, pushed to a linker, linked and handed to an
 * engine; linked data skips to the engine. Both paths end in GenerateSmallOutputs, which requires
 * an accepted handle to list, compute and return its outputs. Refusing input is a normal result,
 * while failing after accepting it is not.
 */
#include "Runtime/Procedural/Fuzz/ProcPackageFuzzBody.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Procedural/Engine/ProcEngine.h"
#include "Runtime/Procedural/Engine/ProcPackage.h"

#include <vector>

namespace
{
// Traps instead of asserting, so a broken expectation stops the run in builds without assertions
// too.
void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

// Generates every output of at most 64 x 64 pixels and checks what comes back.
void GenerateSmallOutputs(ProcEngineContext* context, ProcEngineHandle* handle)
{
    const ProcEngineKit& kit = GetProcStandInKit();
    std::vector<ProcEngineOutputDesc> small;
    ProcEngineOutputDesc description{};
    // Indices are tried upwards until the engine stops answering Ok. The limit is on area, so 128
    // x 32 passes as well as 64 x 64, and large outputs cost no time.
    for (std::uint32_t i = 0; kit.ProcEngineGetOutputDesc(handle, i, &description) == kProcEngineOk; ++i)
        if (description.width * description.height <= 64 * 64)
            small.push_back(description);
    ProcEngineInputDesc input{};
    for (std::uint32_t i = 0; kit.ProcEngineGetInputDesc(handle, i, &input) == kProcEngineOk; ++i)
        Check(input.identifier != nullptr && IsValidProcInputType(input.type));
    std::vector<std::uint32_t> uids;
    for (const ProcEngineOutputDesc& output : small)
        uids.push_back(output.uid);
    // The list may be empty when every output is large; the push and the start must still succeed.
    Check(kit.ProcEnginePushOutputs(handle, kProcPushOutputs, uids.data(), static_cast<std::uint32_t>(uids.size()), 0) ==
          kProcEngineOk);
    Check(kit.ProcEngineStart(handle, 0) == kProcEngineOk);
    for (const ProcEngineOutputDesc& output : small)
    {
        ProcEngineTexture texture{};
        Check(kit.ProcEngineGrabOutput(handle, 2, output.uid, 1, &texture) == kProcEngineOk);
        Check(texture.width == output.width && texture.height == output.height && texture.pixels != nullptr);
        // The grabbed pixels belong to the caller, so each texture is freed here, with the
        // procedural label.
        FreeWithLabel(texture.pixels, kMemProcedural);
    }
    kit.ProcEngineFinishRequest(handle);
}

void RunPackage(const std::uint8_t* data, std::size_t size)
{
    ProcPackage package;
    // The reader's verdict is the reference for the rest: both pushes below must succeed exactly
    // when it accepted the bytes.
    const bool read = ReadProcPackage(data, size, package);
    if (read)
    {
        // The format has one way of writing each package.
        const std::vector<std::uint8_t> written = WriteProcPackage(package);
        Check(written.size() == size && std::equal(written.begin(), written.end(), data));
    }
    const ProcEngineKit& kit = GetProcStandInKit();
    ProcLinkerContext* linkerContext = nullptr;
    ProcLinkerHandle* linker = nullptr;
    Check(kit.ProcLinkerCreateContext(&linkerContext, kProcLinkerContextVersion, kProcLinkerContextOptions) == kProcEngineOk);
    Check(kit.ProcLinkerCreateHandle(&linker, linkerContext) == kProcEngineOk);
    // A second push of the same package renames every UID.
    for (int push = 0; push < 2; ++push)
        Check((kit.ProcLinkerHandlePushAssemblyMemory(linker, data, size) == kProcEngineOk) == read);
    if (read)
    {
        // Present in any accepted package, because the reader refuses zero graphs and graphs with
        // zero outputs.
        std::uint32_t uid = package.graphs[0].outputs[0].uid;
        ProcLinkerChannelTable table{};
        // Each channel c takes channel c of the same output, so the shuffled output keeps its
        // channel order.
        for (std::uint32_t c = 0; c < 4; ++c)
            table.channels[c] = ProcLinkerChannel{uid, c, 1.0f, 0.0f};
        table.levelsUsed = 1;
        Check(kit.ProcLinkerShuffleOutput(linker, &uid, kProcPixelDXT5, 0, 2, &table) == kProcEngineOk);
        const void* linked = nullptr;
        std::size_t linkedSize = 0;
        Check(kit.ProcLinkerHandleLink(linker, &linked, &linkedSize) == kProcEngineOk);
        ProcEngineContext* context = nullptr;
        ProcEngineHandle* handle = nullptr;
        Check(kit.ProcEngineCreateContext(&context, nullptr, kProcEngineContextVersion, 0) == kProcEngineOk);
        Check(kit.ProcEngineHandleInit(&handle, context, linked, linkedSize, 0) == kProcEngineOk);
        GenerateSmallOutputs(context, handle);
        // The engine handle goes before its context, and both go before the linker handle below,
        // which supplied the linked block.
        kit.ProcEngineReleaseHandle(handle);
        kit.ProcEngineReleaseContext(context);
    }
    kit.ProcLinkerReleaseHandle(linker);
    kit.ProcLinkerReleaseContext(linkerContext);
}

// Garbage is expected to be refused by the handle's creation, so that result is not checked; only
// an accepted handle is used and released.
void RunLinkedData(const std::uint8_t* data, std::size_t size)
{
    const ProcEngineKit& kit = GetProcStandInKit();
    ProcEngineContext* context = nullptr;
    ProcEngineHandle* handle = nullptr;
    Check(kit.ProcEngineCreateContext(&context, nullptr, kProcEngineContextVersion, 0) == kProcEngineOk);
    // Too short for a header: the size is never read from it.
    if (size >= kProcLinkedDataHeaderSize &&
        kit.ProcEngineHandleInit(&handle, context, data, size, 0) == kProcEngineOk)
    {
        GenerateSmallOutputs(context, handle);
        kit.ProcEngineReleaseHandle(handle);
    }
    kit.ProcEngineReleaseContext(context);
}
} // namespace

void RunProcPackageFuzzBody(const std::uint8_t* data, std::size_t size)
{
    // Without a first byte there is no path to choose. One byte alone is enough and gives the
    // chosen path empty data.
    if (size < 1)
        return;
    if (data[0] % 2 == 0)
        RunPackage(data + 1, size - 1);
    else
        RunLinkedData(data + 1, size - 1);
}
