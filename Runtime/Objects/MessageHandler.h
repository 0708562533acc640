#pragma once

#include "Runtime/Foundation/Containers/DynamicBitSet.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/MessageIdentifier.h"

#include <cstdint>
#include <map>
#include <string_view>

class Object;

// What a sender passes with a message: the parameter class, a word holding the int, bool or float
// itself or a pointer, and a third word senders set to 0.
struct MessageData
{
    int type = kMessageParameterNone;
    std::uintptr_t data = 0;
    int unused = 0;

    static MessageData FromInt(int value);
    static MessageData FromBool(bool value);
    static MessageData FromFloat(float value);
    static MessageData FromPointer(const void* pointer, int parameterClassID);
    int GetInt() const { return static_cast<int>(static_cast<std::uint32_t>(data)); }
    bool GetBool() const { return data != 0; }
    float GetFloat() const;
    void* GetPointer() const { return reinterpret_cast<void*>(data); }
};

typedef void (*MessageCallback)(Object* receiver, int messageID, MessageData& data);
typedef bool (*CanHandleMessageCallback)(Object* receiver, int messageID, MessageData& data);

// The message callbacks of one class, indexed by message ID.
class MessageForwarder
{
public:
    // Calls the class's callback for the ID, else its general callback. The caller has tested the
    // support bit.
    void HandleMessage(Object* receiver, int messageID, MessageData& data) const;
    bool CanHandle(Object* receiver, const MessageIdentifier& message) const;

    void RegisterCallback(int messageID, MessageCallback callback, int parameterClassID);
    void RegisterAllMessagesCallback(MessageCallback general, CanHandleMessageCallback canHandle);
    // Copies the base's callbacks this forwarder lacks; takes the base's general callback when it
    // has none.
    void InheritFrom(const MessageForwarder& base);

    MessageCallback GetCallback(int messageID) const;
    int GetExpectedParameterClass(int messageID) const;
    MessageCallback GetGeneralCallback() const { return m_GeneralCallback; }

private:
    dynamic_array<MessageCallback> m_Callbacks{kMemDynamicArray};
    // Parenthesised: braces would pick the element-list constructor and store the label as an element.
    dynamic_array<int> m_ParameterClasses = dynamic_array<int>(kMemDynamicArray);
    MessageCallback m_GeneralCallback = nullptr;
    CanHandleMessageCallback m_CanHandleCallback = nullptr;
};

typedef dynamic_array<MessageForwarder> MessageForwarders;

// The process-wide dispatcher: message numbering, the final forwarders and the [message][class]
// support bits.
class MessageHandler
{
public:
    // Numbers the listed identifiers in byte order of their names and writes the IDs back.
    void AssignMessageIDs();
    // Takes the forwarders and builds the support bits, refusing parameter-class mismatches.
    void BuildSupportedTable(const MessageForwarders& registrationTable);

    bool HasMessageCallback(int classID, int messageID) const
    {
        return static_cast<unsigned>(classID) < static_cast<unsigned>(m_ClassCount) &&
               static_cast<unsigned>(messageID) < static_cast<unsigned>(m_MessageCount) &&
               m_SupportTable.Test(static_cast<std::size_t>(classID) + static_cast<std::size_t>(messageID) * m_ClassCount);
    }
    const MessageForwarder& GetForwarder(int classID) const { return m_Forwarders[classID]; }
    // Switches one class's support bit for one message (a module silences a handler for a while).
    // Turning a bit on for a class without a callback for the message does nothing; IDs out of
    // range do nothing.
    void SetMessageCallbackSupported(int classID, int messageID, bool supported);

    int GetMessageCount() const { return m_MessageCount; }
    int GetClassCount() const { return m_ClassCount; }
    const MessageRecord& GetMessage(int messageID) const { return m_Messages[messageID]; }
    const char* GetMessageName(int messageID) const { return m_Messages[messageID].name; }
    int GetParameterClass(int messageID) const { return m_Messages[messageID].parameterClassID; }
    // -1 for names that are not numbered.
    int MessageNameToID(std::string_view name) const;

private:
    DynamicBitSet m_SupportTable{kMemNewDelete};
    MessageForwarders m_Forwarders{kMemNewDelete};
    int m_ClassCount = 0;
    int m_MessageCount = 0;
    dynamic_array<MessageRecord> m_Messages{kMemNewDelete};
    std::map<std::string_view, int> m_NameToID;
};

// Engine start: makes the handler and the registration table, then numbers the messages.
void InitializeMessageHandler();
// Shut-down: destroys the handler and the registration table.
void CleanupMessageHandler();
MessageHandler& GetMessageHandler();
bool HasMessageHandler();

// From class initialise and post-initialise callbacks. Only numbered messages may be registered.
void RegisterMessageCallback(int classID, const MessageIdentifier& message, MessageCallback callback,
                             int parameterClassID);
void RegisterAllMessagesCallback(int classID, MessageCallback general, CanHandleMessageCallback canHandle);
// After post-initialisation: lets every class inherit its bases' callbacks (nearest base first),
// builds the support table and empties the registration table.
void BuildMessageHandlerTable();

// Calls the receiver's class callback when its class handles the message; otherwise nothing.
void SendMessageToObject(Object* receiver, const MessageIdentifier& message, MessageData& data);
