#include "Runtime/Objects/Scene/SceneObjects.h"

#include <gtest/gtest.h>

TEST(SceneObjects, LibraryLinksAboveSerialization)
{
    EXPECT_GE(SceneObjects::ImplementedClassCount(), 0);
}
