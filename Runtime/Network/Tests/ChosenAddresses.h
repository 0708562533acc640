/*
 * Stands in for the system's address lookup, so that tests depend on a list of dotted texts and
 * not on the machine's network.
 */
#pragma once

#include "Runtime/Network/NetworkAddresses.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <string>
#include <utility>
#include <vector>

namespace NetworkTest
{
// The machine's interface addresses as the test chooses them; no name resolves.
class ChosenAddresses : public AddressSource
{
public:
    std::vector<std::string> list;

    explicit ChosenAddresses(std::vector<std::string> addresses = {"10.1.2.3"}) : list(std::move(addresses)) {}
    bool InterfaceAddresses(std::vector<std::uint32_t>& addresses, int&) override
    {
        // The list is read at each call, so a test may replace it midway. inet_addr gives network
        // byte order.
        for (const std::string& text : list)
            addresses.push_back(inet_addr(text.c_str()));
        return true;
    }
    int Resolve(const std::string&, std::uint32_t&) override { return EAI_NONAME; }
};
} // namespace NetworkTest
