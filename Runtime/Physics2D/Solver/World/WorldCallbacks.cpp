/*
 * Supplies the default pair filter, which a world's owner can override.
 */
#include "Runtime/Physics2D/Solver/World/WorldCallbacks.h"

#include "Runtime/Physics2D/Solver/Body/Fixture.h"

bool p2ContactFilter::ShouldCollide(p2Fixture* fixtureA, p2Fixture* fixtureB)
{
    const p2Filter& filterA = fixtureA->GetFilterData();
    const p2Filter& filterB = fixtureB->GetFilterData();
    if (filterA.groupIndex == filterB.groupIndex && filterA.groupIndex != 0)
        return filterA.groupIndex > 0;
    // Both directions must pass: category 2, mask 1 against category 1, mask 4 fails, because 2 &
    // 4 is 0.
    return (filterA.maskBits & filterB.categoryBits) != 0 && (filterA.categoryBits & filterB.maskBits) != 0;
}
