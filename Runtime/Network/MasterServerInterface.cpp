/*
 * Ties the master server client to the engine: the constructor routes the client's messages to
 * active game objects, and each frame or client access first links the client to the current
 * NetworkManager's session. The client does the network work and lives as a member of this
 * manager.
 */
#include "Runtime/Network/MasterServerInterface.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstring>

namespace
{
void SendMasterServerMessage(const char* name, std::optional<int> argument)
{
    const MessageIdentifier* const messages[] = {&kOnMasterServerEvent, &kOnFailedToConnectToMasterServer,
                                                 &kOnDisconnectedFromMasterServer};
    // Names are compared as text, and a name that matches none of these is dropped silently.
    for (const MessageIdentifier* message : messages)
        if (std::strcmp(message->GetName(), name) == 0)
        {
            MessageData data = argument ? MessageData::FromInt(*argument) : MessageData();
            Morvo::SendMessageToAllActiveGameObjects(*message, data);
            return;
        }
}
} // namespace

MasterServerInterface::MasterServerInterface(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
{
    m_Client.SetMessageSink(&SendMasterServerMessage);
    LinkProjectSession();
}

MasterServerInterface::~MasterServerInterface() = default;

MasterServerInterface* MasterServerInterface::Get()
{
    return static_cast<MasterServerInterface*>(GetManagerFromContext(kMasterServerInterfaceSlot));
}

void MasterServerInterface::LinkProjectSession()
{
    // With no NetworkManager the client is linked to no session. Repeating the call is cheap,
    // since LinkSession returns at once for an unchanged session.
    NetworkManager* manager = NetworkManager::Get();
    m_Client.LinkSession(manager != nullptr ? &manager->GetSession() : nullptr);
}

MasterServerClient& MasterServerInterface::GetClient()
{
    LinkProjectSession();
    return m_Client;
}

void MasterServerInterface::FrameHook()
{
    // Linking comes first so that the update works with the manager's present session.
    LinkProjectSession();
    m_Client.NetworkUpdate();
}

template <typename TransferFunction>
void MasterServerInterface::Transfer(TransferFunction& transfer)
{
    // Only the base class data is transferred, so the client's address and update rate are not
    // saved here.
    GlobalGameManager::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(MasterServerInterface)

Object* ProduceMasterServerInterface(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(MasterServerInterface, label)(label, mode);
}
