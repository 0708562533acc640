#pragma once

// The scene-and-asset class library sits above Serialization. Its classes
// register their implementations with the class registry at start-up.
namespace SceneObjects
{
// Number of scene classes this library implements; grows as classes land.
int ImplementedClassCount();
}
