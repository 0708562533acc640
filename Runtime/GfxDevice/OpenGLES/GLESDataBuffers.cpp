/*
 * Wraps GL buffer objects for ES 3.0 and recycles them through a pool. Acquire hands out a free
 * buffer of fitting size or a new one, and Release takes it back: at once into the free lists, or
 * into a pending list while it was used within the last two frames. AdvanceFrame moves the pool's
 * clock, which all the age checks compare with, frees pending buffers and evicts old ones every
 * tenth frame. The storage of each buffer is also registered with the memory manager, so every
 * path that drops or replaces it must unregister it.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"

#include <algorithm>

namespace
{
// Indexed by buffer kind, in step with kUsages; a new kind needs an entry at the same place in
// both.
const unsigned kTargets[kDataBufferKindCount] = {GL_ARRAY_BUFFER,         GL_ARRAY_BUFFER,         GL_TRANSFORM_FEEDBACK_BUFFER,
                                                 GL_ELEMENT_ARRAY_BUFFER, GL_ELEMENT_ARRAY_BUFFER, GL_UNIFORM_BUFFER,
                                                 GL_UNIFORM_BUFFER};
const unsigned kUsages[kDataBufferKindCount] = {GL_STATIC_DRAW, GL_DYNAMIC_DRAW, GL_STATIC_COPY, GL_STATIC_DRAW,
                                                GL_DYNAMIC_DRAW, GL_STATIC_DRAW, GL_DYNAMIC_DRAW};

} // namespace

// Makes a pointer-like key for the memory manager out of a GL name, which is no address: name 5
// becomes 0xC0000005. The key is never dereferenced.
void* GLBufferAllocationKey(unsigned name)
{
    return reinterpret_cast<void*>(std::uintptr_t(name) | 0xC0000000u);
}

namespace
{
// Idle frames plus a size term: a free buffer goes after 59 idle frames, at 300000 bytes and above
// after 9.
bool ShouldEvict(const DataBufferGLES30& buffer, std::uint32_t frame)
{
    // Unsigned subtraction stays right when the frame counter wraps.
    const std::uint32_t idle = frame - buffer.GetLastUseFrame();
    // At 150000 bytes the term is 25, so the buffer goes after 34 idle frames. The widening to 64
    // bits keeps the multiplication from overflowing for large sizes.
    const std::uint64_t sizeTerm = std::min<std::uint64_t>(std::uint64_t(buffer.GetSize()) * 50 / 300000, 50);
    return std::uint64_t(idle) + sizeTerm >= 59;
}
} // namespace

// Creates the GL name only; storage comes with the first Upload. An unknown kind is reported and
// gets a neutral target, and Release later deletes such a buffer instead of pooling it.
DataBufferGLES30::DataBufferGLES30(DataBufferPoolGLES30& pool, std::size_t size, int kind)
    : m_Pool(pool), m_Size(size), m_Kind(kind)
{
    if (kind >= 0 && kind < kDataBufferKindCount)
    {
        m_Target = kTargets[kind];
        m_Usage = kUsages[kind];
    }
    else
    {
        PrintConsole("ERROR: Invalid DataBufferGLES30 binding: %d\n", kind);
        PrintConsole("ERROR: Invalid DataBufferGLES30 usage: %d\n", kind);
        m_Target = GL_COPY_WRITE_BUFFER;
        m_Usage = GL_DYNAMIC_DRAW;
    }
    GLES_CALL(glGenBuffers)(1, &m_Name);
    // Two frames back is the nearest age that IsUsedRecently no longer counts, so a buffer never
    // drawn from can be reused at once.
    m_StorageFrame = m_LastWrite = m_LastUse = pool.GetFrame() - 2;
}

// Needs the context current unless Forget has zeroed the name.
DataBufferGLES30::~DataBufferGLES30()
{
    if (m_Name == 0)
        return;
    if (m_HasStorage)
        UnregisterExternalAllocation(GLBufferAllocationKey(m_Name), __FILE__, __LINE__);
    GLES_CALL(glDeleteBuffers)(1, &m_Name);
}

// For when the GL context is gone: the memory record is dropped, and the zeroed name keeps the
// destructor from calling GL.
void DataBufferGLES30::Forget()
{
    if (m_Name != 0 && m_HasStorage)
        UnregisterExternalAllocation(GLBufferAllocationKey(m_Name), __FILE__, __LINE__);
    m_Name = 0;
    m_HasStorage = false;
}

// True in the frame of the last use and the one after: used in frame 10, the buffer is free again
// in frame 12.
bool DataBufferGLES30::IsUsedRecently() const
{
    return m_Pool.GetFrame() - m_LastUse < 2;
}

// Replaces the whole storage; null data leaves its contents undefined. The target ends up unbound,
// so callers must bind again before drawing.
void DataBufferGLES30::Upload(std::size_t size, const void* data)
{
    GLES_CALL(glBindBuffer)(m_Target, m_Name);
    GLES_CALL(glBufferData)(m_Target, GLsizeiptr(size), data, m_Usage);
    GLES_CALL(glBindBuffer)(m_Target, 0);
    // The key depends on the name alone, so the old entry has to go before the new size is
    // registered.
    if (m_HasStorage)
        UnregisterExternalAllocation(GLBufferAllocationKey(m_Name), __FILE__, __LINE__);
    RegisterExternalAllocation(GLBufferAllocationKey(m_Name), size, nullptr, __FILE__, __LINE__);
    m_Size = size;
    m_HasStorage = true;
    m_StorageFrame = m_Pool.GetFrame();
}

// Never shrinks. Growing goes through Upload, which discards the old contents.
void DataBufferGLES30::EnsureStorage(std::size_t size)
{
    if (!m_HasStorage || m_Size < size)
        Upload(size, nullptr);
}

void DataBufferGLES30::Update(std::size_t offset, std::size_t size, const void* data)
{
    if (!m_HasStorage)
    {
        // The first write covers everything, so allocation and copy become one call, and the
        // buffer may grow to the given size. Otherwise the full storage is allocated first and
        // only the part written.
        if (offset == 0 && size >= m_Size)
        {
            Upload(size, data);
            m_LastWrite = m_Pool.GetFrame();
            return;
        }
        Upload(m_Size, nullptr);
    }
    // An update past the storage would be refused by GL; it is cut to what fits.
    if (offset >= m_Size)
        return;
    // With 256 bytes of storage, 256 bytes at offset 64 are cut to 192.
    size = std::min(size, m_Size - offset);
    GLES_CALL(glBindBuffer)(m_Target, m_Name);
    GLES_CALL(glBufferSubData)(m_Target, GLintptr(offset), GLsizeiptr(size), data);
    GLES_CALL(glBindBuffer)(m_Target, 0);
    m_LastWrite = m_Pool.GetFrame();
}

// May replace the storage to make room, losing earlier contents. The mapping survives the
// unbinding; the pointer is null if GL refuses, and Unmap ends it.
void* DataBufferGLES30::Map(std::size_t offset, std::size_t size, unsigned access)
{
    EnsureStorage(offset + size);
    GLES_CALL(glBindBuffer)(m_Target, m_Name);
    void* pointer = GLES_CALL(glMapBufferRange)(m_Target, GLintptr(offset), GLsizeiptr(size), access);
    GLES_CALL(glBindBuffer)(m_Target, 0);
    return pointer;
}

void DataBufferGLES30::Unmap()
{
    GLES_CALL(glBindBuffer)(m_Target, m_Name);
    GLES_CALL(glUnmapBuffer)(m_Target);
    GLES_CALL(glBindBuffer)(m_Target, 0);
    // The write is dated here, when the data is handed to GL, not when Map was called.
    m_LastWrite = m_Pool.GetFrame();
}

void DataBufferGLES30::FlushMapped(std::size_t offset, std::size_t size)
{
    GLES_CALL(glBindBuffer)(m_Target, m_Name);
    GLES_CALL(glFlushMappedBufferRange)(m_Target, GLintptr(offset), GLsizeiptr(size));
    GLES_CALL(glBindBuffer)(m_Target, 0);
}

void DataBufferGLES30::NoteUse()
{
    m_LastUse = m_Pool.GetFrame();
}

void DataBufferGLES30::NoteWrite()
{
    m_LastWrite = m_Pool.GetFrame();
}

DataBufferPoolGLES30& DataBufferPoolGLES30::Get()
{
    static DataBufferPoolGLES30 pool;
    return pool;
}

DataBufferPoolGLES30::~DataBufferPoolGLES30()
{
    // At process exit no context is current: the names are only forgotten.
    ForgetAll();
}

// The caller holds the buffer until it passes it to Release. The buffer may be larger than asked
// and still hold old data.
DataBufferGLES30* DataBufferPoolGLES30::Acquire(std::size_t size, int kind)
{
    if (kind >= 0 && kind < kDataBufferKindCount)
    {
        auto& free = m_Free[kind];
        auto found = free.lower_bound(size);
        // The smallest fitting buffer is taken only below twice the size: a request for 1000 bytes
        // accepts 1000 to 1999, so small requests do not tie up large buffers.
        if (found != free.end() && found->first < size * 2)
        {
            DataBufferGLES30* buffer = found->second;
            free.erase(found);
            return buffer;
        }
    }
    return new DataBufferGLES30(*this, size, kind);
}

// Takes the buffer back; the caller must not touch it afterwards, since the pool may hand it out
// again or delete it.
void DataBufferPoolGLES30::Release(DataBufferGLES30* buffer)
{
    if (buffer == nullptr)
        return;
    const int kind = buffer->GetKind();
    if (buffer->IsUsedRecently())
        m_Pending.push_back(buffer);
    else if (kind >= 0 && kind < kDataBufferKindCount)
        m_Free[kind].emplace(buffer->GetSize(), buffer);
    else
        delete buffer;
}

void DataBufferPoolGLES30::AdvanceFrame()
{
    // Advanced first, so the pending buffers are judged by the new frame.
    ++m_Frame;
    for (auto it = m_Pending.begin(); it != m_Pending.end();)
    {
        DataBufferGLES30* buffer = *it;
        if (buffer->IsUsedRecently())
        {
            ++it;
            continue;
        }
        it = m_Pending.erase(it);
        const int kind = buffer->GetKind();
        if (kind >= 0 && kind < kDataBufferKindCount)
            m_Free[kind].emplace(buffer->GetSize(), buffer);
        else
            delete buffer;
    }
    // Old buffers are therefore deleted at the next multiple of ten, up to nine frames after they
    // become due.
    if (m_Frame % 10 == 0)
        Evict();
}

void DataBufferPoolGLES30::Evict()
{
    for (auto& free : m_Free)
    {
        for (auto it = free.begin(); it != free.end();)
        {
            if (!ShouldEvict(*it->second, m_Frame))
            {
                ++it;
                continue;
            }
            delete it->second;
            it = free.erase(it);
        }
    }
}

// Drops the pooled buffers without any GL call; those still held by callers are not in these lists
// and are not reached.
void DataBufferPoolGLES30::ForgetAll()
{
    for (DataBufferGLES30* buffer : m_Pending)
    {
        buffer->Forget();
        delete buffer;
    }
    m_Pending.clear();
    for (auto& free : m_Free)
    {
        for (auto& entry : free)
        {
            entry.second->Forget();
            delete entry.second;
        }
        free.clear();
    }
}

// The counterpart with a live context: the destructors delete the GL names too.
void DataBufferPoolGLES30::DeleteAll()
{
    for (DataBufferGLES30* buffer : m_Pending)
        delete buffer;
    m_Pending.clear();
    for (auto& free : m_Free)
    {
        for (auto& entry : free)
            delete entry.second;
        free.clear();
    }
}

// Counts free buffers only, not pending ones; an unknown kind gives 0.
int DataBufferPoolGLES30::GetFreeCount(int kind) const
{
    return kind >= 0 && kind < kDataBufferKindCount ? int(m_Free[kind].size()) : 0;
}
