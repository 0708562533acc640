#pragma once

#include <cstdint>
#include <string>

// The kit clock: milliseconds on a steady clock, the same origin for every peer
// of the process.
typedef std::uint64_t KitTime;
KitTime GetKitTime();
// Yields the calling thread (a sleep of 0 ms) or sleeps the given time.
void KitSleep(std::uint32_t milliseconds);

// An IPv4 address and port. The address is kept in network byte order, the
// port in host order.
struct SystemAddress
{
    std::uint32_t binaryAddress = 0xFFFFFFFFu;
    std::uint16_t port = 0xFFFF;

    SystemAddress() = default;
    SystemAddress(std::uint32_t networkOrderAddress, std::uint16_t hostOrderPort)
        : binaryAddress(networkOrderAddress), port(hostOrderPort) {}

    // Dotted text with ":port" unless writePort is false; the unassigned
    // address gives "UNASSIGNED_SYSTEM_ADDRESS".
    std::string ToString(bool writePort = true) const;
    // Dotted text, "localhost" or a host name (looked up), with an optional
    // ":port" that overrides `port`. False leaves the address unchanged.
    bool SetFromString(const std::string& text);
    bool SetFromString(const std::string& text, std::uint16_t hostOrderPort);
    bool IsUnassigned() const;

    bool operator==(const SystemAddress& other) const
    {
        return binaryAddress == other.binaryAddress && port == other.port;
    }
    bool operator!=(const SystemAddress& other) const { return !(*this == other); }
    bool operator<(const SystemAddress& other) const
    {
        return binaryAddress != other.binaryAddress ? binaryAddress < other.binaryAddress : port < other.port;
    }
};

extern const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;

// The 64-bit identity of a peer, chosen at random when the peer is made and
// stable for its lifetime.
struct NetworkGUID
{
    std::uint64_t g = ~std::uint64_t(0);

    NetworkGUID() = default;
    explicit NetworkGUID(std::uint64_t value) : g(value) {}

    // Decimal text; the unassigned GUID gives kUnassignedGUIDText.
    std::string ToString() const;
    bool IsUnassigned() const { return g == ~std::uint64_t(0); }
    bool operator==(const NetworkGUID& other) const { return g == other.g; }
    bool operator!=(const NetworkGUID& other) const { return g != other.g; }
    bool operator<(const NetworkGUID& other) const { return g < other.g; }
};

extern const NetworkGUID UNASSIGNED_NETWORK_GUID;
extern const char* const kUnassignedGUIDText;

// Resolves a host name to a dotted IPv4 text: dotted text stays, "localhost"
// is 127.0.0.1, other names go through the system resolver.
bool LookupHostName(const std::string& name, std::string& dottedAddress);
// Dotted text to a network-order address, without lookups.
bool ParseDottedAddress(const std::string& text, std::uint32_t& networkOrderAddress);
