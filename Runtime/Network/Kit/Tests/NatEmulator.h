#pragma once

#include "Runtime/Network/Kit/KitPeer.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A router with address translation, in user space on loopback, for the peers tests put behind it
// (KitPeer::SetGatewayForTesting). Each outside address gets an inside socket on 127.0.0.1 that the
// peer's transport writes to; what arrives there leaves from a public mapping on the emulator's
// public loopback address, chosen per source (cone kinds) or per source and destination
// (symmetric). What arrives at a mapping reaches the peer only when the kind's filter lets it, from
// the inside socket of its sender, so the peer learns every outside address it hears from. A
// mapping unused outward for the expiry time is closed.
class NatEmulator : public KitGateway
{
public:
    enum class Kind
    {
        kFullCone,          // anyone may answer through a mapping
        kAddressRestricted, // only addresses written to through it, from any port
        kPortRestricted,    // only the address and port written to
        kSymmetric,         // a mapping per destination, answered only by it
    };
    static constexpr std::size_t kMaximumMappings = 1024;

    NatEmulator(Kind kind, const std::string& publicAddress, std::uint32_t expiryMilliseconds = 30000);
    ~NatEmulator() override;
    NatEmulator(const NatEmulator&) = delete;
    NatEmulator& operator=(const NatEmulator&) = delete;

    // False unless the public address lies in 127.0.0.0/8 and the service thread starts.
    bool Start();
    void Stop();

    SystemAddress ToInside(const SystemAddress& outside) override;
    SystemAddress ToOutside(const SystemAddress& inside) override;

    std::size_t Mappings() const;
    // Datagrams the filter or an expired mapping stopped.
    std::uint64_t Filtered() const { return m_Filtered; }

private:
    struct InsidePort
    {
        int socket = -1;
        SystemAddress address; // where the peer writes
        SystemAddress outside; // who it stands for
    };
    struct Mapping
    {
        int socket = -1;
        SystemAddress source;      // the inside peer
        SystemAddress destination; // symmetric only
        std::set<SystemAddress> contacted;
        std::uint64_t lastOutbound = 0;
    };

    void Run();
    InsidePort* InsidePortFor(const SystemAddress& outside);
    Mapping* MappingFor(const SystemAddress& source, const SystemAddress& destination);
    bool Passes(const Mapping& mapping, const SystemAddress& sender) const;
    void FromInside(InsidePort& port);
    void FromOutside(Mapping& mapping);
    void Expire(std::uint64_t now);

    const Kind m_Kind;
    const std::string m_PublicAddress;
    const std::uint32_t m_ExpiryMilliseconds;
    mutable std::mutex m_Mutex;
    std::vector<std::unique_ptr<InsidePort>> m_InsidePorts;
    std::vector<std::unique_ptr<Mapping>> m_Mappings;
    std::thread m_Thread;
    std::atomic<bool> m_Running{false};
    std::atomic<std::uint64_t> m_Filtered{0};
};
