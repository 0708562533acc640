/*
 * Runs one endpoint of the networking kit on top of an ENet host. Startup creates the host and a
 * thread whose passes hold m_Mutex while they handle events, run timers and flush.
 * InterceptDatagram sees each datagram before ENet does and answers those outside connections;
 * HandleEvent sends channel 0 to the handshake and clock code and other channels to user data. The
 * server challenges, the client requests, the server accepts, and Connection::state decides which
 * message may come next. Results reach the user as queued packets. Shutdown must stop the thread
 * before it destroys the host.
 */
#include "Runtime/Network/Kit/KitPeer.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/KitPeerConnection.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>

using namespace KitPeerDetail;

namespace
{
// The peer whose host is being serviced on this thread; the transport's
// datagram callback has no user pointer of its own.
thread_local KitPeer* t_ServicingPeer = nullptr;

// ENet treats a return of 1 as a datagram already dealt with and 0 as one it should process
// itself, so without a servicing peer everything goes to ENet.
int ENET_CALLBACK InterceptCallback(ENetHost* host, ENetEvent* event)
{
    (void)event;
    return t_ServicingPeer != nullptr ? t_ServicingPeer->InterceptDatagram(host) : 0;
}

// Must surround any enet_host_service call, which runs the callback on the same thread. The
// destructor sets null rather than the previous peer, so scopes on one thread must not be nested.
struct ServicingScope
{
    explicit ServicingScope(KitPeer* peer) { t_ServicingPeer = peer; }
    ~ServicingScope() { t_ServicingPeer = nullptr; }
};

// The static is initialized once even when several peers start at the same time. A failure is
// remembered too, and later calls do not try again.
bool InitializeTransportOnce()
{
    static const bool initialized = enet_initialize() == 0;
    return initialized;
}

NetworkGUID MakeRandomGUID()
{
    // Joins two draws from the device into 64 bits and draws again on zero or all ones, so no peer
    // starts with either value as its GUID.
    std::random_device device;
    std::uint64_t value = 0;
    do
    {
        value = (std::uint64_t(device()) << 32) ^ device();
    } while (value == 0 || value == ~std::uint64_t(0));
    return NetworkGUID(value);
}

// The disconnect data is a number chosen by the other side. Only these five may become a packet
// id; HandleDisconnect reports anything else as ID_CONNECTION_ATTEMPT_FAILED.
bool IsRefusalID(std::uint32_t data)
{
    return data == ID_ALREADY_CONNECTED || data == ID_NO_FREE_INCOMING_CONNECTIONS || data == ID_CONNECTION_BANNED ||
           data == ID_INVALID_PASSWORD || data == ID_CONNECTION_ATTEMPT_FAILED;
}
} // namespace

KitPeer::KitPeer() : m_GUID(MakeRandomGUID()) {}

KitPeer::~KitPeer()
{
    // Plugins may be gone already when their peer is destroyed; they hear
    // only about shutdowns asked for while they are attached.
    m_Plugins.clear();
    Shutdown(0, 0, LOW_PRIORITY);
    // Shutdown returns early when there is no host and then leaves the queue alone, so it is
    // emptied here as well.
    for (Packet* packet = PopPacket(); packet != nullptr; packet = PopPacket())
        DeallocatePacket(packet);
}

// Returns false if the peer is already started, if maxConnections is zero or if the transport
// cannot start. Only the first descriptor is used; without one the peer listens on all interfaces,
// on a port the system picks.
bool KitPeer::Startup(std::uint16_t maxConnections, int threadSleepMilliseconds, const SocketDescriptor* descriptors,
                      unsigned descriptorCount, int threadPriority)
{
    (void)threadPriority;
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Host != nullptr || maxConnections == 0 || !InitializeTransportOnce())
        return false;
    ENetAddress bind;
    bind.host = ENET_HOST_ANY;
    bind.port = 0;
    if (descriptors != nullptr && descriptorCount > 0)
    {
        bind.port = descriptors[0].port;
        if (!descriptors[0].hostAddress.empty() && !ParseDottedAddress(descriptors[0].hostAddress, bind.host))
        {
            ErrorString("The network peer's bind address is not a dotted IPv4 address.");
            return false;
        }
    }
    // Refusals travel over a transport connection, so a full server needs slots beyond
    // maxConnections to be able to tell a client that it is full.
    const std::size_t slots = std::size_t(maxConnections) + kSpareTransportSlots;
    m_Host = enet_host_create(&bind, slots, KitWire::kTransportChannelCount, 0, 0);
    if (m_Host == nullptr)
        return false;
    m_Host->intercept = InterceptCallback;
    // The 64 bytes beyond the largest message leave room for what is wrapped around it, such as
    // the 24 bytes that sealing adds.
    m_Host->maximumPacketSize = kKitMaximumMessageBytes + 64;
    ENetAddress bound;
    // With port 0 the real port is known only after binding, so it is read back from the socket;
    // the requested address is the fallback.
    if (enet_socket_get_address(m_Host->socket, &bound) == 0)
        m_BoundAddress = SystemAddress(bound.host, bound.port);
    else
        m_BoundAddress = SystemAddress(bind.host, bind.port);
    // Non-blocking, so that draining it can never stall the service thread.
    m_WakeEvent = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (m_WakeEvent < 0)
    {
        DestroyHost();
        return false;
    }
    m_MaximumPeers = maxConnections;
    m_Statistics = KitStatistics();
    // The thread wakes on every datagram; the sleep only paces timers.
    m_SleepMilliseconds = std::uint32_t(std::clamp(threadSleepMilliseconds, 1, 10));
    // Has to be set before the thread starts, or ServiceLoop could see false and end at once. The
    // first pass then waits for m_Mutex until Startup returns.
    m_Running = true;
    m_Thread = std::thread([this] { ServiceLoop(); });
    return true;
}

void KitPeer::ServiceLoop()
{
    // The host and the wake event outlive the thread, so both may be waited on unlocked.
    pollfd waits[2] = {{m_Host->socket, POLLIN, 0}, {m_WakeEvent, POLLIN, 0}};
    while (m_Running.load())
    {
        ServiceOnce();
        waits[0].revents = 0;
        waits[1].revents = 0;
        if (poll(waits, 2, int(m_SleepMilliseconds)) > 0 && (waits[1].revents & POLLIN) != 0)
        {
            // Reading sets the event's counter back to zero. Left unread, it would make every
            // following poll return immediately and the thread would spin.
            std::uint64_t count = 0;
            [[maybe_unused]] const ssize_t drained = read(m_WakeEvent, &count, sizeof(count));
        }
    }
}

// The first caller since the last pass writes to the event; later ones find m_WakePending set and
// skip the system call, since the thread is going to wake anyway.
void KitPeer::WakeServiceThread()
{
    if (m_WakeEvent >= 0 && !m_WakePending.exchange(true))
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = write(m_WakeEvent, &one, sizeof(one));
    }
}

void KitPeer::ServiceOnce()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    // Cleared at the start of the pass, so a wake asked for while the pass is running writes to
    // the event again and the next poll returns without waiting.
    m_WakePending = false;
    m_SendsSinceServicePass = 0;
    ServicingScope scope(this);
    ENetEvent event;
    // A time-out of 0 takes what is there without waiting. An error gives a negative result and
    // ends the loop as well.
    while (enet_host_service(m_Host, &event, 0) > 0)
        HandleEvent(event);
    RunTimers();
    // Sends what the handlers and timers have queued now, instead of leaving it until the next
    // pass.
    enet_host_flush(m_Host);
}

// Must be called without m_Mutex: the thread needs it to finish its pass, and join would wait
// forever.
void KitPeer::StopThread()
{
    m_Running = false;
    if (m_Thread.joinable())
        m_Thread.join();
}

// Works in a fixed order: plugins hear of it while the host still runs, the thread is stopped,
// connections are ended, and the host is destroyed. A positive blockDuration is the longest wait
// for the other sides to confirm; zero waits for nobody. Without a host the call does nothing.
void KitPeer::Shutdown(unsigned blockDuration, std::uint8_t orderingChannel, PacketPriority priority)
{
    (void)orderingChannel;
    (void)priority;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_Host == nullptr)
            return;
    }
    // Loops over a copy, so a plugin may detach itself inside OnShutdown. The lock is released by
    // now, because a plugin that calls a locking method such as IsActive would otherwise deadlock.
    for (KitPlugin* plugin : std::vector<KitPlugin*>(m_Plugins))
        plugin->OnShutdown(*this);
    StopThread();

    std::lock_guard<std::mutex> lock(m_Mutex);
    ServicingScope scope(this);
    for (auto& connection : m_Connections)
    {
        // With time to wait, the disconnect is confirmed by the other side. Without it, a single
        // notice is sent and the slot is freed at once. Connections still in the handshake are
        // reset with no notice at all.
        if (connection->state == Connection::State::kConnected && blockDuration > 0)
            enet_peer_disconnect(connection->transport, kNotifyDisconnect);
        else if (connection->state == Connection::State::kConnected)
            enet_peer_disconnect_now(connection->transport, kNotifyDisconnect);
        else
            enet_peer_reset(connection->transport);
        // From here on a non-null data pointer means that a confirmation is still awaited. This
        // must be settled before the state changes on the next line, since it reads the old one.
        if (blockDuration == 0 || connection->state != Connection::State::kConnected)
            connection->transport->data = nullptr;
        connection->state = Connection::State::kClosing;
    }
    const KitTime deadline = Now() + blockDuration;
    while (blockDuration > 0 && Now() < deadline)
    {
        // Ends the wait early: if the last confirmation comes after 40 of 300, the other 260 are
        // not spent.
        const bool waiting = std::any_of(m_Connections.begin(), m_Connections.end(),
                                         [](const auto& connection) { return connection->transport->data != nullptr; });
        if (!waiting)
            break;
        ENetEvent event;
        const int result = enet_host_service(m_Host, &event, 5);
        if (result < 0)
            break;
        // Clearing the pointer counts this connection as confirmed. Messages that still arrive are
        // destroyed unread, as ENet hands their ownership over with the event.
        if (result > 0 && event.type == ENET_EVENT_TYPE_DISCONNECT && event.peer->data != nullptr)
            event.peer->data = nullptr;
        else if (result > 0 && event.type == ENET_EVENT_TYPE_RECEIVE)
            enet_packet_destroy(event.packet);
    }
    enet_host_flush(m_Host);
    m_Connections.clear();
    m_PendingPings.clear();
    DestroyHost();
    // What arrived for this session must not reach the next one.
    for (Packet* packet = PopPacket(); packet != nullptr; packet = PopPacket())
        DeallocatePacket(packet);
}

// The service thread must be stopped or not yet started, because ServiceLoop polls the socket and
// the wake event without the lock. Startup also uses this to undo a half-finished start.
void KitPeer::DestroyHost()
{
    if (m_Host == nullptr)
        return;
    enet_host_destroy(m_Host);
    m_Host = nullptr;
    if (m_WakeEvent >= 0)
        close(m_WakeEvent);
    m_WakeEvent = -1;
    m_BoundAddress = SystemAddress();
}

bool KitPeer::IsActive() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Host != nullptr;
}

void KitPeer::HandleEvent(ENetEvent& event)
{
    switch (event.type)
    {
        case ENET_EVENT_TYPE_CONNECT:
            HandleConnect(event.peer);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            HandleDisconnect(event.peer, event.data);
            break;
        case ENET_EVENT_TYPE_RECEIVE:
        {
            // Null once the connection has been removed from its slot; what still arrives for it
            // is dropped.
            auto* connection = static_cast<Connection*>(event.peer->data);
            if (connection != nullptr && event.channelID == 0)
                HandleControl(*connection, event.packet->data, event.packet->dataLength);
            else if (connection != nullptr)
                HandleUserData(*connection, event.channelID, event.packet->data, event.packet->dataLength);
            // The bytes die here, so a handler that keeps them must copy them, as HandleUserData
            // does for held messages.
            enet_packet_destroy(event.packet);
            break;
        }
        case ENET_EVENT_TYPE_NONE:
            break;
    }
}

// A slot that already carries a Connection is one we dialled. Otherwise a client has reached us:
// it gets a new Connection and a challenge, and nothing is reported to the user until its request
// has been accepted.
void KitPeer::HandleConnect(ENetPeer* transport)
{
    auto* connection = static_cast<Connection*>(transport->data);
    if (connection != nullptr)
    {
        // Our outgoing attempt reached the other side; it challenges us next.
        connection->state = Connection::State::kAwaitingChallenge;
        return;
    }
    auto incoming = std::make_unique<Connection>();
    incoming->transport = transport;
    incoming->address = OutsideAddress(transport->address);
    incoming->incoming = true;
    incoming->state = Connection::State::kAwaitingRequest;
    // RunTimers drops the connection if no request is accepted by then, and MakeRoomForConnect
    // uses the same value to find the oldest one.
    incoming->deadline = Now() + kRequestTimeout;
    incoming->challenge = KitWire::MakeChallenge();
    KitWire::ChallengeMessage challenge;
    challenge.challenge = incoming->challenge;
    // The key pair is made per connection and kept until the request arrives, where HandleRequest
    // needs its secret half.
    if (m_SecurityRequested)
    {
        incoming->exchangeKeys = KitCrypto::MakeKeyPair();
        challenge.secure = true;
        challenge.serverKey = incoming->exchangeKeys.publicKey;
    }
    // A plain pointer to an object owned by m_Connections. It stays valid when the vector grows,
    // because only the unique_ptr moves; RemoveConnection clears it.
    transport->data = incoming.get();
    SendControl(*incoming, KitWire::WriteChallenge(challenge));
    m_Connections.push_back(std::move(incoming));
}

void KitPeer::HandleChallenge(Connection& connection, const KitWire::ChallengeMessage& challenge)
{
    KitWire::ConnectionRequest request;
    request.guid = m_GUID;
    request.sendTime = Now();
    if (challenge.secure)
    {
        const KitCrypto::KeyPair own = KitCrypto::MakeKeyPair();
        // On failure no request is sent and the state stays the same, so the attempt ends through
        // its deadline or a disconnect.
        if (!KitCrypto::DeriveSessionKeys(own, challenge.serverKey, true, connection.sendKey, connection.receiveKey))
        {
            ++m_Statistics.malformedPacketsDropped;
            return;
        }
        connection.secure = true;
        request.secure = true;
        request.clientKey = own.publicKey;
        // In a secure handshake the proof also covers both public keys. HandleRequest computes it
        // from its own view of them, so a key changed on the way makes the proofs differ.
        request.passwordProof = KitWire::PasswordProof(connection.password, challenge.challenge, m_GUID,
                                                       &request.clientKey, &challenge.serverKey);
    }
    else
        request.passwordProof = KitWire::PasswordProof(connection.password, challenge.challenge, m_GUID);
    // Tells the server under which address it was reached; it stores this as its externalAddress.
    request.addressDialled = connection.address;
    // The password is needed only for the proof and is not kept beyond it.
    connection.password.clear();
    connection.state = Connection::State::kAwaitingAccept;
    SendControl(connection, KitWire::WriteConnectionRequest(request));
}

// The state decides what the user hears: the end of a connection, a failed attempt with the reason
// the server gave, or nothing. The packet is pushed first because RemoveConnection destroys the
// object it is made from.
void KitPeer::HandleDisconnect(ENetPeer* transport, std::uint32_t data)
{
    auto* connection = static_cast<Connection*>(transport->data);
    if (connection == nullptr)
        return;
    switch (connection->state)
    {
        case Connection::State::kConnected:
            PushPacket(data == kNotifyDisconnect ? ID_DISCONNECTION_NOTIFICATION : ID_CONNECTION_LOST, *connection);
            break;
        case Connection::State::kTransportConnecting:
        case Connection::State::kAwaitingChallenge:
        case Connection::State::kAwaitingAccept:
            PushPacket(IsRefusalID(data) ? std::uint8_t(data) : std::uint8_t(ID_CONNECTION_ATTEMPT_FAILED), *connection);
            break;
        // Nothing to report: a client still awaiting its request or refused was never announced,
        // and CloseFlooding and HandleAccepted push their packet before they set kClosing.
        case Connection::State::kAwaitingRequest:
        case Connection::State::kClosing:
            break;
    }
    RemoveConnection(*connection);
}

// Destroys the connection, so the caller's reference is dangling afterwards. It does not touch the
// transport connection beyond its data pointer.
void KitPeer::RemoveConnection(Connection& connection)
{
    if (connection.transport != nullptr && connection.transport->data == &connection)
        connection.transport->data = nullptr;
    m_Connections.erase(std::remove_if(m_Connections.begin(), m_Connections.end(),
                                       [&](const auto& entry) { return entry.get() == &connection; }),
                        m_Connections.end());
}

// Minimum and maximum are the same, so ENet gives up once a reliable packet has gone
// unacknowledged for that long, however many times it was sent again.
void KitPeer::ApplyTimeout(Connection& connection)
{
    // 0 for all three gives the transport's defaults back.
    enet_peer_timeout(connection.transport, 0, m_TimeoutMilliseconds, m_TimeoutMilliseconds);
}

void KitPeer::SetTimeoutTime(std::uint32_t milliseconds)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_TimeoutMilliseconds = milliseconds;
    // Connections still in the handshake are left out; they pick the value up when HandleRequest
    // or HandleAccepted completes them.
    for (auto& connection : m_Connections)
        if (connection->state == Connection::State::kConnected)
            ApplyTimeout(*connection);
}

// Sends reliably on channel 0, which keeps control messages in order. ENet owns the packet only if
// the send succeeds, so a failed one is destroyed here; the caller is not told.
void KitPeer::SendControl(Connection& connection, const std::string& bytes)
{
    ENetPacket* packet = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
    if (packet != nullptr && enet_peer_send(connection.transport, 0, packet) < 0)
        enet_packet_destroy(packet);
}

// The send time comes back inside the pong, so no record of outstanding pings is needed.
void KitPeer::SendClockPing(Connection& connection)
{
    KitWire::ClockPing ping;
    ping.sendTime = Now();
    SendControl(connection, KitWire::WriteClockPing(ping));
    connection.nextPing = ping.sendTime + (m_OccasionalPing ? kOccasionalPingInterval : kRegularPingInterval);
}

// Ends a handshake with a reason. Messages already queued go out first, and the deadline lets
// RunTimers free the slot if the other side never confirms.
void KitPeer::Refuse(Connection& connection, std::uint8_t reasonID)
{
    // The reason travels in the transport's disconnect data and becomes the
    // packet id on the other side.
    enet_peer_disconnect_later(connection.transport, reasonID);
    connection.state = Connection::State::kClosing;
    connection.deadline = Now() + kClosingTimeout;
}

// Handles one message from channel 0. Each case first checks that the state and direction allow
// the message and only then parses it, so a well-formed message at the wrong moment counts as
// spoofed and changes nothing.
void KitPeer::HandleControl(Connection& connection, const std::uint8_t* data, std::size_t length)
{
    KitWire::ControlID id{};
    const KitWire::ParseResult peek = KitWire::PeekControlID(data, length, id);
    if (peek != KitWire::ParseResult::kOk)
    {
        ++(peek == KitWire::ParseResult::kUnknownID ? m_Statistics.unknownMessagesDropped
                                                    : m_Statistics.malformedPacketsDropped);
        return;
    }
    const bool connected = connection.state == Connection::State::kConnected;
    switch (id)
    {
        case KitWire::kControlConnectionRequest:
        {
            KitWire::ConnectionRequest request;
            if (!connection.incoming || connection.state != Connection::State::kAwaitingRequest)
                ++m_Statistics.spoofedPacketsDropped;
            else if (KitWire::ParseConnectionRequest(data, length, request) != KitWire::ParseResult::kOk)
                ++m_Statistics.malformedPacketsDropped;
            else
                HandleRequest(connection, request);
            break;
        }
        case KitWire::kControlChallenge:
        {
            KitWire::ChallengeMessage challenge;
            if (connection.incoming || connection.state != Connection::State::kAwaitingChallenge)
                ++m_Statistics.spoofedPacketsDropped;
            else if (KitWire::ParseChallenge(data, length, challenge) != KitWire::ParseResult::kOk)
                ++m_Statistics.malformedPacketsDropped;
            else
                HandleChallenge(connection, challenge);
            break;
        }
        case KitWire::kControlConnectionAccepted:
        {
            KitWire::ConnectionAccepted accepted;
            if (connection.incoming || connection.state != Connection::State::kAwaitingAccept)
                ++m_Statistics.spoofedPacketsDropped;
            else if (KitWire::ParseConnectionAccepted(data, length, accepted) != KitWire::ParseResult::kOk)
                ++m_Statistics.malformedPacketsDropped;
            else
                HandleAccepted(connection, accepted);
            break;
        }
        case KitWire::kControlPing:
        {
            KitWire::ClockPing ping;
            if (!connected)
                ++m_Statistics.spoofedPacketsDropped;
            else if (KitWire::ParseClockPing(data, length, ping) != KitWire::ParseResult::kOk)
                ++m_Statistics.malformedPacketsDropped;
            else
                SendControl(connection, KitWire::WriteClockPong({ping.sendTime, Now()}));
            break;
        }
        case KitWire::kControlPong:
        {
            KitWire::ClockPong pong;
            const KitTime now = Now();
            // An echoed time in the future or more than 60000 in the past cannot give a usable
            // round trip, so such a pong leaves the clock offset as it was.
            if (!connected)
                ++m_Statistics.spoofedPacketsDropped;
            else if (KitWire::ParseClockPong(data, length, pong) != KitWire::ParseResult::kOk || pong.echoedTime > now ||
                     now - pong.echoedTime > 60000)
                ++m_Statistics.malformedPacketsDropped;
            else
            {
                // Takes the trip to be equally long both ways. A ping sent at 1000 and answered
                // with remote time 5020 at 1040 gives a round trip of 40 and an offset of 5020 +
                // 20 - 1040 = 4000.
                const KitTime roundTrip = now - pong.echoedTime;
                connection.lastPing = int(roundTrip);
                connection.remoteMinusLocal = std::int64_t(pong.remoteTime + roundTrip / 2 - now);
            }
            break;
        }
    }
}

// Decides on a client's request on the server's side. The checks run from protocol version and
// security to password, identity and free places, and the first that fails sends its reason
// through Refuse. The Connection is marked kConnected only after all of them have passed.
void KitPeer::HandleRequest(Connection& connection, const KitWire::ConnectionRequest& request)
{
    // The claimed identity must be new: a GUID that another live connection
    // already holds, or our own, is refused like a second connection.
    const bool guidTaken = std::any_of(m_Connections.begin(), m_Connections.end(), [&](const auto& other) {
        return other.get() != &connection && other->state == Connection::State::kConnected &&
               (other->guid == request.guid || other->address == connection.address);
    });
    if (request.protocolVersion != KitWire::kProtocolVersion)
        return Refuse(connection, ID_CONNECTION_ATTEMPT_FAILED);
    // A secure server talks only to peers that take part in the key exchange.
    const bool secure = connection.exchangeKeys.publicKey != KitCrypto::Key{};
    // A mismatch is refused both ways: a plain request to a secure server, and a secure request to
    // a plain one.
    if (request.secure != secure)
        return Refuse(connection, ID_CONNECTION_ATTEMPT_FAILED);
    const KitWire::PasswordProofBytes expected =
        secure ? KitWire::PasswordProof(m_Password, connection.challenge, request.guid, &request.clientKey,
                                        &connection.exchangeKeys.publicKey)
               : KitWire::PasswordProof(m_Password, connection.challenge, request.guid);
    // Comes before the identity and capacity checks, so a client without the password is told only
    // that, and not whether a GUID is taken or the server is full.
    if (!KitWire::ConstantTimeEquals(request.passwordProof, expected))
        return Refuse(connection, ID_INVALID_PASSWORD);
    // Passing false for isClient makes this side send with the key that the client receives with.
    if (secure && !KitCrypto::DeriveSessionKeys(connection.exchangeKeys, request.clientKey, false, connection.sendKey,
                                                connection.receiveKey))
        return Refuse(connection, ID_CONNECTION_ATTEMPT_FAILED);
    connection.secure = secure;
    // The exchange is over, so the secret half is dropped; from here on only the session keys are
    // needed.
    connection.exchangeKeys = KitCrypto::KeyPair();
    if (request.guid.IsUnassigned() || request.guid == m_GUID || guidTaken)
        return Refuse(connection, ID_ALREADY_CONNECTED);
    // This connection is not yet kConnected. With m_MaximumPeers at 8, a count of 7 lets it in and
    // a count of 8 refuses it.
    if (CountCompleted(true) >= m_MaximumIncoming || CountCompleted(false) >= m_MaximumPeers)
        return Refuse(connection, ID_NO_FREE_INCOMING_CONNECTIONS);

    const KitTime now = Now();
    connection.guid = request.guid;
    connection.externalAddress = request.addressDialled;
    // Assumes a short trip until the first clock ping answers.
    connection.remoteMinusLocal = std::int64_t(request.sendTime - now);
    connection.state = Connection::State::kConnected;
    ApplyTimeout(connection);
    KitWire::ConnectionAccepted accepted;
    accepted.guid = m_GUID;
    accepted.echoedTime = request.sendTime;
    accepted.serverTime = now;
    accepted.yourAddress = connection.address;
    SendControl(connection, KitWire::WriteConnectionAccepted(accepted));
    // Has to follow the acceptance. Both are reliable on channel 0 and arrive in this order; a
    // ping that came first would meet a client still in kAwaitingAccept and be dropped as spoofed.
    SendClockPing(connection);
    PushPacket(ID_NEW_INCOMING_CONNECTION, connection);
}

void KitPeer::HandleAccepted(Connection& connection, const KitWire::ConnectionAccepted& accepted)
{
    const KitTime now = Now();
    // A server that claims no GUID or our own is turned away. The user is told right here, and
    // kClosing keeps HandleDisconnect from reporting it a second time.
    if (accepted.guid.IsUnassigned() || accepted.guid == m_GUID)
    {
        ++m_Statistics.spoofedPacketsDropped;
        enet_peer_disconnect(connection.transport, 0);
        PushPacket(ID_CONNECTION_ATTEMPT_FAILED, connection);
        connection.state = Connection::State::kClosing;
        connection.deadline = now + kClosingTimeout;
        return;
    }
    // An echoed time that makes no sense does not fail the connection; the round trip counts as 0
    // until the first pong corrects it.
    const KitTime roundTrip =
        accepted.echoedTime <= now && now - accepted.echoedTime < 60000 ? now - accepted.echoedTime : 0;
    connection.guid = accepted.guid;
    connection.externalAddress = accepted.yourAddress;
    connection.lastPing = int(roundTrip);
    connection.remoteMinusLocal = std::int64_t(accepted.serverTime + roundTrip / 2 - now);
    connection.state = Connection::State::kConnected;
    ApplyTimeout(connection);
    // Pushed before the held messages are delivered, so the user learns of the connection before
    // seeing data from it. The state must already be kConnected, or DeliverUserData would discard
    // them.
    PushPacket(ID_CONNECTION_REQUEST_ACCEPTED, connection);
    std::vector<Connection::Held> held;
    // Taken out of the connection first, so the list and its byte count are empty again whatever
    // happens during delivery.
    held.swap(connection.held);
    connection.heldBytes = 0;
    for (const Connection::Held& message : held)
        DeliverUserData(connection, message.channel, message.bytes.data(), message.bytes.size());
    SendClockPing(connection);
}

void KitPeer::HandleUserData(Connection& connection, std::uint8_t channel, const std::uint8_t* data, std::size_t length)
{
    if (connection.state == Connection::State::kConnected)
        return DeliverUserData(connection, channel, data, length);
    // ENet orders messages only within a channel, so user data can overtake the acceptance on
    // channel 0. A client that has sent its request keeps such messages, still sealed if the
    // connection is secure, until HandleAccepted delivers them.
    if (!connection.incoming && connection.state == Connection::State::kAwaitingAccept)
    {
        // Written as a subtraction so that a huge length cannot overflow a sum; heldBytes never
        // exceeds the maximum, so the difference cannot wrap.
        if (connection.held.size() >= kMaximumHeldPackets || length > kMaximumHeldBytes - connection.heldBytes)
        {
            ++m_Statistics.heldMessagesDropped;
            return;
        }
        connection.held.push_back({channel, std::vector<std::uint8_t>(data, data + length)});
        connection.heldBytes += length;
        return;
    }
    // Messages from a peer that has not completed the handshake.
    ++m_Statistics.spoofedPacketsDropped;
}

// Takes a received message to the user's queue: it finds the channel's kind, opens the seal, drops
// stale sequenced messages, checks the payload, converts a time stamp and queues a packet. Each
// step relies on the one before, as the sequence header and the payload are inside the sealed
// part.
void KitPeer::DeliverUserData(Connection& connection, std::uint8_t channel, const std::uint8_t* data, std::size_t length)
{
    // A connection cut off while its held messages are delivered takes no more.
    if (connection.state != Connection::State::kConnected)
        return;
    std::uint32_t orderingChannel = 0;
    KitWire::ChannelKind kind{};
    if (!KitWire::SplitTransportChannel(channel, orderingChannel, kind))
    {
        ++m_Statistics.unknownMessagesDropped;
        return;
    }
    // Declared outside the block because data points into it until MakePacket has run.
    std::vector<std::uint8_t> plain;
    if (connection.secure)
    {
        if (!KitCrypto::Open(connection.receiveKey, channel, data, length, plain))
        {
            // Changed on the way, or not sealed by the other side at all.
            ++m_Statistics.modifiedPacketsDropped;
            PushPacket(ID_MODIFIED_PACKET, connection);
            return;
        }
        data = plain.data();
        length = plain.size();
    }
    if (kind == KitWire::ChannelKind::kSequenced)
    {
        if (length < KitWire::kSequenceHeaderBytes)
        {
            ++m_Statistics.malformedPacketsDropped;
            return;
        }
        const std::uint32_t sequence = KitWire::ReadSequenceHeader(data);
        // The first message on an ordering channel is taken whatever its number. After that only
        // newer ones pass: once 9 has arrived, a late 8 is dropped.
        if (connection.receivedSequenced[orderingChannel] &&
            !KitWire::IsNewerSequence(sequence, connection.lastSequence[orderingChannel]))
        {
            ++m_Statistics.staleSequencedDropped;
            return;
        }
        connection.receivedSequenced[orderingChannel] = true;
        connection.lastSequence[orderingChannel] = sequence;
        data += KitWire::kSequenceHeaderBytes;
        length -= KitWire::kSequenceHeaderBytes;
    }
    // Runs on the opened message without its header, which is what the user would get. Ids
    // reserved for the kit are stopped here, so a remote side cannot imitate the kit's own
    // notices.
    switch (KitWire::CheckUserPayload(data, length))
    {
        case KitWire::PayloadCheck::kOk:
            break;
        case KitWire::PayloadCheck::kOversized:
            ++m_Statistics.oversizedPacketsDropped;
            return;
        case KitWire::PayloadCheck::kKitOnlyID:
            ++m_Statistics.unknownMessagesDropped;
            return;
        case KitWire::PayloadCheck::kEmpty:
        case KitWire::PayloadCheck::kTruncatedTimestamp:
            ++m_Statistics.malformedPacketsDropped;
            return;
    }
    Packet* packet = MakePacket(data, length, connection.address, connection.guid);
    KitWire::ConvertTimestampToLocal(packet->data, packet->length, connection.remoteMinusLocal);
    // On false the packet still belongs to this function. The limit is kept per connection, so one
    // sender cannot use up another's share.
    if (!QueueWithin(packet, connection.waiting, kMaximumWaitingBytes))
    {
        DeallocatePacket(packet);
        CloseFlooding(connection);
        return;
    }
    ++m_Statistics.messagesReceived;
}

void KitPeer::CloseFlooding(Connection& connection)
{
    // Dropping one message would break the order and delivery the sender was promised: the
    // connection ends as lost on both sides, and what it sent before still reaches the user.
    ++m_Statistics.floodingConnectionsClosed;
    enet_peer_disconnect(connection.transport, 0);
    PushPacket(ID_CONNECTION_LOST, connection);
    // Set after the packet is pushed. It stops further deliveries from this connection and keeps
    // HandleDisconnect from reporting the loss twice.
    connection.state = Connection::State::kClosing;
    connection.deadline = Now() + kClosingTimeout;
}

// Ends handshakes and closings that have run out of time, sends the clock pings that are due and
// forgets old unconnected pings. Runs once per service pass, after the events.
void KitPeer::RunTimers()
{
    const KitTime now = Now();
    // Collected first and removed later, since RemoveConnection erases from m_Connections and
    // would break the loop over it.
    std::vector<Connection*> expired;
    for (auto& entry : m_Connections)
    {
        Connection& connection = *entry;
        switch (connection.state)
        {
            case Connection::State::kTransportConnecting:
            case Connection::State::kAwaitingChallenge:
            case Connection::State::kAwaitingAccept:
                if (now >= connection.deadline)
                {
                    PushPacket(ID_CONNECTION_ATTEMPT_FAILED, connection);
                    expired.push_back(&connection);
                }
                break;
            case Connection::State::kAwaitingRequest:
            case Connection::State::kClosing:
                if (now >= connection.deadline)
                    expired.push_back(&connection);
                break;
            case Connection::State::kConnected:
                if (now >= connection.nextPing)
                    SendClockPing(connection);
                break;
        }
    }
    for (Connection* connection : expired)
    {
        // A reset raises no disconnect event, so HandleDisconnect will not run and the connection
        // must be removed here.
        enet_peer_reset(connection->transport);
        RemoveConnection(*connection);
    }
    m_PendingPings.erase(std::remove_if(m_PendingPings.begin(), m_PendingPings.end(),
                                        [&](const PendingPing& ping) {
                                            // A ping that stays unanswered vanishes without a
                                            // packet to the user.
                                            return now - ping.sendTime > kUnconnectedPingLifetime;
                                        }),
                         m_PendingPings.end());
}

namespace
{
// A transport datagram that opens a connection: addressed to no peer yet,
// with the connect command first. Only its header is read; the transport
// checks the rest.
bool IsTransportConnect(const std::uint8_t* data, std::size_t length)
{
    if (length < 2)
        return false;
    // The first two bytes, high byte first, hold the peer id in the low 12 bits and flags above
    // it. A datagram from a peer without an id yet has all 12 set. A compressed one is passed over
    // because its command cannot be read here.
    const std::uint16_t peerID = std::uint16_t(data[0] << 8 | data[1]);
    if ((peerID & ENET_PROTOCOL_MAXIMUM_PEER_ID) != ENET_PROTOCOL_MAXIMUM_PEER_ID ||
        (peerID & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) != 0)
        return false;
    // The sent time adds two bytes. With 0x8F 0xFF at the front, the id is 0xFFF and the time flag
    // is set, so the command is in byte 4.
    const std::size_t headerBytes = (peerID & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) != 0 ? 4 : 2;
    return length > headerBytes && (data[headerBytes] & ENET_PROTOCOL_COMMAND_MASK) == ENET_PROTOCOL_COMMAND_CONNECT;
}
} // namespace

void KitPeer::MakeRoomForConnect(const ENetAddress& from)
{
    // The transport takes the first free slot and drops the attempt when
    // there is none. Silent clients that opened a transport connection and
    // never asked for a kit connection would hold every spare slot until
    // their request time-out and lock honest clients out, so the oldest
    // half-open connection gives its slot up.
    ENetPeer* victim = nullptr;
    // Every incoming connection gets the same time-out, so the earliest deadline belongs to the
    // oldest. Dialled and completed connections are never picked.
    Connection* victimConnection = nullptr;
    for (ENetPeer* peer = m_Host->peers; peer < m_Host->peers + m_Host->peerCount; ++peer)
    {
        // One free slot is enough for the new attempt, so nobody has to give way.
        if (peer->state == ENET_PEER_STATE_DISCONNECTED)
            return;
        if (peer->address.host == from.host && peer->address.port == from.port)
            return; // the transport handles a repeated attempt itself
        auto* connection = static_cast<Connection*>(peer->data);
        if (connection == nullptr)
        {
            // Incoming with the transport handshake unfinished: younger than any
            // connection that waits for its request, so taken only when there is none.
            if (peer->state == ENET_PEER_STATE_ACKNOWLEDGING_CONNECT && victimConnection == nullptr && victim == nullptr)
                victim = peer;
        }
        else if (connection->incoming && connection->state == Connection::State::kAwaitingRequest &&
                 (victimConnection == nullptr || connection->deadline < victimConnection->deadline))
        {
            victim = peer;
            victimConnection = connection;
        }
    }
    if (victim == nullptr)
        return;
    ++m_Statistics.halfOpenConnectionsEvicted;
    // This runs before ENet processes the datagram, so the slot freed here is available to the
    // attempt that is coming in. The reset sends the evicted client nothing.
    enet_peer_reset(victim);
    if (victimConnection != nullptr)
        RemoveConnection(*victimConnection);
}

// Addresses are kept and reported in their outside form. With a gateway set, this and
// InsideAddress translate at the border to the transport; without one, the address passes through
// as it is.
SystemAddress KitPeer::OutsideAddress(const ENetAddress& transportAddress) const
{
    const SystemAddress address = ToSystemAddress(transportAddress);
    return m_Gateway != nullptr ? m_Gateway->ToOutside(address) : address;
}

ENetAddress KitPeer::InsideAddress(const SystemAddress& address) const
{
    return ToTransportAddress(m_Gateway != nullptr ? m_Gateway->ToInside(address) : address);
}

// Called by ENet for each datagram from within enet_host_service, with m_Mutex held by ServiceOnce
// or Shutdown. It returns 1 for what it has dealt with, including malformed input, and 0 for what
// ENet should process. A connection attempt gets 0 after room has been made for it.
int KitPeer::InterceptDatagram(ENetHost* host)
{
    const std::uint8_t* data = host->receivedData;
    const std::size_t length = host->receivedDataLength;
    if (IsTransportConnect(data, length))
    {
        MakeRoomForConnect(host->receivedAddress);
        return 0;
    }
    if (!KitWire::HasUnconnectedMarker(data, length))
        return 0;
    const SystemAddress from = OutsideAddress(host->receivedAddress);
    if (KitWire::IsOutOfBand(data, length))
    {
        const std::uint8_t* payload = nullptr;
        std::size_t payloadLength = 0;
        if (KitWire::ParseOutOfBand(data, length, payload, payloadLength) != KitWire::ParseResult::kOk)
        {
            ++m_Statistics.malformedPacketsDropped;
            return 1;
        }
        // Starts one byte early, on a byte of the datagram's own header, which the next line
        // replaces with the packet id. A payload of 3 bytes thus becomes a packet of 4 without a
        // second buffer.
        Packet* packet = MakePacket(payload - 1, payloadLength + 1, from, UNASSIGNED_NETWORK_GUID);
        packet->data[0] = ID_OUT_OF_BAND_INTERNAL;
        // All senders share this one limit. Beyond it a message is simply dropped, as no
        // connection promises its delivery.
        if (!QueueWithin(packet, m_OutOfBandWaiting, kMaximumWaitingOutOfBandBytes))
        {
            ++m_Statistics.outOfBandDropped;
            DeallocatePacket(packet);
        }
        return 1;
    }
    bool isPing = false;
    KitWire::UnconnectedPing ping;
    KitWire::UnconnectedPong pong;
    const KitWire::ParseResult result = KitWire::ParseUnconnected(data, length, isPing, ping, pong);
    if (result != KitWire::ParseResult::kOk)
    {
        ++(result == KitWire::ParseResult::kUnknownID ? m_Statistics.unknownMessagesDropped
                                                      : m_Statistics.malformedPacketsDropped);
        return 1;
    }
    const SystemAddress sender = OutsideAddress(host->receivedAddress);
    if (isPing)
    {
        // Echoes the sender's time and nonce, which it needs to recognise the answer, and keeps no
        // record. The reply goes straight out of the socket to the address ENet received from,
        // since no connection exists.
        const std::string answer = KitWire::WriteUnconnectedPong({ping.sendTime, ping.nonce});
        ENetBuffer buffer;
        buffer.data = const_cast<char*>(answer.data());
        buffer.dataLength = answer.size();
        enet_socket_send(host->socket, &host->receivedAddress, &buffer, 1);
        return 1;
    }
    // Only answers to our own pings, from the address pinged, with its nonce.
    auto match = std::find_if(m_PendingPings.begin(), m_PendingPings.end(), [&](const PendingPing& pending) {
        return pending.address == sender && pending.nonce == pong.nonce && pending.sendTime == pong.echoedTime;
    });
    if (match == m_PendingPings.end())
    {
        ++m_Statistics.spoofedPacketsDropped;
        return 1;
    }
    // Each ping is answered once; a repeated pong finds no entry any more and counts as spoofed.
    m_PendingPings.erase(match);
    // The id followed by the time of our ping, high byte first: 1000 ends in 0x03 0xE8.
    std::uint8_t message[9] = {ID_PONG};
    for (int i = 0; i < 8; ++i)
        message[1 + i] = std::uint8_t(pong.echoedTime >> (56 - 8 * i));
    PushPacket(message, sizeof(message), sender, UNASSIGNED_NETWORK_GUID);
    return 1;
}
