/*
 * Reads an object whose stored layout may differ from the current one. BeginField looks a name up
 * in the stored type tree, works out its byte position by skipping the stored siblings before it,
 * and pushes it on m_FieldStack; reads then use the top entry's position, and EndField pops it.
 * Arrays add an entry on m_ArrayStack that tracks which element comes next. SetupForReading has to
 * run first, and a begin call that succeeds needs its matching end call, or later names are looked
 * up under the wrong parent.
 */
#include "Runtime/Serialization/SafeBinaryRead.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <cstring>

namespace
{
// Stored trees come from data: deeper nesting than this is treated as corrupt.
constexpr int kMaximumSkipDepth = 256;

bool NamesEqual(const TypeTreeString& stored, const char* name, std::size_t length)
{
    return stored.size() == length && std::memcmp(stored.c_str(), name, length) == 0;
}

bool NamesEqual(const TypeTreeString& stored, const char* name)
{
    return NamesEqual(stored, name, std::strlen(name));
}
} // namespace

void SafeBinaryRead::SetupForReading(CacheReaderBase* cacher, std::size_t start, std::size_t size,
                                     const TypeTree& oldBase, std::uint32_t options)
{
    m_Flags = options;
    m_UserData = nullptr;
    m_BasePosition = start;
    // A size that would wrap past the address range is held at SIZE_MAX, so the end never lands
    // before the start.
    m_BaseEnd = size > SIZE_MAX - start ? SIZE_MAX : start + size;
    m_OldBaseType = &oldBase;
    m_FieldStack.clear();
    m_ArrayStack.clear();
    m_DidReadLastField = false;
    m_Cache.Attach(cacher, start, size);
}

void SafeBinaryRead::ReadAtField(void* destination, std::size_t size)
{
    // The position comes from the field stack, not the stream cursor, so skipping over siblings,
    // which moves the cursor, cannot disturb a read.
    const std::size_t position = m_FieldStack.back().position;
    if (m_Cache.ReadHeld(position, destination, size))
        return;
    m_Cache.Seek(position);
    if (size <= 8)
    {
        std::uint8_t bytes[8];
        m_Cache.ReadAcrossBlocks(bytes, size);
        std::memcpy(destination, bytes, size);
    }
    else
        m_Cache.ReadRange(destination, size);
}

// Divides the room left instead of multiplying the count, so a huge count cannot overflow its way
// past the test. With 100 bytes left and 8-byte elements, 100 / 8 = 12, so 12 elements pass and 13
// fail. elementSize must not be zero.
bool SafeBinaryRead::CountFits(std::int32_t count, std::size_t elementSize, std::size_t from)
{
    if (count >= 0 && from <= m_BaseEnd && static_cast<std::size_t>(count) <= (m_BaseEnd - from) / elementSize)
        return true;
    // Reports the corruption and sets the failure flag.
    m_Cache.CheckBounds(from, count < 0 ? SIZE_MAX / 2 : static_cast<std::size_t>(count) * elementSize);
    return false;
}

// Answers the position just after the stored node, at most m_BaseEnd. A caller that gets m_BaseEnd
// has run out of data or met a count that cannot be true.
std::size_t SafeBinaryRead::SkipStoredField(const TypeTree& node, std::size_t position, int depth)
{
    // The walk never leaves the object's range, whatever the stored counts say.
    if (position >= m_BaseEnd || depth > kMaximumSkipDepth)
        return m_BaseEnd;
    // A basic value that aligns after itself has no fixed stored size, but its own bytes still count.
    const bool basicValue = node.m_Children.empty() && node.m_IsArray == 0 && node.m_ByteSize > 0;
    if (HasFixedStoredSize(node) || basicValue)
        position = static_cast<std::size_t>(node.m_ByteSize) > m_BaseEnd - position ? m_BaseEnd : position + node.m_ByteSize;
    else if (node.m_IsArray != 0 && !node.m_Children.empty())
    {
        if (m_BaseEnd - position < 4)
            return m_BaseEnd;
        std::int32_t count = 0;
        m_Cache.Seek(position);
        m_Cache.Read(count);
        if (HasOption(TransferOptions::ByteSwapped))
            SwapEndianBytes(count);
        position += 4;
        // An array node's last child describes its elements; the 4 bytes just read were its count.
        const TypeTree& element = node.m_Children.back();
        if (count < 0)
            return m_BaseEnd;
        if (HasFixedStoredSize(element))
        {
            const std::size_t length = static_cast<std::size_t>(element.m_ByteSize);
            const std::size_t left = m_BaseEnd - position;
            // Fixed elements are jumped in one step: ten 4-byte elements starting at 104 end at
            // 144. The division comes first so that the product is only formed when it fits.
            position = length != 0 && static_cast<std::size_t>(count) > left / length ? m_BaseEnd : position + length * count;
        }
        else
        {
            for (std::int32_t i = 0; i < count && position < m_BaseEnd; ++i)
            {
                const std::size_t next = SkipStoredField(element, position, depth + 1);
                if (next == position)
                    break; // elements of no stored length: the rest are empty too
                position = next;
            }
        }
    }
    else
    {
        for (const TypeTree& child : node.m_Children)
            position = SkipStoredField(child, position, depth + 1);
    }
    if ((node.m_MetaFlag & TransferMetaFlags::AlignAfterField) != 0)
    {
        // Padding counts from the object's start, as the stream reader's does.
        const std::size_t start = m_Cache.RangeStart();
        // Rounds up to four relative to the start: with start 100 and position 106, (6 + 3) / 4 *
        // 4 = 8 gives 108.
        position = start + (position - start + 3) / 4 * 4;
    }
    // Padding can step past the end, hence the last clamp.
    return position < m_BaseEnd ? position : m_BaseEnd;
}

// Answers where the next element of the innermost array starts, and each call made inside an array
// uses up one index. A caller that only probes the first element must set the index back to 0.
std::size_t SafeBinaryRead::ElementPosition(const TypeTree& element, std::size_t firstPosition)
{
    if (m_ArrayStack.empty())
        return firstPosition;
    StackedArray& array = m_ArrayStack.back();
    const std::int32_t index = array.index++;
    if (HasFixedStoredSize(element))
    {
        const std::size_t stride = static_cast<std::size_t>(element.m_ByteSize);
        // The min keeps the subtraction from wrapping when the first position already lies past
        // the end.
        if (stride != 0 && static_cast<std::size_t>(index) > (m_BaseEnd - std::min(firstPosition, m_BaseEnd)) / stride)
            return m_BaseEnd;
        return firstPosition + stride * static_cast<std::size_t>(index);
    }
    std::size_t position = firstPosition;
    std::int32_t at = 0;
    // cachedIndex starts at INT_MAX, so the first call walks from the first element. Later calls
    // resume from the last one found and skip a single element each, instead of rewalking the
    // array every time.
    if (array.cachedIndex <= index)
    {
        position = array.cachedPosition;
        at = array.cachedIndex;
    }
    for (; at < index; ++at)
        position = SkipStoredField(element, position, 0);
    array.cachedPosition = position;
    array.cachedIndex = index;
    return position;
}

// Results other than 0 leave the field pushed, -1 included, because a converter reads from the top
// entry; the caller must then call EndField. After 0 nothing was pushed and EndField must not be
// called.
int SafeBinaryRead::BeginField(const char* name, const char* typeName, ConversionFunction* converter)
{
    if (converter != nullptr)
        *converter = nullptr;
    m_DidReadLastField = false;

    if (m_FieldStack.empty())
    {
        // The root is entered even when its name differs; the mismatch is only reported.
        if (!NamesEqual(m_OldBaseType->m_Name, name))
            ErrorString("name != m_OldBaseType->m_Name");
        m_FieldStack.push_back({m_OldBaseType, typeName, m_BasePosition, 1, m_BasePosition, m_OldBaseType->m_Children.begin()});
        return 1;
    }

    StackedField& current = m_FieldStack.back();
    const TypeTree& node = *current.node;
    // Measured once: the search compares it with every stored name it passes.
    const std::size_t nameLength = std::strlen(name);
    // Starts at the child found last, so fields requested in stored order need little skipping and
    // a repeated "data" matches at once.
    auto found = node.m_Children.end();
    std::size_t position = current.cachedPosition;
    for (auto it = current.cachedChild; it != node.m_Children.end(); ++it)
    {
        if (NamesEqual(it->m_Name, name, nameLength))
        {
            found = it;
            break;
        }
        position = SkipStoredField(*it, position, 0);
    }
    if (found == node.m_Children.end())
    {
        // Second pass from the first child, for names requested out of order and for former names.
        // With a, b, c stored and c found last, a request for a is met here.
        position = current.position;
        for (auto it = node.m_Children.begin(); it != node.m_Children.end(); ++it)
        {
            if (NamesEqual(it->m_Name, name, nameLength) || IsFormerFieldName(current.requestedType, name, it->m_Name.c_str()))
            {
                found = it;
                break;
            }
            position = SkipStoredField(*it, position, 0);
        }
    }
    if (found == node.m_Children.end())
        return 0;
    // Cached before ElementPosition moves it, so for an array this stays the position of the first
    // element.
    current.cachedPosition = position;
    current.cachedChild = found;

    // The first child of an array is its count, which has one place; only the element child is
    // indexed.
    if (node.m_IsArray != 0 && found != node.m_Children.begin())
        position = ElementPosition(*found, position);

    const TypeTree& child = *found;
    if (!m_FieldStack.push_back({&child, typeName, position, 1, position, child.m_Children.begin()}))
        return 0; // out of memory (reported): the field is left as it is
    if (NamesEqual(child.m_Type, typeName) || AreTypesEquivalent(child.m_Type.c_str(), typeName))
        return HasFixedStoredSize(child) ? 2 : 1;
    if (converter != nullptr)
        *converter = FindTypeConverter(child.m_Type.c_str(), typeName);
    return -1;
}

void SafeBinaryRead::EndField()
{
    m_FieldStack.pop_back();
    m_DidReadLastField = true;
}

bool SafeBinaryRead::BeginArrayField(const char* name, const char* typeName, std::int32_t& count)
{
    // Only 0 stops here: an array stored under another type name is still entered. On false,
    // neither stack keeps an entry.
    if (BeginField(name, typeName) == 0)
        return false;
    ConversionFunction converter = nullptr;
    const int sizeResult = BeginField("size", "int", &converter);
    if (sizeResult > 0)
    {
        std::uint32_t stored = 0;
        ReadUInt32(stored);
        // A stored count with the top bit set turns negative, which CountFits refuses. If no size
        // is stored, count keeps the caller's value.
        count = static_cast<std::int32_t>(stored);
        EndField();
    }
    else if (sizeResult < 0)
    {
        if (converter != nullptr)
            converter(&count, *this);
        EndField();
    }
    if (!m_ArrayStack.push_back(StackedArray{}))
    {
        EndField(); // out of memory (reported): the array is left as it is
        return false;
    }
    return true;
}

void SafeBinaryRead::EndArrayField()
{
    m_ArrayStack.pop_back();
    EndField();
}

void SafeBinaryRead::TransferPPtr(std::int32_t& instanceID)
{
    std::int32_t fileID = instanceID;
    std::int32_t pathID = 0;
    Transfer(fileID, "m_FileID");
    Transfer(pathID, "m_PathID");
    instanceID = StoredReferenceToInstanceID(m_Flags, fileID, pathID);
}

std::int32_t SafeBinaryRead::TypelessDataHeader(const char* name)
{
    std::int32_t count = 0;
    if (!BeginArrayField(name, "TypelessData", count))
        return 0;
    // TypelessDataPayload reads from the cursor, so its place is noted before the check and
    // restored afterwards. No other read may come between the two calls.
    const std::size_t after = m_Cache.Position();
    const bool fits = CountFits(count, 1, m_FieldStack.back().position + 4);
    EndArrayField();
    m_Cache.Seek(after);
    return fits ? count : 0;
}

void SafeBinaryRead::TypelessDataPayload(std::int32_t count, void* destination)
{
    if (count <= 0 || destination == nullptr)
        return;
    m_Cache.ReadRange(destination, static_cast<std::size_t>(count));
}

void SafeBinaryRead::TransferTypelessData(dynamic_array<std::uint8_t>& bytes, const char* name, std::uint32_t)
{
    std::int32_t count = 0;
    if (!BeginArrayField(name, "TypelessData", count))
        return;
    // The bytes begin 4 past the field's position, after the count. A count that does not fit
    // empties the array, while a field that is not stored leaves it untouched.
    if (!CountFits(count, 1, m_FieldStack.back().position + 4))
    {
        bytes.clear();
        EndArrayField();
        return;
    }
    bytes.resize(static_cast<std::size_t>(count));
    if (count > 0)
    {
        m_Cache.Seek(m_FieldStack.back().position + 4);
        m_Cache.ReadRange(bytes.data(), static_cast<std::size_t>(count));
    }
    EndArrayField();
}
