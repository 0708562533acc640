#pragma once

// One mark-and-sweep collection over every live engine object: everything that the scene's
// components, the managers, asset bundles, objects hidden with hide-flag value 4 and (with
// managedRoots) the scripts' managed memory reach survives; every other asset is deleted. Scene game
// objects and transforms are never candidates. Then serialized files that hold no loaded object are
// closed and a summary is printed. Main thread only.
//
// With managedRoots set and no managed liveness calculation installed, every object that has a live
// managed wrapper counts as a root.
void UnloadUnusedAssets(bool managedRoots);

// Later liveness calculations report every object of this managed object's class as a
// native-pointer object, so that what its native side references stays loaded.
void RegisterObjectForAssetGarbageCollection(void* managedObject);
