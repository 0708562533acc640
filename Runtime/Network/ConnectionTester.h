#pragma once

#include "Runtime/Network/Kit/KitPeerInterface.h"

#include <cstdint>
#include <functional>
#include <memory>

class NatTypeDetectionClient;
class NetworkSession;

// What the connection tester found out about this machine.
enum ConnectionTesterStatus
{
    kConnectionTesterError = -2,
    kConnectionTesterUndetermined = -1,
    kPublicIPIsConnectable = 2,
    kPublicIPPortBlocked = 3,
    kPublicIPNoServerStarted = 4,
    kLimitedNATPunchthroughPortRestricted = 5,
    kLimitedNATPunchthroughSymmetric = 6,
    kNATPunchthroughFullCone = 7,
    kNATPunchthroughAddressRestrictedCone = 8,
};

// Messages between a game and the connection tester service, on the tester's own peer.
enum ConnectionTesterMessageID : std::uint8_t
{
    // To the tester: int32 the port of this machine's server; the tester connects back to it.
    kConnectionTesterRequestPublicTest = 253,
    // From the tester: the server port did not answer.
    kConnectionTesterPortUnreachable = 254,
};

// Asks the connection tester service whether this machine can be reached and behind which kind of
// NAT it sits. It talks through a peer of its own (the session's peer serves the game) and accepts
// the tester's answers only from the tester's address. Time-outs count whole seconds of a steady
// clock, so a wall clock set back cannot hold a test or the error window open.
class ConnectionTester
{
public:
    enum Mode
    {
        kIdle = 0,
        kNATTest = 1,
        kPublicAddressTest = 2,
    };
    // Whole seconds on a steady clock.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kTestSeconds = 60;
    static constexpr unsigned kShutdownMilliseconds = 200;

    ConnectionTester(NetworkSession& session, const SystemAddress& address);
    ~ConnectionTester();
    ConnectionTester(const ConnectionTester&) = delete;
    ConnectionTester& operator=(const ConnectionTester&) = delete;

    void SetClock(Clock clock) { m_Clock = std::move(clock); }
    // A new tester: the running test stops and the status is undetermined again.
    void SetAddress(const SystemAddress& address);
    const SystemAddress& GetAddress() const { return m_Address; }

    // Starts a test unless one runs or an error is younger than the window; the status.
    int Start(bool forceNATTest);
    // Once per frame: reads the tester's answers and ends a test that ran too long; the status.
    int Update();
    void Finish(int status);
    // The tester reached this machine's server: the public address test succeeded.
    void ReachedServer();

    int GetStatus() const { return m_Status; }
    int GetMode() const { return m_Mode; }
    KitPeerInterface& GetPeer() const { return *m_Peer; }

private:
    void RequestTest();
    void Handle(Packet& packet);

    NetworkSession& m_Session;
    KitPeerInterface* m_Peer = nullptr;
    std::unique_ptr<NatTypeDetectionClient> m_Detection;
    SystemAddress m_Address;
    Clock m_Clock;
    int m_Status = kConnectionTesterUndetermined;
    int m_Mode = kIdle;
    std::int64_t m_StartTime = 0;
};
