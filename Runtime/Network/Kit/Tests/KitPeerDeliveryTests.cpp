/*
 * Sends two interleaved streams of numbered messages from a client to a server through a relay
 * that disturbs the datagrams, then checks the numbers that arrive. Each fault setting gets its
 * own peers and relay. The ordered stream must come through complete, while the sequenced one may
 * have gaps but must keep rising.
 */
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/Kit/Tests/LossyLoopbackRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

using namespace KitTest;

namespace
{
// Puts the index behind the ID with the highest byte first. Index 299 becomes 0, 0, 1, 43.
std::vector<std::uint8_t> Numbered(std::uint8_t id, std::uint32_t index)
{
    return {id, std::uint8_t(index >> 24), std::uint8_t(index >> 16), std::uint8_t(index >> 8), std::uint8_t(index)};
}

// The inverse of Numbered: 0, 0, 1, 43 gives 256 + 43 = 299. The message must have at least five
// bytes, so callers check the ID first.
std::uint32_t IndexOf(const Received& message)
{
    return (std::uint32_t(message.bytes[1]) << 24) | (std::uint32_t(message.bytes[2]) << 16) |
           (std::uint32_t(message.bytes[3]) << 8) | message.bytes[4];
}

// Reliable ordered delivers everything once and in order; unreliable sequenced
// never delivers an older message after a newer one; both while the relay
// between the peers loses, duplicates and reorders datagrams both ways.
TEST(KitPeerDelivery, OrderAndSequenceHoldUnderLossDuplicationAndReordering)
{
    struct Case
    {
        const char* name;
        LossyLoopbackRelay::Faults faults;
        std::uint32_t seed;
    };
    const Case cases[] = {
        {"loss", {0.15, 0.0, 0.0, 20}, 1},
        {"duplication and reordering", {0.0, 0.2, 0.3, 25}, 2},
        {"everything at once", {0.1, 0.1, 0.2, 20}, 3},
    };
    constexpr std::uint32_t kMessages = 300;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto server = StartLoopbackPeer();
        auto client = StartLoopbackPeer();
        ASSERT_TRUE(server && client);
        LossyLoopbackRelay relay(PortOf(*server), c.seed);
        ASSERT_TRUE(relay.IsOpen());
        relay.SetFaults(c.faults);
        // Connects to the relay's port instead of the server's, so the handshake is exposed to the
        // faults as well. That is why sends are addressed to the relay too.
        ASSERT_TRUE(client->Connect("127.0.0.1", relay.Port(), nullptr, 0, 40, 500));
        ASSERT_TRUE(WaitForID(*client, ID_CONNECTION_REQUEST_ACCEPTED, nullptr, nullptr, 20000));
        const SystemAddress viaRelay = LoopbackAddress(relay.Port());

        for (std::uint32_t i = 0; i < kMessages; ++i)
        {
            const auto ordered = Numbered(130, i);
            const auto sequenced = Numbered(131, i);
            ASSERT_TRUE(client->Send(reinterpret_cast<const char*>(ordered.data()), int(ordered.size()), HIGH_PRIORITY,
                                     RELIABLE_ORDERED, 0, viaRelay, false));
            ASSERT_TRUE(client->Send(reinterpret_cast<const char*>(sequenced.data()), int(sequenced.size()),
                                     HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 0, viaRelay, false));
            // Pauses at 0, 20, 40 and so on, 15 times in all, so that the messages do not leave in
            // a single burst.
            if (i % 20 == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::vector<Received> received;
        std::uint32_t orderedCount = 0;
        ASSERT_TRUE(ReceiveUntil(
            *server, received,
            [&] {
                // The list keeps growing between calls, so the count starts over each time instead
                // of adding to the last one.
                orderedCount = 0;
                for (const Received& message : received)
                    orderedCount += message.id() == 130;
                return orderedCount >= kMessages;
            },
            30000));
        // Let late duplicates arrive before judging.
        ReceiveUntil(*server, received, [] { return false; }, 200);

        std::vector<std::uint32_t> ordered;
        std::vector<std::uint32_t> sequenced;
        for (const Received& message : received)
        {
            if (message.id() == 130)
                ordered.push_back(IndexOf(message));
            else if (message.id() == 131)
                sequenced.push_back(IndexOf(message));
        }
        ASSERT_EQ(ordered.size(), kMessages);
        for (std::uint32_t i = 0; i < kMessages; ++i)
            ASSERT_EQ(ordered[i], i);
        // Strictly greater rules out repeats as well as older messages, but allows gaps, since
        // lost ones are not sent again.
        for (std::size_t i = 1; i < sequenced.size(); ++i)
            ASSERT_GT(sequenced[i], sequenced[i - 1]) << "at " << i;
        EXPECT_FALSE(sequenced.empty());

        const LossyLoopbackRelay::Counts counts = relay.GetCounts();
        // Works both ways: a fault that is switched on must have happened at least once, and one
        // that is off must not have happened at all.
        EXPECT_EQ(counts.dropped > 0, c.faults.dropChance > 0);
        EXPECT_EQ(counts.duplicated > 0, c.faults.duplicateChance > 0);
        EXPECT_EQ(counts.delayed > 0, c.faults.delayChance > 0);
        client->Shutdown(0, 0, LOW_PRIORITY);
    }
}
} // namespace
