#pragma once

#include "Runtime/Network/NetworkViewState.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

// The component through which a game object takes part in a network game (class 148): its view
// ID, the component whose state peers mirror and how that state travels. While active it is in
// the network manager's list of synchronised or idle views, from its awakening in the list of all
// views.
class NetworkView : public Behaviour, public NetworkViewState
{
public:
    NetworkView(MemoryLabel label, ObjectCreationMode mode);
    ~NetworkView() override;

    // The behaviour's step, then the list of all views; a scene ID loaded with a level takes the
    // current level prefix.
    void AwakeAfterLoad(int awakeMode) override;
    // A view without a live observed component observes its game object's Transform.
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::NetworkView; }
    void EnterActiveState() override;
    void LeaveActiveState() override;
    int GetLogInstanceID() const override { return GetInstanceID(); }

    Component* GetObserved() const { return m_Observed.Dereference(); }
    void SetObserved(Component* observed) { m_Observed = observed; }

    static constexpr int kClassID = ClassID::NetworkView;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Writes or reads the state of an observed script through its OnSerializeNetworkView; false
    // when the script does not take part (inactive, no instance, no such method). The scripting
    // layer installs it; without it scripts serialize nothing.
    typedef bool (*ScriptStateHook)(Component& script, StatePacker& packer, const NetworkMessageInfo& info);
    static void SetScriptStateHook(ScriptStateHook hook);

protected:
    // NetworkObservedState.cpp: the observed component's values by its kind.
    SerializeResult SerializeState(NetworkSession& session, StatePacker& packer,
                                   const NetworkMessageInfo& info) override;
    std::string GetObservedName() const override;

private:
    PPtr<Component> m_Observed;
};

Object* ProduceNetworkView(MemoryLabel label, ObjectCreationMode mode);
