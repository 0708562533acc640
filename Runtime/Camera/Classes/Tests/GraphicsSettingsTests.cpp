/*
 * Checks how GraphicsSettings is registered, stored and remapped, and what class start-up installs
 * for the culling scene and the LOD registry. The fixture inherits registration and deletion of
 * leftover objects from CameraClassesTest, which registers the classes without starting them. The
 * last two tests therefore call InitializeAllClasses themselves, look at the installed hooks, and
 * call CleanupAllClasses to see them withdrawn.
 */
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/Camera/Classes/GraphicsSettings.h"
#include "Runtime/Camera/Classes/Tests/CameraClassesTest.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/LODRegistry.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/SafeBinaryRead.h"
#include "Runtime/Serialization/TypeTree.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Every test of the executable runs with the runtime started and the built-in type conversions.
class CameraClassesEnvironment : public ::testing::Environment
{
public:
    // GoogleTest calls this once before the tests of a run, while a fixture's SetUp runs again for
    // each test. It also owns the environment object handed to AddGlobalTestEnvironment, so
    // nothing here deletes it.
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gCameraClassesEnvironment =
    ::testing::AddGlobalTestEnvironment(new CameraClassesEnvironment);

class GraphicsSettingsTest : public CameraClassesTest
{
protected:
    // The object is made through its class ID rather than its constructor, so the registered class
    // is exercised too. TearDown deletes it.
    GraphicsSettings* NewSettings()
    {
        return static_cast<GraphicsSettings*>(
            ProduceObject(ClassID::GraphicsSettings, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // Builds references from bare IDs; no Shader objects stand behind them, which is enough as
    // long as nobody resolves them.
    static dynamic_array<PPtr<Shader>> Shaders(std::initializer_list<std::int32_t> ids)
    {
        dynamic_array<PPtr<Shader>> shaders;
        for (std::int32_t id : ids)
            shaders.push_back(PPtr<Shader>(id));
        return shaders;
    }

    // Reads the IDs without resolving the references, so lists made by Shaders can be compared.
    static std::vector<std::int32_t> IDs(const GraphicsSettings& settings)
    {
        std::vector<std::int32_t> ids;
        for (const PPtr<Shader>& shader : settings.GetAlwaysIncludedShaders())
            ids.push_back(shader.GetInstanceID());
        return ids;
    }
};

} // namespace

TEST_F(GraphicsSettingsTest, IsAGlobalManagerInSlotSix)
{
    const ClassInfo* info = FindClassInfo(ClassID::GraphicsSettings);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name.c_str(), "GraphicsSettings");
    EXPECT_NE(info->factory, nullptr);
    EXPECT_FALSE(info->isAbstract);
    EXPECT_TRUE(IsDerivedFrom(ClassID::GraphicsSettings, ClassID::GlobalGameManager));
    // The slot knows its class before any manager is put in it; the fixture's
    // InitializeManagerContextClassIDs has set that up.
    EXPECT_EQ(GetManagerClassIDFromContext(kGraphicsSettingsSlot), ClassID::GraphicsSettings);

    GraphicsSettings* settings = NewSettings();
    EXPECT_STREQ(settings->GetName(), "GraphicsSettings");
    // Producing the object does not install it: Get answers null until SetManagerInContext fills
    // the slot.
    EXPECT_EQ(GraphicsSettings::Get(), nullptr);
    SetManagerInContext(kGraphicsSettingsSlot, settings);
    EXPECT_EQ(GraphicsSettings::Get(), settings);
}

TEST_F(GraphicsSettingsTest, StoresTheShaderListAsAVectorOfReferences)
{
    GraphicsSettings* settings = NewSettings();
    TypeTree tree;
    GenerateTypeTree(*settings, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "GraphicsSettings");
    const TypeTree* list = FindTypeTreeChildByPath(tree, "m_AlwaysIncludedShaders");
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->m_Type.c_str(), "vector");
    const TypeTree* count = FindTypeTreeChildByPath(tree, "m_AlwaysIncludedShaders.Array.size");
    ASSERT_NE(count, nullptr);
    EXPECT_STREQ(count->m_Type.c_str(), "int");
    const TypeTree* element = FindTypeTreeChildByPath(tree, "m_AlwaysIncludedShaders.Array.data");
    ASSERT_NE(element, nullptr);
    EXPECT_STREQ(element->m_Type.c_str(), "PPtr<Shader>");

    settings->SetAlwaysIncludedShaders(Shaders({12, 14, 16}));
    dynamic_array<std::uint8_t> bytes;
    // Three shaders give 4 + 24 = 28 bytes in all, so the base class adds no stored bytes of its
    // own.
    WriteObjectToMemory(bytes, *settings, 0);
    // Count, then each reference's file ID and path ID.
    EXPECT_EQ(bytes.size(), 4u + 3u * 8u);
    // The copy starts with an empty list, so the IDs compared below can only come from the bytes
    // read.
    GraphicsSettings* copy = NewSettings();
    ReadObjectFromMemory(*copy, bytes, 0);
    EXPECT_EQ(IDs(*copy), (std::vector<std::int32_t>{12, 14, 16}));
}

TEST_F(GraphicsSettingsTest, ReferenceRemappingVisitsEveryShader)
{
    GraphicsSettings* settings = NewSettings();
    settings->SetAlwaysIncludedShaders(Shaders({2, 4, 0, 6}));
    ShiftingFunctor functor;
    RemapPPtrTransfer transfer(0, true);
    transfer.SetGenerateIDFunctor(&functor);
    settings->VirtualRedirectTransfer(transfer);
    // The null reference is shown to the functor like the others, in list order, and its answer is
    // written back: 0 becomes 1000.
    EXPECT_EQ(functor.seen, (std::vector<std::int32_t>{2, 4, 0, 6}));
    EXPECT_EQ(IDs(*settings), (std::vector<std::int32_t>{1002, 1004, 1000, 1006}));
}

TEST_F(GraphicsSettingsTest, SceneSettingsClassMakesTheCullingSceneAndHooksItIntoTheFrame)
{
    // The fixture has only registered the classes; the scene and its hooks exist from this call
    // on.
    InitializeAllClasses();
    ASSERT_NE(CullingScene::Get(), nullptr);
    EXPECT_EQ(GetCullingSceneInterface(), CullingScene::Get()) << "renderers enter the scene";
    EXPECT_NE(GetPlayerLoopServices().cullingSceneUpdate, nullptr);
    EXPECT_NE(GetPlayerLoopServices().cullingSceneEndOfFrame, nullptr);
    // TearDown calls this again, so cleaning up must also work when the classes are already
    // cleaned up.
    CleanupAllClasses();
    EXPECT_EQ(CullingScene::Get(), nullptr);
    EXPECT_EQ(GetCullingSceneInterface(), nullptr);
    // With the services null, the player loop holds no function that would reach the destroyed
    // scene.
    EXPECT_EQ(GetPlayerLoopServices().cullingSceneUpdate, nullptr);
    EXPECT_EQ(GetPlayerLoopServices().cullingSceneEndOfFrame, nullptr);
}

TEST_F(GraphicsSettingsTest, LODGroupClassOwnsTheRegistryAndTakesTheQualityLODValues)
{
    const ClassInfo* info = FindClassInfo(ClassID::LODGroup);
    ASSERT_NE(info, nullptr);
    EXPECT_NE(info->factory, nullptr);
    EXPECT_TRUE(IsDerivedFrom(ClassID::LODGroup, ClassID::Component));
    // Null before start-up shows that the target comes from InitializeAllClasses and not from
    // registration.
    EXPECT_EQ(GetQualityApplyTargets().setLODValues, nullptr);
    InitializeAllClasses();
    ASSERT_NE(LODRegistry::Get(), nullptr);
    // This is a copy, so the check after the clean-up has to fetch the targets again to see the
    // hook gone.
    const QualityApplyTargets targets = GetQualityApplyTargets();
    ASSERT_NE(targets.setLODValues, nullptr);
    // Sends a bias of 0.5 and a maximum level of 2 through the hook and reads both back from the
    // registry.
    EXPECT_TRUE(targets.setLODValues(0.5f, 2));
    EXPECT_EQ(LODRegistry::Get()->GetLODBias(), 0.5f);
    EXPECT_EQ(LODRegistry::Get()->GetMaximumLODLevel(), 2);
    CleanupAllClasses();
    EXPECT_EQ(LODRegistry::Get(), nullptr);
    EXPECT_EQ(GetQualityApplyTargets().setLODValues, nullptr);
}
