#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

// A UDP relay on 127.0.0.1 between one client and one server that loses,
// duplicates and delays (so reorders) datagrams in both directions. The client
// dials the relay's port; the server sees the relay's back socket as the client.
class LossyLoopbackRelay
{
public:
    struct Faults
    {
        double dropChance = 0.0;
        double duplicateChance = 0.0;
        // Chance that a datagram is held back 1 to maxDelay ms, letting later ones pass it.
        double delayChance = 0.0;
        std::uint32_t maxDelayMilliseconds = 20;
        // Pass datagrams to the client only when they come from the server, as
        // an address-translating router with port filtering does.
        bool onlyFromServer = false;
        // Flips the last byte of client datagrams of at least this size (0: never).
        std::size_t corruptClientDatagramsFrom = 0;
        // Keeps a copy of every datagram passed on (up to 4 MB), for eavesdropping tests.
        bool capture = false;
    };
    struct Counts
    {
        std::uint64_t forwarded = 0;
        std::uint64_t dropped = 0;
        std::uint64_t duplicated = 0;
        std::uint64_t delayed = 0;
    };

    LossyLoopbackRelay(std::uint16_t serverPort, std::uint32_t seed);
    ~LossyLoopbackRelay();

    bool IsOpen() const { return m_Front >= 0 && m_Back >= 0; }
    std::uint16_t Port() const { return m_FrontPort; }
    void SetFaults(const Faults& faults);
    Counts GetCounts() const;
    std::string GetCaptured() const;

private:
    void Run();

    int m_Front = -1;
    int m_Back = -1;
    std::uint16_t m_FrontPort = 0;
    std::uint16_t m_ServerPort = 0;
    std::uint32_t m_Seed = 0;
    mutable std::mutex m_Mutex;
    Faults m_Faults;
    Counts m_Counts;
    std::string m_Captured;
    std::atomic<bool> m_Running{false};
    std::thread m_Thread;
};
