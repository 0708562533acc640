#pragma once

// The engine's core and its seven built-in modules. A class's owner in the class table is one of
// these.
enum ObjectModule : int
{
    kModuleCore = 0,
    kModuleNavigation,
    kModuleAnimation,
    kModulePhysics,
    kModuleTerrain,
    kModulePhysics2D,
    kModuleAudio,
    kModuleUI,
    kObjectModuleCount
};

// What a module registers in the module table. The class registration function receives the
// argument given to CallModuleClassRegistrations.
struct ModuleRegistration
{
    void (*registerClasses)(void* argument);
    void (*registerBindings)();
};

constexpr int kMaxModuleRegistrations = 10;

// Appends a module; answers the new count, or the unchanged count (logged) when the table is full.
int RegisterModule(const ModuleRegistration& registration);
int GetRegisteredModuleCount();
// Registers navigation, animation, 3D physics, terrain, 2D physics, audio and UI, in that order.
void RegisterBuiltinModules();
// Registers the built-in modules first when the table is empty, then runs every class
// registration function in table order.
void CallModuleClassRegistrations(void* argument);
// Runs every binding registration function in table order.
void CallModuleInternalCallRegistrations();

// The parts of a built-in module that its subsystem supplies before start-up: its script binding
// registration, and for audio the creation of the audio interface at module registration.
struct BuiltinModuleHooks
{
    void (*registerBindings)();
    void (*onRegistered)();
};
void SetBuiltinModuleHooks(ObjectModule module, const BuiltinModuleHooks& hooks);
// The module's hooks as set (both null for the core and out-of-range modules).
BuiltinModuleHooks GetBuiltinModuleHooks(ObjectModule module);

// Registers the callbacks of every class the table gives to the module (ascending class ID).
void RegisterModuleClassCallbacks(ObjectModule module);

// The audio module's registration: appends its entry and runs its onRegistered hook (which
// installs the AudioModuleInterface) before any class is registered.
void RegisterAudioModule();

// Empties the module table (tests only: the engine fills it once per process).
void ResetModuleTableForTests();
