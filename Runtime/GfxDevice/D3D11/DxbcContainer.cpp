/*
 * Reads, checks, builds and patches shader containers held as plain bytes. ForEachDxbcChunk does
 * the bounds checks for both FindDxbcChunk and ParseDxbcChunks, so neither hands out a pointer
 * before the offset table has been walked. BuildDxbcContainer sizes the output and leaves the
 * layout to WriteDxbcContainer. The checksum covers everything from byte 20 on, so it is stored
 * after all other writes, by the writer as well as by StripLevel9PartialPrecision, which edits a
 * container in place.
 */
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"

#include "Platform/Linux/SystemHash.h"

#include <cstring>

namespace
{
// Copies instead of casting, because offsets come from the data and need not be aligned.
std::uint32_t ReadWord(const std::uint8_t* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

void WriteWord(std::uint8_t* bytes, std::uint32_t value)
{
    std::memcpy(bytes, &value, 4);
}

// Walks the offset table, handing each chunk header to `visit` until it returns true. False (and
// nothing visited past the fault) when the header, the table or any chunk does not lie inside `size`.
template <typename Visit>
bool ForEachDxbcChunk(const void* container, std::size_t size, Visit&& visit)
{
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(container);
    if (bytes == nullptr || size < kDxbcHeaderSize || ReadWord(bytes) != kDxbcMagic)
        return false;
    // The count is held in 64 bits and compared by division, so a huge value cannot wrap: a
    // 44-byte container has room for at most (44 - 32) / 4 = 3 table entries.
    const std::uint64_t count = ReadWord(bytes + 28);
    if (count > (size - kDxbcHeaderSize) / 4)
        return false;
    for (std::uint64_t index = 0; index < count; ++index)
    {
        const std::uint64_t offset = ReadWord(bytes + kDxbcHeaderSize + 4 * index);
        // The first test has to come before the subtraction, which would wrap for an offset beyond
        // the end.
        if (offset > size || size - offset < kDxbcChunkHeaderSize)
            return false;
        const std::uint64_t dataSize = ReadWord(bytes + offset + 4);
        if (dataSize > size - offset - kDxbcChunkHeaderSize)
            return false;
        // A visitor that stops early also gets true, with the later entries unchecked; one that
        // must vouch for the whole container has to keep returning false.
        if (visit(bytes + offset))
            return true;
    }
    return true;
}

// Skips the magic and the 16 checksum bytes themselves. The container must be at least 20 bytes
// long.
void StoreChecksum(std::uint8_t* container, std::size_t size)
{
    ComputeDxbcChecksum(container + 20, size - 20, container + 4);
}
} // namespace

// Frees the list and its pointer array only; the container bytes belong to whoever passed them in.
void DxbcChunkList::Destroy()
{
    DxbcChunkList* self = this;
    MORVO_DELETE(self, kMemGfxDevice);
}

const std::uint8_t* FindDxbcChunk(const void* container, std::size_t size, std::uint32_t fourcc)
{
    const std::uint8_t* found = nullptr;
    const bool sound = ForEachDxbcChunk(container, size, [&](const std::uint8_t* chunk) {
        if (found == nullptr && ReadWord(chunk) == fourcc)
            found = chunk;
        return false;
    });
    // Every entry is checked, even past the match: a container that lies anywhere is refused.
    return sound ? found : nullptr;
}

DxbcChunkList* ParseDxbcChunks(const void* container, std::size_t size)
{
    dynamic_array<const std::uint8_t*> chunks(kMemGfxDevice);
    bool grown = true;
    const bool sound = ForEachDxbcChunk(container, size, [&](const std::uint8_t* chunk) {
        // Running out of memory stops the walk, which then still reports true, hence the separate
        // flag tested below.
        grown = chunks.push_back(chunk);
        return !grown;
    });
    if (!sound || !grown)
        return nullptr;
    DxbcChunkList* list = MORVO_NEW(DxbcChunkList, kMemGfxDevice)();
    list->container = static_cast<const std::uint8_t*>(container);
    list->chunks.swap(chunks);
    return list;
}

bool BuildDxbcContainer(const std::uint8_t* const* chunks, std::size_t count, dynamic_array<std::uint8_t>& out)
{
    std::uint64_t totalSize = kDxbcHeaderSize;
    for (std::size_t index = 0; index < count; ++index)
    {
        // One table entry, one chunk header and the data. Chunks with 20 and 100 data bytes give
        // 32 + 32 + 112 = 176. Testing the limit on each round keeps the sum far from wrapping.
        totalSize += 4 + kDxbcChunkHeaderSize + std::uint64_t(ReadWord(chunks[index] + 4));
        if (totalSize > UINT32_MAX)
            return false;
    }
    // The chunks must not lie inside `out`, which is resized and overwritten while they are still
    // being read.
    if (!out.resize_uninitialized(totalSize))
        return false;
    WriteDxbcContainer(count, out.data(), chunks, std::uint32_t(totalSize));
    return true;
}

void WriteDxbcContainer(std::size_t count, std::uint8_t* out, const std::uint8_t* const* chunks, std::uint32_t totalSize)
{
    WriteWord(out, kDxbcMagic);
    std::memset(out + 4, 0, 16);
    WriteWord(out + 20, 1);
    WriteWord(out + 24, totalSize);
    WriteWord(out + 28, std::uint32_t(count));
    // Chunks start right behind the table: with two of them the first lies at 32 + 8 = 40, and if
    // it has 20 data bytes the second lies at 68.
    std::size_t offset = kDxbcHeaderSize + 4 * count;
    for (std::size_t index = 0; index < count; ++index)
    {
        const std::size_t chunkSize = kDxbcChunkHeaderSize + ReadWord(chunks[index] + 4);
        WriteWord(out + kDxbcHeaderSize + 4 * index, std::uint32_t(offset));
        std::memcpy(out + offset, chunks[index], chunkSize);
        offset += chunkSize;
    }
    StoreChecksum(out, totalSize);
}

void ComputeDxbcChecksum(const void* data, std::size_t length, std::uint8_t out16[16])
{
    std::uint32_t state[4] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u};
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    const std::size_t whole = length / 64 * 64;
    for (std::size_t offset = 0; offset < whole; offset += 64)
        SystemMD5Compress(state, bytes + offset);

    // MD5's rounds, but the bit count goes in front of the last block and twice the byte count plus
    // one at its end, where MD5 puts the 64-bit bit count.
    const std::size_t rest = length - whole;
    const std::uint32_t bitCount = std::uint32_t(length) << 3;
    std::uint8_t block[64] = {};
    // The count, the data, the 0x80 marker and the last word must share 64 bytes: 4 + 55 + 1 + 4
    // fills them exactly. A longer rest gets a block of its own, followed by one holding only the
    // two length words.
    if (rest <= 55)
    {
        WriteWord(block, bitCount);
        if (rest != 0) // an empty input may come without any storage
            std::memcpy(block + 4, bytes + whole, rest);
        block[4 + rest] = 0x80;
    }
    else
    {
        std::memcpy(block, bytes + whole, rest);
        block[rest] = 0x80;
        SystemMD5Compress(state, block);
        std::memset(block, 0, sizeof block);
        WriteWord(block, bitCount);
    }
    // For 100 bytes the bit count is 800, and 800 / 4 with the low bit set gives 201.
    WriteWord(block + 60, (bitCount >> 2) | 1);
    SystemMD5Compress(state, block);
    for (int word = 0; word < 4; ++word)
        WriteWord(out16 + 4 * word, state[word]);
}

namespace
{
constexpr std::uint32_t kLevel9OpcodeDcl = 31;
constexpr std::uint32_t kLevel9PartialPrecision = 1u << 21;

// Opcodes whose first parameter is a source or a constant, not a destination.
bool FirstParameterIsSource(std::uint32_t opcode)
{
    switch (opcode)
    {
        case 26: // callnz
        case 27: // loop
        case 41: // ifc
        case 45: // breakc
        case 47: // defb
        case 48: // defi
        case 81: // def
        case 96: // breakp
            return true;
        default:
            return false;
    }
}
} // namespace

bool StripLevel9PartialPrecision(dynamic_array<std::uint8_t>& bytecode)
{
    const std::uint8_t* chunk = FindDxbcChunk(bytecode.data(), bytecode.size(), kDxbcChunkLevel9);
    if (chunk == nullptr)
        return false;
    const std::size_t dataSize = ReadWord(chunk + 4);
    // The word at data + 12, read below, must lie inside the chunk.
    if (dataSize < 16)
        return false;
    std::uint8_t* data = bytecode.data() + (chunk - bytecode.data()) + kDxbcChunkHeaderSize;

    bool changed = false;
    // That word is the program's offset within the chunk data; the extra 4 steps over its version
    // token.
    std::uint64_t position = 4 + std::uint64_t(ReadWord(data + 12));
    while (position + 4 <= dataSize)
    {
        // The token 0x02000001 has opcode 1 and two parameters, so the walk moves on by 12 bytes.
        const std::uint32_t instruction = ReadWord(data + position);
        const std::uint32_t opcode = instruction & 0xFFFF;
        const std::uint32_t parameters = (instruction >> 24) & 0xF;
        // An instruction that claims more tokens than the chunk holds ends the walk untouched.
        if (position + 4 * (1 + std::uint64_t(parameters)) > dataSize)
            break;
        std::uint8_t* target = nullptr;
        if (opcode == kLevel9OpcodeDcl)
        {
            // A declaration's first parameter describes the usage; the destination register is the
            // second.
            if (parameters == 2)
                target = data + position + 8;
        }
        else if (parameters > 1 && !FirstParameterIsSource(opcode))
            target = data + position + 4;
        if (target != nullptr)
        {
            const std::uint32_t parameter = ReadWord(target);
            if (parameter & kLevel9PartialPrecision)
            {
                WriteWord(target, parameter & ~kLevel9PartialPrecision);
                changed = true;
            }
        }
        position += 4 * (1 + std::uint64_t(parameters));
    }
    if (changed && bytecode.size() > 20)
        StoreChecksum(bytecode.data(), bytecode.size());
    return true;
}
