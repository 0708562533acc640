#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstdint>
#include <list>

// Node strings use the engine string label: the string class is instantiated for a fixed set of labels.
using TypeTreeString = EngineString;

// The serialized layout of one class: one node per visited field, in visit order.
class TypeTree
{
public:
    using TypeTreeList = std::list<TypeTree>;

    TypeTree() = default;
    TypeTree(const TypeTree& other);
    TypeTree& operator=(const TypeTree& other);

    // Back to a default node without children.
    void Reset();

    TypeTreeList m_Children;
    TypeTree* m_Father = nullptr;
    TypeTreeString m_Type;
    TypeTreeString m_Name;
    std::int32_t m_ByteSize = -1;
    std::int32_t m_Index = -1;
    std::int32_t m_IsArray = 0;
    std::int32_t m_Version = 1;
    std::uint32_t m_MetaFlag = 0;
    std::int32_t m_ByteOffset = -1;
    void* m_DirectPtr = nullptr;

    // Appends a default child whose father is this node.
    TypeTree& AddChild();

private:
    void RelinkChildren();
};

// Equal layouts: byte size, name, type, version and the align-after bit, and children pairwise.
// Index numbering, the array flag, other meta flags and addresses are not compared.
bool IsStreamedBinaryCompatible(const TypeTree& lhs, const TypeTree& rhs);
inline bool operator==(const TypeTree& lhs, const TypeTree& rhs) { return IsStreamedBinaryCompatible(lhs, rhs); }

// Whether the stored length of the field is given by its byte size alone.
inline bool HasFixedStoredSize(const TypeTree& node)
{
    return node.m_ByteSize != -1 && (node.m_MetaFlag & (0x4000u | 0x8000u)) == 0;
}

// The child reached by a '.'-separated path of field names, or null. The given node itself is
// never matched against the first name.
const TypeTree* FindTypeTreeChildByPath(const TypeTree& tree, const char* path);

// The least number of bytes a value of the node's layout takes when stored: its fixed size, 4 for
// an array (its count alone), else the sum of its fields; never less than 1. Counts read from data
// are bounded with it, so no count makes a reader allocate more than a small multiple of the bytes
// that remain.
std::size_t MinimumStoredSizeOfTree(const TypeTree& node);

// A readable dump of the tree, one node a line (for tests and messages).
void DumpTypeTree(const TypeTree& tree, EngineString& out, int indent = 0);
