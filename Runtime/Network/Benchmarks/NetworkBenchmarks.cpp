// StatePackerMixedValues: 10^4 passes of mixed values written and read back without delta, each
// pass starting one bit off byte alignment; ratio_to_memcpy is that time over memcpy of the same
// value bytes (the new state's size) in the same run.
//
// A server's frame over 10^5 small state messages from one player: the session takes each packet
// from the kit and dispatches it to its view. ratio_to_receive_only is the time of that frame over
// taking the same packets from the kit and freeing them without dispatch, in the same run.
//
// NetworkStateSyncSendRound (NetworkStateSyncBenchmarks.cpp): a server's send round of 1,000
// moving Transform views to 8 loopback clients.

#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RecordingKitPeer.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"
#include "Runtime/Network/StatePacker.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>

namespace
{
// Each benchmark iteration queues this many packets twice, once for each side of the ratio.
constexpr int kPackets = 100000;
const SystemAddress kPlayer(0x0B00000Bu, 7001);

struct CountingView : NetworkViewState
{
    // Every message carries the value 7, so an iteration whose packets are all dispatched adds
    // 700,000 here.
    std::uint64_t sum = 0;
    void Unpack(NetworkSession&, BitStream& stream, const NetworkMessageInfo&, std::uint8_t) override
    {
        std::uint32_t value = 0;
        stream.Read(value);
        sum += value;
    }
};

std::vector<std::uint8_t> StateMessage(const NetworkViewID& id, std::uint32_t value)
{
    // The order of the writes is the message's layout: the timestamp marker and its 8-byte time
    // come first, then the real message type, the view ID and the 4-byte value that Unpack reads.
    BitStream stream;
    stream.Write(std::uint8_t(ID_TIMESTAMP));
    stream.Write(std::uint64_t(1000));
    stream.Write(std::uint8_t(kNetworkStateUpdate));
    id.Write(stream);
    stream.Write(value);
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

void NetworkSessionProcessPacket(benchmark::State& state)
{
    // The maker stores the peer it creates in this pointer, which lets the benchmark queue packets
    // on the very peer the session reads. It has to be set before the session is constructed, and
    // it is cleared right after because it refers to this local variable.
    RecordingKitPeer* peer = nullptr;
    NetworkKitFactory::SetPeerMakerForTesting([&] { return peer = new RecordingKitPeer(); });
    NetworkSession session;
    NetworkKitFactory::SetPeerMakerForTesting({});
    session.SetSendRate(0.0f);
    session.InitializeServer(4, 0, false);
    // The player connects through a queued request and one untimed frame, so the state messages
    // measured later come from a player the session already knows.
    peer->QueueIncoming({kNetworkConnectionRequest, 0, 0, 0, 1}, kPlayer);
    session.NetworkUpdate();
    CountingView view;
    view.SetViewIDQuietly(NetworkViewID::Allocated(60)); // the player's first batch
    session.LinkView(view);
    view.AddToManager(session);
    const std::vector<std::uint8_t> message = StateMessage(view.GetViewID(), 7);

    double dispatched = 0.0;
    double receivedOnly = 0.0;
    for (auto _ : state)
    {
        // Filling the queue stays outside both clocks, so the cost of queueing counts for neither
        // side.
        for (int i = 0; i < kPackets; ++i)
            peer->QueueIncoming(message, kPlayer);
        auto start = std::chrono::steady_clock::now();
        while (Packet* packet = peer->ReceiveAll())
            peer->DeallocatePacket(packet);
        receivedOnly += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        for (int i = 0; i < kPackets; ++i)
            peer->QueueIncoming(message, kPlayer);
        start = std::chrono::steady_clock::now();
        // One frame has to take the whole queue. Packets left over would be drained by the next
        // iteration's receive-only loop and counted on the wrong side of the ratio.
        session.NetworkUpdate();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dispatched += seconds;
        // Only the dispatch frame is reported as the iteration's time; the receive-only drain
        // shows up through the counter alone.
        state.SetIterationTime(seconds);
    }
    benchmark::DoNotOptimize(view.sum);
    // Both sums run over all iterations, so 0.030 s dispatched against 0.010 s received gives 3.0.
    // With nothing measured the counter is 0 instead of a division by zero.
    state.counters["ratio_to_receive_only"] = receivedOnly > 0.0 ? dispatched / receivedOnly : 0.0;
    // A value above 0 means that messages were turned away, and the time is then not that of full
    // dispatch.
    state.counters["refused"] = double(session.GetStatistics().refusedMessages + session.GetStatistics().malformedMessages);
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(NetworkSessionProcessPacket)->UseManualTime()->Unit(benchmark::kMillisecond);

void StatePackerMixedValues(benchmark::State& state)
{
    constexpr int kPasses = 10000;
    double packed = 0.0;
    double copied = 0.0;
    std::vector<std::uint8_t> layout;
    std::uint64_t check = 0;
    for (auto _ : state)
    {
        // The stream is built before the clock starts, so its construction is not timed.
        BitStream stream(kPasses * 48);
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPasses; ++i)
        {
            stream.Write1();
            StatePacker writer(stream, false);
            bool flag = (i & 1) != 0;
            // The largest i, 9,999, fits in 16 bits, so the cast keeps the value. For i = 3 the
            // pass writes true, 3, 21, 1.5 and the position (1.5, 1, -1.5).
            std::int16_t shortValue = std::int16_t(i);
            std::int32_t number = i * 7;
            float real = float(i) * 0.5f;
            Vector3f position(real, 1.0f, -real);
            Quaternionf rotation;
            // The mask cycles the IDs through 0 to 1023; pass 1024 starts again at 0.
            NetworkViewID id = NetworkViewID::Allocated(std::uint32_t(i & 1023));
            writer.Serialize(flag);
            writer.Serialize(shortValue);
            writer.Serialize(number);
            writer.Serialize(real, 0.0f);
            writer.Serialize(position, 0.0f);
            writer.Serialize(rotation, 0.0f);
            writer.Serialize(id);
        }
        StatePacker reader(stream, true);
        for (int i = 0; i < kPasses; ++i)
        {
            bool bit = false, flag = false;
            std::int16_t shortValue = 0;
            std::int32_t number = 0;
            float real = 0.0f;
            Vector3f position;
            Quaternionf rotation;
            NetworkViewID id;
            // Takes the bit that Write1 put in front of the pass; without this read the fields
            // after it would be decoded one bit off. The Serialize calls below must keep the order
            // of the writing loop for the same reason.
            stream.Read(bit);
            reader.Serialize(flag);
            reader.Serialize(shortValue);
            reader.Serialize(number);
            reader.Serialize(real, 0.0f);
            reader.Serialize(position, 0.0f);
            reader.Serialize(rotation, 0.0f);
            reader.Serialize(id);
            // Summing decoded values gives the reads a result that is used after the loop.
            check += std::uint64_t(number) + id.m_ID;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        packed += seconds;
        state.SetIterationTime(seconds);

        // The same values as bytes: 1 + 2 + 4 + 4 + 12 + 16 + 12 per pass, copied out and back.
        constexpr std::size_t kPassBytes = 51;
        // Filling these 510,000 bytes and zeroing target touches the memory before the clock
        // starts, so the copies do not pay for its first use.
        layout.assign(kPassBytes * kPasses, 1);
        std::vector<std::uint8_t> target(layout.size());
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kPasses; ++i)
            std::memcpy(target.data() + i * kPassBytes, layout.data() + i * kPassBytes, kPassBytes);
        // The copy back stands for the reading half, as the first loop stands for the writing
        // half.
        for (int i = 0; i < kPasses; ++i)
            std::memcpy(layout.data() + i * kPassBytes, target.data() + i * kPassBytes, kPassBytes);
        benchmark::DoNotOptimize(layout.data());
        copied += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    benchmark::DoNotOptimize(check);
    state.counters["ratio_to_memcpy"] = copied > 0.0 ? packed / copied : 0.0;
}
BENCHMARK(StatePackerMixedValues)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

// Supplies main, which also runs the benchmarks registered by other source files linked into the
// same program.
BENCHMARK_MAIN();
