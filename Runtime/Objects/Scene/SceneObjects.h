#pragma once

// The scene-and-asset class library sits above Serialization. Its classes supply their
// implementations to the class registry before the registry is created.
namespace SceneObjects
{
// Supplies size and factory of every scene class this library implements (NamedObject, ...).
// Call before RegisterAllClasses; ClearClassImplementations undoes it.
void SupplyClassImplementations();
// Number of scene classes this library implements; grows as classes land.
int ImplementedClassCount();
}
