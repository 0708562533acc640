// A camera's own sky material through scripts: set, read back, destroyed materials stored as none,
// a stored reference to another class read as none, and a destroyed skybox.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Lighting/Skybox.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

TEST(SkyboxBindings, MaterialIsStoredAsAReferenceAndMissingOnesReadAsNone)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents("Sky", "Transform", "Skybox", nullptr);
    ASSERT_NE(gameObject, nullptr);
    auto* skybox = static_cast<Skybox*>(gameObject->FindComponentByClassID(ClassID::Skybox));
    ASSERT_NE(skybox, nullptr);
    Object* sky = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);
    Object* gone = ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault);
    void* arguments[] = {WrapperForObject(skybox), WrapperForObject(sky), WrapperForObject(gone)};
    DestroyObjectImmediate(gone);
    EXPECT_EQ(RunCheckWith("SkyboxChecks", "Material", arguments, 3), "True|True|True");
    EXPECT_EQ(skybox->GetMaterialReference().GetInstanceID(), sky->GetInstanceID());

    // Damaged stored data naming an object of another class reads as no material.
    Object* notAMaterial = ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault);
    skybox->SetMaterial(PPtr<Material>(notAMaterial->GetInstanceID()));
    void* self[] = {WrapperForObject(skybox)};
    EXPECT_EQ(RunCheckWith("SkyboxChecks", "Read", self, 1), "null");

    EXPECT_EQ(RunCheckWith("SkyboxChecks", "Destroyed", self, 1),
              "System.NullReferenceException: |System.NullReferenceException: ");
    DestroyObjectImmediate(gameObject);
    DestroyObjectImmediate(notAMaterial);
    DestroyObjectImmediate(sky);
}
