/*
 * Turns texts into variable-length bit codes and back, giving frequent bytes the shorter codes. A
 * fixed weight table is built into a Huffman tree once, and walking that tree fills a code table.
 * Encoding looks up the table, while decoding follows the tree bit by bit, so both depend on the
 * same construction. Changing a weight or a tie-break changes the codes, and streams written with
 * the old ones no longer decode correctly.
 */
#include "Runtime/Network/Kit/StringCompressor.h"

#include "Runtime/Network/Kit/BitStream.h"

#include <algorithm>
#include <cstring>
#include <queue>

namespace
{
// Relative weights of byte values in typical texts: English letter
// frequencies, spaces, digits and punctuation, a little for UTF-8 bytes.
void FillTextWeights(std::uint32_t (&weights)[256])
{
    // Starting at 1 also marks a byte as not yet given a weight, which the punctuation loop below
    // relies on.
    for (std::uint32_t& weight : weights)
        weight = 1;
    static const char letters[] = "etaoinshrdlcumwfgypbvkjxqz";
    static const std::uint32_t letterWeights[] = {1270, 906, 817, 751, 697, 675, 633, 609, 599, 425, 403, 278, 276,
                                                  241,  236, 223, 202, 197, 193, 149, 98,  77,  15,  15,  10,  7};
    for (int i = 0; i < 26; ++i)
    {
        weights[std::uint8_t(letters[i])] = letterWeights[i];
        // Capitals get about an eighth of the lower-case weight: 'E' is 1270 / 8 + 2 = 160. The +
        // 2 keeps rare ones above 1, as with 'Z' at 7 / 8 + 2 = 2, so the loop below does not take
        // them for punctuation and raise them to 12.
        weights[std::uint8_t(letters[i] - 'a' + 'A')] = letterWeights[i] / 8 + 2;
    }
    for (char digit = '0'; digit <= '9'; ++digit)
        weights[std::uint8_t(digit)] = 60;
    for (int c = 33; c < 127; ++c)
        if (weights[c] == 1)
            weights[c] = 12;
    // These assignments must follow the loop above. It tests for 1, and the three punctuation
    // marks replace the 12 it gave them.
    weights[std::uint8_t(' ')] = 1800;
    weights[std::uint8_t('.')] = 110;
    weights[std::uint8_t(',')] = 100;
    weights[std::uint8_t('_')] = 60;
    for (int c = 128; c < 256; ++c)
        weights[c] = 3;
}
} // namespace

const StringCompressor& StringCompressor::Instance()
{
    // Built on first use. C++ guarantees that concurrent first callers wait for one construction.
    static const StringCompressor instance;
    return instance;
}

StringCompressor::StringCompressor()
{
    std::uint32_t weights[256];
    FillTextWeights(weights);

    // Ties are broken by creation order so that every build makes the same code.
    struct Entry
    {
        std::uint64_t weight;
        std::int32_t order;
        std::int32_t node;
        bool operator>(const Entry& other) const
        {
            return weight != other.weight ? weight > other.weight : order > other.order;
        }
    };
    // std::greater turns the queue into a min-heap, so top() is the lightest entry.
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
    // 256 leaves and the 255 parents that join them make 511 nodes.
    m_Nodes.reserve(511);
    for (int symbol = 0; symbol < 256; ++symbol)
    {
        Node leaf;
        leaf.symbol = symbol;
        m_Nodes.push_back(leaf);
        // Leaves go in first, so a leaf's index equals its byte value.
        queue.push({weights[symbol], symbol, symbol});
    }
    // Leaves used orders 0 to 255. Parents continue from 256, so no two entries share an order and
    // each comparison has a definite result.
    std::int32_t order = 256;
    while (queue.size() > 1)
    {
        const Entry a = queue.top();
        queue.pop();
        const Entry b = queue.top();
        queue.pop();
        Node parent;
        // The lighter subtree becomes child 0. Swapping the two would flip bits in the codes.
        parent.child[0] = a.node;
        parent.child[1] = b.node;
        m_Nodes.push_back(parent);
        queue.push({a.weight + b.weight, order++, std::int32_t(m_Nodes.size() - 1)});
    }
    m_Root = queue.top().node;

    // Codes by walking the tree; depth stays far below 32 with these weights.
    struct Walk
    {
        std::int32_t node;
        Code code;
    };
    std::vector<Walk> stack{{m_Root, {}}};
    while (!stack.empty())
    {
        const Walk walk = stack.back();
        stack.pop_back();
        const Node& node = m_Nodes[walk.node];
        if (node.symbol >= 0)
        {
            m_Codes[node.symbol] = walk.code;
            continue;
        }
        // Each step down appends its bit at the low end: the path 1, 0, 1 gives bits = 5 and
        // length = 3. The length is needed because leading zeros do not show in the value.
        for (std::uint32_t bit = 0; bit < 2; ++bit)
            stack.push_back({node.child[bit], {(walk.code.bits << 1) | bit, walk.code.length + 1}});
    }
}

void StringCompressor::EncodeString(const char* input, std::uint32_t maxCharsToWrite, BitStream& output) const
{
    // A null input is written as an empty text.
    EncodeBytes(input, input != nullptr ? std::strlen(input) : 0, maxCharsToWrite, output);
}

void StringCompressor::EncodeBytes(const char* input, std::size_t length, std::uint32_t maxCharsToWrite,
                                   BitStream& output) const
{
    // Zero needs its own case, since maxCharsToWrite - 1 would wrap to the largest 32-bit value.
    // With a limit of 6, a 10-byte input is cut to 5 bytes.
    if (maxCharsToWrite == 0)
        length = 0;
    else if (length > maxCharsToWrite - 1)
        length = maxCharsToWrite - 1;

    // The codes go to a temporary stream first because their total bit count must precede them in
    // the output.
    BitStream encoded;
    for (std::size_t i = 0; i < length; ++i)
    {
        // The cast keeps bytes of 128 and above from becoming negative indexes where char is
        // signed.
        const Code& code = m_Codes[std::uint8_t(input[i])];
        for (std::uint32_t bit = code.length; bit-- > 0;)
        {
            if ((code.bits >> bit) & 1)
                encoded.Write1();
            else
                encoded.Write0();
        }
    }
    output.WriteCompressed(encoded.GetNumberOfBitsUsed());
    output.Write(encoded);
}

void StringCompressor::EncodeString(const std::string& input, std::uint32_t maxCharsToWrite, BitStream& output) const
{
    EncodeBytes(input.data(), input.size(), maxCharsToWrite, output);
}

bool StringCompressor::DecodeString(std::string& output, std::uint32_t maxCharsToWrite, BitStream& input) const
{
    output.clear();
    const std::uint32_t start = input.GetReadOffset();
    std::uint32_t bitCount = 0;
    if (!input.ReadCompressed(bitCount))
        return false;
    // Checked before the end is computed, so the loop below stays inside the stream and need not
    // test each ReadBit. The position returns to the start of the count.
    if (bitCount > input.GetNumberOfUnreadBits())
    {
        input.SetReadOffset(start);
        return false;
    }
    const std::uint32_t end = input.GetReadOffset() + bitCount;
    // Limits of 0 and 1 both keep nothing, but the text is still consumed.
    const std::size_t keep = maxCharsToWrite == 0 ? 0 : maxCharsToWrite - 1;
    std::int32_t node = m_Root;
    bool bit = false;
    while (input.GetReadOffset() < end)
    {
        input.ReadBit(bit);
        node = m_Nodes[node].child[bit ? 1 : 0];
        if (m_Nodes[node].symbol >= 0)
        {
            // Bytes beyond the limit are decoded and dropped, so that the read position still ends
            // after the whole text.
            if (output.size() < keep)
                output.push_back(char(m_Nodes[node].symbol));
            node = m_Root;
        }
    }
    // A text that ends inside a code was not written by this compressor.
    return node == m_Root;
}

bool StringCompressor::DecodeString(char* output, std::uint32_t maxCharsToWrite, BitStream& input) const
{
    std::string text;
    const bool ok = DecodeString(text, maxCharsToWrite, input);
    if (maxCharsToWrite > 0)
    {
        // The string form kept at most maxCharsToWrite - 1 bytes, which leaves room for the
        // terminator. This also runs after a failed decode, so the buffer then holds the partial
        // text.
        std::memcpy(output, text.data(), text.size());
        output[text.size()] = '\0';
    }
    return ok;
}
