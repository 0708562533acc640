#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Network/NetworkInstantiation.h"
#include "Runtime/Network/NetworkPing.h"
#include "Runtime/Network/NetworkSession.h"

#include <cstdint>
#include <map>
#include <memory>

namespace Morvo
{
class GameObject;
}

// The project's manager of high-level networking (class 149, manager slot 13): one network session
// whose script messages go to every active game object, the saved log level and send rate, and
// the prefabs that may be instantiated over the network.
class NetworkManager : public GlobalGameManager
{
public:
    typedef NetworkInstantiator::AssetToPrefab AssetToPrefab;

    NetworkManager(MemoryLabel label, ObjectCreationMode mode);
    ~NetworkManager() override;

    int GetClassIDVirtual() const override { return ClassID::NetworkManager; }
    // Rebuilds the lookup from prefab to asset.
    void AwakeAfterLoad(int awakeMode) override;
    void QuitHook() override
    {
        m_Session.ShutdownAtQuit();
        m_Pings.Join();
    }
    void FrameHook() override
    {
        m_Pings.Update();
        m_Session.NetworkUpdate();
    }

    static constexpr int kClassID = ClassID::NetworkManager;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The manager of slot 13; null before the global managers exist.
    static NetworkManager* Get();
    // Called with each new manager's session (script calls register their names with it).
    typedef void (*SessionHook)(NetworkSession& session);
    static void SetSessionStartHook(SessionHook hook);

    NetworkSession& GetSession() { return m_Session; }
    // The service operations of the script API; the session does the work.
    const SystemAddress& GetFacilitatorAddress(bool resolve) { return m_Session.GetFacilitatorAddress(resolve); }
    int ConnectToGUID(const std::string& guid, int listenPort, const std::string& password)
    {
        return m_Session.ConnectToGUID(guid, listenPort, password);
    }
    int TestConnection(bool forceNATTest, bool forceNewTest)
    {
        return m_Session.TestConnection(forceNATTest, forceNewTest);
    }
    void SetConnectionTesterAddress(const SystemAddress& address) { m_Session.SetConnectionTesterAddress(address); }
    NetworkInstantiator& GetInstantiator() { return m_Instantiator; }
    // The ping thread and the pings waiting for it.
    PingService& GetPingService() { return m_Pings; }
    const AssetToPrefab& GetAssetToPrefab() const { return m_AssetToPrefab; }
    void SetAssetToPrefab(const AssetToPrefab& table);
    // The asset of a prefab by the prefab's instance ID; false when it is not registered.
    bool FindPrefabAsset(std::int32_t prefabInstanceID, NetworkAssetGUID& asset) const;

private:
    NetworkSession m_Session;
    // Registers its calls with the session's peer when the manager is built.
    NetworkInstantiator m_Instantiator{m_Session};
    PingService m_Pings;
    AssetToPrefab m_AssetToPrefab;
};

Object* ProduceNetworkManager(MemoryLabel label, ObjectCreationMode mode);

namespace NetworkClasses
{
// Classes 148, 149 and 155.
void SupplyClassImplementations();
// The player loop's network cells: the manager of the slot runs its frame or its quit.
void RunManagerFrame(int slot);
void RunManagerQuit(int slot);
} // namespace NetworkClasses
