#include "Runtime/Network/Kit/Tests/NatEmulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace
{
constexpr std::size_t kDatagramBytes = 65536;

bool IsLoopback(const std::string& text, std::uint32_t& networkOrder)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1 || (ntohl(parsed.s_addr) >> 24) != 127)
        return false;
    networkOrder = parsed.s_addr;
    return true;
}

// A datagram socket bound to the loopback address on a port the system picks; -1 on failure.
int BindSocket(std::uint32_t networkOrderAddress, SystemAddress& bound)
{
    // The sockets must not block: FromInside and FromOutside read until nothing waits, and a
    // blocking read would hang there with the mutex held.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = networkOrderAddress;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        close(fd);
        return -1;
    }
    bound = SystemAddress(address.sin_addr.s_addr, ntohs(address.sin_port));
    return fd;
}

void SendTo(int fd, const std::uint8_t* data, std::size_t length, const SystemAddress& to)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = to.binaryAddress;
    address.sin_port = htons(to.port);
    sendto(fd, data, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

// One datagram; false when none waits.
bool ReceiveFrom(int fd, std::vector<std::uint8_t>& data, SystemAddress& from)
{
    data.resize(kDatagramBytes);
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    const ssize_t received =
        recvfrom(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), &length);
    if (received < 0)
        return false;
    data.resize(std::size_t(received));
    from = SystemAddress(address.sin_addr.s_addr, ntohs(address.sin_port));
    return true;
}
} // namespace

NatEmulator::NatEmulator(Kind kind, const std::string& publicAddress, std::uint32_t expiryMilliseconds)
    : m_Kind(kind), m_PublicAddress(publicAddress), m_ExpiryMilliseconds(expiryMilliseconds)
{
}

NatEmulator::~NatEmulator()
{
    Stop();
}

// Fails while already running or when the public address is not a loopback one. After Stop it may
// be called again.
bool NatEmulator::Start()
{
    std::uint32_t address = 0;
    if (m_Running || !IsLoopback(m_PublicAddress, address))
        return false;
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
    return true;
}

// The join comes before the lock, since Run needs the same mutex to finish its round, and before
// the closing, so that no socket is closed while polled. A second call, as from the destructor,
// finds nothing left to do.
void NatEmulator::Stop()
{
    m_Running = false;
    if (m_Thread.joinable())
        m_Thread.join();
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& port : m_InsidePorts)
        close(port->socket);
    for (auto& mapping : m_Mappings)
        close(mapping->socket);
    m_InsidePorts.clear();
    m_Mappings.clear();
}

std::size_t NatEmulator::Mappings() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Mappings.size();
}

// Finds the port for an outside address or opens one; null when the table is full or no socket can
// be had. Entries are held by pointer, so the result stays valid while the list grows. Ports last
// until Stop, unlike mappings.
NatEmulator::InsidePort* NatEmulator::InsidePortFor(const SystemAddress& outside)
{
    for (auto& port : m_InsidePorts)
        if (port->outside == outside)
            return port.get();
    if (m_InsidePorts.size() >= kMaximumMappings)
        return nullptr;
    auto port = std::make_unique<InsidePort>();
    port->outside = outside;
    port->socket = BindSocket(htonl(INADDR_LOOPBACK), port->address);
    if (port->socket < 0)
        return nullptr;
    m_InsidePorts.push_back(std::move(port));
    return m_InsidePorts.back().get();
}

SystemAddress NatEmulator::ToInside(const SystemAddress& outside)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    InsidePort* port = InsidePortFor(outside);
    // Without a port the datagram goes nowhere rather than around the router.
    return port != nullptr ? port->address : SystemAddress(htonl(INADDR_LOOPBACK), 9);
}

SystemAddress NatEmulator::ToOutside(const SystemAddress& inside)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto& port : m_InsidePorts)
        if (port->address == inside)
            return port->outside;
    return inside;
}

// The symmetric kind makes one mapping for each pair of source and destination, the other kinds
// one for each source. A source that contacts two servers therefore shows two public ports in the
// first case and one in the others.
NatEmulator::Mapping* NatEmulator::MappingFor(const SystemAddress& source, const SystemAddress& destination)
{
    const bool perDestination = m_Kind == Kind::kSymmetric;
    for (auto& mapping : m_Mappings)
        if (mapping->source == source && (!perDestination || mapping->destination == destination))
            return mapping.get();
    std::uint32_t publicAddress = 0;
    if (m_Mappings.size() >= kMaximumMappings || !IsLoopback(m_PublicAddress, publicAddress))
        return nullptr;
    auto mapping = std::make_unique<Mapping>();
    SystemAddress bound;
    mapping->socket = BindSocket(publicAddress, bound);
    if (mapping->socket < 0)
        return nullptr;
    mapping->source = source;
    mapping->destination = destination;
    m_Mappings.push_back(std::move(mapping));
    return m_Mappings.back().get();
}

// Say a mapping has contacted only port 5000 of a host, and port 6000 of that host sends: full
// cone and address restricted let it in, port restricted and symmetric do not.
bool NatEmulator::Passes(const Mapping& mapping, const SystemAddress& sender) const
{
    switch (m_Kind)
    {
    case Kind::kFullCone:
        return true;
    case Kind::kAddressRestricted:
        return std::any_of(mapping.contacted.begin(), mapping.contacted.end(),
                           [&](const SystemAddress& c) { return c.binaryAddress == sender.binaryAddress; });
    case Kind::kPortRestricted:
        return mapping.contacted.count(sender) != 0;
    case Kind::kSymmetric:
        return sender == mapping.destination;
    }
    return false;
}

void NatEmulator::FromInside(InsidePort& port)
{
    std::vector<std::uint8_t> data;
    SystemAddress source;
    while (ReceiveFrom(port.socket, data, source))
    {
        Mapping* mapping = MappingFor(source, port.outside);
        if (mapping == nullptr)
            continue;
        mapping->contacted.insert(port.outside);
        // Only outbound traffic renews a mapping; datagrams from outside do not keep it alive.
        mapping->lastOutbound = GetKitTime();
        SendTo(mapping->socket, data.data(), data.size(), port.outside);
    }
}

void NatEmulator::FromOutside(Mapping& mapping)
{
    std::vector<std::uint8_t> data;
    SystemAddress sender;
    while (ReceiveFrom(mapping.socket, data, sender))
    {
        // The filter goes first, so a refused sender does not take up an inside port. m_Filtered
        // also counts datagrams that passed it but could get no port.
        InsidePort* port = Passes(mapping, sender) ? InsidePortFor(sender) : nullptr;
        if (port == nullptr)
        {
            ++m_Filtered;
            continue;
        }
        SendTo(port->socket, data.data(), data.size(), mapping.source);
    }
}

void NatEmulator::Expire(std::uint64_t now)
{
    for (auto it = m_Mappings.begin(); it != m_Mappings.end();)
    {
        // With a limit of 100, a mapping idle for 100 ms stays and one idle for 101 goes. The next
        // datagram from its source opens a new socket, so the public port may change.
        if (now - (*it)->lastOutbound > m_ExpiryMilliseconds)
        {
            close((*it)->socket);
            it = m_Mappings.erase(it);
        }
        else
            ++it;
    }
}

void NatEmulator::Run()
{
    std::vector<pollfd> descriptors;
    while (m_Running)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // Expiry runs before the list is built, so no closed socket is polled.
            Expire(GetKitTime());
            descriptors.clear();
            for (auto& port : m_InsidePorts)
                descriptors.push_back({port->socket, POLLIN, 0});
            for (auto& mapping : m_Mappings)
                descriptors.push_back({mapping->socket, POLLIN, 0});
        }
        if (descriptors.empty())
        {
            KitSleep(2);
            continue;
        }
        // Polling without the lock lets ToInside and the other calls get in; the 2 ms limit brings
        // newly opened ports into the next round.
        if (poll(descriptors.data(), descriptors.size(), 2) <= 0)
            continue;
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Sockets are closed only on this thread, so every descriptor polled is still open; the
        // lists may have grown meanwhile, so each is looked up again.
        for (const pollfd& descriptor : descriptors)
        {
            if ((descriptor.revents & POLLIN) == 0)
                continue;
            for (std::size_t i = 0; i < m_InsidePorts.size(); ++i)
                if (m_InsidePorts[i]->socket == descriptor.fd)
                    FromInside(*m_InsidePorts[i]);
            for (std::size_t i = 0; i < m_Mappings.size(); ++i)
                if (m_Mappings[i]->socket == descriptor.fd)
                    FromOutside(*m_Mappings[i]);
        }
    }
}
