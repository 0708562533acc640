/*
 * Spreads path searches over several frames with a fixed set of slots and one shared query.
 * Request fills a free slot and returns a handle, Update advances the searches within an iteration
 * budget, GetStatus is polled, and GetResult copies the path out and frees the slot. A handle of 0
 * marks a free slot and a status of 0 a request not yet started. Init must succeed before requests
 * are accepted.
 */
#include "Runtime/Navigation/Crowd/PathRequestQueue.h"

#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshGeometry.h"

#include <algorithm>
#include <cstring>

PathRequestQueue::PathRequestQueue() : m_NextHandle(1), m_MaxPathSize(0), m_QueueHead(0), m_Query(nullptr)
{
    for (Entry& entry : m_Queue)
    {
        // Has to come before the filter's Init, whose values it would otherwise wipe out.
        std::memset(&entry, 0, sizeof(entry));
        entry.filter.Init();
    }
}

PathRequestQueue::~PathRequestQueue()
{
    Free();
}

// Also cleans up a half-finished Init. m_NextHandle is kept, so handles given out before do not
// match new requests.
void PathRequestQueue::Free()
{
    DestroyPathQuery(m_Query);
    m_Query = nullptr;
    for (Entry& entry : m_Queue)
    {
        nmFree(entry.path);
        entry.path = nullptr;
        entry.handle = 0;
        entry.status = 0;
        entry.pathCount = 0;
    }
    m_MaxPathSize = 0;
}

// Gives every slot its own path buffer of maxPathSize polygons. On failure the queue is left empty
// without a query, so Request returns 0 and Update does nothing.
bool PathRequestQueue::Init(int maxPathSize, int maxSearchNodes, const nmTiledNavMesh* navMesh)
{
    Free();
    if (maxPathSize <= 0)
        return false;
    m_Query = CreatePathQuery(navMesh, maxSearchNodes);
    if (m_Query == nullptr)
        return false;
    m_MaxPathSize = maxPathSize;
    for (Entry& entry : m_Queue)
    {
        entry.handle = 0;
        entry.path = nmAllocArray<nmNavPolyRef>(std::size_t(maxPathSize));
        if (entry.path == nullptr)
        {
            Free();
            return false;
        }
    }
    m_QueueHead = 0;
    return true;
}

PathRequestQueue::Entry* PathRequestQueue::FindEntry(std::uint32_t handle)
{
    // The cast is valid because this overload is called on a non-const queue.
    return const_cast<Entry*>(static_cast<const PathRequestQueue*>(this)->FindEntry(handle));
}

const PathRequestQueue::Entry* PathRequestQueue::FindEntry(std::uint32_t handle) const
{
    // Zero would otherwise match the first free slot.
    if (handle == 0)
        return nullptr;
    for (const Entry& entry : m_Queue)
    {
        if (entry.handle == handle)
            return &entry;
    }
    return nullptr;
}

// Returns 0 when the queue is full or not initialised, and the caller has to ask again later.
// Positions and filter are copied into the slot.
std::uint32_t PathRequestQueue::Request(nmNavPolyRef startRef, nmNavPolyRef endRef, const float* startPos,
                                        const float* endPos, const nmLayerFilter& filter)
{
    if (m_Query == nullptr)
        return 0;
    Entry* slot = nullptr;
    for (Entry& entry : m_Queue)
    {
        if (entry.handle == 0)
        {
            slot = &entry;
            break;
        }
    }
    if (slot == nullptr)
        return 0;
    const std::uint32_t handle = m_NextHandle;
    // 0 means "no request": the numbering wraps from the largest value to 1.
    m_NextHandle = handle == 0xFFFFFFFFu ? 1 : handle + 1;
    slot->handle = handle;
    nmVcopy(slot->startPos, startPos);
    nmVcopy(slot->endPos, endPos);
    slot->startRef = startRef;
    slot->endRef = endRef;
    slot->status = 0;
    slot->pathCount = 0;
    slot->filter = filter;
    slot->keepAlive = 0;
    slot->revision = 0;
    return handle;
}

// Visits each slot at most once, starting at the head; the budget is shared by the searches it
// reaches.
void PathRequestQueue::Update(int maxIterations)
{
    if (m_Query == nullptr)
        return;
    int budget = maxIterations;
    for (int i = 0; i < kMaxQueue; ++i)
    {
        Entry& entry = m_Queue[m_QueueHead % kMaxQueue];
        if (entry.handle == 0)
        {
            m_QueueHead = (m_QueueHead + 1) % kMaxQueue;
            continue;
        }
        if (nmStatusSucceeded(entry.status) || nmStatusFailed(entry.status))
        {
            // A finished result not fetched within kMaxKeepAlive visits is dropped, so a forgotten
            // request cannot block its slot. Its handle then reports failure.
            if (++entry.keepAlive > kMaxKeepAlive)
            {
                entry.handle = 0;
                entry.status = 0;
            }
            m_QueueHead = (m_QueueHead + 1) % kMaxQueue;
            continue;
        }
        if (entry.status == 0)
        {
            entry.status =
                m_Query->InitSlicedFindPath(entry.startRef, entry.endRef, entry.startPos, entry.endPos, &entry.filter);
            // Remembers the mesh revision at the start of the search, so the caller can tell
            // whether the mesh has changed since.
            entry.revision = m_Query->GetNavMesh()->GetRevision();
        }
        if (nmStatusInProgress(entry.status))
        {
            int iterations = 0;
            entry.status = m_Query->UpdateSlicedFindPath(budget, &iterations);
            budget -= iterations;
        }
        if (nmStatusSucceeded(entry.status))
            entry.status = m_Query->FinalizeSlicedFindPath(entry.path, &entry.pathCount, m_MaxPathSize);
        // The head stays on this entry, so the next call resumes the same search; the query holds
        // its progress.
        if (budget <= 0)
            break;
        m_QueueHead = (m_QueueHead + 1) % kMaxQueue;
    }
}

nmNavStatus PathRequestQueue::GetStatus(std::uint32_t handle) const
{
    const Entry* entry = FindEntry(handle);
    return entry != nullptr ? entry->status : kNavFailure;
}

// Hands over the path and frees the slot, so a handle works once. It succeeds for any known
// handle; check GetStatus first to learn how the search went. A path of 50 polygons with maxPath
// 32 is cut to the first 32.
nmNavStatus PathRequestQueue::GetResult(std::uint32_t handle, nmNavPolyRef* path, int* pathCount,
                                        std::uint32_t* revision, int maxPath)
{
    Entry* entry = FindEntry(handle);
    if (entry == nullptr)
        return kNavFailure;
    entry->handle = 0;
    entry->status = 0;
    const int n = std::max(0, std::min(entry->pathCount, maxPath));
    if (n > 0)
        std::memcpy(path, entry->path, sizeof(nmNavPolyRef) * std::size_t(n));
    *pathCount = n;
    if (revision != nullptr)
        *revision = entry->revision;
    return kNavSuccess;
}

// Marks a running search as outdated by giving it revision 0, which GetResult passes on. The
// search itself continues. Requests not yet started are left alone, since Update records a fresh
// revision when it starts them.
void PathRequestQueue::InvalidateResult(std::uint32_t handle)
{
    Entry* entry = FindEntry(handle);
    if (entry != nullptr && nmStatusInProgress(entry->status))
        entry->revision = 0;
}
