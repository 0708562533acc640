/*
 * Lets a test run networking code against KitPeerInterface and then look at what that code asked
 * for. Public fields carry data both ways: the test sets results and lookup tables before the code
 * runs, and reads the recorded lines and messages afterwards. Outgoing traffic is described by one
 * message record, whose fields match the parameters of the private send helper. Incoming packets
 * wait in a separate queue of pointers, so a test can prepare what arrives without touching what
 * was sent.
 */
#pragma once

#include "Runtime/Network/Kit/KitPeerInterface.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

// A peer that talks to nobody: it records every call with its arguments as a
// line of text, keeps the messages sent, answers queries from values the test
// sets, and hands out packets the test queued. Remote procedure calls are
// parsed and dispatched exactly as the real peer does.
class RecordingKitPeer : public KitPeerInterface
{
public:
    // One outgoing message with the options it was sent with. The fields match the parameters of
    // RecordSend one for one, so an option added here needs a parameter there too.
    struct SentMessage
    {
        std::string operation; // "Send", "RPC" or "RPCWithRelay"
        // The vector owns its bytes, so a test can still examine them after the sender's BitStream
        // or buffer is gone.
        std::vector<std::uint8_t> bytes;
        PacketPriority priority = HIGH_PRIORITY;
        PacketReliability reliability = RELIABLE_ORDERED;
        // Wider than the char the send methods take. Where char is signed, a channel passed as 200
        // arrives here as -56.
        int orderingChannel = 0;
        SystemAddress target;
        bool broadcast = false;
    };

    ~RecordingKitPeer() override;

    // What the test sees.
    mutable std::vector<std::string> calls;
    // Kept apart from the text lines so that a test can compare bytes and options directly instead
    // of parsing text.
    std::vector<SentMessage> sent;

    // What the test sets.
    bool startupResult = true;
    bool connectResult = true;
    bool sendResult = true;
    // Sends to these targets are recorded and then reported as failed.
    std::vector<SystemAddress> failingTargets;
    // SystemAddress equality covers address and port, so the same host on another port is a
    // different entry.
    std::vector<SystemAddress> connected;
    // The map orders its keys by address first and port second. A value set for one port is not
    // found under another port of the same host.
    std::map<SystemAddress, int> lastPings;
    std::map<SystemAddress, NetworkGUID> guids;
    SystemAddress internalAddress = SystemAddress(0x0100007Fu, 0);
    // Default construction leaves this equal to UNASSIGNED_SYSTEM_ADDRESS until the test sets it.
    SystemAddress externalAddress;
    NetworkGUID ownGUID = NetworkGUID(1234567890123ull);
    KitStatistics statistics;
    void QueueIncoming(const std::vector<std::uint8_t>& bytes, const SystemAddress& from,
                       const NetworkGUID& guid = UNASSIGNED_NETWORK_GUID);
    void ClearRecording();

    bool Startup(std::uint16_t maxConnections, int threadSleepMilliseconds, const SocketDescriptor* descriptors,
                 unsigned descriptorCount, int threadPriority) override;
    void InitializeSecurity() override;
    void DisableSecurity() override;
    void SetMaximumIncomingConnections(std::uint16_t count) override;
    std::uint16_t GetMaximumIncomingConnections() const override;
    std::uint16_t MaximumNumberOfPeers() const override;
    std::uint16_t NumberOfConnections() const override;
    void SetIncomingPassword(const char* passwordData, int passwordDataLength) override;
    void GetIncomingPassword(char* passwordData, int* passwordDataLength) override;
    bool Connect(const char* host, std::uint16_t remotePort, const char* passwordData, int passwordDataLength,
                 unsigned connectionAttemptCount, unsigned timeBetweenSendConnectionAttemptsMS) override;
    void Shutdown(unsigned blockDuration, std::uint8_t orderingChannel, PacketPriority priority) override;
    bool IsActive() const override;
    bool Send(const BitStream* bitStream, PacketPriority priority, PacketReliability reliability, char orderingChannel,
              const SystemAddress& target, bool broadcast) override;
    bool Send(const char* data, int length, PacketPriority priority, PacketReliability reliability,
              char orderingChannel, const SystemAddress& target, bool broadcast) override;
    Packet* Receive() override;
    Packet* ReceiveAll() override;
    void DeallocatePacket(Packet* packet) override;
    bool RegisterAsRemoteProcedureCall(const char* uniqueID, RPCHandler handler) override;
    void UnregisterAsRemoteProcedureCall(const char* uniqueID) override;
    bool RPC(const char* uniqueID, const BitStream* parameters, PacketPriority priority, PacketReliability reliability,
             char orderingChannel, const SystemAddress& target, bool broadcast,
             const KitTime* includedTimestamp) override;
    bool RPCWithRelay(const char* uniqueID, const BitStream* parameters, PacketPriority priority,
                      PacketReliability reliability, char orderingChannel, const SystemAddress& target, bool broadcast,
                      const KitTime* includedTimestamp, std::uint8_t relayID,
                      const SystemAddress& relayTarget) override;
    const char* HandleRPCPacket(const std::uint8_t* data, int length, const SystemAddress& sender) override;
    void CloseConnection(const SystemAddress& target, bool sendDisconnectionNotification,
                         std::uint8_t orderingChannel, PacketPriority priority) override;
    bool IsConnected(const SystemAddress& target) const override;
    void PingHost(const char* host, std::uint16_t remotePort) override;
    int GetLastPing(const SystemAddress& target) const override;
    void SetOccasionalPing(bool doPing) override;
    SystemAddress GetInternalID(const SystemAddress& target) const override;
    SystemAddress GetExternalID(const SystemAddress& target) const override;
    NetworkGUID GetGuidFromSystemAddress(const SystemAddress& address) const override;
    bool SendOutOfBand(const SystemAddress& target, const std::uint8_t* payload, std::size_t length) override;
    Packet* AllocatePacket(std::uint32_t length) override;
    void PushBackPacket(Packet* packet, bool pushAtHead) override;
    void AttachPlugin(KitPlugin* plugin) override;
    void DetachPlugin(KitPlugin* plugin) override;
    KitStatistics GetStatistics() const override;

private:
    // Const because the const queries of the interface must be able to record as well; this is
    // also why `calls` is mutable.
    void Record(const std::string& line) const;
    bool RecordSend(const std::string& operation, const std::uint8_t* data, std::size_t length,
                    PacketPriority priority, PacketReliability reliability, char orderingChannel,
                    const SystemAddress& target, bool broadcast);

    bool m_Active = false;
    std::uint16_t m_MaximumPeers = 0;
    std::uint16_t m_MaximumIncoming = 0;
    std::string m_Password;
    // A deque, because PushBackPacket can ask for either end of the queue. It holds plain
    // pointers, so removing an element or destroying the deque does not free the packet.
    std::deque<Packet*> m_Incoming;
    RPCRegistry m_RPCs;
    // Plain pointers again: destroying this vector does not destroy the plugins.
    std::vector<KitPlugin*> m_Plugins;
};
