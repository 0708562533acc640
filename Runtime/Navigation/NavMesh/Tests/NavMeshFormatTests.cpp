#include "Runtime/Navigation/NavMesh/NavMeshAlloc.h"
#include "Runtime/Navigation/NavMesh/NavMeshSet.h"
#include "Runtime/Navigation/NavMesh/Tests/Support/NavTestScenes.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(NavMeshFormat, SingleQuadLoads)
{
    LoadedNavMesh loaded;
    LoadScene(MakeSingleQuadScene(), loaded);
    EXPECT_EQ(loaded.status, kNavSuccess);
    EXPECT_EQ(loaded.mesh->GetTileCount(), 1);
}
