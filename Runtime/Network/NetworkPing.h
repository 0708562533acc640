#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// One round-trip measurement to an IPv4 address, shared by the script object that asked for it and
// the ping thread that measures it. Every field is read and written under the ping's own lock; the
// last Release, on either thread, frees it.
class Ping
{
public:
    // Time -1, not done, one reference (the creator's).
    explicit Ping(const std::string& address);
    Ping(const Ping&) = delete;
    Ping& operator=(const Ping&) = delete;

    int GetTime() const;
    void SetTime(int milliseconds);
    bool GetIsDone() const;
    void SetIsDone(bool done);
    std::string GetIP() const;

    void Retain();
    void Release();

    // Pings made and not yet freed in this process, for tests that check nothing is kept.
    static int LiveCount();

private:
    ~Ping();

    mutable std::mutex m_Lock;
    int m_Time = -1;
    bool m_IsDone = false;
    std::string m_IP;
    int m_References = 1;
};

// The ICMP socket a ping measures through, opened on the ping thread for one ping. The system's is
// an unprivileged ICMP datagram socket, or a raw one where the process may open it; tests put their
// own in its place.
class EchoLayer
{
public:
    virtual ~EchoLayer() = default;
    // False when no ICMP socket can be opened; `reason` says why.
    virtual bool Open(std::string& reason) = 0;
    // Sends one ICMP message (header and data) to the address (network byte order).
    virtual bool Send(std::uint32_t address, const std::uint8_t* message, std::size_t length) = 0;
    // The next ICMP message that arrives within the wait, without any IP header: its length, 0 when
    // nothing arrived, -1 on a socket error. Longer messages are cut at the capacity.
    virtual int Receive(std::uint8_t* buffer, std::size_t capacity, int waitMilliseconds) = 0;
    // Datagram sockets put their own identifier into the echo; replies then carry that one.
    virtual bool RewritesIdentifier() const = 0;
};

std::unique_ptr<EchoLayer> MakeSystemEchoLayer();
// Pings made after this use layers from the maker; an empty function restores the system's.
void SetEchoLayerMakerForTesting(std::function<std::unique_ptr<EchoLayer>()> maker);

// The echo a ping sends: 56 bytes of 'X' after the 8-byte header, answered within 1000 ms.
constexpr std::size_t kPingDataBytes = 56;
constexpr int kPingWaitMilliseconds = 1000;

// Measures one ping and gives up the reference the ping thread holds: the ping thread's body.
void MeasurePing(Ping& ping);

// The single ping thread of the network manager and the pings waiting for it. Pings are measured
// one after another; a frame starts at most one waiting ping, and only once the previous one ended.
class PingService
{
public:
    PingService() = default;
    // Waits for the thread and gives up the references of the pings still waiting.
    ~PingService();
    PingService(const PingService&) = delete;
    PingService& operator=(const PingService&) = delete;

    // Keeps a reference; measures at once when the thread is idle, else queues.
    void StartPing(Ping& ping);
    // Once per frame: the first waiting ping gets the thread when it has finished.
    void Update();
    // The application quits: waits for the measurement under way.
    void Join();

    bool IsRunning() const { return m_Running.load(); }
    std::size_t QueuedCount() const { return m_Queue.size(); }

private:
    void Launch(Ping* ping);

    std::thread m_Thread;
    std::atomic<bool> m_Running{false};
    std::deque<Ping*> m_Queue;
};
