#pragma once

// The player runtime's classes supply their implementations to the class registry before it is
// created.
namespace PlayerClasses
{
// Size, factory and class callbacks of every class this library implements (TimeManager,
// InputManager, ResourceManager, ...). Call before RegisterAllClasses; ClearClassImplementations
// undoes it.
void SupplyClassImplementations();
}
