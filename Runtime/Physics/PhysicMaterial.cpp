/*
 * Keeps one kit material in the main scene in step with the fields of a material asset.
 * AwakeAfterLoad creates it, the setters store a value and pass it on through UpdateKitMaterial,
 * and ReleaseKitMaterial gives it up; m_MaterialIndex ties these together, with values above 0
 * meaning that a kit material exists. Without a kit or a main scene the fields are still stored,
 * and a later AwakeAfterLoad hands them over. The manager's default material is also copied into
 * the scene's material 0, which shapes use when a material has no index of its own.
 */
#include "Runtime/Physics/PhysicMaterial.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <string>

PhysicMaterial::PhysicMaterial(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode)
{
    // Constructed materials start without a direction; Reset gives the other defaults.
    m_Fields.frictionDirection2 = Vector3f(0.0f, 0.0f, 0.0f);
}

PhysicMaterial::~PhysicMaterial()
{
    ReleaseKitMaterial();
}

bool PhysicMaterial::ReleaseExternalResources()
{
    ReleaseKitMaterial();
    return true;
}

void PhysicMaterial::ReleaseKitMaterial()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    // Index 0 is the scene's default material, never this material's own.
    if (kit != nullptr && scene != nullptr && m_MaterialIndex > 0)
        kit->ReleaseMaterial(scene, static_cast<PhysicsMaterialIndex>(m_MaterialIndex));
    // The index is dropped even when there is no kit or scene to release it in, so it cannot name
    // some other material in a scene made later.
    m_MaterialIndex = -1;
}

// In a scene rebuild, SaveKitDescription has to be called before this: once the index is gone, it
// can answer only from the fields.
void PhysicMaterial::ForgetKitMaterial()
{
    ReleaseKitMaterial();
}

PhysicsMaterialDesc PhysicMaterial::SaveKitDescription() const
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    // The kit's own copy is preferred; the fields serve when no kit material exists.
    if (kit != nullptr && scene != nullptr && m_MaterialIndex > 0)
        return kit->GetMaterial(scene, static_cast<PhysicsMaterialIndex>(m_MaterialIndex));
    return PhysicMaterialRules::KitDescription(m_Fields);
}

PhysicsMaterialIndex PhysicMaterial::GetShapeMaterialIndex() const
{
    // A shape never receives the -1 that marks a missing kit material.
    return m_MaterialIndex > 0 ? static_cast<PhysicsMaterialIndex>(m_MaterialIndex) : PhysicsMaterialIndex(0);
}

int PhysicMaterialShapeIndexOf(Object* material)
{
    if (material == nullptr || !material->IsDerivedFromClass(ClassID::PhysicMaterial))
        return 0;
    return static_cast<PhysicMaterial*>(material)->GetShapeMaterialIndex();
}

void PhysicMaterial::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    const PhysicsMaterialDesc desc = PhysicMaterialRules::KitDescription(m_Fields);
    // An existing kit material is updated in place. Its index stays the same, so shapes that
    // already carry it need no change.
    if (m_MaterialIndex > 0)
        kit->SetMaterial(scene, static_cast<PhysicsMaterialIndex>(m_MaterialIndex), desc);
    else
    {
        const PhysicsMaterialIndex index = kit->CreateMaterial(scene, desc);
        // A refused creation is stored as -1, so the index tests elsewhere treat it as no material
        // and the next AwakeAfterLoad tries again.
        m_MaterialIndex = index == kPhysicsInvalidMaterial ? -1 : static_cast<int>(index);
    }
    // This comes last because ApplyAsDefault reads the description back from the kit material
    // written just above.
    if (IsDefaultMaterial())
        ApplyAsDefault();
}

void PhysicMaterial::Reset()
{
    NamedObject::Reset();
    m_Fields = PhysicMaterialRules::Fields();
    // Before the first AwakeAfterLoad there is no index, so this sends nothing to the kit.
    UpdateKitMaterial(true);
}

bool PhysicMaterial::IsDefaultMaterial() const
{
    const PhysicsManager* manager = PhysicsManager::Get();
    // An ID of 0 is ruled out because an object without an ID would otherwise match an empty
    // default reference.
    return manager != nullptr && manager->GetDefaultMaterialReference().GetInstanceID() == GetInstanceID() &&
           GetInstanceID() != 0;
}

void PhysicMaterial::ApplyAsDefault()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit != nullptr && scene != nullptr)
        kit->SetMaterial(scene, 0, SaveKitDescription());
}

void PhysicMaterial::UpdateKitMaterial(bool refreshDefault)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    // A missing kit material is not created here; that is left to AwakeAfterLoad, which starts
    // from the fields as they stand by then.
    if (kit == nullptr || scene == nullptr || m_MaterialIndex <= 0)
        return;
    kit->SetMaterial(scene, static_cast<PhysicsMaterialIndex>(m_MaterialIndex),
                     PhysicMaterialRules::KitDescription(m_Fields));
    if (refreshDefault && IsDefaultMaterial())
        ApplyAsDefault();
}

void PhysicMaterial::SetDynamicFriction(float value)
{
    m_Fields.dynamicFriction = PhysicMaterialRules::CorrectFriction(GetName(), "dynamicFriction", value);
    // Passing false leaves material 0 alone. On the default material, the new friction reaches it
    // with the next refreshing call, such as SetBounciness, which copies the whole description.
    UpdateKitMaterial(false);
}

void PhysicMaterial::SetStaticFriction(float value)
{
    m_Fields.staticFriction = PhysicMaterialRules::CorrectFriction(GetName(), "staticFriction", value);
    UpdateKitMaterial(false);
}

void PhysicMaterial::SetBounciness(float value)
{
    m_Fields.bounciness = PhysicMaterialRules::CorrectBounciness(GetName(), value);
    UpdateKitMaterial(true);
}

void PhysicMaterial::SetDynamicFriction2(float value)
{
    m_Fields.dynamicFriction2 = PhysicMaterialRules::CorrectFriction(GetName(), "dynamicFriction2", value);
    UpdateKitMaterial(true);
}

void PhysicMaterial::SetStaticFriction2(float value)
{
    m_Fields.staticFriction2 = PhysicMaterialRules::CorrectFriction(GetName(), "staticFriction2", value);
    UpdateKitMaterial(true);
}

void PhysicMaterial::SetFrictionDirection2(const Vector3f& direction)
{
    m_Fields.frictionDirection2 = direction;
    UpdateKitMaterial(true);
}

void PhysicMaterial::SetFrictionCombine(int scriptCode)
{
    // The field holds the kit's code, not the script's, and Transfer stores it in that form; the
    // getter converts it back.
    m_Fields.frictionCombine = PhysicMaterialRules::KitCombineFromScript(scriptCode);
    UpdateKitMaterial(true);
}

void PhysicMaterial::SetBounceCombine(int scriptCode)
{
    m_Fields.bounceCombine = PhysicMaterialRules::KitCombineFromScript(scriptCode);
    UpdateKitMaterial(true);
}

PhysicMaterial* PhysicMaterial::GetInstance(PhysicMaterial* material, std::int32_t colliderInstanceID)
{
    // Shared assets have owner 0, so without the test for a nonzero ID a collider ID of 0 would
    // get the shared asset itself instead of a copy.
    if (material != nullptr && colliderInstanceID != 0 && material->GetOwner() == colliderInstanceID)
        return material;
    auto* instance = static_cast<PhysicMaterial*>(
        ProduceObject(ClassID::PhysicMaterial, 0, kMemBaseObject, kCreateObjectDefault));
    if (instance == nullptr)
        return nullptr;
    instance->Reset();
    if (material != nullptr)
    {
        // The suffix is added each time: copying "Ice (Instance)" for another collider gives "Ice
        // (Instance) (Instance)".
        instance->SetName((std::string(material->GetName()) + " (Instance)").c_str());
        // Copied after Reset, which would otherwise put the default values back.
        instance->m_Fields = material->m_Fields;
    }
    else
        instance->SetName("Default (Instance)");
    instance->SetOwner(colliderInstanceID);
    // Runs once the fields are final, so the copy's own kit material is created with the right
    // values from the start.
    instance->AwakeAfterLoad(0);
    return instance;
}

template <typename TransferFunction>
void PhysicMaterial::Transfer(TransferFunction& transfer)
{
    // The kit index and the owner are not stored: the index belongs to the running scene, and
    // AwakeAfterLoad obtains a new one.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_Fields.dynamicFriction, "dynamicFriction");
    transfer.Transfer(m_Fields.staticFriction, "staticFriction");
    transfer.Transfer(m_Fields.bounciness, "bounciness");
    transfer.Transfer(m_Fields.frictionCombine, "frictionCombine");
    transfer.Transfer(m_Fields.bounceCombine, "bounceCombine");
    transfer.Transfer(m_Fields.frictionDirection2, "frictionDirection2");
    transfer.Transfer(m_Fields.dynamicFriction2, "dynamicFriction2");
    transfer.Transfer(m_Fields.staticFriction2, "staticFriction2");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(PhysicMaterial)

Object* ProducePhysicMaterial(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(PhysicMaterial, label)(label, mode);
}
