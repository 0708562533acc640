#pragma once

#include <cstdint>

// A stored 32-bit mask, layer masks above all: one unsigned word under the name m_Bits, in a
// record of its own type at version 2. Engine records and script fields store masks in this form.
struct BitField
{
    std::uint32_t m_Bits = 0;

    BitField() = default;
    explicit BitField(std::uint32_t bits) : m_Bits(bits) {}

    static const char* GetTypeString() { return "BitField"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(2);
        transfer.Transfer(m_Bits, "m_Bits", 0x400001);
    }
};
