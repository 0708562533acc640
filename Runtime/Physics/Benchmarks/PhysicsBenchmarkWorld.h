#pragma once

// The object runtime with the scene, mesh and 3D physics classes, a time manager and a physics manager,
// started once per benchmark process (later calls do nothing).
void StartPhysicsBenchmarkWorld();
