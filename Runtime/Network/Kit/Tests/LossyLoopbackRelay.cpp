/*
 * Runs one background thread that carries datagrams between a client at the front socket and a
 * server behind the back socket, drawing random numbers for loss, copies and delay on the way. The
 * client's address is learned from what arrives at the front, so traffic from the server side has
 * nowhere to go until the client has spoken. Tests set faults and read counts and captured bytes
 * from their own thread; one mutex guards these three, while the queue of delayed datagrams
 * belongs to the relay thread alone.
 */
#include "Runtime/Network/Kit/Tests/LossyLoopbackRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <vector>

namespace
{
// Binding to port 0 lets the system choose, and getsockname then reads the choice back. On failure
// the result is -1 and `port` is left unwritten.
int OpenLoopbackSocket(std::uint16_t& port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

struct DelayedDatagram
{
    std::chrono::steady_clock::time_point release;
    int socket;
    sockaddr_in to;
    std::vector<std::uint8_t> bytes;
};
} // namespace

// If either socket fails to open, no thread starts and IsOpen is false; the destructor still
// closes the one that did open.
LossyLoopbackRelay::LossyLoopbackRelay(std::uint16_t serverPort, std::uint32_t seed)
    : m_ServerPort(serverPort), m_Seed(seed)
{
    std::uint16_t backPort = 0;
    m_Front = OpenLoopbackSocket(m_FrontPort);
    m_Back = OpenLoopbackSocket(backPort);
    if (!IsOpen())
        return;
    m_Running = true;
    m_Thread = std::thread([this] { Run(); });
}

LossyLoopbackRelay::~LossyLoopbackRelay()
{
    // The thread must have ended before its sockets are closed. It sees the flag soon, as its poll
    // waits at most 1 ms; datagrams still held back are discarded.
    m_Running = false;
    if (m_Thread.joinable())
        m_Thread.join();
    if (m_Front >= 0)
        close(m_Front);
    if (m_Back >= 0)
        close(m_Back);
}

void LossyLoopbackRelay::SetFaults(const Faults& faults)
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Faults = faults;
}

std::string LossyLoopbackRelay::GetCaptured() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Captured;
}

LossyLoopbackRelay::Counts LossyLoopbackRelay::GetCounts() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Counts;
}

void LossyLoopbackRelay::Run()
{
    // The seed repeats the sequence of draws, but which datagram gets which draw still depends on
    // the order of arrival.
    std::mt19937 random(m_Seed);
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    std::vector<DelayedDatagram> delayed;
    sockaddr_in client{};
    bool haveClient = false;
    const sockaddr_in server = LoopbackAddress(m_ServerPort);
    std::vector<std::uint8_t> buffer(65536);

    while (m_Running.load())
    {
        pollfd fds[2] = {{m_Front, POLLIN, 0}, {m_Back, POLLIN, 0}};
        poll(fds, 2, 1);
        const auto now = std::chrono::steady_clock::now();
        for (std::size_t i = 0; i < delayed.size();)
        {
            if (delayed[i].release <= now)
            {
                sendto(delayed[i].socket, delayed[i].bytes.data(), delayed[i].bytes.size(), 0,
                       reinterpret_cast<const sockaddr*>(&delayed[i].to), sizeof(sockaddr_in));
                delayed.erase(delayed.begin() + std::ptrdiff_t(i));
            }
            else
                ++i;
        }
        for (int side = 0; side < 2; ++side)
        {
            if ((fds[side].revents & POLLIN) == 0)
                continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof(from);
            const ssize_t received = recvfrom(fds[side].fd, buffer.data(), buffer.size(), 0,
                                              reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received <= 0)
                continue;
            if (side == 0)
            {
                client = from;
                haveClient = true;
            }
            else if (!haveClient)
                continue;
            else if (from.sin_port != server.sin_port || from.sin_addr.s_addr != server.sin_addr.s_addr)
            {
                // This lock ends with its block, before the same non-recursive mutex is taken
                // again below.
                std::lock_guard<std::mutex> lock(m_Mutex);
                if (m_Faults.onlyFromServer)
                {
                    ++m_Counts.dropped;
                    continue;
                }
            }
            // Client datagrams leave by the back socket to the server; server
            // datagrams leave by the front socket to the client.
            const int outSocket = side == 0 ? m_Back : m_Front;
            const sockaddr_in to = side == 0 ? server : client;

            std::lock_guard<std::mutex> lock(m_Mutex);
            // Only the lowest bit of the last byte changes, 0x41 to 0x40 for example, and the
            // length stays the same.
            if (side == 0 && m_Faults.corruptClientDatagramsFrom > 0 &&
                std::size_t(received) >= m_Faults.corruptClientDatagramsFrom)
                buffer[std::size_t(received) - 1] ^= 0x01;
            // The size is tested before appending, so the total may pass 4 MB by up to one
            // datagram. This comes before the drop draw, so datagrams lost there are captured too.
            if (m_Faults.capture && m_Captured.size() < 4u * 1024u * 1024u)
                m_Captured.append(reinterpret_cast<const char*>(buffer.data()), std::size_t(received));
            if (chance(random) < m_Faults.dropChance)
            {
                ++m_Counts.dropped;
                continue;
            }
            const int copies = chance(random) < m_Faults.duplicateChance ? 2 : 1;
            if (copies == 2)
                ++m_Counts.duplicated;
            for (int copy = 0; copy < copies; ++copy)
            {
                // Each copy draws for itself, so one may leave now and its twin later.
                if (chance(random) < m_Faults.delayChance)
                {
                    ++m_Counts.delayed;
                    // With a maximum of 20 the wait is 1 to 20 ms; a maximum of 0 is raised to 1
                    // to prevent a modulo by zero.
                    const auto wait = std::chrono::milliseconds(1 + random() % std::max(1u, m_Faults.maxDelayMilliseconds));
                    delayed.push_back({now + wait, outSocket, to,
                                       std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + received)});
                    continue;
                }
                // Counts only datagrams sent at once; held-back ones stay under `delayed` after
                // they go out.
                ++m_Counts.forwarded;
                sendto(outSocket, buffer.data(), std::size_t(received), 0, reinterpret_cast<const sockaddr*>(&to),
                       sizeof(to));
            }
        }
    }
}
