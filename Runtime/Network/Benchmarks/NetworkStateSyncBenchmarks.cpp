// NetworkStateSyncSendRound: a server with 1,000 synchronised Transform views (reliable delta
// compression, the default 15 sends a second) and 8 clients on loopback. One round moves every
// transform and sends each view's state to the 8 players, as the server's frame does at the send
// rate; the clients drain their queues outside the timing. ratio_to_pack_only is the CPU time of
// the rounds over packing the same states into messages without sending them, in the same run.

#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

namespace
{
constexpr int kViews = 1000;
constexpr int kClients = 8;

// CPU time of the whole process, summed over all its threads, so work done on other threads counts
// while sleeping does not. Only differences between two calls are used; 2 s and 500,000,000 ns
// give 2.5.
double CPUSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// Takes packets straight from each client's peer, past the session, so nothing is unpacked. It
// stops at the first empty answer and therefore removes only what has arrived by then. Without it
// the clients' queues would grow with every round.
void DrainAll(std::vector<std::unique_ptr<NetworkSession>>& clients)
{
    for (auto& client : clients)
        while (Packet* packet = client->GetPeer().ReceiveAll())
            client->GetPeer().DeallocatePacket(packet);
}

// Runs every peer's frame until each client has its player ID.
bool ConnectClients(NetworkSession& server, std::vector<std::unique_ptr<NetworkSession>>& clients)
{
    // The server is started without a fixed port, so the one it really uses has to be read back
    // from it.
    const int port = server.GetLocalPort();
    for (auto& client : clients)
    {
        client->SetBindAddress("127.0.0.1");
        if (client->Connect("127.0.0.1", port, 0, "") != kNetworkNoError)
            return false;
    }
    // Bounds the wait: if the handshakes are not done in 10 seconds the function returns false and
    // the benchmark is skipped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        // Server and clients share this thread, so both sides need a frame in each turn for the
        // handshake to advance.
        server.NetworkUpdate();
        bool all = true;
        for (auto& client : clients)
        {
            // The update stands apart from the test below, whose short circuit would otherwise
            // skip the clients after the first unconnected one.
            client->NetworkUpdate();
            all = all && client->GetPeerType() == kNetworkClient;
        }
        // Both ends have to agree: a client may be ready before the server counts all 8, or the
        // other way round.
        if (all && server.GetConnectionCount() == kClients)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

void NetworkStateSyncSendRound(benchmark::State& state)
{
    // The class implementations are supplied before the object runtime starts, and the runtime
    // must be running before the game objects below are created.
    InitializeRuntime();
    SceneObjects::SupplyClassImplementations();
    NetworkClasses::SupplyClassImplementations();
    StartObjectRuntime();
    {
        // The sessions live in this inner block so that, when it runs to its end, they are
        // destroyed before StopObjectRuntime.
        NetworkSession server;
        server.SetBindAddress("127.0.0.1");
        server.SetSendRate(0.0f); // rounds are driven here, not by the frame
        server.InitializeServer(kClients, 0, false);
        std::vector<std::unique_ptr<NetworkSession>> clients;
        for (int i = 0; i < kClients; ++i)
            clients.push_back(std::make_unique<NetworkSession>());
        if (!ConnectClients(server, clients))
        {
            state.SkipWithError("the clients did not connect");
            return;
        }

        std::vector<NetworkView*> views;
        std::vector<Transform*> transforms;
        for (int i = 0; i < kViews; ++i)
        {
            Morvo::GameObject* gameObject = Morvo::CreateGameObject("Synchronised");
            EngineString error;
            auto* view = static_cast<NetworkView*>(AddComponent(*gameObject, ClassID::NetworkView, nullptr, &error));
            server.LinkView(*view);
            view->AddToManager(server);
            // Each view gets an ID from the server, after it has been linked and added to the
            // server's manager.
            view->SetViewID(server, server.AllocateViewID());
            views.push_back(view);
            transforms.push_back(static_cast<Transform*>(gameObject->GetTransformComponent()));
        }
        // Every player has the initial states.
        for (NetworkView* view : views)
            view->SendStateToOthers(server);
        // Clears the initial states, so the first measured round does not start on top of their
        // backlog.
        DrainAll(clients);

        double sent = 0.0;
        double packed = 0.0;
        float offset = 0.0f;
        BitStream stream;
        std::vector<std::uint8_t> newState;
        for (auto _ : state)
        {
            // The growing offset gives every transform a new position each round, so the delta
            // comparison finds a change in every view. In the third round view 5 stands at about
            // (0.03, 5, 0).
            offset += 0.01f;
            for (int i = 0; i < kViews; ++i)
                transforms[std::size_t(i)]->SetLocalPosition(Vector3f(offset, float(i), 0.0f));

            // Packing comes before sending, so that the last sent state it compares with is still
            // that of the previous round.
            double start = CPUSeconds();
            for (NetworkView* view : views)
            {
                // Empties the buffer for the next view but keeps its capacity, which spares an
                // allocation per view.
                newState.clear();
                view->Pack(server, stream, &newState, &view->GetLastSentState(), kNetworkStateUpdate);
            }
            packed += CPUSeconds() - start;

            start = CPUSeconds();
            for (NetworkView* view : views)
                view->SendStateToOthers(server);
            const double seconds = CPUSeconds() - start;
            sent += seconds;
            // Reports the CPU seconds of the sends only; moving the transforms and the pack-only
            // pass are left out.
            state.SetIterationTime(seconds);

            // Manual time already leaves the drain out; the pause also keeps it out of the
            // library's own timers.
            state.PauseTiming();
            DrainAll(clients);
            state.ResumeTiming();
        }
        state.counters["ratio_to_pack_only"] = packed > 0.0 ? sent / packed : 0.0;
        // An item is one view's state for one client, so a round counts 8,000.
        state.SetItemsProcessed(state.iterations() * kViews * kClients);
        // The clients leave first, while the server is still up.
        for (auto& client : clients)
            client->Disconnect(0, true);
        server.Disconnect(0, true);
    }
    StopObjectRuntime();
}
BENCHMARK(NetworkStateSyncSendRound)->UseManualTime()->Unit(benchmark::kMillisecond);
} // namespace
