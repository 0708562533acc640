#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Network/Kit/KitTypes.h"
#include "Runtime/Network/NetworkViewID.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <map>
#include <vector>

class BitStream;
class NetworkSession;
class Object;
class Transform;
struct NetworkMessageInfo;
struct RPCParameters;
namespace Morvo
{
class Component;
class GameObject;
} // namespace Morvo

// The 128-bit identity of an asset, saved as four unsigned words, ordered word by word.
struct NetworkAssetGUID
{
    std::uint32_t data[4] = {0, 0, 0, 0};

    bool operator<(const NetworkAssetGUID& other) const
    {
        for (int i = 0; i < 4; ++i)
            if (data[i] != other.data[i])
                return data[i] < other.data[i];
        return false;
    }
    bool operator==(const NetworkAssetGUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] &&
               data[3] == other.data[3];
    }

    static const char* GetTypeString() { return "GUID"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data[0], "data[0]");
        transfer.Transfer(data[1], "data[1]");
        transfer.Transfer(data[2], "data[2]");
        transfer.Transfer(data[3], "data[3]");
    }
};

// Refusals of instantiations and destructions from other peers; each is also logged.
struct NetworkInstantiationStatistics
{
    // Payloads cut short, naming no prefab, more views than the prefab has, or non-finite poses.
    std::uint64_t malformedInstantiations = 0;
    // View IDs outside the caller's batches or already in use, or from a peer that is not the server.
    std::uint64_t refusedInstantiations = 0;
    // Destructions of views the caller does not own, or from a peer that is not the server.
    std::uint64_t refusedDestructions = 0;
};

// Copies of registered prefabs made on every peer with the same view IDs, and networked objects
// removed everywhere. Both travel as internal remote procedure calls through the session's
// routing; the server relays and buffers instantiations, so later players get them too.
class NetworkInstantiator
{
public:
    typedef std::map<NetworkAssetGUID, PPtr<Morvo::GameObject>> AssetToPrefab;
    // Runs OnNetworkInstantiate on one script component of a new copy (the scripting layer
    // installs it; the component is checked to be a script behaviour).
    typedef void (*ScriptInstantiateHook)(Morvo::Component& script, const NetworkMessageInfo& info);
    static void SetScriptInstantiateHook(ScriptInstantiateHook hook);

    // Registers "__RPCNetworkInstantiate" and "__RPCNetworkDestroy" with the session's peer; they
    // are unregistered when the instantiator goes.
    explicit NetworkInstantiator(NetworkSession& session);
    ~NetworkInstantiator();
    NetworkInstantiator(const NetworkInstantiator&) = delete;
    NetworkInstantiator& operator=(const NetworkInstantiator&) = delete;

    // The prefabs that may be instantiated, and the lookup from prefab back to asset.
    void SetPrefabs(const AssetToPrefab& table);
    bool FindPrefabAsset(std::int32_t prefabInstanceID, NetworkAssetGUID& asset) const;

    // The local copy, or null (reported).
    Object* Instantiate(Object& prefab, const Vector3f& position, const Quaternionf& rotation, int group);
    Object* InstantiateFromStream(BitStream& payload, const SystemAddress& sender, KitTime timestamp);
    void Destroy(const NetworkViewID& viewID);
    void DestroyPlayerObjects(int playerID);

    const NetworkInstantiationStatistics& GetStatistics() const { return m_Statistics; }

    // Counts the views of the hierarchy (assign clear), or gives them the IDs in order, depth first
    // (assign set): count is lowered per view and ends at -1 when views outnumber the IDs.
    static void AssignViewIDsInHierarchy(NetworkSession& session, Transform& root, const NetworkViewID*& cursor,
                                         int& count, bool assign);
    // OnNetworkInstantiate on every script of the hierarchy, depth first.
    static void CallOnNetworkInstantiate(Transform& root, const NetworkMessageInfo& info);

private:
    struct Payload;
    bool ReadPayload(BitStream& stream, Payload& payload);
    void NetworkInstantiateRPC(const RPCParameters& call);
    void NetworkDestroyRPC(const RPCParameters& call);
    bool CheckCallerIDs(const Payload& payload, const SystemAddress& caller);

    NetworkSession& m_Session;
    AssetToPrefab m_AssetToPrefab;
    std::map<std::int32_t, NetworkAssetGUID> m_PrefabLookup;
    NetworkInstantiationStatistics m_Statistics;
};
