// Screen GUI elements through scripts: a screen texture's colour and inset as given, its border
// handed out as a copy and refused when missing, screen rectangles and hit tests without a camera,
// a layer hit test with nothing under the point, and destroyed components.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

#include <string>

TEST(GUIElementBindings, ScreenTextureLayerAndDestroyedComponents)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject =
        Morvo::GameObject::CreateWithComponents("Screen", "Transform", "GUITexture", "GUILayer", nullptr);
    ASSERT_NE(gameObject, nullptr);
    Object* texture = gameObject->FindComponentByClassID(ClassID::GUITexture);
    Object* layer = gameObject->FindComponentByClassID(ClassID::GUILayer);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(layer, nullptr);
    void* arguments[] = {WrapperForObject(texture), WrapperForObject(layer)};
    EXPECT_EQ(RunCheckWith("GUIElementChecks", "ScreenTexture", arguments, 2),
              "2 0.25 -1 0.5|10 20 30 40|True,True|1 2 3 4,True|System.NullReferenceException: |True,False|True");
    const std::string gone = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("GUIElementChecks", "Destroyed", arguments, 2), gone + "|" + gone + "|" + gone + "|" + gone);
    DestroyObjectImmediate(gameObject);
}
