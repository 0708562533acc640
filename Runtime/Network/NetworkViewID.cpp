/*
 * Packs view IDs into 16 or 32 bits for the wire and manages the pool that run-time IDs come from.
 * The server records an owner per batch; feeding a batch index turns it into a range of
 * consecutive IDs, and allocation takes IDs from the front range. An ID's batch is found again by
 * dividing by the batch size, so server and clients must use the same size, as only the index is
 * sent.
 */
#include "Runtime/Network/NetworkViewID.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/BitStream.h"

#include <climits>
#include <cstdio>

namespace
{
// The limits follow from the bits left for the fields. The short form spends one bit on the form
// and one on the type, leaving 14: 4 for the prefix and 10 for a scene ID, or all for an allocated
// ID. The long form spends three of 32, leaving 29, split 15 and 14 for a scene.
constexpr std::uint32_t kShortSceneID = 1023;
constexpr std::uint32_t kShortScenePrefix = 15;
constexpr std::uint32_t kLongSceneID = 16383;
constexpr std::uint32_t kLongScenePrefix = 32767;
constexpr std::uint32_t kShortAllocatedID = 16383;
constexpr std::uint32_t kLongAllocatedID = (1u << 29) - 1;

// The low `bits` of the value, least significant byte first, as the bit
// stream's right-aligned write takes the bytes of a number in memory.
void WriteLowBits(BitStream& stream, std::uint32_t value, std::uint32_t bits)
{
    const std::uint8_t bytes[4] = {std::uint8_t(value), std::uint8_t(value >> 8), std::uint8_t(value >> 16),
                                   std::uint8_t(value >> 24)};
    stream.WriteBits(bytes, bits, true);
}

bool ReadLowBits(BitStream& stream, std::uint32_t& value, std::uint32_t bits)
{
    // Bytes the read does not reach must be zero, since all four are joined below: a 10-bit value
    // fills only the first two.
    std::uint8_t bytes[4] = {};
    if (!stream.ReadBits(bytes, bits, true))
        return false;
    value = std::uint32_t(bytes[0]) | std::uint32_t(bytes[1]) << 8 | std::uint32_t(bytes[2]) << 16 |
            std::uint32_t(bytes[3]) << 24;
    return true;
}

bool IsEncodable(const NetworkViewID& id)
{
    if (id.m_Type == NetworkViewID::kScene)
        return id.m_ID <= kLongSceneID && id.m_LevelPrefix <= kLongScenePrefix;
    return id.m_Type == NetworkViewID::kAllocated && id.m_ID <= kLongAllocatedID;
}
} // namespace

std::string NetworkViewID::ToString() const
{
    char text[64];
    if (m_Type == kScene)
        std::snprintf(text, sizeof(text), "SceneID: %u Level Prefix: %u", m_ID, m_LevelPrefix);
    else
        std::snprintf(text, sizeof(text), "AllocatedID: %u", m_ID);
    return text;
}

std::uint32_t NetworkViewID::EncodedBits() const
{
    // Write replaces such a value with the unassigned ID, which takes the short form.
    if (!IsEncodable(*this))
        return 16;
    if (m_Type == kScene)
        return m_ID <= kShortSceneID && m_LevelPrefix <= kShortScenePrefix ? 16 : 32;
    return m_ID <= kShortAllocatedID ? 16 : 32;
}

void NetworkViewID::Write(BitStream& stream) const
{
    NetworkViewID value = *this;
    if (!IsEncodable(value))
    {
        ErrorString(("The network view ID " + ToString() + " is too large to be sent; it is sent unassigned.").c_str());
        value = NetworkViewID();
    }
    const bool shortForm = value.EncodedBits() == 16;
    if (shortForm)
        stream.Write0();
    else
    {
        stream.Write1();
        stream.Write0();
    }
    if (value.m_Type == kScene)
    {
        stream.Write0();
        WriteLowBits(stream, value.m_LevelPrefix, shortForm ? 4 : 15);
        WriteLowBits(stream, value.m_ID, shortForm ? 10 : 14);
    }
    else
    {
        stream.Write1();
        WriteLowBits(stream, value.m_ID, shortForm ? 14 : 29);
    }
}

bool NetworkViewID::Read(BitStream& stream)
{
    *this = NetworkViewID();
    // Even the short form needs 16 bits, so the single-bit reads below cannot run out. After its
    // two form bits, the long form still needs 30.
    if (stream.GetNumberOfUnreadBits() < 16)
        return false;
    bool longForm = false;
    bool wider = false;
    stream.ReadBit(longForm);
    if (longForm)
    {
        stream.ReadBit(wider);
        // Nothing writes a 64-bit form; a sender that announces one lies.
        if (wider || stream.GetNumberOfUnreadBits() < 30)
            return false;
    }
    bool allocated = false;
    stream.ReadBit(allocated);
    // Decoded aside, so that a failed read leaves the unassigned ID and not half a value.
    NetworkViewID result;
    bool read = true;
    if (allocated)
    {
        result.m_Type = kAllocated;
        read = ReadLowBits(stream, result.m_ID, longForm ? 29 : 14);
    }
    else
    {
        result.m_Type = kScene;
        read = ReadLowBits(stream, result.m_LevelPrefix, longForm ? 15 : 4) &&
               ReadLowBits(stream, result.m_ID, longForm ? 14 : 10);
    }
    if (!read)
        return false;
    *this = result;
    return true;
}

void ViewIDAllocator::Clear(int batchSize, int minimumViewIDs, int serverPlayer, int myPlayer)
{
    m_BatchOwners.clear();
    m_GivenBack.clear();
    m_IsGivenBack.clear();
    m_OwnBatches.clear();
    m_Available.clear();
    m_RequestedBatches = 0;
    // A batch holds at least one ID: the owner of an ID is found by dividing by the size.
    m_BatchSize = batchSize > 0 ? batchSize : 1;
    m_MinimumViewIDs = minimumViewIDs;
    m_ServerPlayer = serverPlayer;
    m_MyPlayer = myPlayer;
}

namespace
{
// Batches whose IDs a view ID can carry; anything beyond is a lie or a fault.
bool IsFeedableBatch(int batchIndex, int batchSize)
{
    // Tests the batch's last ID: with size 50, batch 1 ends at 99. The 64-bit product cannot
    // overflow on a huge index from the wire, and a batch that passes has IDs that fit an int.
    return batchIndex >= 0 && (std::int64_t(batchIndex) + 1) * batchSize - 1 <= std::int64_t(kLongAllocatedID);
}
} // namespace

int ViewIDAllocator::AllocateBatch(int player)
{
    // Once every ID a view ID can carry is handed out there is nothing left to give, and the
    // owner table stops growing.
    const int batchIndex = int(m_BatchOwners.size());
    if (!IsFeedableBatch(batchIndex, m_BatchSize))
        return -1;
    // Both tables grow together, since a batch's index is its position in each.
    m_BatchOwners.push_back(player);
    m_IsGivenBack.push_back(false);
    return batchIndex;
}

int ViewIDAllocator::AllocateBatch(int player, const BatchHolds& holds)
{
    // Runs are tried oldest first. A held owner rules out the whole run, a held batch only itself.
    for (auto run = m_GivenBack.begin(); run != m_GivenBack.end(); ++run)
    {
        if (holds.byOwner && holds.byOwner(run->owner))
            continue;
        for (auto it = run->batches.begin(); it != run->batches.end(); ++it)
        {
            const int batch = *it;
            if (holds.byBatch && holds.byBatch(batch))
                continue;
            run->batches.erase(it);
            if (run->batches.empty())
                m_GivenBack.erase(run);
            m_IsGivenBack[std::size_t(batch)] = false;
            m_BatchOwners[std::size_t(batch)] = player;
            return batch;
        }
    }
    return AllocateBatch(player);
}

void ViewIDAllocator::GiveBackBatchesOf(int player)
{
    GivenBackRun run{player, {}};
    for (std::size_t batch = 0; batch < m_BatchOwners.size(); ++batch)
        if (m_BatchOwners[batch] == player && !m_IsGivenBack[batch])
        {
            // The mark keeps a batch out of a second run if the same player number is given back
            // again before the batch is reused.
            m_IsGivenBack[batch] = true;
            run.batches.push_back(int(batch));
        }
    if (!run.batches.empty())
        m_GivenBack.push_back(std::move(run));
}

void ViewIDAllocator::FeedRange(int first, int count)
{
    if (count > 0)
        m_Available.push_back({first, count});
}

void ViewIDAllocator::FeedAvailableBatchOnServer(int batchIndex)
{
    if (!IsFeedableBatch(batchIndex, m_BatchSize))
        return;
    // Allocated ID 0 is the unassigned value, so batch 0 of size 50 gives 1 to 49, while batch 3
    // gives 150 to 199.
    if (batchIndex == 0)
        FeedRange(1, m_BatchSize - 1);
    else
        FeedRange(batchIndex * m_BatchSize, m_BatchSize);
}

void ViewIDAllocator::FeedAvailableBatchOnClient(int batchIndex)
{
    if (!IsFeedableBatch(batchIndex, m_BatchSize))
        return;
    // Remembered for FindOwner, which takes the client's way once this list is not empty.
    m_OwnBatches.push_back(batchIndex);
    FeedRange(batchIndex * m_BatchSize, m_BatchSize);
}

NetworkViewID ViewIDAllocator::AllocateViewID()
{
    if (m_Available.empty())
        return NetworkViewID();
    Range& range = m_Available.front();
    const NetworkViewID id = NetworkViewID::Allocated(std::uint32_t(range.first));
    ++range.first;
    // FeedRange stores no empty range, so the count is at least 1 before this. The erase ends the
    // reference, which is why the ID was copied first.
    if (--range.count == 0)
        m_Available.erase(m_Available.begin());
    return id;
}

int ViewIDAllocator::CountAvailableIDs() const
{
    std::int64_t count = 0;
    for (const Range& range : m_Available)
        count += range.count;
    return count > INT_MAX ? INT_MAX : int(count);
}

int ViewIDAllocator::BatchesToRequest() const
{
    // Requests still open count as full batches, so repeated calls do not ask twice for the same
    // shortage.
    const std::int64_t count = std::int64_t(CountAvailableIDs()) + std::int64_t(m_BatchSize) * m_RequestedBatches;
    if (count >= m_MinimumViewIDs)
        return 0;
    // Rounds the shortage up to whole batches: with a minimum of 100, size 50 and 99 IDs free,
    // (100 - 99 - 1) / 50 + 1 = 1; with none free it is 2.
    return int((m_MinimumViewIDs - count - 1) / m_BatchSize + 1);
}

int ViewIDAllocator::FindOwner(std::uint32_t id, std::uint32_t type) const
{
    if (type == NetworkViewID::kScene)
        return m_ServerPlayer;
    const std::uint32_t batch = id / std::uint32_t(m_BatchSize);
    // Without own batches the owner table answers: with size 50, ID 70 lies in batch 1. A client
    // that has no batch yet has an empty table too and gets -1.
    if (m_OwnBatches.empty())
        return batch < m_BatchOwners.size() ? m_BatchOwners[batch] : -1;
    for (int own : m_OwnBatches)
        if (std::uint32_t(own) == batch)
            return m_MyPlayer;
    // A client knows no other client's batches, so whatever is not its own counts as the server's.
    return m_ServerPlayer;
}
