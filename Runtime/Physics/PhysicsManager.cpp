/*
 * Holds the project-wide physics settings and keeps them in step with the kit. Bounce threshold,
 * sleep velocities, maximum angular velocity and minimum penetration live in the kit, and their
 * members serve as copies for storage. Gravity, the layer matrix and the default material belong
 * to the main scene and are applied by AwakeAfterLoad once the data has been read. The solver
 * iteration count is held here alone. With no kit the object can still be created and stored,
 * while most changes have no effect.
 */
#include "Runtime/Physics/PhysicsManager.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsSettings.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

namespace
{
// The same gravity that PhysicsKitHost::CreateScenes gives the main scene, so a new manager and a
// new scene agree before AwakeAfterLoad has run.
const Vector3f kDefaultGravity(0.0f, -9.81f, 0.0f);
constexpr int kDefaultSolverIterationCount = 6;
constexpr float kDefaultSkinWidth = 0.01f;
} // namespace

PhysicsManager::PhysicsManager(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Gravity(kDefaultGravity),
      // Written as they stand while no kit exists (a data builder): the usual kit values.
      m_BounceThreshold(2.0f),
      m_SleepVelocity(0.15f),
      m_SleepAngularVelocity(0.14f),
      m_MaxAngularVelocity(7.0f),
      m_MinPenetrationForPenalty(kDefaultSkinWidth),
      m_SolverIterationCount(kDefaultSolverIterationCount),
      m_RaycastsHitTriggers(true),
      m_LayerCollisionMatrix(PhysicsSettings::kLayerCount, 0xFFFFFFFFu)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    if (kit == nullptr)
        return;
    // The defaults go into the kit first and are then read back, so the members hold what the kit
    // really reports and not the fallback values of the initialiser list.
    PhysicsSettings::ApplyConstructionDefaults(kit);
    m_BounceThreshold = PhysicsSettings::GetBounceThreshold(kit);
    m_SleepVelocity = PhysicsSettings::GetSleepVelocity(kit);
    m_SleepAngularVelocity = PhysicsSettings::GetSleepAngularVelocity(kit);
    m_MaxAngularVelocity = PhysicsSettings::GetMaxAngularVelocity(kit);
    m_MinPenetrationForPenalty = PhysicsSettings::GetMinPenetrationForPenalty(kit);
}

PhysicsManager::~PhysicsManager() = default;

PhysicsManager* PhysicsManager::Get()
{
    Object* manager = GetManagerFromContext(kPhysicsManagerSlot);
    // The slot may be empty or hold an object of another class; both give null, and the class
    // check is what makes the static_cast valid.
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::PhysicsManager)
               ? static_cast<PhysicsManager*>(manager)
               : nullptr;
}

void PhysicsManager::Reset()
{
    GlobalGameManager::Reset();
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    // Without a kit the members keep the values they have.
    if (kit == nullptr)
        return;
    // Only the member changes here; the scene receives the gravity when AwakeAfterLoad next runs.
    m_Gravity = kDefaultGravity;
    PhysicsSettings::NormalizeLayerMatrix(m_LayerCollisionMatrix);
    m_SolverIterationCount = kDefaultSolverIterationCount;
    // This setting is held by the kit, so the member alone would not do: the next write in
    // Transfer reads the kit's value back over it.
    PhysicsSettings::SetMinPenetrationForPenalty(kit, kDefaultSkinWidth);
    m_MinPenetrationForPenalty = kDefaultSkinWidth;
}

void PhysicsManager::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    // One NaN or infinite component is enough to replace the whole vector, which keeps such a
    // value from being handed to the scene later.
    if (!IsFinite(m_Gravity))
        m_Gravity = kDefaultGravity;
}

void PhysicsManager::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    // Everything below acts on the main scene. The settings held by the kit itself need no step
    // here, because Transfer passes them on while reading.
    if (kit == nullptr || scene == nullptr)
        return;
    kit->SetGravity(scene, m_Gravity);
    ApplyLayerCollisionMatrix();
    UpdateDefaultMaterial();
}

void PhysicsManager::SetGravity(const Vector3f& gravity)
{
    // The member is not assigned here; ChangeGravity is given both the stored vector and the new
    // one.
    PhysicsSettings::ChangeGravity(PhysicsKitHost::GetKit(), PhysicsKitHost::GetMainScene(), m_Gravity, gravity);
}

void PhysicsManager::SetSolverIterationCount(int count)
{
    // Without a kit the call is ignored and the earlier count stays.
    if (PhysicsKitHost::GetKit() != nullptr)
        m_SolverIterationCount = PhysicsSettings::ClampSolverIterationCount(count);
}

void PhysicsManager::ApplyLayerCollisionMatrix()
{
    // Stored data may hold any number of rows; the kit and the rules see exactly 32.
    PhysicsSettings::NormalizeLayerMatrix(m_LayerCollisionMatrix);
    PhysicsSettings::ApplyLayerMatrix(PhysicsKitHost::GetKit(), PhysicsKitHost::GetMainScene(), m_LayerCollisionMatrix);
}

void PhysicsManager::IgnoreLayerCollision(int layer1, int layer2, bool ignore)
{
    // The row count is put right before the layers are used as indices, since the matrix may still
    // be as it was loaded.
    PhysicsSettings::NormalizeLayerMatrix(m_LayerCollisionMatrix);
    PhysicsSettings::IgnoreLayerCollision(PhysicsKitHost::GetKit(), PhysicsKitHost::GetMainScene(),
                                          m_LayerCollisionMatrix, layer1, layer2, ignore);
}

bool PhysicsManager::GetIgnoreLayerCollision(int layer1, int layer2)
{
    // The stored matrix is not passed, so the answer comes from the kit and its main scene.
    return PhysicsSettings::GetIgnoreLayerCollision(PhysicsKitHost::GetKit(), PhysicsKitHost::GetMainScene(), layer1,
                                                    layer2);
}

void PhysicsManager::IgnoreCollision(Collider& collider1, Collider& collider2, bool ignore)
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    // Asks only for shapes that already exist. A collider that has none cannot take part in a
    // pair, and the call ends with the error below.
    PhysicsShape* shape1 = collider1.GetShapeIfExists();
    PhysicsShape* shape2 = collider2.GetShapeIfExists();
    if (kit == nullptr || shape1 == nullptr || shape2 == nullptr)
    {
        ErrorString("Ignore collision failed. Both colliders need to be activated when calling this IgnoreCollision");
        return;
    }
    // Passing ignore as false sets the pair's flags to 0, which lets the two shapes collide again.
    kit->SetShapePairFlags(PhysicsKitHost::GetMainScene(), shape1, shape2, ignore ? kPhysicsIgnorePair : 0u);
}

void PhysicsManager::SetDefaultMaterial(PPtr<PhysicMaterial> material)
{
    // The reference is stored even when no kit or scene exists; AwakeAfterLoad applies it once
    // both are there.
    m_DefaultMaterial = material;
    UpdateDefaultMaterial();
}

PhysicMaterial* PhysicsManager::GetDefaultMaterial() const
{
    // The reference is resolved by instance ID on each call and no pointer is kept. The lookup is
    // limited to the PhysicMaterial class, which the cast relies on.
    return static_cast<PhysicMaterial*>(
        InstanceIDToObjectOfClass(m_DefaultMaterial.GetInstanceID(), ClassID::PhysicMaterial));
}

void PhysicsManager::UpdateDefaultMaterial()
{
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    PhysicsScene* scene = PhysicsKitHost::GetMainScene();
    if (kit == nullptr || scene == nullptr)
        return;
    // A reference that is unset or does not resolve falls back to the built-in material, so the
    // scene is not left with the values of an earlier default.
    if (PhysicMaterial* material = GetDefaultMaterial())
        material->ApplyAsDefault();
    else
        PhysicsSettings::LoadBuiltinDefaultMaterial(kit, scene);
}

template <typename TransferFunction>
void PhysicsManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    if constexpr (TransferFunction::kIsRemap)
    {
        // A remap pass is concerned with object references, and the default material is the only
        // one among these fields.
        transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
        return;
    }
    PhysicsKit* kit = PhysicsKitHost::GetKit();
    // The kit-held settings live in the kit: written from it, read into it.
    // Without a kit the values last read (or the defaults) are written: the getter's 1.0 for the
    // skin width would make every later load keep shapes a unit apart.
    if constexpr (!TransferFunction::kIsReading)
    {
        // Refreshes the copies just before they are written, so a value changed directly in the
        // kit is stored too.
        if (kit != nullptr)
        {
            m_BounceThreshold = PhysicsSettings::GetBounceThreshold(kit);
            m_SleepVelocity = PhysicsSettings::GetSleepVelocity(kit);
            m_SleepAngularVelocity = PhysicsSettings::GetSleepAngularVelocity(kit);
            m_MaxAngularVelocity = PhysicsSettings::GetMaxAngularVelocity(kit);
            m_MinPenetrationForPenalty = PhysicsSettings::GetMinPenetrationForPenalty(kit);
        }
    }
    // Goes through a local so that a count read from data reaches the member only after clamping,
    // and only when a kit exists.
    int solverIterationCount = m_SolverIterationCount;
    transfer.Transfer(m_Gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_BounceThreshold, "m_BounceThreshold");
    transfer.Transfer(m_SleepVelocity, "m_SleepVelocity");
    transfer.Transfer(m_SleepAngularVelocity, "m_SleepAngularVelocity");
    transfer.Transfer(m_MaxAngularVelocity, "m_MaxAngularVelocity");
    transfer.Transfer(m_MinPenetrationForPenalty, "m_MinPenetrationForPenalty");
    transfer.Transfer(solverIterationCount, "m_SolverIterationCount");
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    // Pads the stream after the bool so that the matrix starts on an aligned position. Moving this
    // call or reordering the fields would change the stored layout.
    transfer.Align();
    // Any number of rows may arrive here; ApplyLayerCollisionMatrix brings the matrix to 32 before
    // it is applied.
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");
    if constexpr (TransferFunction::kIsReading)
    {
        // The values just read are pushed into the kit at once. Otherwise the next write would
        // fetch the kit's old values and lose the loaded ones.
        if (kit != nullptr)
        {
            PhysicsSettings::SetBounceThreshold(kit, m_BounceThreshold);
            PhysicsSettings::SetSleepVelocity(kit, m_SleepVelocity);
            PhysicsSettings::SetSleepAngularVelocity(kit, m_SleepAngularVelocity);
            PhysicsSettings::SetMaxAngularVelocity(kit, m_MaxAngularVelocity);
            PhysicsSettings::SetMinPenetrationForPenalty(kit, m_MinPenetrationForPenalty);
            m_SolverIterationCount = PhysicsSettings::ClampSolverIterationCount(solverIterationCount);
        }
    }
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(PhysicsManager)

Object* ProducePhysicsManager(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(PhysicsManager, label)(label, mode);
}
