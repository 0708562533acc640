#pragma once

// Bundles name the script classes their objects were written with; the player's loaded script of
// the same class (MonoManager::FindScript) gives the serialization hash the bundle must match.
// The player installs this lookup at start-up; without it bundles' scripts are not checked.
void InstallAssetBundleScriptChecks();
