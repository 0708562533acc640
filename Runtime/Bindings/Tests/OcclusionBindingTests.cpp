// Occlusion areas and portals through scripts: the area's box, the portal's stored state, and
// both once destroyed.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Camera/Culling/OcclusionComponents.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"

#include <gtest/gtest.h>

// Starts the bindings runtime, builds one game object with both components, and hands their script
// wrappers to managed checks that answer with a string. After the area and portal checks the
// native getters are read too, which shows that the script's writes reached the engine objects.
// The check on destroyed components has to run last, since the earlier steps read through the
// native pointers.
TEST(OcclusionBindings, AreaBoxPortalStateAndDestroyedComponents)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* gameObject =
        Morvo::GameObject::CreateWithComponents("Cell", "Transform", "OcclusionArea", "OcclusionPortal", nullptr);
    ASSERT_NE(gameObject, nullptr);
    auto* area = dynamic_cast<OcclusionArea*>(gameObject->FindComponentByClassID(ClassID::OcclusionArea));
    auto* portal = dynamic_cast<OcclusionPortal*>(gameObject->FindComponentByClassID(ClassID::OcclusionPortal));
    ASSERT_NE(area, nullptr);
    ASSERT_NE(portal, nullptr);
    void* areaArgument[] = {WrapperForObject(area)};
    EXPECT_EQ(RunCheckWith("OcclusionChecks", "Area", areaArgument, 1), "2,6");
    EXPECT_EQ(area->GetCenter(), Vector3f(1, 2, 3));
    void* portalArgument[] = {WrapperForObject(portal)};
    EXPECT_EQ(RunCheckWith("OcclusionChecks", "Portal", portalArgument, 1), "True,False");
    EXPECT_FALSE(portal->GetOpen());
    void* both[] = {WrapperForObject(area), WrapperForObject(portal)};
    const std::string gone = "System.NullReferenceException: ";
    // One exception per component, joined by a bar. After this call area and portal must not be
    // dereferenced; the game object itself is still alive and is destroyed below.
    EXPECT_EQ(RunCheckWith("OcclusionChecks", "Destroyed", both, 2), gone + "|" + gone);
    DestroyObjectImmediate(gameObject);
}
