/*
 * Keeps one pool as blocks lying end to end and finds a free one through two bitmap lookups
 * instead of a walk. A request is rounded by AdjustRequestSize, found and unlinked by LocateFree,
 * then cut to size and marked used by PrepareUsed; Free marks the block, merges it with free
 * neighbours and lists it again. Between calls no two free blocks touch, and a free block sits in
 * the list of its size's class, so it must leave that list before its size changes. No function
 * here takes a lock: calls that change the same pool must not overlap.
 */
#include "Runtime/Foundation/Memory/Tlsf.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tlsf
{
namespace
{
constexpr int kSecondLevelLog2 = 5;
constexpr int kSecondLevelCount = 1 << kSecondLevelLog2;
constexpr int kAlignmentLog2 = 3;
constexpr int kFirstLevelShift = kSecondLevelLog2 + kAlignmentLog2;
constexpr int kFirstLevelMax = 30;
constexpr int kFirstLevelCount = kFirstLevelMax - kFirstLevelShift + 1;
constexpr std::size_t kSmallBlockSize = std::size_t(1) << kFirstLevelShift;

// Sizes are multiples of 8, which leaves the low bits of the size word for these flags.
constexpr std::size_t kFreeBit = 1;
constexpr std::size_t kPreviousFreeBit = 2;


} // namespace

struct Block
{
    // Valid only while the previous physical block is free (it lies in that block's payload).
    Block* previousPhysical;
    std::size_t size;
    // Valid only while this block is free.
    Block* nextFree;
    Block* previousFree;
};

namespace
{
// A used block pays only for its size word: its other three fields overlap payload, the previous
// block's or its own.
constexpr std::size_t kBlockOverhead = sizeof(std::size_t);
constexpr std::size_t kBlockStartOffset = offsetof(Block, size) + sizeof(std::size_t);
// The smallest payload, 24 bytes, holds a free block's two links and, in its last 8 bytes, the
// next block's previousPhysical.
constexpr std::size_t kBlockSizeMin = sizeof(Block) - sizeof(Block*);
constexpr std::size_t kBlockSizeMax = std::size_t(1) << kFirstLevelMax;
} // namespace

struct Control
{
    // Stands for null at both ends of the free lists, so linking and unlinking can write through a
    // neighbour without testing it first.
    Block nullBlock;
    unsigned firstLevelMap;
    unsigned secondLevelMap[kFirstLevelCount];
    Block* blocks[kFirstLevelCount][kSecondLevelCount];
    // The first block's previous-physical field lies here; it is never read.
    std::uint64_t guard;
};

namespace
{
constexpr std::size_t kControlSize = (sizeof(Control) + kAlignment - 1) / kAlignment * kAlignment;
// The two extra size words are the first block's and that of the zero-sized sentinel closing the
// pool.
constexpr std::size_t kPoolOverhead = kControlSize + 2 * kBlockOverhead;

int FindFirstSet(unsigned word)
{
    // The result is undefined for zero, so a map must be known to have a set bit before it comes
    // here.
    return __builtin_ctz(word);
}

int FindLastSet(std::size_t word)
{
    // The index of the highest set bit, 8 for 300; zero is not allowed.
    return 63 - __builtin_clzll(word);
}

// The size word of a used block may be read without the heap's lock by a
// thread freeing that block (its flags change when a neighbour changes
// state): every access is a relaxed atomic one, a plain move on x86-64.
std::size_t LoadSizeWord(const Block* block)
{
    return __atomic_load_n(&block->size, __ATOMIC_RELAXED);
}

void StoreSizeWord(Block* block, std::size_t word)
{
    __atomic_store_n(&block->size, word, __ATOMIC_RELAXED);
}

std::size_t SizeOf(const Block* block)
{
    return LoadSizeWord(block) & ~(kFreeBit | kPreviousFreeBit);
}

// Keeps the flags already in the word. A header made over raw memory must therefore be zeroed
// first, or leftover bits would pass for flags.
void SetSize(Block* block, std::size_t size)
{
    StoreSizeWord(block, size | (LoadSizeWord(block) & (kFreeBit | kPreviousFreeBit)));
}

bool IsLast(const Block* block) { return SizeOf(block) == 0; }
bool IsFree(const Block* block) { return (LoadSizeWord(block) & kFreeBit) != 0; }
// The flag setters load and store in two separate steps, so two threads must not change the same
// header at once; only plain readers can do without the lock.
void SetFree(Block* block) { StoreSizeWord(block, LoadSizeWord(block) | kFreeBit); }
void SetUsed(Block* block) { StoreSizeWord(block, LoadSizeWord(block) & ~kFreeBit); }
bool IsPreviousFree(const Block* block) { return (LoadSizeWord(block) & kPreviousFreeBit) != 0; }
void SetPreviousFree(Block* block) { StoreSizeWord(block, LoadSizeWord(block) | kPreviousFreeBit); }
void SetPreviousUsed(Block* block) { StoreSizeWord(block, LoadSizeWord(block) & ~kPreviousFreeBit); }

Block* FromPointer(const void* pointer)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(pointer)) - kBlockStartOffset);
}

void* ToPointer(const Block* block)
{
    return const_cast<char*>(reinterpret_cast<const char*>(block)) + kBlockStartOffset;
}

Block* OffsetToBlock(const void* pointer, std::ptrdiff_t offset)
{
    return reinterpret_cast<Block*>(const_cast<char*>(static_cast<const char*>(pointer)) + offset);
}

Block* NextPhysical(const Block* block)
{
    // The next block's struct begins 8 bytes before this payload ends, because its
    // previousPhysical field overlaps those bytes.
    return OffsetToBlock(ToPointer(block), static_cast<std::ptrdiff_t>(SizeOf(block) - kBlockOverhead));
}

// Writes into the last 8 bytes of the block's payload, so it must run only when the caller has no
// data there.
Block* LinkNext(Block* block)
{
    Block* next = NextPhysical(block);
    next->previousPhysical = block;
    return next;
}

void MarkAsFree(Block* block)
{
    Block* next = LinkNext(block);
    SetPreviousFree(next);
    SetFree(block);
}

void MarkAsUsed(Block* block)
{
    SetPreviousUsed(NextPhysical(block));
    SetUsed(block);
}

// Zero means the request cannot be served. Otherwise 1 and 24 both give 24, and 41 gives 48.
std::size_t AdjustRequestSize(std::size_t size)
{
    if (size == 0 || size >= kBlockSizeMax)
        return 0;
    std::size_t aligned = (size + kAlignment - 1) & ~(kAlignment - 1);
    return aligned < kBlockSizeMin ? kBlockSizeMin : aligned;
}

// Finds the class that holds exactly this size. For 300 the top bit is 8, so the first level is 8
// - 7 = 1; 300 >> 3 is 37, and dropping its top bit leaves second level 5, the class of 296 to 303
// bytes.
void MappingInsert(std::size_t size, int* firstLevel, int* secondLevel)
{
    if (size < kSmallBlockSize)
    {
        *firstLevel = 0;
        *secondLevel = static_cast<int>(size / (kSmallBlockSize / kSecondLevelCount));
        return;
    }
    int fl = FindLastSet(size);
    *secondLevel = static_cast<int>((size >> (fl - kSecondLevelLog2)) ^ (std::size_t(1) << kSecondLevelLog2));
    *firstLevel = fl - (kFirstLevelShift - 1);
}

// Rounds the request up to the next class so that any block found there fits.
void MappingSearch(std::size_t size, int* firstLevel, int* secondLevel)
{
    // Class (1, 5) may hold a block of 296 bytes, too small for 300. Adding 7 gives 307 and class
    // (1, 6), which starts at 304. Below 256 bytes a class holds a single size, so no rounding is
    // needed.
    if (size >= kSmallBlockSize)
        size += (std::size_t(1) << (FindLastSet(size) - kSecondLevelLog2)) - 1;
    MappingInsert(size, firstLevel, secondLevel);
}

Block* SearchSuitableBlock(Control* control, int* firstLevel, int* secondLevel)
{
    int fl = *firstLevel;
    // Drops the classes below the wanted one; the lowest bit left is the tightest list that surely
    // fits.
    unsigned secondMap = control->secondLevelMap[fl] & (~0u << *secondLevel);
    if (secondMap == 0)
    {
        // Nothing is left on this level, so the lowest non-empty level above it serves. The test
        // avoids a shift by 32, which is undefined.
        unsigned firstMap = fl + 1 < 32 ? control->firstLevelMap & (~0u << (fl + 1)) : 0;
        if (firstMap == 0)
            return nullptr;
        fl = FindFirstSet(firstMap);
        *firstLevel = fl;
        secondMap = control->secondLevelMap[fl];
    }
    int sl = FindFirstSet(secondMap);
    *secondLevel = sl;
    return control->blocks[fl][sl];
}

// The class passed in must be the one the block is listed under, or the head and bitmap updates
// would miss it.
void RemoveFreeBlock(Control* control, Block* block, int fl, int sl)
{
    Block* previous = block->previousFree;
    Block* next = block->nextFree;
    next->previousFree = previous;
    previous->nextFree = next;
    if (control->blocks[fl][sl] == block)
    {
        control->blocks[fl][sl] = next;
        // The bits must go with the last block: a set bit over an empty list would make the search
        // return nullBlock as memory to hand out.
        if (next == &control->nullBlock)
        {
            control->secondLevelMap[fl] &= ~(1u << sl);
            if (control->secondLevelMap[fl] == 0)
                control->firstLevelMap &= ~(1u << fl);
        }
    }
}

void InsertFreeBlock(Control* control, Block* block, int fl, int sl)
{
    Block* current = control->blocks[fl][sl];
    block->nextFree = current;
    block->previousFree = &control->nullBlock;
    current->previousFree = block;
    control->blocks[fl][sl] = block;
    control->firstLevelMap |= 1u << fl;
    control->secondLevelMap[fl] |= 1u << sl;
}

// Works out the class from the current size, so it must run before a merge or split alters that
// size.
void RemoveBlock(Control* control, Block* block)
{
    int fl, sl;
    MappingInsert(SizeOf(block), &fl, &sl);
    RemoveFreeBlock(control, block, fl, sl);
}

void InsertBlock(Control* control, Block* block)
{
    int fl, sl;
    MappingInsert(SizeOf(block), &fl, &sl);
    InsertFreeBlock(control, block, fl, sl);
}

bool CanSplit(const Block* block, std::size_t size)
{
    // The rest must hold its own 8-byte header and a 24-byte payload, together sizeof(Block); a
    // smaller surplus stays with the block.
    return SizeOf(block) >= sizeof(Block) + size;
}

// Cuts the block after size bytes and returns the rest, marked free but not yet listed. A block of
// 128 cut at 40 leaves 128 - 48 = 80.
Block* Split(Block* block, std::size_t size)
{
    Block* remaining = OffsetToBlock(ToPointer(block), static_cast<std::ptrdiff_t>(size - kBlockOverhead));
    std::size_t remainingSize = SizeOf(block) - (size + kBlockOverhead);
    // This word was payload until now, and SetSize would keep its low bits as flags.
    StoreSizeWord(remaining, 0);
    SetSize(remaining, remainingSize);
    SetSize(block, size);
    MarkAsFree(remaining);
    return remaining;
}

// The swallowed header becomes payload as well: 64 and 40 make 112. The sum leaves the low bits
// alone, so the first block's flags survive.
Block* Absorb(Block* previous, Block* block)
{
    StoreSizeWord(previous, LoadSizeWord(previous) + SizeOf(block) + kBlockOverhead);
    LinkNext(previous);
    return previous;
}

Block* MergePrevious(Control* control, Block* block)
{
    // Only this flag makes previousPhysical readable; while the previous block is used, those
    // bytes are its caller's data.
    if (IsPreviousFree(block))
    {
        Block* previous = block->previousPhysical;
        RemoveBlock(control, previous);
        block = Absorb(previous, block);
    }
    return block;
}

Block* MergeNext(Control* control, Block* block)
{
    Block* next = NextPhysical(block);
    // The sentinel is marked used, so a merge stops at the end of the pool.
    if (IsFree(next))
    {
        RemoveBlock(control, next);
        block = Absorb(block, next);
    }
    return block;
}

void TrimFree(Control* control, Block* block, std::size_t size)
{
    if (CanSplit(block, size))
    {
        Block* remaining = Split(block, size);
        LinkNext(block);
        // The front part is still free at this point; MarkAsUsed in PrepareUsed clears this flag
        // again.
        SetPreviousFree(remaining);
        InsertBlock(control, remaining);
    }
}

// Returns the surplus of a block that stays in use. The link back to it is not written, since that
// would overwrite the caller's last 8 bytes, and the surplus joins a free neighbour so that no two
// free blocks touch.
void TrimUsed(Control* control, Block* block, std::size_t size)
{
    if (CanSplit(block, size))
    {
        Block* remaining = Split(block, size);
        SetPreviousUsed(remaining);
        remaining = MergeNext(control, remaining);
        InsertBlock(control, remaining);
    }
}

Block* LocateFree(Control* control, std::size_t size)
{
    int fl = 0, sl = 0;
    MappingSearch(size, &fl, &sl);
    // Rounding up can push a request close to the largest size past the last level, where the
    // tables have no entry.
    if (fl >= kFirstLevelCount)
        return nullptr;
    Block* block = SearchSuitableBlock(control, &fl, &sl);
    if (block != nullptr)
        RemoveFreeBlock(control, block, fl, sl);
    return block;
}

void* PrepareUsed(Control* control, Block* block, std::size_t size)
{
    if (block == nullptr)
        return nullptr;
    TrimFree(control, block, size);
    MarkAsUsed(block);
    return ToPointer(block);
}

Block* FirstBlock(Control* control)
{
    // Starting 8 bytes early lays the unused previousPhysical over the guard field and puts the
    // size word right behind the control structure.
    return OffsetToBlock(reinterpret_cast<char*>(control) + kControlSize, -static_cast<std::ptrdiff_t>(kBlockOverhead));
}
} // namespace

std::size_t PoolOverhead()
{
    return kPoolOverhead;
}

std::size_t MinimumPoolSize()
{
    return kPoolOverhead + kBlockSizeMin;
}

std::size_t MaximumPoolSize()
{
    return kPoolOverhead + kBlockSizeMax;
}

Handle CreateWithPool(void* memory, std::size_t bytes)
{
    // The comparison keeps the unsigned subtraction from wrapping when the memory is smaller than
    // the overhead.
    std::size_t poolBytes = bytes < kPoolOverhead ? 0 : (bytes - kPoolOverhead) & ~(kAlignment - 1);
    if (poolBytes < kBlockSizeMin || poolBytes > kBlockSizeMax)
    {
        std::printf("tlsf_create: Pool size must be between %zu and %zu bytes.\n", MinimumPoolSize(),
                    MaximumPoolSize());
        return nullptr;
    }
    Control* control = static_cast<Control*>(memory);
    std::memset(control, 0, sizeof(Control));
    control->nullBlock.nextFree = &control->nullBlock;
    control->nullBlock.previousFree = &control->nullBlock;
    for (int fl = 0; fl < kFirstLevelCount; ++fl)
        for (int sl = 0; sl < kSecondLevelCount; ++sl)
            control->blocks[fl][sl] = &control->nullBlock;

    Block* block = FirstBlock(control);
    // This word lies just past the cleared control structure and may hold anything.
    StoreSizeWord(block, 0);
    SetSize(block, poolBytes);
    SetFree(block);
    // No block lies before this one, so a merge must never look backwards from it.
    SetPreviousUsed(block);
    InsertBlock(control, block);
    Block* sentinel = LinkNext(block);
    // Size zero ends the walks over the pool, and the used mark keeps the last block from merging
    // past the end.
    StoreSizeWord(sentinel, 0);
    SetUsed(sentinel);
    SetPreviousFree(sentinel);
    return control;
}

void* Allocate(Handle tlsf, std::size_t size)
{
    std::size_t adjusted = AdjustRequestSize(size);
    if (adjusted == 0)
        return nullptr;
    return PrepareUsed(tlsf, LocateFree(tlsf, adjusted), adjusted);
}

int AllocateRun(Handle tlsf, std::size_t size, int count, void** blocks)
{
    std::size_t adjusted = AdjustRequestSize(size);
    // The division bounds adjusted * count before it is computed. Three blocks of 40 then need 120
    // + 2 * 8 = 136 bytes.
    if (adjusted == 0 || count < 1 || adjusted > kBlockSizeMax / static_cast<std::size_t>(count))
        return 0;
    // One block that holds the run with the headers between its pieces, cut into used blocks in
    // place: each piece is what Allocate(size) would have made, and the last one keeps whatever
    // the search gave beyond the run.
    std::size_t total = AdjustRequestSize(adjusted * count + kBlockOverhead * (count - 1));
    void* first = total == 0 ? nullptr : PrepareUsed(tlsf, LocateFree(tlsf, total), total);
    if (first == nullptr)
        return 0;
    Block* block = FromPointer(first);
    for (int i = 0; i + 1 < count; ++i)
    {
        // With 136 bytes and pieces of 40, the rest is 88 and then 40. Its size is stored before
        // the current block is shortened, because it is computed from the old size.
        Block* rest = OffsetToBlock(ToPointer(block), static_cast<std::ptrdiff_t>(adjusted - kBlockOverhead));
        // Used, and its previous block (this piece) used.
        StoreSizeWord(rest, SizeOf(block) - (adjusted + kBlockOverhead));
        SetSize(block, adjusted);
        blocks[i] = ToPointer(block);
        block = rest;
    }
    blocks[count - 1] = ToPointer(block);
    return count;
}

void Free(Handle tlsf, void* pointer)
{
    if (pointer == nullptr)
        return;
    Block* block = FromPointer(pointer);
    // Must come before the merges: it sets the next block's previous-free flag, while Absorb only
    // renews the back link.
    MarkAsFree(block);
    block = MergePrevious(tlsf, block);
    block = MergeNext(tlsf, block);
    InsertBlock(tlsf, block);
}

void* Reallocate(Handle tlsf, void* pointer, std::size_t size)
{
    if (pointer == nullptr)
        return Allocate(tlsf, size);
    std::size_t adjusted = AdjustRequestSize(size);
    if (adjusted == 0)
        return nullptr;
    Block* block = FromPointer(pointer);
    Block* next = NextPhysical(block);
    std::size_t current = SizeOf(block);
    // What growing in place could reach, including the neighbour's header. A block of 64 beside a
    // free one of 40 can grow to 112.
    std::size_t combined = current + SizeOf(next) + kBlockOverhead;
    if (adjusted > current && (!IsFree(next) || adjusted > combined))
    {
        void* moved = Allocate(tlsf, size);
        if (moved != nullptr)
        {
            std::memcpy(moved, pointer, current < size ? current : size);
            // Freed only after the copy, since free-list links and a back link overwrite parts of
            // the old payload.
            Free(tlsf, pointer);
        }
        return moved;
    }
    if (adjusted > current)
    {
        MergeNext(tlsf, block);
        // The block after the absorbed one still has its previous-free flag set; this clears it.
        MarkAsUsed(block);
    }
    TrimUsed(tlsf, block, adjusted);
    return pointer;
}

std::size_t BlockSize(const void* pointer)
{
    return SizeOf(FromPointer(pointer));
}

bool HoldsUsedBlock(Handle tlsf, const void* poolEnd, const void* pointer, std::size_t bytes)
{
    const char* address = static_cast<const char*>(pointer);
    const char* end = static_cast<const char*>(poolEnd);
    const char* first = static_cast<const char*>(ToPointer(FirstBlock(tlsf)));
    // Range and alignment are settled before the header is read, which keeps the read inside the
    // pool.
    if (address < first || address >= end || reinterpret_cast<std::uintptr_t>(address) % kAlignment != 0)
        return false;
    const Block* block = FromPointer(address);
    if (IsFree(block))
        return false;
    std::size_t size = SizeOf(block);
    // The upper bound refuses a size word that would carry the block beyond the pool's end.
    return size >= bytes && size <= static_cast<std::size_t>(end - address);
}

void WalkPool(Handle tlsf, Walker walker, void* user)
{
    // The step to the next block reads this header after the walker returns, so the walker must
    // leave the headers intact.
    for (Block* block = FirstBlock(tlsf); !IsLast(block); block = NextPhysical(block))
        walker(ToPointer(block), SizeOf(block), !IsFree(block), user);
}

int Check(Handle tlsf)
{
    int errors = 0;
    for (int fl = 0; fl < kFirstLevelCount; ++fl)
    {
        bool firstSet = (tlsf->firstLevelMap & (1u << fl)) != 0;
        if (firstSet != (tlsf->secondLevelMap[fl] != 0))
            ++errors;
        for (int sl = 0; sl < kSecondLevelCount; ++sl)
        {
            bool listed = (tlsf->secondLevelMap[fl] & (1u << sl)) != 0;
            Block* block = tlsf->blocks[fl][sl];
            // A set bit needs a non-empty list and a clear bit an empty one; equality here means
            // they disagree.
            if (listed == (block == &tlsf->nullBlock))
                ++errors;
            for (; block != &tlsf->nullBlock; block = block->nextFree)
            {
                int blockFl, blockSl;
                MappingInsert(SizeOf(block), &blockFl, &blockSl);
                if (!IsFree(block) || IsFree(NextPhysical(block)) || !IsPreviousFree(NextPhysical(block)) ||
                    blockFl != fl || blockSl != sl || SizeOf(block) < kBlockSizeMin)
                    ++errors;
            }
        }
    }
    // Starts as false because CreateWithPool marks the first block's predecessor as used.
    bool previousFree = false;
    for (Block* block = FirstBlock(tlsf); !IsLast(block); block = NextPhysical(block))
    {
        if (IsPreviousFree(block) != previousFree || (previousFree && IsFree(block)))
            ++errors;
        previousFree = IsFree(block);
    }
    return errors;
}
} // namespace tlsf
