#pragma once

#include "Runtime/Objects/Scene/BehaviourUpdateList.h"
#include "Runtime/Objects/Scene/Component.h"

#include <cstdint>

// The base of every component that can be switched on and off (class 8, abstract). A behaviour is in
// its active state exactly while it is enabled and its game object is active in the hierarchy;
// subclasses join their managers and update lists in EnterActiveState and leave them in
// LeaveActiveState.
class Behaviour : public Component
{
public:
    Behaviour(MemoryLabel label, ObjectCreationMode mode);
    ~Behaviour() override;

    // Component's part, then the activity rule.
    void AwakeAfterLoad(int awakeMode) override;
    // Leaves the active state when in it.
    void Deactivate(int deactivateMode) override;
    int GetClassIDVirtual() const override { return ClassID::Behaviour; }

    // Called by the update lists; nothing by default.
    virtual void Update() {}
    virtual void FixedUpdate() {}
    virtual void LateUpdate() {}
    // Stores a changed flag and applies the activity rule; an unchanged flag does nothing.
    virtual void SetEnabled(bool enabled);
    virtual void EnterActiveState() = 0;
    virtual void LeaveActiveState() = 0;

    bool GetEnabled() const { return m_Enabled != 0; }
    bool IsInActiveState() const { return m_IsInActiveState != 0; }

    static constexpr int kClassID = ClassID::Behaviour;
    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    // Enters or leaves the active state when being active (a game object that is active in the
    // hierarchy, and enabled) differs from the state; calls nothing otherwise.
    void UpdateActiveState();

private:
    // Every behaviour class starts enabled.
    std::uint8_t m_Enabled = 1;
    std::uint8_t m_IsInActiveState = 0;
};

// Class callbacks of class 8: the four update lists live from initialisation to clean-up.
void InitializeBehaviourClass();
void CleanupBehaviourClass();
