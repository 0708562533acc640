#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Component.h"

#include <cstdint>

// A doorway of the baked occlusion data that scripts open and close (class 41). The culling scene
// binds it to a gate of the current data when it rebuilds; from then on the gate follows m_Open
// while the game object is active and stays open while it is not. Main thread only.
class OcclusionPortal : public Component
{
public:
    OcclusionPortal(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::OcclusionPortal; }
    void AwakeAfterLoad(int awakeMode) override;
    // An inactive portal blocks nothing.
    void Deactivate(int deactivateMode) override;

    // m_Open on an active game object, else true.
    bool IsEffectivelyOpen() const;
    bool GetOpen() const { return m_Open; }
    void SetOpen(bool open);
    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center) { m_Center = center; }
    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size) { m_Size = size; }
    // The gate in the data it was bound to, or -1. Written by the culling scene's rebuild only; the
    // binding holds for that data alone (a portal the next data leaves unbound drives no gate).
    int GetPortalIndex() const { return m_PortalIndex; }
    void SetPortalIndex(int index);

    static constexpr int kClassID = ClassID::OcclusionPortal;
    static const char* GetPPtrTypeString() { return "PPtr<OcclusionPortal>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    // Pushes the effective state to the bound gate.
    void PushState(bool open) const;

    Vector3f m_Center{0.0f, 0.0f, 0.0f};
    Vector3f m_Size{1.0f, 1.0f, 1.0f};
    std::int32_t m_PortalIndex = -1;
    // The scene's occlusion generation when the index was bound.
    std::uint32_t m_BoundGeneration = 0;
    bool m_Open = true;
};

// A box where the baking tool computes occlusion data and where cameras may stand (class 192).
// The player only keeps and stores it.
class OcclusionArea : public Component
{
public:
    OcclusionArea(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::OcclusionArea; }
    void Reset() override;

    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center) { m_Center = center; }
    const Vector3f& GetSize() const { return m_Size; }
    void SetSize(const Vector3f& size) { m_Size = size; }
    bool GetIsViewVolume() const { return m_IsViewVolume; }
    void SetIsViewVolume(bool viewVolume) { m_IsViewVolume = viewVolume; }

    static constexpr int kClassID = ClassID::OcclusionArea;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    Vector3f m_Size{0.0f, 0.0f, 0.0f};
    Vector3f m_Center{0.0f, 0.0f, 0.0f};
    bool m_IsViewVolume = true;
};

Object* ProduceOcclusionPortal(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceOcclusionArea(MemoryLabel label, ObjectCreationMode mode);
// The object as a portal component, or null (a stand-in registered under the class ID is not one).
OcclusionPortal* AsOcclusionPortal(Object* object);
