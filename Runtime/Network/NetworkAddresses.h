#pragma once

#include "Runtime/Network/Kit/SystemAddress.h"

#include <cstdint>
#include <string>
#include <vector>

// This machine's IPv4 addresses, the address that routes to the outside and host-name lookup.
// Interface addresses and names come from an address source that tests replace; nothing here
// sends a datagram.
class AddressSource
{
public:
    virtual ~AddressSource() = default;
    // The IPv4 addresses of the interfaces, in the system's order, in network byte order. False
    // with the system's error number when the list cannot be had.
    virtual bool InterfaceAddresses(std::vector<std::uint32_t>& addresses, int& error) = 0;
    // The first IPv4 address of the host name (network byte order); 0 on success, else the
    // resolver's error code.
    virtual int Resolve(const std::string& host, std::uint32_t& address) = 0;
};

// The system's source (getifaddrs and the resolver), unless a test installed its own.
AddressSource& GetAddressSource();
// Null restores the system's source. The source stays the caller's.
void SetAddressSourceForTesting(AddressSource* source);

// Names of the services this engine talks to when no address was set. They are placeholders of a
// reserved domain that never resolves: a game that wants the services sets their addresses.
constexpr const char* kDefaultMasterServerHost = "masterserver.morvo.invalid";
constexpr const char* kDefaultFacilitatorHost = "facilitator.morvo.invalid";
constexpr const char* kDefaultConnectionTesterHost = "connectiontester.morvo.invalid";
constexpr const char* kDefaultProxyHost = "proxy.morvo.invalid";

constexpr int kMaximumLocalIPs = 10;
// This machine's addresses as dotted texts, without 127.0.0.1, at most 10.
std::vector<std::string> GetLocalIPs();
// Any of the local addresses lies outside the private ranges (the ranges' bounds count as public).
bool HavePublicAddress();
bool IsPrivateAddress(const std::string& dotted);

// The address of the interface that routes toward the probe address, "0.0.0.0" on failure. The
// probe's socket is only connected: no datagram leaves.
std::string GetLocalIP();
// Where GetLocalIP looks; a documentation address by default, set to a loopback one by tests.
void SetLocalIPProbeAddress(const std::string& dotted);

// The host's dotted IPv4 text; false (printed) when the name does not resolve.
bool DNSLookup(const std::string& host, std::string& dotted);

// An address whose IPv4 is 0 takes the default host's address (its port stays); the error text is
// reported when the host does not resolve. False when the address is still unset.
bool ResolveServiceAddress(SystemAddress& address, const char* defaultHost, const char* errorText);
