// Small reliable-ordered messages over loopback: messages per second and
// round-trip time of the kit, each beside the bare transport library measured
// in the same run, with the kit's figure as a ratio of the transport's.

#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <arpa/inet.h>
#include <enet/enet.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <thread>

namespace
{
constexpr int kBatch = 1000;
// Both Send helpers read exactly this many bytes, so payload buffers must be at least this long.
constexpr int kPayloadBytes = 16;
typedef std::chrono::steady_clock Clock;

// Two bare transport hosts serviced on the calling thread.
struct TransportPair
{
    ENetHost* server = nullptr;
    ENetHost* client = nullptr;
    ENetPeer* toServer = nullptr;
    ENetPeer* toClient = nullptr;

    bool Open()
    {
        enet_initialize();
        ENetAddress address;
        enet_address_set_host_ip(&address, "127.0.0.1");
        // Port 0 lets the system choose a free port; the real one is read back from the server's
        // socket below.
        address.port = 0;
        server = enet_host_create(&address, 4, 2, 0, 0);
        client = enet_host_create(&address, 4, 2, 0, 0);
        if (server == nullptr || client == nullptr)
            return false;
        ENetAddress bound;
        enet_socket_get_address(server->socket, &bound);
        bound.host = address.host;
        toServer = enet_host_connect(client, &bound, 2, 0);
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // The two ends finish at different moments: the server's end is known from its connect
        // event, the client's from the peer state. Both hosts are serviced here because ENet makes
        // progress only inside such calls.
        while ((toClient == nullptr || toServer->state != ENET_PEER_STATE_CONNECTED) && Clock::now() < deadline)
        {
            ENetEvent event;
            while (enet_host_service(server, &event, 0) > 0)
                if (event.type == ENET_EVENT_TYPE_CONNECT)
                    toClient = event.peer;
            // Waits up to 1 ms for traffic, which keeps the loop from spinning at full speed.
            enet_host_service(client, &event, 1);
        }
        return toClient != nullptr;
    }
    ~TransportPair()
    {
        // Either host may be null when Open failed part way or did not run.
        if (client != nullptr)
            enet_host_destroy(client);
        if (server != nullptr)
            enet_host_destroy(server);
    }
    static void Send(ENetPeer* peer, const std::uint8_t* bytes)
    {
        // ENet copies the bytes into the packet and only queues it here. It leaves on the next
        // flush or service call, which is why the benchmarks flush after sending.
        enet_peer_send(peer, 0, enet_packet_create(bytes, kPayloadBytes, ENET_PACKET_FLAG_RELIABLE));
    }
    // Services both hosts until `host` has received `count` messages.
    int Pump(ENetHost* host, int count)
    {
        int received = 0;
        // The sending host needs servicing as well: it has to handle acknowledgements and resend
        // lost packets while the receiver is being drained.
        ENetHost* other = host == server ? client : server;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (received < count && Clock::now() < deadline)
        {
            ENetEvent event;
            enet_host_service(other, &event, 0);
            if (event.type == ENET_EVENT_TYPE_RECEIVE)
                enet_packet_destroy(event.packet);
            while (enet_host_service(host, &event, 0) > 0)
            {
                if (event.type == ENET_EVENT_TYPE_RECEIVE)
                {
                    // A received packet belongs to the caller, so it is destroyed once counted.
                    enet_packet_destroy(event.packet);
                    ++received;
                }
            }
        }
        // Less than `count` means the ten seconds ran out.
        return received;
    }
};

// The kit's counterpart of TransportPair. There is no Pump here: the calling thread just sends and
// polls Receive.
struct KitPair
{
    std::unique_ptr<KitPeer> server = std::make_unique<KitPeer>();
    std::unique_ptr<KitPeer> client = std::make_unique<KitPeer>();
    SystemAddress serverAddress;
    SystemAddress clientAddress;

    bool Open()
    {
        SocketDescriptor descriptor(0, "127.0.0.1");
        if (!server->Startup(4, 1, &descriptor, 1, -99999) || !client->Startup(4, 1, &descriptor, 1, -99999))
            return false;
        server->SetMaximumIncomingConnections(4);
        // Startup was given port 0, so the address to connect to is known only now.
        serverAddress = server->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
        clientAddress = client->GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
        client->Connect("127.0.0.1", serverAddress.port, nullptr, 0, 12, 500);
        // Each peer has its own queue, so the server's notification can wait there while the
        // client's answer is polled first.
        return Count(*client, 1, ID_CONNECTION_REQUEST_ACCEPTED) == 1 && Count(*server, 1, ID_NEW_INCOMING_CONNECTION) == 1;
    }
    // Polls until `count` packets with the id arrived.
    static int Count(KitPeer& peer, int count, std::uint8_t id)
    {
        int received = 0;
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while (received < count && Clock::now() < deadline)
        {
            Packet* packet = peer.Receive();
            if (packet == nullptr)
            {
                std::this_thread::yield();
                continue;
            }
            // Adds 1 for a matching ID and 0 otherwise. Packets with other IDs are dropped, so
            // waiting for one ID discards whatever arrives ahead of it.
            received += packet->data[0] == id;
            peer.DeallocatePacket(packet);
        }
        return received;
    }
    static void Send(KitPeer& peer, const std::uint8_t* bytes, const SystemAddress& to)
    {
        peer.Send(reinterpret_cast<const char*>(bytes), kPayloadBytes, HIGH_PRIORITY, RELIABLE_ORDERED, 0, to, false);
    }
};

double Seconds(Clock::duration duration)
{
    return std::chrono::duration<double>(duration).count();
}

void BM_ReliableOrderedThroughput(benchmark::State& state)
{
    // Connected once outside the timed loop, so connection set-up does not enter the figures.
    TransportPair transport;
    KitPair kit;
    if (!transport.Open() || !kit.Open())
    {
        state.SkipWithError("loopback peers did not connect");
        return;
    }
    // The first byte, 130, is the message ID that Count looks for; the other 15 bytes are zero.
    std::uint8_t payload[kPayloadBytes] = {130};
    double kitSeconds = 0;
    double transportSeconds = 0;
    std::int64_t messages = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            KitPair::Send(*kit.client, payload, kit.serverAddress);
        const int kitReceived = KitPair::Count(*kit.server, kBatch, 130);
        // The time runs from the first send to the arrival of the last message, so it covers
        // delivery and not just queuing.
        kitSeconds += Seconds(Clock::now() - start);

        start = Clock::now();
        for (int i = 0; i < kBatch; ++i)
            TransportPair::Send(transport.toServer, payload);
        enet_host_flush(transport.client);
        const int transportReceived = transport.Pump(transport.server, kBatch);
        transportSeconds += Seconds(Clock::now() - start);
        // A short batch would include a ten-second time-out in its time, so the run stops instead
        // of reporting a skewed rate.
        if (kitReceived != kBatch || transportReceived != kBatch)
        {
            state.SkipWithError("messages went missing");
            return;
        }
        messages += kBatch;
    }
    // With 20 iterations, 20 * 1000 = 20000 messages are counted; if the kit took 0.5 s in total,
    // the rate is 40000 per second. The ratio divides rates, so above 1 means the kit is faster.
    const double kitRate = double(messages) / kitSeconds;
    const double transportRate = double(messages) / transportSeconds;
    state.counters["kit_msgs_per_s"] = kitRate;
    state.counters["transport_msgs_per_s"] = transportRate;
    state.counters["kit_to_transport_ratio"] = kitRate / transportRate;
}
BENCHMARK(BM_ReliableOrderedThroughput)->Unit(benchmark::kMillisecond)->Iterations(20);

// Sends one message to the server and one back, waiting for each hop before starting the next, so
// a single message is in flight at a time. The ratio divides times here, so above 1 means the kit
// is slower, the reverse of the throughput ratio.
void BM_ReliableOrderedRoundTrip(benchmark::State& state)
{
    TransportPair transport;
    KitPair kit;
    if (!transport.Open() || !kit.Open())
    {
        state.SkipWithError("loopback peers did not connect");
        return;
    }
    std::uint8_t payload[kPayloadBytes] = {130};
    double kitSeconds = 0;
    double transportSeconds = 0;
    std::int64_t trips = 0;
    for (auto _ : state)
    {
        auto start = Clock::now();
        KitPair::Send(*kit.client, payload, kit.serverAddress);
        KitPair::Count(*kit.server, 1, 130);
        KitPair::Send(*kit.server, payload, kit.clientAddress);
        KitPair::Count(*kit.client, 1, 130);
        kitSeconds += Seconds(Clock::now() - start);

        start = Clock::now();
        TransportPair::Send(transport.toServer, payload);
        enet_host_flush(transport.client);
        transport.Pump(transport.server, 1);
        TransportPair::Send(transport.toClient, payload);
        enet_host_flush(transport.server);
        transport.Pump(transport.client, 1);
        transportSeconds += Seconds(Clock::now() - start);
        ++trips;
    }
    // Seconds per trip scaled to microseconds: 0.1 s over 2000 trips gives 50.
    state.counters["kit_rtt_us"] = kitSeconds / double(trips) * 1e6;
    state.counters["transport_rtt_us"] = transportSeconds / double(trips) * 1e6;
    state.counters["kit_to_transport_ratio"] = kitSeconds / transportSeconds;
}
BENCHMARK(BM_ReliableOrderedRoundTrip)->Unit(benchmark::kMicrosecond)->Iterations(2000);
} // namespace

// Defines main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
