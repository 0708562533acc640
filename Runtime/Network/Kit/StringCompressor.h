#pragma once

#include <cstdint>
#include <string>
#include <vector>

class BitStream;

// Writes texts into bit streams with a fixed Huffman code tuned for game texts
// (names, chat, identifiers); every byte value has a code, so any UTF-8 text
// round-trips. Layout: the compressed 32-bit count of code bits, then the codes.
class StringCompressor
{
public:
    static const StringCompressor& Instance();

    // Writes at most maxCharsToWrite - 1 bytes of input, the same count a
    // reader with that limit can hold with its terminator. The C form stops at
    // the first NUL; the string form writes every byte.
    void EncodeString(const char* input, std::uint32_t maxCharsToWrite, BitStream& output) const;
    void EncodeString(const std::string& input, std::uint32_t maxCharsToWrite, BitStream& output) const;
    // Reads one encoded text and keeps at most maxCharsToWrite - 1 bytes of it;
    // the stream always moves past the whole text. False on a truncated or
    // malformed text (output then holds what could be read).
    bool DecodeString(std::string& output, std::uint32_t maxCharsToWrite, BitStream& input) const;
    // C form: output holds maxCharsToWrite bytes and is always NUL-terminated.
    bool DecodeString(char* output, std::uint32_t maxCharsToWrite, BitStream& input) const;

private:
    StringCompressor();
    void EncodeBytes(const char* input, std::size_t length, std::uint32_t maxCharsToWrite, BitStream& output) const;

    struct Node
    {
        std::int32_t child[2] = {-1, -1};
        std::int32_t symbol = -1;
    };
    struct Code
    {
        std::uint32_t bits = 0; // right-aligned, first code bit highest
        std::uint32_t length = 0;
    };

    std::vector<Node> m_Nodes;
    std::int32_t m_Root = -1;
    Code m_Codes[256];
};
