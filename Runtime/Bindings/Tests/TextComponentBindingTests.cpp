// Text meshes, screen texts and legacy particle renderers through scripts, made without any
// graphics device: values stored as the components keep them (16-bit alignment, byte colours,
// frame counts of at least 1), fonts and materials that are destroyed, the screen text's own
// material instance, tile arrays copied both ways, destroyed selves and a script destroying a
// text mesh's game object right after changing its text.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/Legacy/ParticleRenderer.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GUIText.h"
#include "Runtime/Text/TextMesh.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// One null stands for three failures: no game object, no such component, or a component of another
// C++ type. The tests therefore need a single check on the result. The pointer is only borrowed,
// and the tests destroy the game object rather than the component.
template <typename T>
T* AddedComponent(Morvo::GameObject* gameObject, int classID)
{
    return gameObject != nullptr ? dynamic_cast<T*>(gameObject->FindComponentByClassID(classID)) : nullptr;
}

// Objects made this way belong to no game object, so destroying the component that uses one does
// not remove it; the shared material below is destroyed by its test. Reset runs before the name is
// set, so the name is the last thing written.
Object* MakeNamed(int classID, const char* name)
{
    Object* object = ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
    object->Reset();
    object->SetName(name);
    return object;
}
} // namespace

TEST(TextComponentBindings, TextMeshValuesFontsAndNullText)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject =
        Morvo::GameObject::CreateWithComponents("Words", "Transform", "MeshRenderer", "TextMesh", nullptr);
    auto* mesh = AddedComponent<TextMesh>(gameObject, ClassID::TextMesh);
    ASSERT_NE(mesh, nullptr);
    Object* font = MakeNamed(ClassID::Font, "Own");
    // The order here is the order of the script method's parameters, and the count is passed
    // separately, so both must change together with the script.
    void* arguments[] = {WrapperForObject(mesh), WrapperForObject(font)};
    // 4464 is what 16 bits keep of 70000 (70000 - 65536), which shows the narrowing of the
    // alignment. The two escaped bytes are the UTF-8 form of one accented letter.
    EXPECT_EQ(RunCheckWith("TextComponentChecks", "TextMeshValues", arguments, 2),
              "True|Hi\xC3\xA9,12,2,-1.5,4464,-3,0.25,2,8,False,1 0 0.5019608 1|True,True,[]");
    // The native colour confirms the script's reading: a byte of 128 comes back as 128 / 255 =
    // 0.5019608, not as 0.5.
    EXPECT_EQ(mesh->GetColor().b, 128);
    DestroyObjectImmediate(gameObject);
}

TEST(TextComponentBindings, GUITextValuesFontAndItsOwnMaterialInstance)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents("Label", "Transform", "GUIText", nullptr);
    auto* label = AddedComponent<GUIText>(gameObject, ClassID::GUIText);
    ASSERT_NE(label, nullptr);
    Object* font = MakeNamed(ClassID::Font, "Own");
    Object* material = MakeNamed(ClassID::Material, "Plain");
    void* arguments[] = {WrapperForObject(label), WrapperForObject(font), WrapperForObject(material)};
    // The name "Plain (Instance)" shows that reading the material gave the label a copy of its own
    // instead of the shared one.
    EXPECT_EQ(RunCheckWith("TextComponentChecks", "GUITextValues", arguments, 3),
              "True,True|Score,20,1,4464,4,1.5,2,False,3.5 -2,1 0 0.5019608 1|True,True,Plain (Instance),True,True,True,True");
    EXPECT_NE(FindObjectByInstanceID(material->GetInstanceID()), nullptr) << "the shared material is left alone";
    DestroyObjectImmediate(gameObject);
    // The shared material outlives the label, so it needs a destruction of its own.
    DestroyObjectImmediate(material);
}

TEST(TextComponentBindings, ParticleRendererValuesAndTiles)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject = Morvo::GameObject::CreateWithComponents(
        "Sparks", "Transform", "EllipsoidParticleEmitter", "ParticleRenderer", nullptr);
    auto* renderer = AddedComponent<ParticleRenderer>(gameObject, ClassID::ParticleRenderer);
    ASSERT_NE(renderer, nullptr);
    void* arguments[] = {WrapperForObject(renderer)};
    EXPECT_EQ(RunCheckWith("TextComponentChecks", "ParticleRendererValues", arguments, 1),
              "0|3,2,-1,0.5,0.25,1,2,0|2,0|1,0.1 0.4|0|System.NullReferenceException: (null)");
    // Read from the component itself, the tile count is 1, the smallest value it stores.
    EXPECT_EQ(renderer->GetUVAnimationXTile(), 1);
    // The failed write of a null array at the end of the check must leave the frame list empty,
    // not partly filled.
    EXPECT_EQ(renderer->GetUVFrames().size(), 0u);
    DestroyObjectImmediate(gameObject);
}

TEST(TextComponentBindings, DestroyedSelvesAndADestroyedGameObject)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* words =
        Morvo::GameObject::CreateWithComponents("Words", "Transform", "MeshRenderer", "TextMesh", nullptr);
    Morvo::GameObject* label = Morvo::GameObject::CreateWithComponents("Label", "Transform", "GUIText", nullptr);
    Morvo::GameObject* sparks = Morvo::GameObject::CreateWithComponents(
        "Sparks", "Transform", "EllipsoidParticleEmitter", "ParticleRenderer", nullptr);
    auto* mesh = AddedComponent<TextMesh>(words, ClassID::TextMesh);
    auto* text = AddedComponent<GUIText>(label, ClassID::GUIText);
    auto* renderer = AddedComponent<ParticleRenderer>(sparks, ClassID::ParticleRenderer);
    // All three are needed before the wrappers are made, so one missing component ends the test
    // here.
    ASSERT_TRUE(mesh != nullptr && text != nullptr && renderer != nullptr);
    void* arguments[] = {WrapperForObject(mesh), WrapperForObject(text), WrapperForObject(renderer)};
    const std::string gone = "System.NullReferenceException: ";
    // Ten calls are answered, and each one raises. Nine carry an empty message, the mark of a
    // destroyed self; the ninth in order has "(null)" instead, so the two kinds of null stay
    // distinguishable.
    EXPECT_EQ(RunCheckWith("TextComponentChecks", "Destroyed", arguments, 3),
              gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone + "|" + gone +
                  "|System.NullReferenceException: (null)|" + gone);

    Morvo::GameObject* other =
        Morvo::GameObject::CreateWithComponents("Doomed", "Transform", "MeshRenderer", "TextMesh", nullptr);
    // A separate game object is used because the script destroys this one itself, right after
    // changing the text. That is why it is missing from the clean-up below.
    void* doomed[] = {WrapperForObject(AddedComponent<TextMesh>(other, ClassID::TextMesh))};
    EXPECT_EQ(RunCheckWith("TextComponentChecks", "RebuildThenDestroy", doomed, 1), gone);
    DestroyObjectImmediate(words);
    DestroyObjectImmediate(label);
    DestroyObjectImmediate(sparks);
}
