/*
 * Measures round-trip times with ICMP echoes on a background thread, one ping at a time. StartPing
 * takes a reference and either launches the thread or queues the ping; Update later passes the
 * first waiting ping to the thread once m_Running has dropped. On the thread, MeasurePing opens an
 * echo layer, Echo sends the request and waits for the matching reply, and the result is stored in
 * the Ping before its reference is released. The queue has no lock, so StartPing, Update and the
 * destructor belong on one thread.
 */
#include "Runtime/Network/NetworkPing.h"

#include "Runtime/Foundation/Log/LogConsole.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

namespace
{
std::atomic<int> g_LivePings{0};
}

Ping::Ping(const std::string& address) : m_IP(address)
{
    ++g_LivePings;
}

Ping::~Ping()
{
    --g_LivePings;
}

int Ping::LiveCount()
{
    return g_LivePings.load();
}

int Ping::GetTime() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Time;
}

void Ping::SetTime(int milliseconds)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Time = milliseconds;
}

bool Ping::GetIsDone() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_IsDone;
}

void Ping::SetIsDone(bool done)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_IsDone = done;
}

std::string Ping::GetIP() const
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_IP;
}

void Ping::Retain()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_References;
}

// The count is lowered under the lock, but the delete waits until the lock's scope has closed,
// because the mutex is a member and must not be destroyed while held. A caller must not touch the
// ping after this.
void Ping::Release()
{
    bool last = false;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        last = --m_References == 0;
    }
    if (last)
        delete this;
}

// ---- the system's ICMP socket ------------------------------------------------

namespace
{
class SystemEchoLayer : public EchoLayer
{
public:
    ~SystemEchoLayer() override
    {
        if (m_Socket >= 0)
            close(m_Socket);
    }

    bool Open(std::string& reason) override
    {
        m_Socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_Socket >= 0)
        {
            m_Datagram = true;
            return true;
        }
        // Saved at once, because the second socket call may overwrite errno and the reason text
        // reports both failures.
        const int datagramError = errno;
        m_Socket = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (m_Socket >= 0)
            return true;
        reason = std::string("ICMP datagram socket: ") + std::strerror(datagramError) +
                 " (net.ipv4.ping_group_range); raw socket: " + std::strerror(errno);
        return false;
    }

    bool Send(std::uint32_t address, const std::uint8_t* message, std::size_t length) override
    {
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = address;
        // A partial send counts as a failure.
        return sendto(m_Socket, message, length, 0, reinterpret_cast<const sockaddr*>(&target), sizeof(target)) ==
               ssize_t(length);
    }

    // An interrupted wait is reported as 0, like silence, so that Echo goes on waiting for the
    // time that remains instead of giving up. A negative wait is raised to 0, since poll would
    // take it as waiting without end.
    int Receive(std::uint8_t* buffer, std::size_t capacity, int waitMilliseconds) override
    {
        pollfd waiting{m_Socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, waitMilliseconds < 0 ? 0 : waitMilliseconds);
        if (ready < 0)
            return errno == EINTR ? 0 : -1;
        if (ready == 0)
            return 0;
        std::uint8_t datagram[1500];
        const ssize_t received = recv(m_Socket, datagram, sizeof(datagram), 0);
        if (received < 0)
            return errno == EINTR || errno == EAGAIN ? 0 : -1;
        std::size_t offset = 0;
        if (!m_Datagram)
        {
            // A raw socket hands over the IP header as well; its length is in the header itself.
            if (received < 20 || (datagram[0] >> 4) != 4)
                return 0;
            // The low four bits count 32-bit words: a first byte of 0x45 gives 5 * 4 = 20 bytes,
            // 0x4F gives 60. A length under 20 or beyond what arrived is treated as no message,
            // which also keeps the subtraction below from wrapping.
            offset = std::size_t(datagram[0] & 0x0F) * 4;
            if (offset < 20 || offset > std::size_t(received))
                return 0;
        }
        std::size_t length = std::size_t(received) - offset;
        if (length > capacity)
            length = capacity;
        std::memcpy(buffer, datagram + offset, length);
        return int(length);
    }

    bool RewritesIdentifier() const override { return m_Datagram; }

private:
    int m_Socket = -1;
    bool m_Datagram = false;
};

std::mutex g_MakerLock;
std::function<std::unique_ptr<EchoLayer>()> g_EchoLayerMaker;

std::unique_ptr<EchoLayer> MakeEchoLayer()
{
    // The maker runs with the lock held, so it must not call SetEchoLayerMakerForTesting itself.
    std::lock_guard<std::mutex> lock(g_MakerLock);
    return g_EchoLayerMaker ? g_EchoLayerMaker() : MakeSystemEchoLayer();
}

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::uint8_t kEchoReply = 0;
constexpr std::size_t kHeaderBytes = 8;

// The Internet checksum: the complement of the one's complement sum of big-endian 16-bit words, an
// odd last byte counting as the high half. Over a message that already contains its correct
// checksum the result is 0, which is what IsOurReply tests.
std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
    if (length % 2 != 0)
        sum += std::uint32_t(bytes[length - 1]) << 8;
    // One fold may carry again, hence the loop: 0x2FFFE becomes 0xFFFE + 2 = 0x10000, then 0 + 1 =
    // 1, and the result is 0xFFFE.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

std::atomic<std::uint16_t> g_Sequence{0};

// An echo reply to our request: the right type, an intact checksum, our sequence (and identifier,
// unless the socket sets its own) and our data. Anything else on the socket is someone else's.
bool IsOurReply(const std::uint8_t* reply, int length, const std::uint8_t* request, bool anyIdentifier)
{
    // The length is tested first, so the comparisons below stay within the 64 bytes of header and
    // data.
    if (length != int(kHeaderBytes + kPingDataBytes) || reply[0] != kEchoReply || reply[1] != 0)
        return false;
    if (Checksum(reply, std::size_t(length)) != 0)
        return false;
    if (!anyIdentifier && std::memcmp(reply + 4, request + 4, 2) != 0)
        return false;
    return std::memcmp(reply + 6, request + 6, 2) == 0 &&
           std::memcmp(reply + kHeaderBytes, request + kHeaderBytes, kPingDataBytes) == 0;
}

// The round trip in milliseconds, or -1 when no reply came within the wait.
int Echo(EchoLayer& layer, std::uint32_t address)
{
    std::uint8_t request[kHeaderBytes + kPingDataBytes];
    request[0] = kEchoRequest;
    request[1] = 0;
    // The checksum field has to be zero while the sum is computed; the result is filled in
    // afterwards.
    request[2] = request[3] = 0;
    const std::uint16_t identifier = std::uint16_t(getpid());
    // A new number for each echo keeps a late reply to an earlier ping from being taken for this
    // one. It wraps from 65535 to 0.
    const std::uint16_t sequence = ++g_Sequence;
    request[4] = std::uint8_t(identifier >> 8);
    request[5] = std::uint8_t(identifier);
    request[6] = std::uint8_t(sequence >> 8);
    request[7] = std::uint8_t(sequence);
    std::memset(request + kHeaderBytes, 'X', kPingDataBytes);
    const std::uint16_t sum = Checksum(request, sizeof(request));
    request[2] = std::uint8_t(sum >> 8);
    request[3] = std::uint8_t(sum);

    const auto start = std::chrono::steady_clock::now();
    if (!layer.Send(address, request, sizeof(request)))
        return -1;
    const auto deadline = start + std::chrono::milliseconds(kPingWaitMilliseconds);
    // The spare 64 bytes let an overlong message show its excess length and be refused, rather
    // than being cut to exactly the expected size.
    std::uint8_t reply[kHeaderBytes + kPingDataBytes + 64];
    // Unrelated messages do not restart the wait: each turn computes what is left until the one
    // deadline.
    for (auto now = start; now < deadline; now = std::chrono::steady_clock::now())
    {
        // The cast drops fractions, so 1 is added: with 0.4 ms left the wait is 1 ms rather than
        // 0, which would make the loop spin until the deadline.
        const int wait = int(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count()) + 1;
        const int length = layer.Receive(reply, sizeof(reply), wait);
        if (length < 0)
            return -1;
        if (length > 0 && IsOurReply(reply, length, request, layer.RewritesIdentifier()))
            return int(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
    }
    return -1;
}
} // namespace

std::unique_ptr<EchoLayer> MakeSystemEchoLayer()
{
    return std::make_unique<SystemEchoLayer>();
}

void SetEchoLayerMakerForTesting(std::function<std::unique_ptr<EchoLayer>()> maker)
{
    std::lock_guard<std::mutex> lock(g_MakerLock);
    g_EchoLayerMaker = std::move(maker);
}

void MeasurePing(Ping& ping)
{
    ping.SetTime(-1);
    ping.SetIsDone(false);
    in_addr destination{};
    const std::string address = ping.GetIP();
    std::unique_ptr<EchoLayer> layer;
    std::string reason;
    // Only dotted addresses are pinged: a name or a broken text must not become a broadcast.
    if (inet_pton(AF_INET, address.c_str(), &destination) != 1)
        PrintConsole("Ping: '%s' is not a dotted IPv4 address\n", address.c_str());
    else if (!(layer = MakeEchoLayer())->Open(reason))
        PrintConsole("Ping: Error creating icmp handle\n");
    else
    {
        const int time = Echo(*layer, destination.s_addr);
        // A reply in under a millisecond is truncated to 0 and is still a success; only -1 means
        // failure. After a failure the ping stays not done with time -1.
        if (time >= 0)
        {
            ping.SetIsDone(true);
            ping.SetTime(time);
        }
        else
            PrintConsole("Ping: Error performing ICMP transmission. Possibly because of a timeout\n");
    }
    layer.reset();
    // This may free the ping, so it has to be the last use of it; the socket is already closed by
    // then.
    ping.Release();
}

// ---- the ping thread -----------------------------------------------------------

PingService::~PingService()
{
    // The thread is joined first, as it still uses this object. The ping it measured gave up its
    // own reference, so only the queued ones are released here.
    Join();
    for (Ping* ping : m_Queue)
        ping->Release();
    m_Queue.clear();
}

void PingService::Launch(Ping* ping)
{
    // A finished thread stays joinable, and assigning over a joinable std::thread terminates the
    // program. Callers come here only when m_Running is false, so the join has at most the
    // thread's last steps to wait for.
    if (m_Thread.joinable())
        m_Thread.join();
    // Set before the thread starts; set afterwards, it could overwrite the false stored by a quick
    // measurement and leave the service busy for good.
    m_Running = true;
    m_Thread = std::thread([this, ping] {
        MeasurePing(*ping);
        m_Running = false;
    });
}

void PingService::StartPing(Ping& ping)
{
    // Taken before the ping is queued or launched, so it outlives a creator that lets go early.
    // MeasurePing gives this reference up, or the destructor does for a ping still waiting.
    ping.Retain();
    if (m_Running)
        m_Queue.push_back(&ping);
    else
        Launch(&ping);
}

void PingService::Update()
{
    if (m_Queue.empty() || m_Running)
        return;
    // The queue's reference passes to the thread with the pointer, so the count stays unchanged
    // here.
    Ping* next = m_Queue.front();
    m_Queue.pop_front();
    Launch(next);
}

// Waits for the current measurement only and leaves the queue as it is; a second call finds
// nothing to join.
void PingService::Join()
{
    if (m_Thread.joinable())
        m_Thread.join();
}
