// ScriptRPCPingPong: a server and a client on 127.0.0.1 call each other in turn, each call a
// script RPC (an int packed against the script's declaration, unpacked, checked and invoked on the
// receiving script). Its ratio_to_bare_kit_rpc is to the same ping-pong between the same two peers
// as bare kit calls with a native handler, timed in the same run.
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/Scripting/ScriptRPC.h"
#include "Runtime/Network/Scripting/Tests/ScriptRPCTestSupport.h"

#include <benchmark/benchmark.h>

#include <chrono>

using namespace RPCTest;

namespace
{
int ScriptPings()
{
    MonoClass* receiver = GameScriptClass("Receiver");
    int pings = 0;
    MONO(mono_field_static_get_value)
    (MONO(mono_class_vtable)(MONO(mono_domain_get)(), receiver),
     MONO(mono_class_get_field_from_name)(receiver, "Pings"), &pings);
    return pings;
}

// Pumps both peers until the count reaches the target; false when it does not within the wait.
template <typename Count> bool PumpUntil(ScriptPeer& a, ScriptPeer& b, Count count, int target)
{
    for (int spins = 0; spins < 2000000; ++spins)
    {
        a.session.NetworkUpdate();
        b.session.NetworkUpdate();
        if (count() >= target)
            return true;
    }
    return false;
}

void ScriptRPCPingPong(benchmark::State& state)
{
    if (StartRuntime() == nullptr)
    {
        state.SkipWithError("the managed runtime did not start");
        return;
    }
    const NetworkViewID viewID = NetworkViewID::Scene(5, 0);
    ScriptPeer server(viewID, {"Receiver"});
    ScriptPeer client(viewID, {"Receiver"});
    if (!Connect(server, {&client}, {&server, &client}))
    {
        state.SkipWithError("the peers did not connect");
        return;
    }
    int barePings = 0;
    for (ScriptPeer* peer : {&server, &client})
        peer->session.RegisterRPC("BarePing",
                                  [&barePings](RPCParameters* call)
                                  {
                                      BitStream arguments(call->input, (call->numberOfBitsOfData + 7) / 8, false);
                                      std::int32_t value = 0;
                                      arguments.Read(value);
                                      barePings += value;
                                  });
    const SystemAddress serverAddress = client.session.GetPlayerAddress(0);
    const SystemAddress clientAddress = server.session.GetPlayerAddress(1);
    MonoArray* one = Arguments({Int(1)});

    using Clock = std::chrono::steady_clock;
    Clock::duration scriptTime{}, bareTime{};
    std::int64_t rounds = 0;
    for (auto _ : state)
    {
        // One round trip of script calls.
        const auto scriptStart = Clock::now();
        const int pings = ScriptPings();
        ::ScriptRPC::SendRPC(server.session, *server.view, "Ping", kRPCOthers, one);
        bool ok = PumpUntil(server, client, ScriptPings, pings + 1);
        ::ScriptRPC::SendRPC(client.session, *client.view, "Ping", kRPCServer, one);
        ok = ok && PumpUntil(server, client, ScriptPings, pings + 2);
        scriptTime += Clock::now() - scriptStart;

        // The same round trip as bare kit calls.
        const auto bareStart = Clock::now();
        BitStream argument;
        argument.Write(std::int32_t(1));
        const int bare = barePings;
        KitTime now = server.session.GetKitTime();
        server.session.GetPeer().RPC("BarePing", &argument, HIGH_PRIORITY, RELIABLE_ORDERED, 0, clientAddress, false,
                                     &now);
        ok = ok && PumpUntil(
                       server, client, [&] { return barePings; }, bare + 1);
        now = client.session.GetKitTime();
        client.session.GetPeer().RPC("BarePing", &argument, HIGH_PRIORITY, RELIABLE_ORDERED, 0, serverAddress, false,
                                     &now);
        ok = ok && PumpUntil(
                       server, client, [&] { return barePings; }, bare + 2);
        bareTime += Clock::now() - bareStart;
        if (!ok)
        {
            state.SkipWithError("a call did not arrive");
            return;
        }
        ++rounds;
    }
    const double script = std::chrono::duration<double>(scriptTime).count();
    const double bare = std::chrono::duration<double>(bareTime).count();
    state.counters["ratio_to_bare_kit_rpc"] = bare > 0.0 ? script / bare : 0.0;
    state.counters["script_round_trip_us"] = rounds > 0 ? script * 1e6 / double(rounds) : 0.0;
    state.counters["bare_round_trip_us"] = rounds > 0 ? bare * 1e6 / double(rounds) : 0.0;
}
BENCHMARK(ScriptRPCPingPong)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
