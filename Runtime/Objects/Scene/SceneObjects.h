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
// The end of what InitializeObjectRuntime started, for tests and benchmarks: destroys every game
// object (by instance ID, so that a parent takes its children along), deletes every other object,
// then clears the manager context, the classes, the message handler, the common strings, the event
// pool, the object registry and the supplied class implementations.
void DestroyObjectsAndStopRuntime();
}
