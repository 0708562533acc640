#pragma once

// The ES 3.0 device's GL buffer objects and the one process-wide pool they come from: buffers are
// recycled by binding kind and size once the GPU can no longer be reading them (two frames after
// their last use), and idle free buffers are deleted, the larger ones sooner.

#include <cstdint>
#include <map>
#include <vector>

class DataBufferPoolGLES30;

// The key under which a GL buffer's memory is registered as an outside allocation: the name with
// the top two bits set, so that it cannot meet a heap block's address.
void* GLBufferAllocationKey(unsigned name);

enum DataBufferKindGLES30
{
    kDataBufferStaticVertex = 0,
    kDataBufferDynamicVertex = 1,
    kDataBufferTransformFeedback = 2,
    kDataBufferStaticIndex = 3,
    kDataBufferDynamicIndex = 4,
    kDataBufferStaticUniform = 5,
    kDataBufferDynamicUniform = 6,
    kDataBufferKindCount = 7,
};

class DataBufferGLES30
{
public:
    DataBufferGLES30(DataBufferPoolGLES30& pool, std::size_t size, int kind);
    ~DataBufferGLES30();
    DataBufferGLES30(const DataBufferGLES30&) = delete;
    DataBufferGLES30& operator=(const DataBufferGLES30&) = delete;

    void Upload(std::size_t size, const void* data);
    void EnsureStorage(std::size_t size);
    void Update(std::size_t offset, std::size_t size, const void* data);
    void* Map(std::size_t offset, std::size_t size, unsigned access);
    void Unmap();
    void FlushMapped(std::size_t offset, std::size_t size);
    void NoteUse();
    void NoteWrite();
    // The name becomes 0 without a GL call (the context that held it is gone).
    void Forget();

    unsigned GetName() const { return m_Name; }
    unsigned GetTarget() const { return m_Target; }
    std::size_t GetSize() const { return m_Size; }
    int GetKind() const { return m_Kind; }
    bool HasStorage() const { return m_HasStorage; }
    std::uint32_t GetLastUseFrame() const { return m_LastUse; }
    bool IsUsedRecently() const;

private:
    DataBufferPoolGLES30& m_Pool;
    unsigned m_Name = 0;
    unsigned m_Target = 0;
    unsigned m_Usage = 0;
    std::size_t m_Size = 0;
    int m_Kind = 0;
    bool m_HasStorage = false;
    std::uint32_t m_StorageFrame = 0, m_LastWrite = 0, m_LastUse = 0;
};

class DataBufferPoolGLES30
{
public:
    // The one pool, created on first request.
    static DataBufferPoolGLES30& Get();
    ~DataBufferPoolGLES30();

    DataBufferGLES30* Acquire(std::size_t size, int kind);
    void Release(DataBufferGLES30* buffer);
    void AdvanceFrame();
    // Context loss: every held buffer forgets its name and is freed.
    void ForgetAll();
    // Deletes every held buffer (device destruction while its context is current).
    void DeleteAll();

    std::uint32_t GetFrame() const { return m_Frame; }
    int GetPendingCount() const { return int(m_Pending.size()); }
    int GetFreeCount(int kind) const;

private:
    void Evict();
    std::uint32_t m_Frame = 0;
    std::vector<DataBufferGLES30*> m_Pending;
    std::multimap<std::size_t, DataBufferGLES30*> m_Free[kDataBufferKindCount];
};
