#pragma once

// The live managed runtime for a module's script tests and benchmarks: the object runtime with the
// scene, player and script classes and the module's own, the engine assembly and one small game
// assembly of the module's test scripts, loaded from a temporary folder. A runtime domain can be
// made once per process, so the first start decides; later starts answer the same manager.
class MonoManager;
class MonoBehaviour;
struct MonoClass;
namespace Morvo
{
class GameObject;
}

struct GameScriptRuntimeSetup
{
    const char* folderPrefix = "morvo-game-scripts"; // the temporary folder's name before its suffix
    const char* engineDll = nullptr;                  // paths of the built assemblies
    const char* scriptsDll = nullptr;
    const char* nameSpace = "";                       // of the test scripts
    void (*supplyClasses)() = nullptr;                // the module's classes, before the registry starts
    void (*afterLoad)() = nullptr;                    // binding tables and the like, after the assemblies load
};

// Null when the runtime cannot start.
MonoManager* StartGameScriptRuntime(const GameScriptRuntimeSetup& setup);
// A class of the test scripts.
MonoClass* GameScriptClass(const char* name);
// A behaviour of that class added to the game object (its script asset made once per class); null
// when it cannot be added.
MonoBehaviour* AddGameScript(Morvo::GameObject& gameObject, const char* className);
