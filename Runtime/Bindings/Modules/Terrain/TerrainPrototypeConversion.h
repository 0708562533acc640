#pragma once

// Terrain prototypes to and from their script records (MorvoEngine.TreePrototype, DetailPrototype
// and SplatPrototype), and the detail resolution a script may ask for.
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Terrain/DetailDatabase.h"
#include "Runtime/Terrain/SplatDatabase.h"
#include "Runtime/Terrain/TreeDatabase.h"

// Patches per side a script may ask for: 512 x 512 patch records cover any detail map a terrain
// is painted with, where the database's own limit (10000 per side) is 10^8 records, gigabytes.
inline constexpr int kMaximumScriptDetailPatches = 512;
// The resolution to hand the detail database: the script's, or with a warning the largest one that
// keeps the patch count per side within kMaximumScriptDetailPatches.
int ScriptDetailResolution(int resolution, int resolutionPerPatch);

// Raises NullReferenceException "(null)" when an element of the array is null (never returns then).
// Call before anything with a destructor is alive.
void RaiseOnNullPrototype(MonoArray* prototypes);

// Native to script: one new managed object per prototype (null when the class is missing).
MonoArray* TreePrototypesToScript(const dynamic_array<TreePrototype>& prototypes);
MonoArray* DetailPrototypesToScript(const dynamic_array<DetailPrototype>& prototypes);
MonoArray* SplatPrototypesToScript(const dynamic_array<SplatPrototype>& prototypes);
// Script to native: a null array gives an empty list; elements are checked by RaiseOnNullPrototype
// first (null elements are skipped here).
void TreePrototypesFromScript(MonoArray* prototypes, dynamic_array<TreePrototype>& out);
void DetailPrototypesFromScript(MonoArray* prototypes, dynamic_array<DetailPrototype>& out);
void SplatPrototypesFromScript(MonoArray* prototypes, dynamic_array<SplatPrototype>& out);

void DetailPrototypeToScript(const DetailPrototype& prototype, MonoObject* managed);
void DetailPrototypeFromScript(MonoObject* managed, DetailPrototype& prototype);
