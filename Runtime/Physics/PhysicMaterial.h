#pragma once

#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Physics/PhysicMaterialRules.h"

#include <cstdint>

// The friction and bounciness asset of colliders (class 134). A loaded material holds one kit
// material in the main scene, named by its kit index, which colliders put on their shapes; the
// manager's default material is also copied into the kit's material 0.
class PhysicMaterial : public NamedObject
{
public:
    PhysicMaterial(MemoryLabel label, ObjectCreationMode mode);
    ~PhysicMaterial() override;

    // Releases the kit material (a later AwakeAfterLoad makes a new one).
    bool ReleaseExternalResources() override;
    // Creates the kit material or loads the fields into it, then refreshes material 0 when this is
    // the manager's default material.
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    int GetClassIDVirtual() const override { return ClassID::PhysicMaterial; }

    static constexpr int kClassID = ClassID::PhysicMaterial;
    static const char* GetPPtrTypeString() { return "PPtr<PhysicMaterial>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    const PhysicMaterialRules::Fields& GetFields() const { return m_Fields; }
    // The kit material index, -1 while no kit material exists.
    int GetMaterialIndex() const { return m_MaterialIndex; }
    // The index a shape takes: 0 (the default material) while no kit material exists.
    PhysicsMaterialIndex GetShapeMaterialIndex() const;

    // Script setters: the value is corrected (with its message), stored and given to the kit
    // material; those the kit holds in material 0 refresh it when this is the default material.
    void SetDynamicFriction(float value);
    void SetStaticFriction(float value);
    void SetBounciness(float value);
    void SetDynamicFriction2(float value);
    void SetStaticFriction2(float value);
    void SetFrictionDirection2(const Vector3f& direction);
    // Script combine codes (0 average, 1 multiply, 2 minimum, 3 maximum).
    void SetFrictionCombine(int scriptCode);
    void SetBounceCombine(int scriptCode);
    int GetFrictionCombine() const { return PhysicMaterialRules::ScriptCombineFromKit(m_Fields.frictionCombine); }
    int GetBounceCombine() const { return PhysicMaterialRules::ScriptCombineFromKit(m_Fields.bounceCombine); }

    // Copies this material's kit description into the main scene's material 0.
    void ApplyAsDefault();

    // The kit material as the manager rebuilds the scene: the description is kept by the caller,
    // the kit material released; AdoptMaterialIndex installs the re-created one.
    PhysicsMaterialDesc SaveKitDescription() const;
    void ForgetKitMaterial();
    void AdoptMaterialIndex(int index) { m_MaterialIndex = index; }

    // The collider this material was instantiated for (0 for a shared asset).
    std::int32_t GetOwner() const { return m_Owner; }
    void SetOwner(std::int32_t colliderInstanceID) { m_Owner = colliderInstanceID; }

    // The collider's private copy of a material: the material itself when it belongs to the
    // collider already; otherwise a new material named "<name> (Instance)" with its fields, or
    // "Default (Instance)" with the reset values when there is none.
    static PhysicMaterial* GetInstance(PhysicMaterial* material, std::int32_t colliderInstanceID);

private:
    void ReleaseKitMaterial();
    // Loads the fields into the kit material (when one exists); refreshes material 0 when asked
    // and this is the default material.
    void UpdateKitMaterial(bool refreshDefault);
    bool IsDefaultMaterial() const;

    PhysicMaterialRules::Fields m_Fields;
    int m_MaterialIndex = -1;
    std::int32_t m_Owner = 0;
};

Object* ProducePhysicMaterial(MemoryLabel label, ObjectCreationMode mode);

// The shape material index of an object that is a PhysicMaterial, 0 for any other object (or
// none): what a terrain's height field puts in its samples for its material.
int PhysicMaterialShapeIndexOf(Object* material);
