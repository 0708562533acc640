#include "Runtime/Animation/InsertionOrder.h"

#include <algorithm>
#include <utility>

namespace
{
// A sequence of entries kept in blocks of bounded size, with a Fenwick tree over the block sizes:
// the k-th entry is found by one descent of the tree and an insertion moves the entries of one
// block only (a block that grows too large is split, and the tree built again).
class BlockedSequence
{
public:
    explicit BlockedSequence(std::size_t count) : m_Size(count)
    {
        for (std::size_t first = 0; first < count; first += kBlockSize)
        {
            std::vector<std::size_t>& block = m_Blocks.emplace_back();
            for (std::size_t entry = first; entry < std::min(count, first + kBlockSize); ++entry)
                block.push_back(entry);
        }
        if (m_Blocks.empty())
            m_Blocks.emplace_back();
        BuildTree();
    }

    std::size_t Size() const { return m_Size; }

    std::size_t At(std::size_t position) const
    {
        const auto [block, offset] = Locate(position);
        return m_Blocks[block][offset];
    }

    void Insert(std::size_t position, std::size_t entry)
    {
        const auto [block, offset] =
            position < m_Size ? Locate(position) : std::pair{m_Blocks.size() - 1, m_Blocks.back().size()};
        std::vector<std::size_t>& into = m_Blocks[block];
        into.insert(into.begin() + static_cast<std::ptrdiff_t>(offset), entry);
        ++m_Size;
        if (into.size() <= 2 * kBlockSize)
        {
            for (std::size_t node = block + 1; node < m_Tree.size(); node += node & (~node + 1))
                ++m_Tree[node];
            return;
        }
        std::vector<std::size_t> upper(into.begin() + kBlockSize, into.end());
        into.resize(kBlockSize);
        m_Blocks.insert(m_Blocks.begin() + static_cast<std::ptrdiff_t>(block + 1), std::move(upper));
        BuildTree();
    }

    template <typename Visit>
    void ForEach(Visit visit) const
    {
        for (const std::vector<std::size_t>& block : m_Blocks)
            for (std::size_t entry : block)
                visit(entry);
    }

private:
    static constexpr std::size_t kBlockSize = 256;

    // The block holding `position` (below the size) and the position within that block.
    std::pair<std::size_t, std::size_t> Locate(std::size_t position) const
    {
        std::size_t block = 0;
        for (std::size_t step = m_TopStep; step > 0; step >>= 1)
        {
            if (block + step < m_Tree.size() && m_Tree[block + step] <= position)
            {
                block += step;
                position -= m_Tree[block];
            }
        }
        return {block, position};
    }

    // Node i (from 1) sums the sizes of the blocks (i - lowest bit of i, i].
    void BuildTree()
    {
        m_Tree.assign(m_Blocks.size() + 1, 0);
        for (std::size_t node = 1; node < m_Tree.size(); ++node)
        {
            m_Tree[node] += m_Blocks[node - 1].size();
            const std::size_t parent = node + (node & (~node + 1));
            if (parent < m_Tree.size())
                m_Tree[parent] += m_Tree[node];
        }
        m_TopStep = 1;
        while (m_TopStep * 2 < m_Tree.size())
            m_TopStep *= 2;
    }

    std::vector<std::vector<std::size_t>> m_Blocks;
    std::vector<std::size_t> m_Tree;
    std::size_t m_TopStep = 1;
    std::size_t m_Size = 0;
};
} // namespace

std::vector<std::size_t> OrderOfSearchedInsertions(const std::vector<float>& keys, std::size_t existingCount)
{
    BlockedSequence sequence(existingCount);
    for (std::size_t entry = existingCount; entry < keys.size(); ++entry)
    {
        // The probes of a lower-bound search: the middle of the range, then the part after it when
        // its key is less than the one inserted, else the part before it.
        const float key = keys[entry];
        std::size_t first = 0;
        for (std::size_t count = sequence.Size(); count > 0;)
        {
            const std::size_t half = count / 2;
            if (keys[sequence.At(first + half)] < key)
            {
                first += half + 1;
                count -= half + 1;
            }
            else
            {
                count = half;
            }
        }
        sequence.Insert(first, entry);
    }
    std::vector<std::size_t> order;
    order.reserve(keys.size());
    sequence.ForEach([&](std::size_t entry) { order.push_back(entry); });
    return order;
}
