#pragma once

// Where the procedural-texture system meets the rest of the player: class 184's post-initialisation
// and clean-up make and destroy the system; the player loop's first step and the loader's cells
// (load start, main-thread step, load end) call it.
namespace Procedural
{
// Gives the procedural archive class (184) its factory and the callbacks that create and destroy
// the system.
void SupplyClassImplementations();
// Fills the player-loop service and the loader's cells; Uninstall empties them.
void InstallHooks();
void UninstallHooks();

// The cells' bodies: each does nothing while there is no system.
void PlayerLoopStep();
void LoadStarted();
void LoaderMainThreadStep(bool stopAll);
void LoadEnded();
} // namespace Procedural
