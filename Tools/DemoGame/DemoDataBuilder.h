#pragma once

// Writes the demo game's data folder with the engine's own writers: mainData (the global managers
// and the boot scene, build level 0), level0 (the demo scene, build level 1) and level1 (an empty
// scene, build level 2). The Managed folder's assemblies are copied by the caller.
#include <string>

struct DemoDataOptions
{
    // 0: the demo scene (three moving cubes and the director that writes the result and quits).
    // Otherwise the benchmark scene: this many game objects in all, scriptComponents of them with
    // a script that moves them every frame, and no quit.
    int gameObjects = 0;
    int scriptComponents = 0;
    // The soak game instead of the demo: its boot scene, its soak level and the level it loads
    // additively, with the scripts of SoakGame.dll.
    bool soak = false;
    // The 2D physics scene instead of the demo scene: a box dropped onto a static 2D ground, whose
    // script counts its OnCollisionEnter2D messages; its director writes the count and the
    // resting height and quits.
    bool physics2D = false;
    // The audio scene instead of the demo scene: a listener whose script records what it hears, a
    // stored 3D source playing a 440 Hz tone on awake ten units in front of it, a source holding
    // the same tone as a 2D clip, and a director that records both and writes their levels.
    bool audio = false;
    // The textured-mesh scene instead of the demo scene: a camera and three renderers of two
    // meshes with one textured material; its director reports what it sees and quits.
    bool texturedMesh = false;
    // The game assembly's name as mainData lists it (empty: DemoGame.dll, or SoakGame.dll for the
    // soak game). Tests of damaged data give names that leave the Managed folder.
    std::string assemblyName;
    // The boot scene's script class (empty: Boot, or SoakBoot for the soak game).
    std::string bootScript;
};

// Expects the engine's classes to be registered and initialised. Answers false (with a line on
// stderr) when a file cannot be written.
bool WriteDemoDataFolder(const std::string& folder, const DemoDataOptions& options);

// The classes the data folder holds, supplied to the class registry (call before registration).
void SupplyDemoBuilderClasses();
