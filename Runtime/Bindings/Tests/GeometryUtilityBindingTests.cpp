// Frustum planes and the plane-box test through scripts: the identity's cube, boxes inside, across
// and outside, an empty plane list, more planes than a 32-bit mask holds, short and null arrays,
// and a call from a script thread.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include <gtest/gtest.h>

TEST(GeometryUtilityBindings, FrustumPlanesAndBoxes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    EXPECT_EQ(RunCheckOf("GeometryUtilityChecks", "FrustumAndBoxes"),
              "1 0 0 1;-1 0 0 1;0 1 0 1;0 -1 0 1;0 0 1 1;0 0 -1 1;|True,True,False,True|False,True|"
              "System.NullReferenceException: (null)|1 0 0 1;-1 0 0 1;|System.NullReferenceException: (null)|True");
}
