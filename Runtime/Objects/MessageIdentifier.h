#pragma once

#include <cstdint>

// Pseudo parameter classes: what a message carries when it is not an object.
enum MessageParameterClass : int
{
    kMessageParameterNone = 0,
    kMessageParameterInt = 100000,
    kMessageParameterBool = 100001,
    kMessageParameterFloat = 100002,
    kMessageParameterControllerHit = 100003,
    kMessageParameterCollision = 100004,
    kMessageParameterVelocity = 100005,
    kMessageParameterAnimatorMove = 100006,
    kMessageParameterCollision2D = 100007,
};

// What the handler keeps of a message; also what the script bridge reads.
struct MessageRecord
{
    const char* name;
    // The managed parameter type when it differs from what the parameter class implies.
    const char* scriptParameterName;
    // -1 until numbered.
    int messageID;
    int parameterClassID;
    int options;
};

// A named message, described once by a static instance. Every identifier joins the global message
// list in construction order; numbering at engine start writes its ID back into it.
class MessageIdentifier
{
public:
    enum Options : int
    {
        kSendToScripts = 1,
        // Not numbered, never dispatched through the handler.
        kUnnumbered = 2,
        // Carried for the receivers; the handler does not read it.
        kReceiverHint = 4,
    };

    MessageIdentifier(const char* name, int options, int parameterClassID = kMessageParameterNone,
                      const char* scriptParameterName = nullptr);
    // Static identifiers live until exit; a shorter-lived one leaves the list when it goes.
    ~MessageIdentifier();
    MessageIdentifier(const MessageIdentifier&) = delete;
    MessageIdentifier& operator=(const MessageIdentifier&) = delete;

    const char* GetName() const { return m_Record.name; }
    int GetMessageID() const { return m_Record.messageID; }
    int GetParameterClassID() const { return m_Record.parameterClassID; }
    int GetOptions() const { return m_Record.options; }
    const char* GetScriptParameterName() const { return m_Record.scriptParameterName; }
    const MessageRecord& GetRecord() const { return m_Record; }
    void SetMessageID(int messageID) { m_Record.messageID = messageID; }

    // The global message list in construction order.
    static MessageIdentifier* FirstInList();
    MessageIdentifier* NextInList() const { return m_Next; }

private:
    MessageRecord m_Record;
    MessageIdentifier* m_Next = nullptr;
    MessageIdentifier* m_Previous = nullptr;
};

// The engine's message identifiers, one per row of the message table (kOnTriggerEnter, ...).
#define MORVO_MESSAGE(name, options, parameterClass, scriptType) extern MessageIdentifier k##name;
#include "Runtime/Objects/MessageTable.inc"
#undef MORVO_MESSAGE
