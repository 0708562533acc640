#pragma once

#include "Runtime/Network/Kit/KitPeer.h"

#include <functional>
#include <memory>
#include <vector>

// Helpers for tests with real peers: every peer binds 127.0.0.1 on a port the
// system chooses, and every wait has a deadline.
namespace KitTest
{
constexpr std::uint32_t kWaitMilliseconds = 10000;

std::unique_ptr<KitPeer> StartLoopbackPeer(std::uint16_t maxConnections = 8, std::uint16_t maxIncoming = 8);
std::uint16_t PortOf(const KitPeerInterface& peer);
SystemAddress LoopbackAddress(std::uint16_t port);

// A copy of a received packet, so tests need not manage packet lifetimes.
struct Received
{
    std::vector<std::uint8_t> bytes;
    SystemAddress from;
    NetworkGUID guid;
    std::uint8_t id() const { return bytes.empty() ? 0 : bytes[0]; }
};

// Takes packets until one with the id arrives (others are kept in `others`
// when given). False on the deadline.
bool WaitForID(KitPeerInterface& peer, std::uint8_t id, Received* result = nullptr,
               std::vector<Received>* others = nullptr, std::uint32_t timeoutMilliseconds = kWaitMilliseconds,
               bool receiveAll = false);
// Drains packets into `into` until `done` holds or the deadline passes.
bool ReceiveUntil(KitPeerInterface& peer, std::vector<Received>& into, const std::function<bool()>& done,
                  std::uint32_t timeoutMilliseconds = kWaitMilliseconds, bool receiveAll = false);
// Polls `condition` until it holds or the deadline passes.
bool WaitUntil(const std::function<bool()>& condition, std::uint32_t timeoutMilliseconds = kWaitMilliseconds);
// Connects client to server on 127.0.0.1 and waits for both sides' events.
bool ConnectPair(KitPeer& server, KitPeer& client, const char* password = nullptr);
} // namespace KitTest
