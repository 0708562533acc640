/*
 * Creates copies of registered prefabs on connected peers and destroys networked objects by view
 * ID. A local create request packs group, asset, pose and view IDs into a stream, sends it, then
 * rebuilds the copy from that same stream, so local and remote copies share one decoding and
 * cloning path. The lookup tables from asset to prefab and back must be set before a prefab can be
 * sent or received. Incoming requests are checked against the session's role and the caller before
 * the scene changes, and the server passes them on.
 */
#include "Runtime/Network/NetworkInstantiation.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/StatePacker.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/CloneObject.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <atomic>
#include <cmath>
#include <set>
#include <string>

// Payloads come from other peers: every field is read through the packer, which notices a cut
// message, the view count is capped by the prefab's before any ID is read, and on a server the IDs
// must be the caller's own and unused, so one player cannot take over another's views.

namespace
{
constexpr const char* kNetworkInstantiate = "__RPCNetworkInstantiate";
constexpr const char* kNetworkDestroy = "__RPCNetworkDestroy";
// Sent in the component index byte when the game object itself was the argument. Real component
// indices therefore stay at 254 or below.
constexpr std::uint8_t kWholeGameObject = 255;
constexpr int kInstantiateMode = kRPCAll | kRPCBuffered;
// Valid groups are 0 to 31. The range tests cast to unsigned so that one comparison covers both
// ends: -1 becomes 4294967295 and fails just as 32 does.
constexpr int kInstantiationGroups = 32;

// Shared by all instantiators in the process, and atomic so that it can be replaced while another
// thread reads it.
std::atomic<NetworkInstantiator::ScriptInstantiateHook> g_ScriptInstantiateHook{nullptr};

// Gives null for a null object or one of another class, so callers can pass on a lookup result
// unchecked. The class must match exactly; a component is not turned into its game object here.
Morvo::GameObject* AsGameObject(Object* object)
{
    return object != nullptr && object->GetClassIDVirtual() == ClassID::GameObject
               ? static_cast<Morvo::GameObject*>(object)
               : nullptr;
}

Transform* TransformOf(Morvo::GameObject* gameObject)
{
    Component* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    return static_cast<Transform*>(transform);
}

// The game objects of the hierarchy, depth first, parents before children.
template <typename Visit> void ForEachGameObject(Transform& root, Visit visit)
{
    // The order of this walk is part of the protocol, because view IDs are matched to views by
    // position alone. Children are pushed last to first so that they pop first to last: for a root
    // with children A and B, B is pushed, then A, and the visits run root, A, everything under A,
    // then B. A visitor that returns false ends the entire walk, not just its branch.
    std::vector<Transform*> stack{&root};
    while (!stack.empty())
    {
        Transform* transform = stack.back();
        stack.pop_back();
        if (Morvo::GameObject* gameObject = transform->GetGameObject())
            if (!visit(*gameObject))
                return;
        for (int child = transform->GetChildCount() - 1; child >= 0; --child)
            if (Transform* next = transform->GetChild(child))
                stack.push_back(next);
    }
}

bool IsFinitePose(const Vector3f& position, const Quaternionf& rotation)
{
    return IsFinite(position) && std::isfinite(rotation.x) && std::isfinite(rotation.y) && std::isfinite(rotation.z) &&
           std::isfinite(rotation.w);
}

BitStream CallStream(const RPCParameters& call)
{
    // The bit count is rounded up to whole bytes, then the write offset is pulled back to the
    // exact length so that padding bits cannot be read as data. For 13 bits the stream covers 2
    // bytes, or 16 bits, and the offset is set back to 13.
    BitStream stream(call.input, (std::size_t(call.numberOfBitsOfData) + 7) / 8, false);
    if (call.numberOfBitsOfData < stream.GetNumberOfBitsUsed())
        stream.SetWriteOffset(call.numberOfBitsOfData);
    return stream;
}

NetworkView* FindNetworkView(NetworkSession& session, const NetworkViewID& viewID, bool report)
{
    // The quiet lookup is for callers that expect the view may be missing. A null state, or one
    // that is not a NetworkView, comes out of the cast as null.
    NetworkViewState* state = report ? session.FindView(viewID) : session.FindViewQuietly(viewID);
    return dynamic_cast<NetworkView*>(state);
}
} // namespace

// The decoded form of a create message. Instantiate writes the fields by hand in the order group,
// asset, component index, position, rotation, ID count, IDs, and ReadPayload must read them in
// that same order.
struct NetworkInstantiator::Payload
{
    std::int32_t group = 0;
    NetworkAssetGUID asset;
    std::uint8_t componentIndex = kWholeGameObject;
    Vector3f position;
    Quaternionf rotation;
    std::vector<NetworkViewID> viewIDs;
    // Not sent: each peer finds it from the asset in its own table.
    Morvo::GameObject* prefab = nullptr;
};

void NetworkInstantiator::SetScriptInstantiateHook(ScriptInstantiateHook hook)
{
    g_ScriptInstantiateHook.store(hook);
}

NetworkInstantiator::NetworkInstantiator(NetworkSession& session) : m_Session(session)
{
    // The handlers capture this, so the object must stay at one address while registered. The
    // destructor takes both out again through the session, which therefore has to outlive this
    // object.
    m_Session.RegisterRPC(kNetworkInstantiate, [this](RPCParameters* call) { NetworkInstantiateRPC(*call); });
    m_Session.RegisterRPC(kNetworkDestroy, [this](RPCParameters* call) { NetworkDestroyRPC(*call); });
}

NetworkInstantiator::~NetworkInstantiator()
{
    m_Session.GetPeer().UnregisterAsRemoteProcedureCall(kNetworkInstantiate);
    m_Session.GetPeer().UnregisterAsRemoteProcedureCall(kNetworkDestroy);
}

void NetworkInstantiator::SetPrefabs(const AssetToPrefab& table)
{
    // Both maps are rebuilt together, since sending looks up by instance ID and receiving by
    // asset. If two assets name the same prefab, the later one in table order wins the reverse
    // lookup.
    m_AssetToPrefab = table;
    m_PrefabLookup.clear();
    for (const auto& [asset, prefab] : m_AssetToPrefab)
        m_PrefabLookup[prefab.GetInstanceID()] = asset;
}

// On failure the output asset is left as it was.
bool NetworkInstantiator::FindPrefabAsset(std::int32_t prefabInstanceID, NetworkAssetGUID& asset) const
{
    const auto found = m_PrefabLookup.find(prefabInstanceID);
    if (found == m_PrefabLookup.end())
        return false;
    asset = found->second;
    return true;
}

// Runs in two modes. With assign false it adds the number of views to count and ignores the
// cursor. With assign true count is the number of IDs left, and its final value is the verdict: 0
// is an exact match, above 0 means IDs were left over, -1 means there were too few.
void NetworkInstantiator::AssignViewIDsInHierarchy(NetworkSession& session, Transform& root,
                                                   const NetworkViewID*& cursor, int& count, bool assign)
{
    ForEachGameObject(root, [&](Morvo::GameObject& gameObject) {
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        {
            if (!IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), ClassID::NetworkView))
                continue;
            if (!assign)
            {
                ++count;
                continue;
            }
            // With 2 IDs and 3 views, count falls from 2 to 0 over the first two, and the third
            // view lands here, sets -1 and stops the walk. Without the stop, the cursor would run
            // past the end of the ID array.
            if (count == 0)
            {
                count = -1;
                return false;
            }
            static_cast<NetworkView*>(gameObject.GetComponentAtIndex(i))->SetViewID(session, *cursor);
            ++cursor;
            --count;
        }
        return true;
    });
}

void NetworkInstantiator::CallOnNetworkInstantiate(Transform& root, const NetworkMessageInfo& info)
{
    // Loaded once, so the null test and all the calls below use the same pointer even if the hook
    // is replaced meanwhile.
    ScriptInstantiateHook hook = g_ScriptInstantiateHook.load();
    if (hook == nullptr)
        return;
    // Scripts may destroy anything: the walk holds instance IDs and looks each up again.
    std::vector<std::int32_t> scripts;
    ForEachGameObject(root, [&](Morvo::GameObject& gameObject) {
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            if (IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), ClassID::MonoBehaviour))
                if (Component* script = gameObject.GetComponentAtIndex(i))
                    scripts.push_back(script->GetInstanceID());
        return true;
    });
    for (std::int32_t id : scripts)
    {
        Object* object = FindObjectByInstanceID(id);
        // The class is tested again because the static cast relies on it and the object comes from
        // a fresh lookup.
        if (object != nullptr && IsDerivedFrom(object->GetClassIDVirtual(), ClassID::MonoBehaviour))
            hook(*static_cast<Component*>(object), info);
    }
}

// Fills the payload and resolves its prefab, or returns false with the reason logged. It changes
// no scene object, so the server can run it as a trial before building.
bool NetworkInstantiator::ReadPayload(BitStream& stream, Payload& payload)
{
    StatePacker reader(stream, true);
    reader.Serialize(payload.group);
    for (std::uint32_t& word : payload.asset.data)
    {
        // The packer carries each asset word as a signed value, and the cast back restores the
        // same bits: 0xFFFFFFFF travels as -1.
        std::int32_t value = 0;
        reader.Serialize(value);
        word = std::uint32_t(value);
    }
    reader.Serialize(payload.componentIndex);
    reader.Serialize(payload.position, -1.0f);
    reader.Serialize(payload.rotation, -1.0f);
    std::int32_t count = 0;
    reader.Serialize(count);
    if (!reader.IsSuccessful() || !IsFinitePose(payload.position, payload.rotation) ||
        unsigned(payload.group) >= unsigned(kInstantiationGroups))
    {
        ++m_Statistics.malformedInstantiations;
        ErrorString("Network.Instantiate was refused: its payload is cut short or carries a pose that is not finite "
                    "or a group outside 0 to 31.");
        return false;
    }
    const auto found = m_AssetToPrefab.find(payload.asset);
    if (found == m_AssetToPrefab.end())
    {
        ++m_Statistics.malformedInstantiations;
        m_Session.LogError(0, "Network.Instantiate on the receiving client failed because the asset couldn't be found "
                              "in the project");
        return false;
    }
    payload.prefab = AsGameObject(InstanceIDToObject(found->second.GetInstanceID()));
    if (payload.prefab == nullptr)
    {
        m_Session.LogError(0, "Network.Instantiate sent component but found asset is not a prefab.");
        return false;
    }
    // A counting pass over the local prefab gives the upper limit for the ID list. Fewer IDs than
    // views is accepted here and reported after cloning.
    int views = 0;
    const NetworkViewID* none = nullptr;
    if (Transform* root = TransformOf(payload.prefab))
        AssignViewIDsInHierarchy(m_Session, *root, none, views, false);
    if (count < 0 || count > views)
    {
        ++m_Statistics.malformedInstantiations;
        ErrorString(("Network.Instantiate was refused: it carries " + std::to_string(count) +
                     " view IDs for a prefab with " + std::to_string(views) + " network views.")
                        .c_str());
        return false;
    }
    // Must follow the range test: a negative count cast to size_t would ask for an enormous
    // vector.
    payload.viewIDs.resize(std::size_t(count));
    for (NetworkViewID& viewID : payload.viewIDs)
        reader.Serialize(viewID);
    if (!reader.IsSuccessful())
    {
        ++m_Statistics.malformedInstantiations;
        ErrorString("Network.Instantiate was refused: its view IDs are cut short.");
        return false;
    }
    return true;
}

// Returns a copy of the same kind as the argument, a component for a component and a game object
// for a game object, or null on failure. All the refusals come before view IDs are allocated, so a
// refused call uses none up.
Object* NetworkInstantiator::Instantiate(Object& prefab, const Vector3f& position, const Quaternionf& rotation,
                                         int group)
{
    if (m_Session.GetPeerType() == kNetworkDisconnected)
    {
        m_Session.LogError(0, "Failed Network.Instantiate because we are not connected.");
        return nullptr;
    }
    // Every receiver refuses a group outside 0 to 31, so such a copy would exist only here.
    if (unsigned(group) >= unsigned(kInstantiationGroups))
    {
        m_Session.LogError(0, "Network.Instantiate failed because the group %d is not between 0 and 31.", group);
        return nullptr;
    }
    Morvo::GameObject* gameObject = GetGameObjectOf(prefab);
    if (gameObject == nullptr)
    {
        m_Session.LogError(0, "The prefab '%s' reference must be a component or game object.", prefab.GetName());
        return nullptr;
    }
    NetworkAssetGUID asset;
    if (!FindPrefabAsset(gameObject->GetInstanceID(), asset))
    {
        m_Session.LogError(0, "The object %s must be a prefab in the project view.", gameObject->GetName());
        return nullptr;
    }
    // The index tells receivers which component to clone from. The loop bound keeps it from ever
    // equaling the whole-object marker.
    std::uint8_t componentIndex = kWholeGameObject;
    if (&prefab != gameObject)
        for (int i = 0; i < gameObject->GetComponentCount() && i < kWholeGameObject; ++i)
            if (gameObject->GetComponentAtIndex(i) == &prefab)
                componentIndex = std::uint8_t(i);

    int count = 0;
    const NetworkViewID* none = nullptr;
    if (Transform* root = TransformOf(gameObject))
        AssignViewIDsInHierarchy(m_Session, *root, none, count, false);
    std::vector<NetworkViewID> viewIDs;
    // One fresh ID for each view in the prefab, in walk order. Each receiver hands them out in
    // that order, which gives matching views the same ID on every peer.
    for (int i = 0; i < count; ++i)
        viewIDs.push_back(m_Session.AllocateViewID());

    BitStream payload;
    StatePacker writer(payload, false);
    std::int32_t groupValue = group;
    writer.Serialize(groupValue);
    for (std::uint32_t word : asset.data)
    {
        std::int32_t value = std::int32_t(word);
        writer.Serialize(value);
    }
    writer.Serialize(componentIndex);
    // The packer's Serialize also serves for reading and so needs variables it may write to; the
    // const arguments are copied first.
    Vector3f placed = position;
    Quaternionf turned = rotation;
    writer.Serialize(placed, -1.0f);
    writer.Serialize(turned, -1.0f);
    std::int32_t written = count;
    writer.Serialize(written);
    for (NetworkViewID& viewID : viewIDs)
        writer.Serialize(viewID);
    // Sent before the local copy is built, so whatever scripts send from the instantiate hook goes
    // out after this message. A prefab without views is sent under a default view ID.
    m_Session.SendRPC(kNetworkInstantiate, kInstantiateMode, payload,
                      viewIDs.empty() ? NetworkViewID() : viewIDs.front(), group);

    // Writing leaves the data in the stream, and the local copy is now decoded from its start,
    // passing the same checks as a received one.
    payload.ResetReadPointer();
    return InstantiateFromStream(payload, m_Session.GetLocalAddress(), m_Session.GetKitTime());
}

// The order matters: clone, assign view IDs, wake, link the views to the session, then call the
// script hook. Each later step relies on the ones before it.
Object* NetworkInstantiator::InstantiateFromStream(BitStream& stream, const SystemAddress& sender, KitTime timestamp)
{
    Payload payload;
    if (!ReadPayload(stream, payload))
        return nullptr;
    Object* source = payload.prefab;
    if (payload.componentIndex != kWholeGameObject)
    {
        // The index came from the stream and has to fit the prefab as this peer has it.
        if (payload.componentIndex >= payload.prefab->GetComponentCount())
        {
            m_Session.LogError(0, "Network.Instantiate component index is out of bounds.");
            return nullptr;
        }
        source = payload.prefab->GetComponentAtIndex(payload.componentIndex);
        if (source == nullptr)
            return nullptr;
    }
    // Filled while cloning and handed to AwakeClones, which lets the IDs be set in between.
    CloneRemap remap;
    Object* clone = InstantiateObject(*source, payload.position, payload.rotation, remap);
    Transform* root = clone != nullptr ? TransformOf(GetGameObjectOf(*clone)) : nullptr;
    if (root == nullptr)
        return nullptr;
    // Assigned before waking, so code that runs as the copy wakes already finds its views
    // numbered.
    const NetworkViewID* cursor = payload.viewIDs.data();
    int count = int(payload.viewIDs.size());
    AssignViewIDsInHierarchy(m_Session, *root, cursor, count, true);
    // A mismatch is logged but the copy is kept, with views beyond the supplied IDs left
    // unassigned.
    if (count != 0)
        m_Session.LogError(0, "Network.Instantiate received non-matching number of view id's as contained in prefab");

    // Taken now because waking may destroy the copy and leave both pointers dangling. From here on
    // the objects are reached through these IDs, and the method returns null if the copy is gone
    // by the end.
    const std::int32_t cloneID = clone->GetInstanceID();
    const std::int32_t rootID = root->GetInstanceID();
    AwakeClones(remap);
    // The copy's views belong to this session (tests run several peers in one process).
    if (auto* awake = static_cast<Transform*>(FindObjectByInstanceID(rootID)))
        ForEachGameObject(*awake, [&](Morvo::GameObject& gameObject) {
            for (int i = 0; i < gameObject.GetComponentCount(); ++i)
                if (IsDerivedFrom(gameObject.GetComponentClassIDAtIndex(i), ClassID::NetworkView))
                {
                    auto* view = static_cast<NetworkView*>(gameObject.GetComponentAtIndex(i));
                    // Every view of the copy is linked, but a disabled one, or one on an inactive
                    // object, is not added to the manager here.
                    m_Session.LinkView(*view);
                    if (view->GetEnabled() && gameObject.IsActive())
                        view->AddToManager(m_Session);
                }
            return true;
        });

    NetworkMessageInfo info;
    // Scaled down by a thousand: a timestamp of 2500 becomes 2.5.
    info.timestamp = double(timestamp) / 1000.0;
    // A local call passes the local address as sender, which is answered with this peer's own
    // player ID instead of a lookup by address.
    info.sender = sender == m_Session.GetLocalAddress() ? m_Session.GetPlayerID() : m_Session.GetPlayerID(sender);
    if (auto* awake = static_cast<Transform*>(FindObjectByInstanceID(rootID)))
        CallOnNetworkInstantiate(*awake, info);
    return FindObjectByInstanceID(cloneID);
}

// Called on the server before anything is cloned. A payload without view IDs passes, as there is
// nothing to claim.
bool NetworkInstantiator::CheckCallerIDs(const Payload& payload, const SystemAddress& caller)
{
    const int player = m_Session.GetPlayerID(caller);
    std::set<std::uint32_t> seen;
    for (const NetworkViewID& viewID : payload.viewIDs)
    {
        // The test for -1 stops an unknown caller from matching an ID whose owner is also reported
        // as -1.
        const bool own = viewID.m_Type == NetworkViewID::kAllocated && player != -1 &&
                         m_Session.GetViewIDOwner(viewID) == player;
        // The set catches repeats inside one message, which the session lookup cannot see because
        // none of these views exist yet. For IDs 7 and 7, the first insert succeeds and the second
        // reports a duplicate. Comparing m_ID alone is enough, since the type was just required to
        // be kAllocated.
        if (!own || !seen.insert(viewID.m_ID).second || m_Session.FindViewQuietly(viewID) != nullptr)
        {
            ++m_Statistics.refusedInstantiations;
            ErrorString(("Network.Instantiate from " + caller.ToString() + " was refused: view ID " +
                         viewID.ToString() + " is not one of its own unused IDs.")
                            .c_str());
            return false;
        }
    }
    return true;
}

void NetworkInstantiator::NetworkInstantiateRPC(const RPCParameters& call)
{
    // Only the group is read at first, which is enough to turn away a wrong sender or a disabled
    // group before the asset lookup and the walk over the prefab.
    BitStream stream = CallStream(call);
    std::int32_t group = 0;
    StatePacker reader(stream, true);
    reader.Serialize(group);
    if (!reader.IsSuccessful() || unsigned(group) >= unsigned(kInstantiationGroups))
    {
        ++m_Statistics.malformedInstantiations;
        ErrorString(("Network.Instantiate from " + call.sender.ToString() + " was refused: no valid group.").c_str());
        return;
    }
    const int peerType = m_Session.GetPeerType();
    // When the proxy is in use, messages are expected from its address instead of the server's.
    const SystemAddress server = m_Session.GetUseProxy() ? m_Session.GetProxyAddress() : m_Session.GetServerAddress();
    if (peerType == kNetworkDisconnected || (peerType == kNetworkClient && call.sender != server))
    {
        ++m_Statistics.refusedInstantiations;
        ErrorString(("Network.Instantiate from " + call.sender.ToString() + " was refused: it is not the server.")
                        .c_str());
        return;
    }
    // Returning here also skips the relay below.
    if (!m_Session.IsReceivingEnabled(call.sender, group))
    {
        m_Session.LogInfo(0, "Network.Instantiate was ignored since the group of the network view is disabled.");
        return;
    }
    if (peerType == kNetworkServer)
    {
        // The group was already consumed, and ReadPayload expects to start at it. The server
        // decodes the whole message once as a check, so a refused one is neither built nor
        // relayed. A client skips this pass because its sender has just been matched to the
        // server.
        stream.ResetReadPointer();
        Payload payload;
        if (!ReadPayload(stream, payload) || !CheckCallerIDs(payload, call.sender))
            return;
    }
    // Back to the start once more, as either the group read or the server's check has moved the
    // read position.
    stream.ResetReadPointer();
    InstantiateFromStream(stream, call.sender, call.remoteTimestamp);
    // Relayed from a new stream over the received bits, because decoding has moved the position of
    // the first one. The original sender and timestamp go along with it.
    m_Session.RelayRPC(kNetworkInstantiate, kInstantiateMode, NetworkViewID(), group, call.remoteTimestamp,
                       call.sender, CallStream(call));
}

void NetworkInstantiator::Destroy(const NetworkViewID& viewID)
{
    if (m_Session.GetDebugLevel() > 0)
        LogString(("Destroying object with view ID '" + viewID.ToString() + "'").c_str());
    NetworkView* view = FindNetworkView(m_Session, viewID, true);
    if (view == nullptr)
    {
        ErrorString("Couldn't destroy object because the associate network view was not found");
        return;
    }
    // Read before the destruction, which takes the view away together with its game object.
    const int group = view->GetGroup();
    DestroyObjectImmediate(view->GetGameObject());
    BitStream parameters;
    viewID.Write(parameters);
    // The object is already gone locally. A client tells just the server, which passes the message
    // on from NetworkDestroyRPC; the server tells all players itself. When disconnected, the
    // destruction stays local.
    if (m_Session.GetPeerType() == kNetworkClient)
    {
        if (const NetworkPlayerRecord* server = m_Session.FindPlayer(0))
            m_Session.SendRPCToTarget(kNetworkDestroy, *server, parameters, group);
    }
    else if (m_Session.GetPeerType() == kNetworkServer)
    {
        // Called ahead of the send with the same view, group and excluded address, so both steps
        // concern the same receivers.
        m_Session.HoldBatchForPlayersPassedOver(viewID, UNASSIGNED_SYSTEM_ADDRESS, group);
        m_Session.SendRPCToAll(kNetworkDestroy, parameters, HIGH_PRIORITY, UNASSIGNED_SYSTEM_ADDRESS, nullptr, group);
    }
}

void NetworkInstantiator::NetworkDestroyRPC(const RPCParameters& call)
{
    BitStream stream = CallStream(call);
    NetworkViewID viewID;
    if (!viewID.Read(stream))
    {
        ++m_Statistics.refusedDestructions;
        ErrorString(("Network.Destroy from " + call.sender.ToString() + " was refused: its view ID is cut short.")
                        .c_str());
        return;
    }
    m_Session.LogFull(0, "Network destroying view ID '%s'", viewID.ToString().c_str());
    const int peerType = m_Session.GetPeerType();
    const SystemAddress server = m_Session.GetUseProxy() ? m_Session.GetProxyAddress() : m_Session.GetServerAddress();
    // On the server the sender must be a known player who owns the view ID; on a client the
    // message must come from the server or its proxy. A disconnected peer matches neither case and
    // refuses.
    const bool allowed = peerType == kNetworkServer
                             ? m_Session.GetPlayerID(call.sender) != -1 &&
                                   m_Session.GetViewIDOwner(viewID) == m_Session.GetPlayerID(call.sender)
                             : peerType == kNetworkClient && call.sender == server;
    if (!allowed)
    {
        ++m_Statistics.refusedDestructions;
        ErrorString(("Network.Destroy of view ID " + viewID.ToString() + " from " + call.sender.ToString() +
                     " was refused: only its owner or the server may destroy it.")
                        .c_str());
        return;
    }
    // Stays 0 if the view is not found here. The server still forwards the message then, since
    // other peers may hold the object.
    int group = 0;
    if (NetworkView* view = FindNetworkView(m_Session, viewID, true))
    {
        group = view->GetGroup();
        DestroyObjectImmediate(view->GetGameObject());
    }
    else
        m_Session.LogError(0,
                           "Couldn't perform remote Network.Destroy because the network view '%s' could not be located.",
                           viewID.ToString().c_str());
    if (peerType == kNetworkServer)
    {
        // The sender is left out of both calls because it destroyed its own copy before sending.
        m_Session.HoldBatchForPlayersPassedOver(viewID, call.sender, group);
        m_Session.SendRPCToAll(kNetworkDestroy, CallStream(call), HIGH_PRIORITY, call.sender, nullptr, group);
    }
}

void NetworkInstantiator::DestroyPlayerObjects(int playerID)
{
    if (m_Session.GetPeerType() == kNetworkClient && playerID != m_Session.GetPlayerID())
    {
        m_Session.LogError(0, "A client can only destroy his own player objects, %d is a remote player", playerID);
        return;
    }
    m_Session.LogInfo(0, "Destroying objects belonging to player %d", playerID);
    // Destroying one object may take others (its children) with it: the walk goes by ID.
    int destroyed = 0;
    for (const NetworkViewID& viewID : m_Session.GetListedViewIDs())
    {
        // The quiet lookup is used because a listed view may have vanished during this loop. If
        // views 5 and 6 belong to the player and 6 sits on a child of 5's object, destroying 5
        // removes both; 6 is then skipped without an error and the count stays at 1.
        if (m_Session.GetViewIDOwner(viewID) != playerID || FindNetworkView(m_Session, viewID, false) == nullptr)
            continue;
        // Sends its own message for each object, so other peers follow one by one.
        Destroy(viewID);
        ++destroyed;
    }
    if (destroyed == 0)
        LogString(("No objects for the given player ID were deleted " + std::to_string(playerID)).c_str());
}
