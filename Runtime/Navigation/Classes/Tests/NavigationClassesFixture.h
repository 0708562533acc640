/*
 * Brings up the scene runtime and the persistent manager around each test and gives tests the
 * means to make objects, bake a scene into a nav mesh asset and pass objects through a serialized
 * file. A round trip makes the sources with Make, hands them to WriteFile, which deletes them, and
 * gets new objects from Load by file name and local ID. The written bytes and blocks stay in the
 * fixture for as long as the test runs.
 */
#pragma once

#include "Runtime/Navigation/Classes/NavMeshAsset.h"
#include "Runtime/Navigation/Classes/NavMeshLayers.h"
#include "Runtime/Navigation/Classes/NavMeshManagerHooks.h"
#include "Runtime/Navigation/Classes/NavigationClasses.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Tests/NullTerrainModule.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

// A terrain module that knows flat terrains of a given size and height, keyed by the object
// standing in for their data.
class FlatTerrainModule : public NullTerrainModule
{
public:
    struct Terrain
    {
        const Object* data;
        float size;
        float height;
    };
    std::vector<Terrain> terrains;

    bool SampleHeight(Object* terrainData, const Vector3f& terrainPosition, const Vector3f& worldPoint,
                      float& height) override
    {
        for (const Terrain& terrain : terrains)
        {
            // Position as a share of the terrain's side: with the terrain at x 10 and size 100, a
            // point at x 60 gives 0.5. Both edges, 0 and 1, count as inside.
            const float u = (worldPoint.x - terrainPosition.x) / terrain.size;
            const float v = (worldPoint.z - terrainPosition.z) / terrain.size;
            if (terrain.data != terrainData || u < 0.0f || u > 1.0f || v < 0.0f || v > 1.0f)
                continue;
            // Written only on a hit, so the caller's height stays as it was when the result is
            // false.
            height = terrain.height + terrainPosition.y;
            return true;
        }
        return false;
    }
};

class NavigationClassesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&NavigationClasses::SupplyClassImplementations);
        CreatePersistentObjectManager();
    }
    void TearDown() override
    {
        // Objects go first, while the managers set up for them still exist; the rest comes down
        // after, with the scene runtime last as it was started first.
        DeleteAllSceneObjects();
        SetNavMeshManagerHooks({});
        TerrainModuleInterface::Set(nullptr);
        ClearManagerContext();
        DestroyPersistentObjectManager();
        StopSceneRuntime();
    }

    template <typename T>
    static T* Make()
    {
        // The cast is unchecked and holds because the object is produced from T's own class ID.
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // An asset holding the scene's set, created.
    static NavMesh* MakeNavMesh(const TestScene& scene)
    {
        return MakeNavMeshFromSet(BuildSceneSet(scene));
    }
    static NavMesh* MakeNavMeshFromSet(const std::vector<unsigned char>& set)
    {
        NavMesh* asset = Make<NavMesh>();
        // The set has to be in place before Create is called on the asset.
        asset->EditMeshData().assign(set.begin(), set.end());
        asset->Create();
        return asset;
    }

    // Writes the objects into one file named `name`, in either byte order, with or without
    // type trees, and opens it; the sources are deleted. Local IDs run from 1 in order.
    void WriteFile(const std::string& name, std::vector<Object*> sources, bool bigEndian, bool withTypeTrees)
    {
        TestSerializedFile description = DescribeObjectsAsFile(sources);
        description.bigEndian = bigEndian;
        for (std::size_t i = 0; i < sources.size(); ++i)
        {
            TypeTree tree;
            GenerateTypeTree(*sources[i], tree, 0);
            // The tree is needed for the swap even when the file is to carry no type trees.
            if (bigEndian)
            {
                // A failed assertion leaves only this function; the calling test runs on.
                ASSERT_TRUE(SwapByteOrderByTypeTree(description.objects[i].data, tree));
            }
            const std::int32_t typeID = sources[i]->GetClassID();
            // One type per class: two sources of the same class add a single entry.
            if (!withTypeTrees || std::any_of(description.types.begin(), description.types.end(),
                                              [&](const TestFileType& type) { return type.key == typeID; }))
                continue;
            TestFileType type;
            type.key = typeID;
            type.tree = tree;
            description.types.push_back(std::move(type));
        }
        for (Object* source : sources)
            DeleteObject(source);
        m_Bytes.push_back(WriteSerializedFile(description));
        m_Blocks.push_back(SplitIntoBlocks(m_Bytes.back(), kSerializedMemoryBlockSize));
        ASSERT_TRUE(GetPersistentObjectManager().LoadStreamFromMemory(name, m_Blocks.back().blocks, 0,
                                                                     m_Bytes.back().size()));
    }
    template <typename T>
    static T* Load(const std::string& name, std::int32_t localID)
    {
        return static_cast<T*>(
            InstanceIDToObject(GetPersistentObjectManager().InstanceIDFromPathAndLocalID(name, localID)));
    }

    // Deques, because push_back leaves the elements already held where they are, so addresses into
    // an earlier file survive the next WriteFile.
    std::deque<ByteArray> m_Bytes;
    std::deque<BlockList> m_Blocks;
};
