#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

class BitStream;

// Names one network view on every peer. Scene IDs belong to views saved in a
// scene and are qualified by the level prefix; allocated IDs come from the
// batches the server hands out.
struct NetworkViewID
{
    enum Type : std::uint32_t
    {
        kAllocated = 0,
        kScene = 1,
    };

    std::uint32_t m_LevelPrefix = 0;
    std::uint32_t m_ID = 0;
    std::uint32_t m_Type = kAllocated;

    static NetworkViewID Unassigned() { return NetworkViewID(); }
    static NetworkViewID Scene(std::uint32_t id, std::uint32_t levelPrefix) { return {levelPrefix, id, kScene}; }
    static NetworkViewID Allocated(std::uint32_t id) { return {0, id, kAllocated}; }

    bool operator==(const NetworkViewID& other) const
    {
        return m_LevelPrefix == other.m_LevelPrefix && m_ID == other.m_ID && m_Type == other.m_Type;
    }
    bool operator!=(const NetworkViewID& other) const { return !(*this == other); }
    bool IsUnassigned() const { return *this == NetworkViewID(); }

    // "SceneID: 3 Level Prefix: 1" or "AllocatedID: 70", for log lines.
    std::string ToString() const;

    // 16 or 32 bits, the smallest form that fits. A value no form holds is
    // reported and written as the unassigned ID, so readers stay in step.
    void Write(BitStream& stream) const;
    // False, leaving the unassigned ID, when the stream holds fewer bits than
    // the form announces or announces a form that does not exist.
    bool Read(BitStream& stream);
    // Bits Write takes for this value.
    std::uint32_t EncodedBits() const;

    // The level prefix is not saved: it is the scene's at load time.
    static const char* GetTypeString() { return "NetworkViewID"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ID, "m_ID");
        transfer.Transfer(m_Type, "m_Type");
    }
};

// Batches of consecutive allocated IDs and the free IDs of this peer. The
// server owns the table of who holds which batch; a client knows only its own.
class ViewIDAllocator
{
public:
    ViewIDAllocator() { Clear(50, 100, 0, -1); }

    void Clear(int batchSize, int minimumViewIDs, int serverPlayer, int myPlayer);

    // Server: records the batch's owner and answers the new batch's index; -1 once the batches
    // would hold IDs beyond what a view ID can carry.
    int AllocateBatch(int player);
    // What keeps a given-back batch from going on: something its former owner left behind (then
    // every batch of that owner is held) or something naming the batch itself. Empty: nothing.
    struct BatchHolds
    {
        std::function<bool(int owner)> byOwner;
        std::function<bool(int batch)> byBatch;
    };
    // Server: the same, but a batch given back comes first: the longest given back of those not
    // held, so that every peer has long forgotten its last use.
    int AllocateBatch(int player, const BatchHolds& holds);
    // Server: the player left, and its batches may go to others once nothing holds an ID of them.
    // Until a batch goes to someone else it stays the player's, so its views are still found.
    void GiveBackBatchesOf(int player);
    bool HasGivenBackBatches() const { return !m_GivenBack.empty(); }
    // Server: its own batch; ID 0 of batch 0 is never used.
    void FeedAvailableBatchOnServer(int batchIndex);
    void FeedAvailableBatchOnClient(int batchIndex);

    // The next free ID, or the unassigned ID when none is left.
    NetworkViewID AllocateViewID();
    // Whole batches to ask for so that free and requested IDs reach the minimum.
    int BatchesToRequest() const;
    // The player who owns an ID, or -1 for a batch the server never handed out.
    int FindOwner(std::uint32_t id, std::uint32_t type) const;

    int GetBatchSize() const { return m_BatchSize; }
    int GetMinimumViewIDs() const { return m_MinimumViewIDs; }
    void SetMinimumViewIDs(int count) { m_MinimumViewIDs = count; }
    int GetRequestedBatches() const { return m_RequestedBatches; }
    void AddRequestedBatches(int count) { m_RequestedBatches += count; }
    int GetBatchCount() const { return int(m_BatchOwners.size()); }
    int CountAvailableIDs() const;

private:
    struct Range
    {
        int first = 0;
        int count = 0;
    };

    void FeedRange(int first, int count);

    std::vector<int> m_BatchOwners;
    // Batches given back, oldest first, in one run per player that left (the run's batches keep
    // that player as owner until handed on), and whether each batch of the owner table is among them.
    struct GivenBackRun
    {
        int owner = 0;
        std::deque<int> batches;
    };
    std::deque<GivenBackRun> m_GivenBack;
    std::vector<bool> m_IsGivenBack;
    std::vector<int> m_OwnBatches;
    std::vector<Range> m_Available;
    int m_BatchSize = 50;
    int m_MinimumViewIDs = 100;
    int m_RequestedBatches = 0;
    int m_MyPlayer = -1;
    int m_ServerPlayer = 0;
};
