/*
 * Connects the 3D physics classes to the class registry and ties the life of the physics kit to
 * the PhysicsManager class. SupplyClassImplementations fills in a size, a factory and optional
 * class callbacks for each class. The callbacks of PhysicsManager then bring up the kit host and
 * the services around it, and take them down again in the opposite order. Abstract classes are
 * entered without a factory.
 */
#include "Runtime/Physics/PhysicsClasses.h"

#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Physics/CharacterController.h"
#include "Runtime/Physics/CharacterJoint.h"
#include "Runtime/Physics/Cloth.h"
#include "Runtime/Physics/ClothRenderer.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/ConfigurableJoint.h"
#include "Runtime/Physics/ConstantForce.h"
#include "Runtime/Physics/HingeJoint.h"
#include "Runtime/Physics/InteractiveCloth.h"
#include "Runtime/Physics/Joint.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Physics/PhysicsRaycastService.h"
#include "Runtime/Physics/PhysicsStepping.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SimpleJoints.h"
#include "Runtime/Physics/SkinnedCloth.h"
#include "Runtime/Physics/TerrainCollider.h"
#include "Runtime/Physics/WheelCollider.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

namespace Physics
{
namespace
{
void InitializePhysicsManagerClass()
{
    // The old field name comes first and the current one second, so data stored under the misspelt
    // name still reaches the field that PhysicsManager::Transfer calls m_BounceThreshold.
    RegisterRenamedField("PhysicsManager", "m_BounceTreshold", "m_BounceThreshold");
    RegisterRenamedField("PhysicMaterial", "bouncyness", "bounciness");
    // The host starts before the other services so that the kit and its scenes are there when they
    // are set up. The result is not looked at: when no kit can be made the services are still
    // installed, and the host's getters return null. The processor count sizes the table of cloth
    // scenes.
    PhysicsKitHost::Start(CountLogicalProcessors());
    CharacterControllerManager::Initialize();
    PhysicsStepping::Install();
    PhysicsModule::Install();
    PhysicsRaycastService::Install();
}

void CleanupPhysicsManagerClass()
{
    // The services are taken down in the reverse of the order in which
    // InitializePhysicsManagerClass set them up, with the releases that need a living kit placed
    // in between.
    PhysicsRaycastService::Uninstall();
    // Has to happen before PhysicsKitHost::Shutdown at the end, which destroys the kit.
    PhysicsModule::ReleaseAllMeshCollisionData();
    // Terrain height fields go before the kit: no heightmap may keep a handle the next kit could
    // hand out again.
    // Their shapes go first: the kit keeps a field that a shape still uses.
    if (TerrainModuleInterface* terrain = TerrainModuleInterface::Get())
    {
        // The list of colliders is needed only within this block, so it uses the temporary
        // allocator. Without a terrain module the whole block is skipped, including the clean-up
        // of the colliders.
        dynamic_array<Object*> colliders(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID::TerrainCollider, &colliders, false);
        // The query asked for TerrainCollider objects, which is what makes the static_cast below
        // valid.
        for (Object* collider : colliders)
            static_cast<TerrainCollider*>(collider)->Cleanup();
        terrain->ReleasePhysicsHeightFields();
    }
    PhysicsModule::Uninstall();
    PhysicsStepping::Uninstall();
    CharacterControllerManager::Cleanup();
    // Comes last because it releases the scenes and then the kit itself; afterwards
    // PhysicsKitHost::GetKit returns null.
    PhysicsKitHost::Shutdown();
}

// Builds the entry of a class that can be created: its size, its factory and, if given, its class
// start-up. The clean-up slot stays null, so a class that must undo its start-up, such as
// SkinnedCloth or PhysicsManager, spells out its entry instead.
template <typename T>
ClassImplementation Concrete(ObjectFactory factory, ClassCallback initialize = nullptr)
{
    return {static_cast<int>(sizeof(T)), factory, initialize, nullptr, nullptr};
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::Rigidbody, Concrete<Rigidbody>(&ProduceRigidbody, &Rigidbody::InitializeClass));
    // Written out in full because the last slot carries the clean-up that shuts the kit down.
    SetClassImplementation(ClassID::PhysicsManager,
                           {static_cast<int>(sizeof(PhysicsManager)), &ProducePhysicsManager,
                            &InitializePhysicsManagerClass, nullptr, &CleanupPhysicsManagerClass});
    // Collider is abstract: a size and the message handlers its kinds inherit, no factory.
    SetClassImplementation(ClassID::Collider,
                           {static_cast<int>(sizeof(Collider)), nullptr, &Collider::InitializeClass, nullptr, nullptr});
    // Joint is abstract: its class start-up lets the kit's break report reach the joints.
    SetClassImplementation(ClassID::Joint, {static_cast<int>(sizeof(Joint)), nullptr, &Joint::InitializeClass, nullptr,
                                            &Joint::CleanupClass});
    // With no second argument the start-up callback is null, so this class has no class-wide
    // set-up of its own.
    SetClassImplementation(ClassID::HingeJoint, Concrete<HingeJoint>(&ProduceHingeJoint));
    SetClassImplementation(ClassID::MeshCollider, Concrete<MeshCollider>(&ProduceMeshCollider, &MeshCollider::InitializeClass));
    SetClassImplementation(ClassID::BoxCollider, Concrete<BoxCollider>(&ProduceBoxCollider));
    SetClassImplementation(ClassID::PhysicMaterial, Concrete<PhysicMaterial>(&ProducePhysicMaterial));
    SetClassImplementation(ClassID::SphereCollider, Concrete<SphereCollider>(&ProduceSphereCollider));
    SetClassImplementation(ClassID::CapsuleCollider, Concrete<CapsuleCollider>(&ProduceCapsuleCollider));
    SetClassImplementation(ClassID::ConstantForce, Concrete<ConstantForce>(&ProduceConstantForce));
    SetClassImplementation(ClassID::FixedJoint, Concrete<FixedJoint>(&ProduceFixedJoint));
    SetClassImplementation(ClassID::RaycastCollider,
                           Concrete<RaycastCollider>(&ProduceRaycastCollider, &RaycastCollider::InitializeClass));
    SetClassImplementation(ClassID::CharacterJoint, Concrete<CharacterJoint>(&ProduceCharacterJoint));
    SetClassImplementation(ClassID::SpringJoint, Concrete<SpringJoint>(&ProduceSpringJoint));
    SetClassImplementation(ClassID::ConfigurableJoint, Concrete<ConfigurableJoint>(&ProduceConfigurableJoint));
    SetClassImplementation(ClassID::CharacterController,
                           Concrete<CharacterController>(&ProduceCharacterController, &CharacterController::InitializeClass));
    SetClassImplementation(ClassID::TerrainCollider,
                           Concrete<TerrainCollider>(&ProduceTerrainCollider, &TerrainCollider::InitializeClass));
    SetClassImplementation(ClassID::WheelCollider,
                           Concrete<WheelCollider>(&ProduceWheelCollider, &WheelCollider::InitializeClass));
    // Cloth is abstract: its class start-up puts the cloth random generator's reset after level loads.
    SetClassImplementation(ClassID::Cloth, {static_cast<int>(sizeof(Cloth)), nullptr, &Cloth::InitializeClass, nullptr,
                                            &Cloth::CleanupClass});
    SetClassImplementation(ClassID::InteractiveCloth, Concrete<InteractiveCloth>(&ProduceInteractiveCloth));
    SetClassImplementation(ClassID::ClothRenderer, Concrete<ClothRenderer>(&ProduceClothRenderer));
    // Its class start-up lets the skinned renderers hand their cloth pass over.
    SetClassImplementation(ClassID::SkinnedCloth, {static_cast<int>(sizeof(SkinnedCloth)), &ProduceSkinnedCloth,
                                                   &SkinnedCloth::InitializeClass, nullptr, &SkinnedCloth::CleanupClass});
}
} // namespace Physics
