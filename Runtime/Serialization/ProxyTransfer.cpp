/*
 * Grows the type tree around a cursor, m_Current, that marks the open node. BeginField hangs a
 * node under the cursor and steps down; EndField adds its size to the father and steps back up, so
 * the two calls must nest in pairs. The array and typeless-data functions are built from these
 * two.
 */
#include "Runtime/Serialization/ProxyTransfer.h"

ProxyTransfer::ProxyTransfer(TypeTree& root, std::uint32_t options, void* objectAddress, int objectSize)
    : TransferBase(options), m_Root(root), m_ObjectAddress(static_cast<std::uint8_t*>(objectAddress)),
      m_ObjectSize(objectSize)
{
}

void ProxyTransfer::BeginField(const char* name, const char* typeName, void* fieldAddress, std::uint32_t metaFlags)
{
    TypeTree* node;
    if (m_Current != nullptr)
    {
        node = &m_Current->AddChild();
        // Children inherit the father's flags. ChildAligns is masked out because it travels the
        // other way, from child to father in EndField.
        node->m_MetaFlag = (metaFlags | m_Current->m_MetaFlag) & ~static_cast<std::uint32_t>(TransferMetaFlags::ChildAligns);
    }
    else
    {
        node = &m_Root;
        node->m_Father = nullptr;
        node->m_MetaFlag = metaFlags;
        m_RootOpened = true;
    }
    node->m_Type = typeName;
    node->m_Name = name;
    node->m_ByteSize = 0;
    node->m_IsArray = 0;
    // An unindexed field gets -1 and uses up no number, so the fields after it stay consecutive.
    if ((node->m_MetaFlag & TransferMetaFlags::UnindexedField) != 0 && HasOption(TransferOptions::LeaveUnindexedFields))
        node->m_Index = -1;
    else
        node->m_Index = m_Index++;
    const std::uint8_t* field = static_cast<const std::uint8_t*>(fieldAddress);
    // Only addresses inside the object yield an offset: a field 8 bytes in gets 8, while a local
    // such as an array's count gets none here.
    if (m_ObjectAddress != nullptr && field != nullptr && field >= m_ObjectAddress && field < m_ObjectAddress + m_ObjectSize)
        node->m_ByteOffset = static_cast<std::int32_t>(field - m_ObjectAddress);
    node->m_DirectPtr = fieldAddress;
    m_Current = node;
}

void ProxyTransfer::EndField()
{
    TypeTree* closed = m_Current;
    TypeTree* father = closed->m_Father;
    m_Current = father;
    if (father == nullptr)
        return;
    // -1 marks a variable size and spreads to each ancestor as it closes. Otherwise sizes add up:
    // children of 4 and 4 bytes make 8.
    if (father->m_ByteSize == -1 || closed->m_ByteSize == -1)
        father->m_ByteSize = -1;
    else
        father->m_ByteSize += closed->m_ByteSize;
    if ((closed->m_MetaFlag & TransferMetaFlags::ChildAligns) != 0)
        father->m_MetaFlag |= TransferMetaFlags::ChildAligns;
}

void ProxyTransfer::BeginArrayField(const char* name, const char* typeName, void* countAddress, std::uint32_t metaFlags)
{
    BeginField(name, typeName, nullptr, metaFlags);
    m_Current->m_IsArray = 1;
    BeginField("size", "int", countAddress, 0);
    m_Current->m_ByteSize = 4;
    EndField();
}

void ProxyTransfer::EndArrayField()
{
    // Replaces the sum of the count and one element, since the real length depends on the data.
    m_Current->m_ByteSize = -1;
    EndField();
}

void ProxyTransfer::AlignStream()
{
    m_SimulatedPosition = (m_SimulatedPosition + 3) / 4 * 4;
    if (m_Current != nullptr && !m_Current->m_Children.empty())
    {
        // The alignment follows the field closed last, which is the last child of the open node.
        m_Current->m_Children.back().m_MetaFlag |= TransferMetaFlags::AlignAfterField;
        m_Current->m_MetaFlag |= TransferMetaFlags::ChildAligns;
    }
}

void ProxyTransfer::TransferPPtr(std::int32_t& instanceID)
{
    std::int32_t pathID = 0;
    Transfer(instanceID, "m_FileID", TransferMetaFlags::StringArrayFlag);
    Transfer(pathID, "m_PathID", TransferMetaFlags::StringArrayFlag);
}

void ProxyTransfer::TypelessDataHeader(const char* name, void* countAddress, std::uint32_t metaFlags)
{
    BeginArrayField(name, "TypelessData", countAddress, metaFlags);
    BeginField("data", "UInt8", nullptr, metaFlags);
    m_Current->m_ByteSize = 1;
    EndField();
    m_InTypelessData = true;
    // The array must be closed before AlignStream, or the align flag would land on "data" instead
    // of the array node.
    EndArrayField();
    AlignStream();
}
