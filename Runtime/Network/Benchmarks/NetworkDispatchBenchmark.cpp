// A server's frame over 10^5 small state messages from one player: the session takes each packet
// from the kit and dispatches it to its view. ratio_to_receive_only is the time of that frame over
// taking the same packets from the kit and freeing them without dispatch, in the same run.

#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RecordingKitPeer.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
constexpr int kPackets = 100000;
const SystemAddress kPlayer(0x0B00000Bu, 7001);

struct CountingView : NetworkViewState
{
    std::uint64_t sum = 0;
    void Unpack(BitStream& stream, const NetworkMessageInfo&, std::uint8_t) override
    {
        std::uint32_t value = 0;
        stream.Read(value);
        sum += value;
    }
};

std::vector<std::uint8_t> StateMessage(const NetworkViewID& id, std::uint32_t value)
{
    // The view ID is preceded by 1 + 8 + 1 bytes and followed by 4 bytes of value. The returned
    // copy is cut to the bytes in use, so spare room in the stream's buffer does not become part
    // of the message.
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
    RecordingKitPeer* peer = nullptr;
    NetworkKitFactory::SetPeerMakerForTesting([&] { return peer = new RecordingKitPeer(); });
    NetworkSession session;
    // An empty maker replaces the lambda once the session has its peer, since the lambda refers to
    // a local pointer.
    NetworkKitFactory::SetPeerMakerForTesting({});
    // A rate of 0 keeps the session's own periodic sends out of the measured frames.
    session.SetSendRate(0.0f);
    session.InitializeServer(4, 0, false);
    peer->QueueIncoming({kNetworkConnectionRequest, 0, 0, 0, 1}, kPlayer);
    session.NetworkUpdate();
    CountingView view;
    view.SetViewIDQuietly(NetworkViewID::Allocated(60)); // the player's first batch
    session.LinkView(view);
    view.AddToManager(session);
    // Built from the view's own ID, so the ID must be set before this point for the session to
    // find the view.
    const std::vector<std::uint8_t> message = StateMessage(view.GetViewID(), 7);

    double dispatched = 0.0;
    double receivedOnly = 0.0;
    for (auto _ : state)
    {
        for (int i = 0; i < kPackets; ++i)
            peer->QueueIncoming(message, kPlayer);
        auto start = std::chrono::steady_clock::now();
        // Each packet goes back to the peer as soon as it is taken: the baseline holds receiving
        // and freeing, but no parsing or view lookup.
        while (Packet* packet = peer->ReceiveAll())
            peer->DeallocatePacket(packet);
        receivedOnly += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        for (int i = 0; i < kPackets; ++i)
            peer->QueueIncoming(message, kPlayer);
        start = std::chrono::steady_clock::now();
        session.NetworkUpdate();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dispatched += seconds;
        // The benchmark is registered with UseManualTime, so this value is what the library
        // reports; the fills and the baseline drain stay out of it.
        state.SetIterationTime(seconds);
    }
    benchmark::DoNotOptimize(view.sum);
    state.counters["ratio_to_receive_only"] = receivedOnly > 0.0 ? dispatched / receivedOnly : 0.0;
    state.counters["refused"] = double(session.GetStatistics().refusedMessages + session.GetStatistics().malformedMessages);
    // One queue per iteration is counted, not two, because the receive-only packets are outside
    // the reported time.
    state.SetItemsProcessed(state.iterations() * kPackets);
}
BENCHMARK(NetworkSessionProcessPacket)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace

BENCHMARK_MAIN();
