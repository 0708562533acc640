#pragma once

#include "Runtime/Navigation/NavMesh/NavMeshTypes.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <cstdint>

// Connects two places the nav mesh does not join (a jump, a ladder, a door) between the positions
// of two transforms (class 191). A link baked into the nav mesh at fixed positions only pushes its
// state (user id, cost, activation) into the baked connection named by m_DtPolyRef; any other
// link keeps a dynamic connection of its own, listed with the manager, which rebuilds it. Agents
// tell which link they stand on by the connection's user id: the link's instance id.
class OffMeshLink : public Behaviour
{
public:
    static constexpr unsigned kNotWalkableLayer = 1;
    // Connections exist on layers 0 to 31 only.
    static constexpr unsigned kLayerCount = 32;

    OffMeshLink(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the manager's list and removes the dynamic connection.
    ~OffMeshLink() override;

    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    int GetClassIDVirtual() const override { return ClassID::OffMeshLink; }
    static constexpr int kClassID = ClassID::OffMeshLink;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The per-frame check of a listed link: rebuilds when asked to, or when auto-updating ends
    // moved beyond the connection's radius.
    void Update() override;
    // Replaces the dynamic connection now (only while the game object is active).
    void Rebuild();
    void SetActivated(bool activated);
    // A cost that is not a finite number counts as none (-1): it would reach every path cost.
    void SetCostOverride(float cost);
    // Takes effect at the next rebuild.
    void SetBiDirectional(bool bidirectional) { m_BiDirectional = bidirectional; }
    void SetNavMeshLayer(unsigned layer);
    // True while an agent of the crowd crosses this link's connection.
    bool GetOccupied() const;
    // The manager's detach: the nav mesh holding the connection is going away.
    void ForgetConnection() { m_DynamicConnection = 0; }
    // The manager's re-attach and carving: the connection is to be made again.
    void FlagForRebuild()
    {
        m_DynamicConnection = 0;
        m_NeedsRebuild = true;
    }

    bool GetActivated() const { return m_Activated; }
    float GetCostOverride() const { return m_CostOverride; }
    bool GetBiDirectional() const { return m_BiDirectional; }
    unsigned GetNavMeshLayer() const { return m_NavMeshLayer; }
    bool GetAutoUpdatePositions() const { return m_AutoUpdatePositions; }
    nmNavPolyRef GetBakedConnection() const { return m_DtPolyRef; }
    nmNavPolyRef GetDynamicConnection() const { return m_DynamicConnection; }
    bool NeedsRebuild() const { return m_NeedsRebuild; }

    // A baked link in the active state changes kind at once: following its transforms, a
    // dynamic connection stands in for the baked one; fixed again, the baked one carries it.
    void SetAutoUpdatePositions(bool autoUpdate);
    // Written directly by the script bindings and the loader.
    void SetStart(Transform* start) { m_Start = start; }
    std::int32_t GetStartInstanceID() const { return m_Start.GetInstanceID(); }
    std::int32_t GetEndInstanceID() const { return m_End.GetInstanceID(); }
    void SetEnd(Transform* end) { m_End = end; }
    void SetBakedConnection(nmNavPolyRef ref) { m_DtPolyRef = ref; }
    // Stores the layer as read from a file would, without rebuilding.
    void SetNavMeshLayerStored(unsigned layer) { m_NavMeshLayer = layer; }
    // The end points as transforms: a stored link naming an object of another class answers null.
    Transform* GetStart() const;
    Transform* GetEnd() const;

    // The position in the manager's list of links, -1 when not listed.
    int managerIndex = -1;

private:
    bool IsBakedAndFixed() const { return m_DtPolyRef != 0 && !m_AutoUpdatePositions; }
    // The baked connection as the nav mesh names it now: carving re-adds its tile under another
    // reference, so m_DtPolyRef (as stored with the set) is never used directly. 0 for none.
    nmNavPolyRef LiveBakedConnection() const;
    // The connection agents cross: a dynamic one stands in for the baked one (deactivated by the
    // rebuild that made it); else the baked one, 0 for none.
    nmNavPolyRef CurrentConnection() const;
    void PushActivatedToBaked();
    void RemoveDynamicConnection();
    void EnsureConnection();
    bool EndPointsMoved() const;
    void JoinList();
    void LeaveList();

    std::uint32_t m_NavMeshLayer = 0;
    PPtr<Transform> m_Start;
    PPtr<Transform> m_End;
    std::uint32_t m_DtPolyRef = 0;
    float m_CostOverride = -1.0f;
    bool m_BiDirectional = true;
    bool m_Activated = true;
    bool m_AutoUpdatePositions = false;

    bool m_NeedsRebuild = false;
    nmNavPolyRef m_DynamicConnection = 0;
};

Object* ProduceOffMeshLink(MemoryLabel label, ObjectCreationMode mode);

// The live link component of an instance ID (a connection's user id); null for any other object.
OffMeshLink* InstanceIDToOffMeshLink(std::int32_t instanceID);
