#pragma once

// Class callbacks of the time manager: while the class is initialised, the scene objects' game
// clock (delayed calls) reads the active time and the frame count of the manager in slot 7.
void InitializeTimeManagerClass();
void CleanupTimeManagerClass();
