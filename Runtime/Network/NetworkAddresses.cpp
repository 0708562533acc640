/*
 * Lists this machine's IPv4 addresses, tells private ones from public ones, finds the address that
 * outgoing traffic would use and turns host names into addresses. Interface lists and name lookups
 * go through the source that GetAddressSource picks, while GetLocalIP asks the system directly
 * through a socket. Addresses travel as 32-bit values in network byte order until Dotted makes
 * text of them. ResolveServiceAddress sits on top: it fills an unset address by way of DNSLookup,
 * with LookupHostName as the second try.
 */
#include "Runtime/Network/NetworkAddresses.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogConsole.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace
{
constexpr const char kReservedSuffix[] = ".invalid";

// Names under the reserved domain never resolve; they are not even asked for, so a machine without
// a name server does not wait for one.
bool IsReservedName(const std::string& host)
{
    // The array's size counts the closing zero, so 8 characters are compared. The length test must
    // come first: for a shorter name the subtraction would wrap and compare would throw.
    const std::size_t suffix = sizeof(kReservedSuffix) - 1;
    return host.size() >= suffix && host.compare(host.size() - suffix, suffix, kReservedSuffix) == 0;
}

class SystemAddressSource : public AddressSource
{
public:
    bool InterfaceAddresses(std::vector<std::uint32_t>& addresses, int& error) override
    {
        ifaddrs* list = nullptr;
        if (getifaddrs(&list) != 0)
        {
            error = errno;
            return false;
        }
        // An interface can be listed without an address, so the null test has to precede the
        // family test; only then is the cast to sockaddr_in valid.
        for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next)
            if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET)
                addresses.push_back(reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr);
        freeifaddrs(list);
        return true;
    }

    int Resolve(const std::string& host, std::uint32_t& address) override
    {
        // Dotted text and "localhost" are answered here, so neither depends on a resolver.
        in_addr dotted{};
        if (inet_pton(AF_INET, host.c_str(), &dotted) == 1)
        {
            address = dotted.s_addr;
            return 0;
        }
        if (host == "localhost")
        {
            address = htonl(INADDR_LOOPBACK);
            return 0;
        }
        if (host.empty() || IsReservedName(host))
            return EAI_NONAME;
        // Asking for AF_INET alone is what makes the cast of the first result to sockaddr_in
        // correct.
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_DGRAM;
        addrinfo* result = nullptr;
        const int status = getaddrinfo(host.c_str(), nullptr, &hints, &result);
        if (status != 0)
            return status;
        if (result == nullptr)
            return EAI_NONAME;
        address = reinterpret_cast<const sockaddr_in*>(result->ai_addr)->sin_addr.s_addr;
        freeaddrinfo(result);
        return 0;
    }
};

SystemAddressSource g_SystemSource;
// Null stands for g_SystemSource.
std::atomic<AddressSource*> g_Source{nullptr};

std::mutex g_ProbeLock;
std::string g_ProbeAddress = "192.0.2.1";

std::string Dotted(std::uint32_t address)
{
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &value, text, sizeof(text));
    return text;
}
} // namespace

AddressSource& GetAddressSource()
{
    AddressSource* source = g_Source.load();
    return source != nullptr ? *source : g_SystemSource;
}

void SetAddressSourceForTesting(AddressSource* source)
{
    g_Source = source;
}

std::vector<std::string> GetLocalIPs()
{
    std::vector<std::uint32_t> addresses;
    int error = 0;
    if (!GetAddressSource().InterfaceAddresses(addresses, error))
    {
        PrintConsole("getifaddrs failed with error %d\n", error);
        PrintConsole("Error: %s", std::strerror(error));
        return {};
    }
    std::vector<std::string> texts;
    for (std::uint32_t address : addresses)
    {
        std::string text = Dotted(address);
        if (text == "127.0.0.1")
            continue;
        if (texts.size() == std::size_t(kMaximumLocalIPs))
            break;
        texts.push_back(std::move(text));
    }
    return texts;
}

// Text that is not a dotted IPv4 address gives false, the same answer as a public address.
bool IsPrivateAddress(const std::string& dotted)
{
    in_addr value{};
    if (inet_pton(AF_INET, dotted.c_str(), &value) != 1)
        return false;
    const std::uint32_t address = ntohl(value.s_addr);
    const auto strictlyBetween = [address](std::uint32_t low, std::uint32_t high) {
        return address > low && address < high;
    };
    return strictlyBetween(0x0A000000u, 0x0AFFFFFFu) || strictlyBetween(0xA9FE0000u, 0xA9FEFFFFu) ||
           strictlyBetween(0xAC100000u, 0xAC1FFFFFu) || strictlyBetween(0xC0A80000u, 0xC0A8FFFFu) ||
           address == 0x7F000001u;
}

bool HavePublicAddress()
{
    for (const std::string& address : GetLocalIPs())
        if (!IsPrivateAddress(address))
            return true;
    return false;
}

void SetLocalIPProbeAddress(const std::string& dotted)
{
    std::lock_guard<std::mutex> lock(g_ProbeLock);
    g_ProbeAddress = dotted;
}

std::string GetLocalIP()
{
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(80);
    {
        std::lock_guard<std::mutex> lock(g_ProbeLock);
        if (inet_pton(AF_INET, g_ProbeAddress.c_str(), &remote.sin_addr) != 1)
            return "0.0.0.0";
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
    {
        PrintConsole("GetLocalIP: Error setting socket, %d", errno);
        return "0.0.0.0";
    }
    std::string result = "0.0.0.0";
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    // Connecting a datagram socket makes the system choose a route and with it a local address,
    // which getsockname then reads. The descriptor is closed below on success and failure alike.
    if (connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof(remote)) != 0)
        PrintConsole("GetLocalIP: Error during connect, %d\n", errno);
    else if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0)
        PrintConsole("GetLocalIP: Error using getsockname, %d\n", errno);
    else
        result = Dotted(local.sin_addr.s_addr);
    close(fd);
    return result;
}

bool DNSLookup(const std::string& host, std::string& dotted)
{
    std::uint32_t address = 0;
    const int error = GetAddressSource().Resolve(host, address);
    if (error != 0)
    {
        PrintConsole("DNSLookup: Error looking up %s (%d)\n", host.c_str(), error);
        return false;
    }
    dotted = Dotted(address);
    return true;
}

bool ResolveServiceAddress(SystemAddress& address, const char* defaultHost, const char* errorText)
{
    if (address.binaryAddress != 0)
        return true;
    std::string dotted;
    std::uint32_t resolved = 0;
    // LookupHostName is tried only after DNSLookup failed, and not for a reserved name, which
    // would fail there too.
    const bool found = DNSLookup(defaultHost, dotted) ||
                       (!IsReservedName(defaultHost) && LookupHostName(defaultHost, dotted));
    if (!found || !ParseDottedAddress(dotted, resolved))
    {
        ErrorString(errorText);
        return false;
    }
    address.binaryAddress = resolved;
    return true;
}
