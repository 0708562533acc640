// Terrain through scripts: the terrain asset's heights, details, trees and painted layers, the
// terrain component's native instance, trees and wind zones.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Terrain/TerrainInstance.h"
#include "Runtime/Terrain/TerrainModule.h"
#include "Runtime/Textures/Classes/LightmapSettings.h"

#include <gtest/gtest.h>

#include <sstream>

TEST(TerrainBindings, HeightsAreReadAndWrittenInsideTheGridOnly)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    const std::string outOfBounds =
        "System.ArgumentException: Trying to access out-of-bounds terrain height information.";
    // 33 samples at 64 x 32: a step of 2 along x. A negative side over a positive base is refused
    // like any rectangle past the grid; short arrays are refused before a sample is read.
    EXPECT_EQ(RunCheckOf("TerrainChecks", "Heights"),
              "33,33,33,2,10|1089|" + outOfBounds + "|" + outOfBounds + "|0.5,0,5|"
              "System.ArgumentException: The heights array is smaller than the rectangle 10 x 10|"
              "System.NullReferenceException: (null)|0,0");
}

TEST(TerrainBindings, DetailResolutionIsBoundedAndLayersAndPrototypesRoundTrip)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    // 2^20 samples at 8 per patch would be 131072^2 patch records: clamped to 512 per side.
    EXPECT_EQ(RunCheckOf("TerrainChecks", "Details"),
              "4096,4096|System.ArgumentException: Invalid detail layer rectangle -1 x 4|"
              "System.ArgumentException: Invalid detail layer rectangle 100000 x 100000|"
              "1,3,VertexLit,0.75,2|7,0,1|"
              "System.ArgumentException: The detail array is smaller than the rectangle 50 x 50|"
              "System.NullReferenceException: (null),1|0");
    EXPECT_EQ(log.Containing("the resolution is clamped to 4096").size(), 1u);
}

TEST(TerrainBindings, TreeInstancesAndPrototypesCrossAsRecords)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    // Emptying the prototypes removes both trees of prototype 0 with one error for the index.
    EXPECT_EQ(RunCheckOf("TerrainChecks", "Trees"),
              "True,0|System.NullReferenceException: (null)|2,0.25,1,2.5,True|0,0|System.NullReferenceException: (null)");
    EXPECT_EQ(log.Containing("Tree removed: invalid prototype index 0").size(), 1u);
}

TEST(TerrainBindings, AlphamapRectanglesAreCheckedBeforeAnyArrayIsMade)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("TerrainChecks", "Alphamaps"),
              "1,16,1,15|System.ArgumentException: Invalid argument for GetAlphaMaps|True|5x4x1|"
              "System.ArgumentException: The alphamap array is smaller than the rectangle 8 x 8 x 1|"
              "System.NullReferenceException: (null)");
    EXPECT_EQ(log.Containing("Alphamap rectangle lies outside the alphamap resolution").size(), 1u);
}

TEST(TerrainBindings, TheTerrainComponentMakesAnActiveTerrainInstance)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    // Lightmap size ignores writes, density clamps to 1, other settings are stored as given; a
    // NaN world position samples the border.
    EXPECT_EQ(RunCheckOf("TerrainChecks", "Component"),
              "True,1,True|True,False,1,-7|True,0|True,0|True|True,0");
}

TEST(TerrainBindings, TreeDataIsNeverKeptAndWindZonesStoreValuesAsGiven)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TerrainChecks", "TreeAndWindZone"),
              "-3,Spherical,NaN|True|System.NullReferenceException: |System.NullReferenceException: ");
}

TEST(TerrainBindings, AStoredTerrainComponentMakesItsInstanceWhenEnabledAndHearsItsAsset)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TerrainChecks", "EnableStoredTerrain"), "True|True,True,123|");
    ASSERT_NE(TerrainModule::GetInstalled(), nullptr);
    const TerrainInstance* terrain = TerrainModule::GetInstalled()->GetActiveTerrain();
    ASSERT_NE(terrain, nullptr);
    EXPECT_NE(terrain->GetTerrainData().GetInstanceID(), 0);
    EXPECT_NE(terrain->GetPendingChangeFlags() & kTerrainChangedHeightmap, 0);
    EXPECT_EQ(RunCheckOf("TerrainChecks", "DestroyStoredTerrain"), "True,0");
    EXPECT_EQ(TerrainModule::GetInstalled()->GetActiveTerrain(), nullptr);
}

TEST(TerrainBindings, AnInstanceOutlivingItsObjectNoLongerReachesIt)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TerrainChecks", "TerrainOfAnObjectDestroyedWhileInactive"), "0,9,0,ok");
}

TEST(TerrainBindings, AnAssetDestroyedByAUserScriptIsNotReadAfterTheNotice)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The second notice is the asset's own "will be destroyed".
    EXPECT_EQ(RunCheckOf("TerrainChecks", "AssetDestroyedByItsUser"), "True,2,True,2,");
}

TEST(TerrainBindings, EveryCallThatTellsTheUsersSurvivesAUserThatDestroysTheAsset)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // In the check's order: heightmap resolution, size, heights, heights without the LOD update,
    // detail resolution (tells no one), detail prototypes, a detail layer, tree prototypes, tree
    // instances, prototype refresh, then the splat calls, which tell no one. The second notice is
    // the asset's own "will be destroyed".
    EXPECT_EQ(RunCheckOf("TerrainDestructionChecks", "AssetDestroyedByItsUserFromEveryNotice"),
              "gone 2;gone 2;gone 2;gone 2;kept 0;gone 2;gone 2;gone 2;gone 2;gone 2;kept 0;kept 0;kept 0;kept 0;");
}

TEST(TerrainBindings, AnAssetDestroyedAgainFromItsOwnLastNoticeIsDestroyedOnce)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("TerrainDestructionChecks", "AssetDestroyedAgainFromItsOwnLastNotice"), "True,1");
}

TEST(TerrainBindings, AnAdditiveLoadMovesItsTerrainsLightmapIndicesPastTheCurrentLightmaps)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // The engine's "Terrain" script asset, as the resource file would give it.
    if (GetBuiltinResourceManager() == nullptr)
        CreateBuiltinResourceManager();
    RegisterBuiltinResources();
    const std::int32_t scriptID = GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kBuiltinResourcePath, 12000);
    if (FindObjectByInstanceID(scriptID) == nullptr)
    {
        auto* script =
            static_cast<MonoScript*>(ProduceObject(ClassID::MonoScript, scriptID, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(script, nullptr);
        script->Reset();
        script->InitFromClass(EngineAssemblyClass("Terrain"));
        script->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    }

    Object* const saved = GetManagerFromContext(kLightmapSettingsSlot);
    auto* current = static_cast<LightmapSettings*>(
        ProduceObject(ClassID::LightmapSettings, 0, kMemBaseObject, kCreateObjectDefault));
    auto* loaded = static_cast<LightmapSettings*>(
        ProduceObject(ClassID::LightmapSettings, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(current, nullptr);
    ASSERT_NE(loaded, nullptr);
    dynamic_array<LightmapData> lightmaps;
    lightmaps.push_back(LightmapData());
    loaded->SetLightmaps(lightmaps);
    lightmaps.push_back(LightmapData());
    lightmaps.push_back(LightmapData());
    current->SetLightmaps(lightmaps);
    SetManagerInContext(kLightmapSettingsSlot, current);

    // Terrains lit by lightmap 1, lit by none (-1) and probes only (254), and a user script with a
    // handler of the same name, which is not the terrain and hears nothing.
    std::stringstream ids(RunCheckOf("TerrainChecks", "LevelTerrainsForLightmapShift"));
    AwakeQueue queue(kMemTempAlloc);
    queue.Add(*loaded);
    std::string id;
    int queued = 0;
    while (std::getline(ids, id, ','))
    {
        Object* behaviour = FindObjectByInstanceID(std::stoi(id));
        ASSERT_NE(behaviour, nullptr) << id;
        queue.Add(*behaviour);
        ++queued;
    }
    ASSERT_EQ(queued, 4);
    LogEntryCapture log;
    MergeLoadedLightmapSettings(queue);
    EXPECT_EQ(current->GetLightmaps().size(), 4u);
    EXPECT_EQ(RunCheckOf("TerrainChecks", "LevelTerrainLightmapIndices"), "4,-1,254|0");
    EXPECT_EQ(log.Entries().size(), 0u);
    SetManagerInContext(kLightmapSettingsSlot, saved);
    DestroyObjectImmediate(current);
}
