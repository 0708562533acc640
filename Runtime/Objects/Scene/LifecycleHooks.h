#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"

#include <cstdint>

class Object;
class GenerateIDFunctor;
namespace Morvo
{
class Component;
}

// Seams through which destruction, delayed calls, cloning and unloading reach subsystems above the
// scene objects. Each is a process-wide record installed by its owner at start-up; a null record
// (or member) means the owner is absent.

// The scripting bridge's part in the life of a script component (class 114).
struct ScriptLifecycleHooks
{
    // Set once the component's PrepareForDestruction has run.
    bool (*isAlreadyDestroyed)(Morvo::Component* scriptComponent);
    // The unload notification: OnDisable (and OnDisableINTERNAL) for script objects about to be
    // deleted; answers whether the managed instance still lives.
    bool (*notifyUnload)(Object* scriptObject);
    // The behaviour's managed instance, null when none.
    void* (*managedInstance)(Object* scriptObject);
    // Appends the enumerator objects of the behaviour's running coroutines in list order.
    void (*coroutineEnumerators)(Object* scriptObject, dynamic_array<void*>& result);
    // The instance ID of the behaviour's m_Script, 0 when none.
    std::int32_t (*scriptReference)(Object* scriptObject);
    // Gives a new script component the source's script binding before data is read into it.
    void (*copyScriptBinding)(Object* clone, Object* source);
};
void SetScriptLifecycleHooks(const ScriptLifecycleHooks* hooks);
const ScriptLifecycleHooks* GetScriptLifecycleHooks();

// The time manager's clock as the delayed call manager reads it. Without a source the time is 0
// and the frame count 0.
struct GameTimeSource
{
    // The active time record's current time: fixed-step time inside the fixed-step loop, frame
    // time elsewhere.
    double (*activeTime)();
    int (*frameCount)();
};
void SetGameTimeSource(const GameTimeSource* source);
const GameTimeSource* GetGameTimeSource();
double GetActiveGameTime();
int GetGameFrameCount();

// The managed runtime's liveness calculation: which managed objects the scripts' memory reaches.
// The callback receives arrays of reachable managed objects; a pointer with its lowest bit set is a
// native-pointer object of a class registered for intptr scanning.
typedef void (*LivenessCallback)(void** objects, int count, void* userData);

class ManagedLiveness
{
public:
    virtual ~ManagedLiveness() = default;
    // Starts a calculation limited to maxCount reported objects; answers the state handle.
    virtual void* Begin(std::uint32_t maxCount, LivenessCallback callback, void* userData) = 0;
    virtual void FromStatics(void* state) = 0;
    virtual void FromRoot(void* managedObject, void* state) = 0;
    virtual void End(void* state) = 0;
    // Later calculations report every object of this object's class as a native-pointer object.
    virtual void MarkClassForIntPtrScanning(void* managedObject) = 0;
    // The engine object behind a managed wrapper (0 when none).
    virtual std::int32_t ManagedObjectToInstanceID(void* managedObject) = 0;
    // Shows the object references held by the native object behind a native-pointer object (a
    // GUI style: its eight state backgrounds and its font) to the walker.
    virtual void VisitNativeReferences(void* nativePointerObject, GenerateIDFunctor& walker) = 0;
};
// Null: no calculation is available, and unloading with managed roots treats every object that has
// a live managed wrapper as a root.
void SetManagedLiveness(ManagedLiveness* liveness);
ManagedLiveness* GetManagedLiveness();
