#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// Containers reach the toolkit from shader assets: lookup, splitting and the level-9 walk over any
// bytes must stay inside them.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::uint8_t* chunk = FindDxbcChunk(data, size, kDxbcChunkLevel9);
    if (chunk != nullptr)
    {
        std::uint32_t dataSize;
        std::memcpy(&dataSize, chunk + 4, 4);
        volatile std::uint8_t last = dataSize == 0 ? 0 : chunk[kDxbcChunkHeaderSize + dataSize - 1];
        (void)last;
    }
    if (DxbcChunkList* list = ParseDxbcChunks(data, size))
    {
        dynamic_array<std::uint8_t> rebuilt(kMemGfxDevice);
        BuildDxbcContainer(list->chunks.data(), list->chunks.size(), rebuilt);
        list->Destroy();
    }
    dynamic_array<std::uint8_t> bytecode(kMemGfxDevice);
    bytecode.assign(data, data + size);
    if (StripLevel9PartialPrecision(bytecode))
        StripLevel9PartialPrecision(bytecode);
    return 0;
}
