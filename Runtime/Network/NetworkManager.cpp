/*
 * Ties one network session to the engine's object system: messages from the session become script
 * messages on active game objects, and the session's log level and send rate are saved with the
 * manager. Loading runs in two steps: Transfer fills the settings and the prefab table, then
 * AwakeAfterLoad hands the table to the instantiator. The functions at the end register the
 * networking classes and let the player loop drive a manager by its slot.
 */
#include "Runtime/Network/NetworkManager.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstring>

namespace
{
const MessageIdentifier* ScriptMessage(const char* name)
{
    const MessageIdentifier* const messages[] = {&kOnServerInitialized, &kOnPlayerConnected,
                                                 &kOnConnectedToServer, &kOnPlayerDisconnected,
                                                 &kOnDisconnectedFromServer, &kOnFailedToConnect};
    for (const MessageIdentifier* message : messages)
        if (std::strcmp(message->GetName(), name) == 0)
            return message;
    return nullptr;
}

// Installed as the session's message sink; a name that ScriptMessage does not list is dropped
// without a report.
void SendToActiveGameObjects(const char* name, std::optional<int> argument)
{
    const MessageIdentifier* message = ScriptMessage(name);
    if (message == nullptr)
        return;
    // The test is for presence, not value, so an argument of 0 is still sent as an integer.
    MessageData data = argument ? MessageData::FromInt(*argument) : MessageData();
    Morvo::SendMessageToAllActiveGameObjects(*message, data);
}
} // namespace

namespace
{
NetworkManager::SessionHook g_SessionStartHook = nullptr;
}

// The session and the instantiator are already built when the body runs, and the sink is in place
// before the hook sees the session. A hook installed later does not reach a manager that already
// exists.
NetworkManager::NetworkManager(MemoryLabel label, ObjectCreationMode mode) : GlobalGameManager(label, mode)
{
    m_Session.SetMessageSink(&SendToActiveGameObjects);
    if (g_SessionStartHook != nullptr)
        g_SessionStartHook(m_Session);
}

void NetworkManager::SetSessionStartHook(SessionHook hook)
{
    g_SessionStartHook = hook;
}

// Members go in reverse order of declaration: the ping service first waits for its thread, then
// the instantiator unregisters its calls while the session it refers to is still alive.
NetworkManager::~NetworkManager() = default;

NetworkManager* NetworkManager::Get()
{
    return static_cast<NetworkManager*>(GetManagerFromContext(kNetworkManagerSlot));
}

void NetworkManager::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    m_Instantiator.SetPrefabs(m_AssetToPrefab);
}

// Replacing the table alone would leave the instantiator with the previous prefabs, so the load
// step is run again to pass on the new ones.
void NetworkManager::SetAssetToPrefab(const AssetToPrefab& table)
{
    m_AssetToPrefab = table;
    AwakeAfterLoad(0);
}

bool NetworkManager::FindPrefabAsset(std::int32_t prefabInstanceID, NetworkAssetGUID& asset) const
{
    return m_Instantiator.FindPrefabAsset(prefabInstanceID, asset);
}

template <typename TransferFunction>
void NetworkManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    // The session owns these two values, so they travel through locals: read from it before the
    // transfer and set again only by a pass that really reads. Writing and remapping passes leave
    // the session untouched.
    int debugLevel = m_Session.GetDebugLevel();
    float sendRate = m_Session.GetSendRate();
    transfer.Transfer(debugLevel, "m_DebugLevel");
    transfer.Transfer(sendRate, "m_Sendrate");
    transfer.Transfer(m_AssetToPrefab, "m_AssetToPrefab");
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
    {
        m_Session.SetDebugLevel(debugLevel);
        m_Session.SetSendRate(sendRate);
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(NetworkManager)

Object* ProduceNetworkManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(NetworkManager, label)(label, mode);
}

namespace NetworkClasses
{
void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::NetworkManager, {static_cast<int>(sizeof(NetworkManager)), &ProduceNetworkManager,
                                                     nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::NetworkView,
                           {static_cast<int>(sizeof(NetworkView)), &ProduceNetworkView, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::MasterServerInterface, {static_cast<int>(sizeof(MasterServerInterface)),
                                                            &ProduceMasterServerInterface, nullptr, nullptr, nullptr});
}

void RunManagerFrame(int slot)
{
    if (auto* manager = static_cast<GameManager*>(GetManagerFromContext(slot)))
        manager->FrameHook();
}

// An empty slot is skipped. For the network manager this call can block until the ping under way
// has ended.
void RunManagerQuit(int slot)
{
    if (auto* manager = static_cast<GameManager*>(GetManagerFromContext(slot)))
        manager->QuitHook();
}
} // namespace NetworkClasses
