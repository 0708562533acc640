/*
 * Packs or unpacks the state of the component a network view observes. SerializeState picks a
 * routine by the component's class; the built-in kinds run the same Serialize calls for sending
 * and receiving, so the order of those calls is the wire format and both peers must agree on it.
 * On a read the values land in locals first, and MayApply decides whether they reach the
 * component. Script behaviours are instead handed to an installed hook together with the packer.
 */
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkView.h"
#include "Runtime/Network/StatePacker.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <vector>

// What a view writes for each kind of observed component. Every kind works in both directions on
// the packer it is given; what a read produced is applied only when the whole state arrived and
// every value is finite, so a cut or hostile state cannot leave a zero scale, a zero rotation or
// NaN behind.

namespace
{
// Also used for velocities, angular velocities and scales, not just for positions.
constexpr float kPositionDelta = 0.00001f;
constexpr float kRotationDelta = 0.0001f;
constexpr float kAnimationDelta = 0.01f;

// Atomic so that the hook can be replaced while another thread loads it.
std::atomic<NetworkView::ScriptStateHook> g_ScriptStateHook{nullptr};

bool IsFiniteRotation(const Quaternionf& value)
{
    return std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z) && std::isfinite(value.w);
}

// True when a read may be applied; a state with values that are not finite is reported.
bool MayApply(NetworkSession& session, const StatePacker& packer, bool finite, const NetworkViewID& viewID,
              int context)
{
    // Checked before the values themselves: a read that failed is refused here without being
    // counted or logged, since only complete states are judged for finiteness.
    if (!packer.IsSuccessful())
        return false;
    if (finite)
        return true;
    session.CountRejectedState();
    session.LogError(context, "State update for view ID %s carries values that are not finite and was not applied.",
                     viewID.ToString().c_str());
    return false;
}

// The physics and animation modules know their components only by pointer; the network code never
// looks inside them.
Rigidbody* AsRigidbody(Component& component)
{
    return reinterpret_cast<Rigidbody*>(&component);
}

Animation* AsAnimation(Component& component)
{
    return reinterpret_cast<Animation*>(&component);
}

void PackRigidbodyState(Component& body, StatePacker& packer, NetworkSession& session, const NetworkViewID& viewID,
                        int context)
{
    // Without a physics module the Serialize calls still run: a writer sends the value-initialized
    // state and a reader consumes the values without applying them, so whatever follows in the
    // stream stays in step.
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    RigidbodyState state{};
    if (packer.IsWriting() && physics != nullptr)
        physics->GetRigidbodyState(AsRigidbody(body), state);
    packer.Serialize(state.position, kPositionDelta);
    packer.Serialize(state.rotation, kRotationDelta);
    packer.Serialize(state.velocity, kPositionDelta);
    packer.Serialize(state.angularVelocity, kPositionDelta);
    if (packer.IsReading() && physics != nullptr &&
        MayApply(session, packer,
                 IsFinite(state.position) && IsFiniteRotation(state.rotation) && IsFinite(state.velocity) &&
                     IsFinite(state.angularVelocity),
                 viewID, context))
        physics->SetRigidbodyState(AsRigidbody(body), state);
}

void PackTransformState(Transform& transform, StatePacker& packer, NetworkSession& session,
                        const NetworkViewID& viewID, int context)
{
    // On a write these are the values sent. On a read they are only the variables the packer works
    // on; the transform itself changes in the single SetLocalTRS call, so a refused state leaves
    // it exactly as it was.
    Vector3f position = transform.GetLocalPosition();
    Quaternionf rotation = transform.GetLocalRotation();
    Vector3f scale = transform.GetLocalScale();
    packer.Serialize(position, kPositionDelta);
    packer.Serialize(rotation, kRotationDelta);
    packer.Serialize(scale, kPositionDelta);
    if (packer.IsReading() &&
        MayApply(session, packer, IsFinite(position) && IsFiniteRotation(rotation) && IsFinite(scale), viewID, context))
        transform.SetLocalTRS(position, rotation, scale);
}

void PackAnimationState(Component& animation, StatePacker& packer, NetworkSession& session,
                        const NetworkViewID& viewID, int context)
{
    // Returns before the packer is touched, so without the module, or with no animation states,
    // nothing is written or read.
    LegacyAnimationInterface* module = LegacyAnimationInterface::Get();
    if (module == nullptr)
        return;
    // The count is not sent. Each peer loops over its own number of states, so sender and receiver
    // need the same number in the same order: with 3 states both make 9 Serialize calls.
    const int count = module->GetStateCount(AsAnimation(animation));
    if (count <= 0)
        return;
    std::vector<AnimationStateRecord> records(std::size_t(count), AnimationStateRecord{false, 0, 0.0f});
    if (packer.IsWriting())
        module->GetStates(AsAnimation(animation), records.data(), count);
    bool finite = true;
    for (AnimationStateRecord& record : records)
    {
        // The record carries the state's weight as the bits of its float.
        float weight = std::bit_cast<float>(record.stateValue);
        packer.Serialize(record.enabled);
        packer.Serialize(weight, kAnimationDelta);
        packer.Serialize(record.time, kAnimationDelta);
        // Puts the weight back as raw bits, the form SetStates expects; a received weight of 1.0
        // is stored as 0x3F800000. A numeric conversion would store 1 instead.
        record.stateValue = std::bit_cast<std::uint32_t>(weight);
        // Gathers one verdict over all records without leaving the loop, so the rest of the state
        // is still consumed. A single NaN weight or time makes MayApply refuse the whole set, not
        // just that record.
        finite = finite && std::isfinite(weight) && std::isfinite(record.time);
    }
    if (packer.IsReading() && MayApply(session, packer, finite, viewID, context))
        module->SetStates(AsAnimation(animation), records.data(), count);
}
} // namespace

void NetworkView::SetScriptStateHook(ScriptStateHook hook)
{
    g_ScriptStateHook.store(hook);
}

NetworkViewState::SerializeResult NetworkView::SerializeState(NetworkSession& session, StatePacker& packer,
                                                              const NetworkMessageInfo& info)
{
    Component* observed = GetObserved();
    if (observed == nullptr)
        return kNothingObserved;
    // Matching goes by derivation, so a subclass is packed by the routine of its base, and the
    // first match in the chain wins.
    const int classID = observed->GetClassIDVirtual();
    const int context = GetInstanceID();
    if (IsDerivedFrom(classID, ClassID::Rigidbody))
        PackRigidbodyState(*observed, packer, session, m_ViewID, context);
    else if (IsDerivedFrom(classID, ClassID::Transform))
        PackTransformState(*static_cast<Transform*>(observed), packer, session, m_ViewID, context);
    else if (IsDerivedFrom(classID, ClassID::Animation))
        PackAnimationState(*observed, packer, session, m_ViewID, context);
    else if (IsDerivedFrom(classID, ClassID::MonoBehaviour))
    {
        // Loaded once into a local, so the null check and the call use the same pointer even if
        // SetScriptStateHook runs in between. With no hook installed nothing is packed, yet the
        // result is still kStateSerialized.
        if (ScriptStateHook hook = g_ScriptStateHook.load())
            hook(*observed, packer, info);
    }
    else
        return kUnsupportedObserved;
    // Says that the class is supported, not that values were applied: a read refused by MayApply
    // ends here too.
    return kStateSerialized;
}

// An empty string means that nothing is observed.
std::string NetworkView::GetObservedName() const
{
    Component* observed = GetObserved();
    return observed != nullptr ? observed->GetClassName() : std::string();
}
