#include "Runtime/Objects/MessageIdentifier.h"

namespace
{
// Constant-initialised, so identifiers in any file may join before this file's initialisers run.
constinit MessageIdentifier* g_FirstMessage = nullptr;
constinit MessageIdentifier* g_LastMessage = nullptr;
} // namespace

MessageIdentifier::MessageIdentifier(const char* name, int options, int parameterClassID,
                                     const char* scriptParameterName)
    : m_Record{name, scriptParameterName, -1, parameterClassID, options}
{
    m_Previous = g_LastMessage;
    if (g_LastMessage)
        g_LastMessage->m_Next = this;
    else
        g_FirstMessage = this;
    g_LastMessage = this;
}

MessageIdentifier::~MessageIdentifier()
{
    if (m_Previous)
        m_Previous->m_Next = m_Next;
    else
        g_FirstMessage = m_Next;
    if (m_Next)
        m_Next->m_Previous = m_Previous;
    else
        g_LastMessage = m_Previous;
}

MessageIdentifier* MessageIdentifier::FirstInList()
{
    return g_FirstMessage;
}

// Defined in table order in this one file, so the list holds them in that order.
#define MORVO_MESSAGE(name, options, parameterClass, scriptType) \
    MessageIdentifier k##name(#name, options, parameterClass, scriptType);
#include "Runtime/Objects/MessageTable.inc"
#undef MORVO_MESSAGE
