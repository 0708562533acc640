/*
 * Provides the clock, sleep, address and identity helpers of the network kit. Text becomes an
 * address in stages: an optional port is split off, the host is resolved to dotted form, and that
 * form is converted to network byte order. Outputs are assigned after the checks have passed, so a
 * failed parse or lookup leaves the caller's value as it was.
 */
#include "Runtime/Network/Kit/SystemAddress.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

const SystemAddress UNASSIGNED_SYSTEM_ADDRESS;
const NetworkGUID UNASSIGNED_NETWORK_GUID;
// Scripts see this text for a player without an identity, so it keeps the
// form that existing games compare against.
const char* const kUnassignedGUIDText = "UNASSIGNED_NETWORK_GUID";

KitTime GetKitTime()
{
    // Fixed by the first call, which therefore returns about 1000000; later calls count up from
    // there.
    static const auto origin = std::chrono::steady_clock::now();
    const auto elapsed = std::chrono::steady_clock::now() - origin;
    // Start well above 0 so that times taken before a peer's first ping still
    // convert to positive values on a peer whose clock runs behind.
    return KitTime(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count()) + 1000000u;
}

void KitSleep(std::uint32_t milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool ParseDottedAddress(const std::string& text, std::uint32_t& networkOrderAddress)
{
    in_addr parsed{};
    // inet_pton returns 1 just for a complete dotted address, so a shortened form such as "127.1"
    // is refused here.
    if (inet_pton(AF_INET, text.c_str(), &parsed) != 1)
        return false;
    networkOrderAddress = parsed.s_addr;
    return true;
}

bool LookupHostName(const std::string& name, std::string& dottedAddress)
{
    std::uint32_t address = 0;
    if (ParseDottedAddress(name, address))
    {
        dottedAddress = name;
        return true;
    }
    if (name == "localhost")
    {
        dottedAddress = "127.0.0.1";
        return true;
    }
    // 253 characters is the longest host name DNS allows in text form.
    if (name.empty() || name.size() > 253)
        return false;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the cast to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* result = nullptr;
    // This can block while the system resolver waits for an answer. When several addresses come
    // back, the first is used.
    if (getaddrinfo(name.c_str(), nullptr, &hints, &result) != 0 || result == nullptr)
        return false;
    char text[INET_ADDRSTRLEN] = {};
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
    const bool ok = inet_ntop(AF_INET, &ipv4->sin_addr, text, sizeof(text)) != nullptr;
    // `ipv4` points into this list, so the conversion to text has to come before it is freed.
    freeaddrinfo(result);
    if (ok)
        dottedAddress = text;
    return ok;
}

std::string SystemAddress::ToString(bool writePort) const
{
    if (IsUnassigned())
        return "UNASSIGNED_SYSTEM_ADDRESS";
    in_addr address{};
    address.s_addr = binaryAddress;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    std::string result = text;
    if (writePort)
        result += ":" + std::to_string(port);
    return result;
}

bool SystemAddress::IsUnassigned() const
{
    return *this == UNASSIGNED_SYSTEM_ADDRESS;
}

bool SystemAddress::SetFromString(const std::string& text)
{
    // Passes the current port as the default, so text without a port changes just the address.
    return SetFromString(text, port);
}

bool SystemAddress::SetFromString(const std::string& text, std::uint16_t hostOrderPort)
{
    std::string host = text;
    std::uint16_t newPort = hostOrderPort;
    const std::size_t colon = text.rfind(':');
    if (colon != std::string::npos)
    {
        host = text.substr(0, colon);
        const std::string portText = text.substr(colon + 1);
        // Allowing one to five digits and nothing else keeps std::stoul from throwing and refuses
        // signs and spaces. "70000" passes here and fails the range check below.
        if (portText.empty() || portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const unsigned long value = std::stoul(portText);
        if (value > 65535)
            return false;
        newPort = std::uint16_t(value);
    }
    std::string dotted;
    std::uint32_t address = 0;
    if (!LookupHostName(host, dotted) || !ParseDottedAddress(dotted, address))
        return false;
    binaryAddress = address;
    port = newPort;
    return true;
}

std::string NetworkGUID::ToString() const
{
    if (IsUnassigned())
        return kUnassignedGUIDText;
    // The largest 64-bit value has 20 digits, so the text and its terminator fit.
    char text[32];
    std::snprintf(text, sizeof(text), "%llu", static_cast<unsigned long long>(g));
    return text;
}
