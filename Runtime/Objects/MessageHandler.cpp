/*
 * Numbers messages, gathers the callbacks of each class and dispatches messages to objects through
 * a precomputed bit table. Initialisation creates the handler and the registration table and
 * numbers the identifiers first, because a callback is stored at its message's ID. Classes then
 * register into the table; the build step fills in callbacks from base classes, copies the result
 * into the handler with one support bit per class and message, and empties the table. After that,
 * a send tests one bit and calls the forwarder of the receiver's class. The calls therefore have
 * to come in the order initialise, register, build, send.
 */
#include "Runtime/Objects/MessageHandler.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <cstring>

namespace
{
MessageHandler* g_MessageHandler = nullptr;
MessageForwarders* g_RegistrationTable = nullptr;

// Null matches only null, so an absent name differs from an empty one and strcmp is never handed a
// null pointer.
bool SameText(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

// Only logs; the record met first in the list stays in force. The two tests are independent, so
// one pair can log both errors.
void ReportConflict(const MessageRecord& kept, const MessageRecord& other)
{
    if (kept.parameterClassID != other.parameterClassID ||
        !SameText(kept.scriptParameterName, other.scriptParameterName))
    {
        ErrorString(EngineString("There are conflicting definitions of the message: ") + kept.name +
                    ". The parameter of one message has to be the same across all definitions of that message.");
    }
    if (kept.options != other.options)
        ErrorString(EngineString("There are conflicting options of the message: ") + kept.name);
}

// Only grows the table, so registering a low class ID later cannot cut off forwarders already
// filled in.
void SizeRegistrationTable(std::size_t count)
{
    if (g_RegistrationTable->size() < count)
        g_RegistrationTable->resize(count);
}
} // namespace

MessageData MessageData::FromInt(int value)
{
    MessageData message;
    message.type = kMessageParameterInt;
    // Passing through 32 unsigned bits stops a negative value from sign-extending in a 64-bit
    // word: -1 is stored as 0xFFFFFFFF, which GetInt narrows back to -1.
    message.data = static_cast<std::uint32_t>(value);
    return message;
}

MessageData MessageData::FromBool(bool value)
{
    MessageData message;
    message.type = kMessageParameterBool;
    message.data = value ? 1 : 0;
    return message;
}

MessageData MessageData::FromFloat(float value)
{
    MessageData message;
    message.type = kMessageParameterFloat;
    std::uint32_t bits;
    // Copies the bit pattern instead of converting the number, so GetFloat recovers the exact
    // value: 1.0f is stored as 0x3F800000, not as 1.
    std::memcpy(&bits, &value, sizeof(bits));
    message.data = bits;
    return message;
}

MessageData MessageData::FromPointer(const void* pointer, int parameterClassID)
{
    MessageData message;
    message.type = parameterClassID;
    // Only the address is kept, so the pointee must outlive every use of the message.
    message.data = reinterpret_cast<std::uintptr_t>(pointer);
    return message;
}

float MessageData::GetFloat() const
{
    const std::uint32_t bits = static_cast<std::uint32_t>(data);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}

void MessageForwarder::HandleMessage(Object* receiver, int messageID, MessageData& data) const
{
    if (MessageCallback callback = GetCallback(messageID))
        callback(receiver, messageID, data);
    else if (m_GeneralCallback)
        m_GeneralCallback(receiver, messageID, data);
}

// Answers for one receiver, where the support bits answer for a whole class. A callback for the ID
// settles it; failing that, the general callback counts only for script messages, and its
// companion decides from an empty parameter.
bool MessageForwarder::CanHandle(Object* receiver, const MessageIdentifier& message) const
{
    if (GetCallback(message.GetMessageID()) != nullptr)
        return true;
    if (m_GeneralCallback == nullptr || (message.GetOptions() & MessageIdentifier::kSendToScripts) == 0 ||
        m_CanHandleCallback == nullptr)
        return false;
    MessageData empty;
    return m_CanHandleCallback(receiver, message.GetMessageID(), empty);
}

void MessageForwarder::RegisterCallback(int messageID, MessageCallback callback, int parameterClassID)
{
    // The ID is the index and must not be negative. Registering ID 5 in an empty forwarder grows
    // both arrays to 6 entries, leaving 0 to 4 null with parameter class 0.
    if (m_Callbacks.size() <= static_cast<std::size_t>(messageID))
    {
        m_Callbacks.resize(messageID + 1, nullptr);
        m_ParameterClasses.resize(messageID + 1, 0);
    }
    m_Callbacks[messageID] = callback;
    m_ParameterClasses[messageID] = parameterClassID;
}

void MessageForwarder::RegisterAllMessagesCallback(MessageCallback general, CanHandleMessageCallback canHandle)
{
    m_GeneralCallback = general;
    m_CanHandleCallback = canHandle;
}

// Specific and general callbacks are inherited separately: a class with its own general callback
// still takes a base's specific one, which HandleMessage then prefers.
void MessageForwarder::InheritFrom(const MessageForwarder& base)
{
    if (m_Callbacks.size() < base.m_Callbacks.size())
    {
        m_Callbacks.resize(base.m_Callbacks.size(), nullptr);
        m_ParameterClasses.resize(base.m_Callbacks.size(), 0);
    }
    for (std::size_t i = 0; i < base.m_Callbacks.size(); ++i)
    {
        if (m_Callbacks[i] == nullptr && base.m_Callbacks[i] != nullptr)
        {
            // The parameter class travels with its callback, so the later mismatch check tests
            // what that callback was registered with.
            m_Callbacks[i] = base.m_Callbacks[i];
            m_ParameterClasses[i] = base.m_ParameterClasses[i];
        }
    }
    // The general callback and its companion move as a pair, so a companion never answers for
    // another class's general callback.
    if (m_GeneralCallback == nullptr)
    {
        m_GeneralCallback = base.m_GeneralCallback;
        m_CanHandleCallback = base.m_CanHandleCallback;
    }
}

MessageCallback MessageForwarder::GetCallback(int messageID) const
{
    // A negative ID, such as the -1 of an unnumbered message, turns into a huge unsigned value, so
    // one comparison rejects both ends of the range.
    return static_cast<unsigned>(messageID) < m_Callbacks.size() ? m_Callbacks[messageID] : nullptr;
}

int MessageForwarder::GetExpectedParameterClass(int messageID) const
{
    return static_cast<unsigned>(messageID) < m_ParameterClasses.size() ? m_ParameterClasses[messageID] : 0;
}

// Collects the names in a sorted map, numbers them from 0, then writes the IDs back. Identifiers
// "B", "A", "B" give A the ID 0 and both B's the ID 1. The map keys are views, so the name strings
// must outlive the handler.
void MessageHandler::AssignMessageIDs()
{
    // Names in byte order (string_view compares as unsigned bytes; a prefix sorts first).
    std::map<std::string_view, MessageRecord> sorted;
    for (MessageIdentifier* message = MessageIdentifier::FirstInList(); message; message = message->NextInList())
    {
        if (message->GetOptions() & MessageIdentifier::kUnnumbered)
            continue;
        // emplace leaves an existing entry alone, so for a duplicate name the first identifier's
        // record is kept.
        auto inserted = sorted.emplace(message->GetName(), message->GetRecord());
        if (!inserted.second)
            ReportConflict(inserted.first->second, message->GetRecord());
    }

    // Both containers restart empty: m_Messages is indexed by ID, and emplace would keep a stale
    // ID for a known name.
    m_Messages.clear();
    m_NameToID.clear();
    int id = 0;
    for (auto& entry : sorted)
    {
        entry.second.messageID = id;
        m_Messages.push_back(entry.second);
        m_NameToID.emplace(entry.first, id);
        ++id;
    }
    m_MessageCount = id;

    // Needs a second pass, since no ID is final until every name has been sorted.
    for (MessageIdentifier* message = MessageIdentifier::FirstInList(); message; message = message->NextInList())
    {
        if (message->GetOptions() & MessageIdentifier::kUnnumbered)
            continue;
        message->SetMessageID(MessageNameToID(message->GetName()));
    }
}

int MessageHandler::MessageNameToID(std::string_view name) const
{
    auto found = m_NameToID.find(name);
    return found == m_NameToID.end() ? -1 : found->second;
}

void MessageHandler::BuildSupportedTable(const MessageForwarders& registrationTable)
{
    m_Forwarders = registrationTable;
    m_ClassCount = static_cast<int>(m_Forwarders.size());
    m_MessageCount = static_cast<int>(m_NameToID.size());
    // Emptying first makes every bit a newly added one, so none keeps a value from an earlier
    // build.
    m_SupportTable.Resize(0);
    m_SupportTable.Resize(static_cast<std::size_t>(m_MessageCount) * m_ClassCount, false);

    for (int classID = 0; classID < m_ClassCount; ++classID)
    {
        const MessageForwarder& forwarder = m_Forwarders[classID];
        for (int messageID = 0; messageID < m_MessageCount; ++messageID)
        {
            const MessageRecord& message = m_Messages[messageID];
            bool supported = forwarder.GetCallback(messageID) != nullptr ||
                             (forwarder.GetGeneralCallback() != nullptr &&
                              (message.options & MessageIdentifier::kSendToScripts) != 0);
            // Zero means the callback stated no parameter class, and the check is skipped.
            const int expected = forwarder.GetExpectedParameterClass(messageID);
            if (supported && expected != 0 && expected != message.parameterClassID)
            {
                ErrorString(FormatScratchString("The message: %s in the class with classID: %d uses a parameter type "
                                                "that is different from the message's parameter type: %d != %d.",
                                                message.name, classID, expected, message.parameterClassID)
                                .CStr());
                supported = false;
            }
            // Bits lie in one row per message: with 3 classes, class 1 and message 2 use bit 1 + 2
            // * 3 = 7. HasMessageCallback computes the same index, so the two must change
            // together.
            m_SupportTable.Set(static_cast<std::size_t>(classID) + static_cast<std::size_t>(messageID) * m_ClassCount,
                               supported);
        }
    }
}

void MessageHandler::SetMessageCallbackSupported(int classID, int messageID, bool supported)
{
    if (static_cast<unsigned>(classID) >= static_cast<unsigned>(m_ClassCount) ||
        static_cast<unsigned>(messageID) >= static_cast<unsigned>(m_MessageCount))
        return;
    // Only a class that handles the message may hear it again; the switch never adds a handler.
    const MessageForwarder& forwarder = m_Forwarders[classID];
    const bool handles = forwarder.GetCallback(messageID) != nullptr ||
                         (forwarder.GetGeneralCallback() != nullptr &&
                          (m_Messages[messageID].options & MessageIdentifier::kSendToScripts) != 0);
    if (supported && !handles)
        return;
    // Only the bit changes; the forwarder keeps its callback, which is why a silenced message can
    // be switched on again.
    m_SupportTable.Set(static_cast<std::size_t>(classID) + static_cast<std::size_t>(messageID) * m_ClassCount, supported);
}

void InitializeMessageHandler()
{
    // Releases the objects of an earlier initialisation before the pointers are overwritten.
    CleanupMessageHandler();
    g_MessageHandler = MORVO_NEW(MessageHandler, kMemNewDelete)();
    g_RegistrationTable = MORVO_NEW(MessageForwarders, kMemNewDelete)(kMemNewDelete);
    g_MessageHandler->AssignMessageIDs();
}

void CleanupMessageHandler()
{
    MORVO_DELETE(g_MessageHandler, kMemNewDelete);
    g_MessageHandler = nullptr;
    MORVO_DELETE(g_RegistrationTable, kMemNewDelete);
    g_RegistrationTable = nullptr;
}

// Dereferences without a test, so it may be called only between initialisation and clean-up;
// HasMessageHandler tells whether that holds.
MessageHandler& GetMessageHandler()
{
    return *g_MessageHandler;
}

bool HasMessageHandler()
{
    return g_MessageHandler != nullptr;
}

void RegisterMessageCallback(int classID, const MessageIdentifier& message, MessageCallback callback,
                             int parameterClassID)
{
    // The ID becomes an array index, so a message still at -1 has to be turned away here.
    if (message.GetMessageID() < 0)
    {
        ErrorString(EngineString("The message ") + message.GetName() + " is not numbered and cannot be registered");
        return;
    }
    const int highest = GetHighestComponentClassID();
    // Covers the highest component class at once, sparing repeated growth: class 4 with a highest
    // ID of 200 gives 201 entries.
    SizeRegistrationTable(static_cast<std::size_t>(classID > highest ? classID : highest) + 1);
    (*g_RegistrationTable)[classID].RegisterCallback(message.GetMessageID(), callback, parameterClassID);
}

void RegisterAllMessagesCallback(int classID, MessageCallback general, CanHandleMessageCallback canHandle)
{
    SizeRegistrationTable(static_cast<std::size_t>(classID) + 1);
    (*g_RegistrationTable)[classID].RegisterAllMessagesCallback(general, canHandle);
}

void BuildMessageHandlerTable()
{
    dynamic_array<int> classes(kMemTempAlloc);
    FindAllDerivedClasses(ClassID::Object, classes, false);
    // Taking the last entry as the largest index relies on the class list being in ascending
    // order.
    if (!classes.empty())
        SizeRegistrationTable(static_cast<std::size_t>(classes.back()) + 1);
    MessageForwarders& table = *g_RegistrationTable;
    // Nearest base first, so the nearest definition of a callback wins.
    for (int classID : classes)
    {
        // The walk ends at super class ID 0, so entry 0 is never inherited from. A base that has
        // already inherited does no harm, because its own callbacks are nearer than those it took
        // over.
        for (int base = GetSuperClassID(classID); base != 0; base = GetSuperClassID(base))
            table[classID].InheritFrom(table[base]);
    }
    g_MessageHandler->BuildSupportedTable(table);
    // The handler works on its own copy by now, so a callback registered after this point does not
    // reach it.
    table.clear();
}

void SendMessageToObject(Object* receiver, const MessageIdentifier& message, MessageData& data)
{
    const MessageHandler& handler = *g_MessageHandler;
    const int classID = receiver->GetClassID();
    // HandleMessage does not look at the support bit, so this test is what keeps silenced and
    // refused messages from the callback. An ID of -1 fails it too.
    if (handler.HasMessageCallback(classID, message.GetMessageID()))
        handler.GetForwarder(classID).HandleMessage(receiver, message.GetMessageID(), data);
}
