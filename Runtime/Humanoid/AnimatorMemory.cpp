#include "Runtime/Humanoid/AnimatorMemory.h"

#include <cstring>

AvatarMemory* CopyAvatarMemory(const AvatarMemory& memory, BlobAllocator& allocator, std::size_t& size)
{
    BlobByteArray bytes(kMemDynamicArray);
    {
        BlobWriter writer(bytes, 0, kBlobTargetRunningProgram);
        // The writer only reads the tree; its interface takes references for every transfer kind.
        writer.Transfer(const_cast<AvatarMemory&>(memory), "Base");
    }
    size = bytes.size();
    void* block = allocator.Allocate(size, 16);
    if (block == nullptr)
        return nullptr;
    std::memcpy(block, bytes.data(), size);
    return static_cast<AvatarMemory*>(block);
}
