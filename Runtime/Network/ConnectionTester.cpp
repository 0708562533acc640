/*
 * Finds out, with the help of a tester server, whether this machine can be reached on its public
 * address or what kind of NAT it is behind. Start uses a peer of its own, apart from the session's
 * game peer, and returns without waiting, so the caller has to keep calling Update. Update drains
 * that peer and has RequestTest ask for the test once the tester accepts the connection. The
 * answer arrives as a packet there or, for a reachable public address, through ReachedServer.
 * Finish then stores the status, makes the tester idle and shuts its peer down.
 */
#include "Runtime/Network/ConnectionTester.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/NatTypeDetection.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/NetworkSession.h"

#include <chrono>

namespace
{
// A steady clock keeps changes of the system time from ending or prolonging a test. Fractions are
// dropped: 10.9 and 11.1 count as one second apart, which is why the limits are compared with >
// and never cut a test short.
std::int64_t SteadyWholeSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int kTesterPeerConnections = 2;
// Marks a packet that does not end the test. It must differ from every status and from 0, which
// StatusOfNATType returns for an unknown type.
constexpr int kNoFinish = -100;

// The NAT type of the tester's 108 as a status; 0 for a type it does not know.
int StatusOfNATType(std::uint8_t type)
{
    // The index is the type byte from the tester, so the order of the entries matters: 0 gives
    // kPublicIPIsConnectable and 4 the symmetric NAT. The byte is unsigned, so the one upper bound
    // covers every bad value.
    static const int statuses[] = {kPublicIPIsConnectable, kNATPunchthroughFullCone,
                                   kNATPunchthroughAddressRestrictedCone, kLimitedNATPunchthroughPortRestricted,
                                   kLimitedNATPunchthroughSymmetric};
    return type < 5 ? statuses[type] : 0;
}
} // namespace

ConnectionTester::ConnectionTester(NetworkSession& session, const SystemAddress& address)
    : m_Session(session), m_Detection(std::make_unique<NatTypeDetectionClient>()), m_Address(address),
      m_Clock(&SteadyWholeSeconds)
{
    m_Peer = NetworkKitFactory::GetPeerInterface();
    // NAT detection works through this peer, so the plugin is attached before the peer is ever
    // started.
    m_Peer->AttachPlugin(m_Detection.get());
}

ConnectionTester::~ConnectionTester()
{
    // The order matters: the peer is stopped, then lets go of the plugin, then is destroyed.
    // m_Detection is freed only after this body, so the peer never holds a dead plugin.
    m_Peer->Shutdown(kShutdownMilliseconds, 0, LOW_PRIORITY);
    m_Peer->DetachPlugin(m_Detection.get());
    NetworkKitFactory::DestroyPeerInterface(m_Peer);
}

// Drops a running test without a result. It also clears a held error, so the next Start can try
// the new tester at once.
void ConnectionTester::SetAddress(const SystemAddress& address)
{
    m_Address = address;
    m_Status = kConnectionTesterUndetermined;
    m_Mode = kIdle;
    m_Peer->Shutdown(kShutdownMilliseconds, 0, LOW_PRIORITY);
}

// Going idle ends the loop in Update, and the status stays readable afterwards. The shutdown is
// why Start checks whether the peer has to be started again.
void ConnectionTester::Finish(int status)
{
    m_Status = status;
    m_Mode = kIdle;
    m_Peer->Shutdown(kShutdownMilliseconds, 0, LOW_PRIORITY);
}

// The success of the public address test does not come as a packet on m_Peer: the proof is the
// tester's own connection to the game server.
void ConnectionTester::ReachedServer()
{
    // The tester connects back only when asked; an unasked connection proves nothing.
    if (m_Mode == kPublicAddressTest)
        Finish(kPublicIPIsConnectable);
}

// Returns kConnectionTesterUndetermined while a test is under way. Once a test has finished with a
// result other than an error, another call starts a new one.
int ConnectionTester::Start(bool forceNATTest)
{
    const std::int64_t now = m_Clock();
    if (m_Status == kConnectionTesterError)
    {
        // The error is held from the start of the failed test, not from its failure: one begun at
        // second 100 that fails at 103 is repeated only after second 100 + kTestSeconds.
        if (now - m_StartTime <= kTestSeconds)
            return kConnectionTesterError;
        m_StartTime = now;
        m_Status = kConnectionTesterUndetermined;
    }
    // Repeated calls neither restart a running test nor move m_StartTime, so polling cannot put
    // off the timeout.
    if (m_Mode != kIdle)
        return kConnectionTesterUndetermined;

    if (!m_Peer->IsActive())
    {
        const SocketDescriptor descriptor(0, m_Session.GetBindAddress());
        if (!m_Peer->Startup(kTesterPeerConnections, 1, &descriptor, 1, -99999))
        {
            ErrorString("Failed to initialize network connection before NAT test.");
            m_Status = kConnectionTesterError;
            return kConnectionTesterError;
        }
    }
    m_StartTime = now;

    if (HavePublicAddress() && !forceNATTest)
    {
        m_Session.LogInfo(0, "Starting public address connection test.");
        // The tester has to connect back to a listening game server, so without one there is
        // nothing to test. Finish is used here because the peer has already been started.
        if (m_Session.GetPeerType() != kNetworkServer)
        {
            Finish(kPublicIPNoServerStarted);
            return kPublicIPNoServerStarted;
        }
        if (!m_Peer->Connect(m_Address.ToString(false).c_str(), m_Address.port, nullptr, 0))
        {
            ErrorString("Failed to connect the connection tester.");
            Finish(kConnectionTesterError);
            return kConnectionTesterError;
        }
        m_Mode = kPublicAddressTest;
        m_Status = kConnectionTesterUndetermined;
        return kConnectionTesterUndetermined;
    }

    // Set before RequestTest can run, since that method chooses its request by m_Mode.
    m_Mode = kNATTest;
    m_Status = kConnectionTesterUndetermined;
    if (m_Peer->IsConnected(m_Address))
    {
        // No connection event will come to start it: ask at once.
        RequestTest();
        return m_Status;
    }
    m_Session.LogInfo(0, "Connecting to connection tester at %s", m_Address.ToString().c_str());
    if (!m_Peer->Connect(m_Address.ToString(false).c_str(), m_Address.port, nullptr, 0))
    {
        ErrorString("Failed to connect to connection tester during NAT test.");
        Finish(kConnectionTesterError);
        return kConnectionTesterError;
    }
    return kConnectionTesterUndetermined;
}

void ConnectionTester::RequestTest()
{
    if (m_Mode == kNATTest)
    {
        m_Session.LogInfo(0, "Starting NAT connection test.");
        // A detection that does not start is only logged; the test stays under way and the time
        // limit in Update still applies.
        if (!m_Detection->DetectNATType(m_Address))
            ErrorString("Failed to start the NAT test with the connection tester.");
    }
    else if (m_Mode == kPublicAddressTest)
    {
        KitPeerInterface& game = m_Session.GetPeer();
        // The port sent is that of the game's peer, not of this tester's peer, because that is the
        // one the tester is to reach. It is 0 when the game's peer is not running.
        const int port = game.IsActive() ? game.GetInternalID(UNASSIGNED_SYSTEM_ADDRESS).port : 0;
        BitStream request;
        request.Write(std::uint8_t(kConnectionTesterRequestPublicTest));
        request.Write(std::int32_t(port));
        m_Peer->Send(&request, HIGH_PRIORITY, RELIABLE, 0, m_Address, false);
        m_Session.LogInfo(0, "Connection Tester requesting test on external IP and port %d", port);
    }
}

int ConnectionTester::Update()
{
    // Checked before any packet is read, so an answer that is still queued when the time is up no
    // longer counts.
    if (m_Mode != kIdle && m_Clock() - m_StartTime > kTestSeconds)
    {
        LogString("Timeout during connection test");
        // Kept as the status: an unforced test keeps answering the error instead of starting again.
        Finish(kConnectionTesterError);
        return m_Status;
    }
    // The mode is checked on every pass because Finish may have shut the peer down in the previous
    // one.
    while (m_Mode != kIdle && m_Peer->IsActive())
    {
        Packet* packet = m_Peer->Receive();
        if (packet == nullptr)
            break;
        // A finishing answer shuts the peer down, which frees what it still holds: the packet goes back first.
        int finish = kNoFinish;
        // An empty packet has no type byte to read, so it is only freed.
        if (packet->length == 0)
            ;
        else if (packet->systemAddress != m_Address)
            m_Session.LogError(0, "Message %d from %s, which is not the connection tester, was ignored.",
                               int(packet->data[0]), packet->systemAddress.ToString().c_str());
        else
        {
            const std::string sender = m_Address.ToString();
            switch (packet->data[0])
            {
            case ID_CONNECTION_REQUEST_ACCEPTED:
                RequestTest();
                break;
            case ID_CONNECTION_ATTEMPT_FAILED:
                m_Session.LogInfo(0, "Failed to connect to connection tester at %s", sender.c_str());
                finish = kConnectionTesterError;
                break;
            // The connection already exists and no acceptance will follow, so the test is
            // requested from here.
            case ID_ALREADY_CONNECTED:
                m_Session.LogInfo(0, "Already connected to connection tester, attempting to trigger new test.");
                RequestTest();
                break;
            case ID_NO_FREE_INCOMING_CONNECTIONS:
                m_Session.LogError(0, "The connection tester is not accepting new connections, test finished.");
                finish = kConnectionTesterError;
                break;
            case ID_DISCONNECTION_NOTIFICATION:
                m_Session.LogInfo(0, "Disconnected from connection tester.");
                finish = kConnectionTesterError;
                break;
            case ID_CONNECTION_LOST:
                m_Session.LogError(0, "Lost connection to connection tester.");
                finish = kConnectionTesterError;
                break;
            case ID_CONNECTION_BANNED:
                m_Session.LogInfo(0, "The connection tester has banned this connection.");
                finish = kConnectionTesterError;
                break;
            case ID_NAT_TYPE_DETECTION_RESULT:
                // The answer needs two bytes, the message type and the NAT type. Type 2 gives
                // kNATPunchthroughAddressRestrictedCone; type 9 or a one-byte packet gives 0,
                // which becomes an error below.
                finish = packet->length >= 2 ? StatusOfNATType(packet->data[1]) : 0;
                if (finish == 0)
                {
                    m_Session.LogError(0, "Connection Tester returned invalid NAT type.");
                    finish = kConnectionTesterError;
                }
                break;
            // The failing counterpart of ReachedServer: the tester reports that it could not get
            // through to the port.
            case kConnectionTesterPortUnreachable:
                finish = kPublicIPPortBlocked;
                break;
            default:
                // An unknown message does not end the test; a later packet or the time limit still
                // can.
                m_Session.LogInfo(0, "Received invalid message type %d from connection tester at %s",
                                  int(packet->data[0]), sender.c_str());
                break;
            }
        }
        m_Peer->DeallocatePacket(packet);
        if (finish != kNoFinish)
            Finish(finish);
    }
    return m_Status;
}
