/*
 * Implements the tree that describes a stored layout: copying and building nodes, comparing trees,
 * finding a node by path, printing, and a lower bound for the stored size. A node holds its
 * children and each child points back through m_Father, so code that replaces or adds children
 * must set those pointers again.
 */
#include "Runtime/Serialization/TypeTree.h"

#include <cstdio>
#include <vector>
#include <cstring>

// Copying the list copies the children in turn, so each level relinks its own. The new root has no
// father, and m_DirectPtr is taken over as it is.
TypeTree::TypeTree(const TypeTree& other)
    : m_Children(other.m_Children), m_Father(nullptr), m_Type(other.m_Type), m_Name(other.m_Name),
      m_ByteSize(other.m_ByteSize), m_Index(other.m_Index), m_IsArray(other.m_IsArray), m_Version(other.m_Version),
      m_MetaFlag(other.m_MetaFlag), m_ByteOffset(other.m_ByteOffset), m_DirectPtr(other.m_DirectPtr)
{
    RelinkChildren();
}

TypeTree& TypeTree::operator=(const TypeTree& other)
{
    if (this == &other)
        return *this;
    // Copied before anything is overwritten, and the old children live on in the local until the
    // return, so other may be a node inside this tree. m_Father is left alone, as this node keeps
    // its place.
    TypeTreeList children(other.m_Children);
    m_Children.swap(children);
    m_Type = other.m_Type;
    m_Name = other.m_Name;
    m_ByteSize = other.m_ByteSize;
    m_Index = other.m_Index;
    m_IsArray = other.m_IsArray;
    m_Version = other.m_Version;
    m_MetaFlag = other.m_MetaFlag;
    m_ByteOffset = other.m_ByteOffset;
    m_DirectPtr = other.m_DirectPtr;
    RelinkChildren();
    return *this;
}

void TypeTree::RelinkChildren()
{
    for (TypeTree& child : m_Children)
        child.m_Father = this;
}

void TypeTree::Reset()
{
    // The emptied node stays attached to its father.
    TypeTree* father = m_Father;
    *this = TypeTree();
    m_Father = father;
}

TypeTree& TypeTree::AddChild()
{
    m_Children.emplace_back();
    TypeTree& child = m_Children.back();
    child.m_Father = this;
    return child;
}

// Index, array flag, byte offset and the other meta bits do not count; 0x4000 is AlignAfterField,
// which affects where the following bytes lie. Children are compared in order.
bool IsStreamedBinaryCompatible(const TypeTree& lhs, const TypeTree& rhs)
{
    if (lhs.m_ByteSize != rhs.m_ByteSize || lhs.m_Version != rhs.m_Version ||
        ((lhs.m_MetaFlag ^ rhs.m_MetaFlag) & 0x4000u) != 0 || lhs.m_Children.size() != rhs.m_Children.size())
        return false;
    if (lhs.m_Name.size() != rhs.m_Name.size() || std::memcmp(lhs.m_Name.c_str(), rhs.m_Name.c_str(), lhs.m_Name.size()) != 0)
        return false;
    if (lhs.m_Type.size() != rhs.m_Type.size() || std::memcmp(lhs.m_Type.c_str(), rhs.m_Type.c_str(), lhs.m_Type.size()) != 0)
        return false;
    auto l = lhs.m_Children.begin();
    for (auto r = rhs.m_Children.begin(); r != rhs.m_Children.end(); ++r, ++l)
        if (!IsStreamedBinaryCompatible(*l, *r))
            return false;
    return true;
}

// The path starts below the given node. The first match at each level is taken, with no return to
// a later child of the same name.
const TypeTree* FindTypeTreeChildByPath(const TypeTree& tree, const char* path)
{
    const TypeTree* current = &tree;
    const char* name = path;
    while (true)
    {
        const char* dot = std::strchr(name, '.');
        const std::size_t length = dot != nullptr ? static_cast<std::size_t>(dot - name) : std::strlen(name);
        const TypeTree* found = nullptr;
        for (const TypeTree& child : current->m_Children)
            if (child.m_Name.size() == length && std::memcmp(child.m_Name.c_str(), name, length) == 0)
            {
                found = &child;
                break;
            }
        if (found == nullptr)
            return nullptr;
        current = found;
        if (dot == nullptr)
            return current;
        name = dot + 1;
    }
}

void DumpTypeTree(const TypeTree& tree, EngineString& out, int indent)
{
    char line[512];
    std::snprintf(line, sizeof(line), "%*s%s %s size %d index %d array %d version %d flags 0x%x\n", indent * 2, "",
                  tree.m_Type.c_str(), tree.m_Name.c_str(), tree.m_ByteSize, tree.m_Index, tree.m_IsArray,
                  tree.m_Version, tree.m_MetaFlag);
    out += line;
    for (const TypeTree& child : tree.m_Children)
        DumpTypeTree(child, out, indent + 1);
}

std::size_t MinimumStoredSizeOfTree(const TypeTree& node)
{
    // Iterative: a tree read from a damaged file may be deep.
    std::size_t total = 0;
    std::vector<const TypeTree*> pending{&node};
    while (!pending.empty())
    {
        const TypeTree* current = pending.back();
        pending.pop_back();
        // A fixed size covers the whole subtree, so its children must not be added too. An array
        // counts only the 4 bytes of its length, as it may be empty: an int, a float and a string
        // give 4 + 4 + 4 = 12.
        if (current->m_ByteSize > 0)
            total += static_cast<std::size_t>(current->m_ByteSize);
        else if (current->m_IsArray != 0)
            total += 4;
        else
            for (const TypeTree& child : current->m_Children)
                pending.push_back(&child);
    }
    // At least 1 even for an empty tree, so the result can serve as a divisor.
    return total > 0 ? total : 1;
}
