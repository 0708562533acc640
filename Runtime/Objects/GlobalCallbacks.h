#pragma once

// Six slots of parameterless functions, run in slot order.
class CallbackArray
{
public:
    typedef void (*Function)();
    static constexpr int kSlotCount = 6;

    // Stores the function in the first free slot and answers its index; when all six are taken
    // nothing is stored, the refusal is logged and the answer is 6.
    int Register(Function function);
    // Clears every slot that holds the function.
    void Unregister(Function function);
    void Invoke();
    Function Slot(int index) const { return m_Slots[index]; }

private:
    Function m_Slots[kSlotCount] = {};
};

// The six process-wide arrays: 0 after a level load (after OnLevelWasLoaded), 1 never run, 2 after
// a replaced scene's objects are destroyed, 3 and 4 unused, 5 at the end of graphics start-up.
enum GlobalCallbackArray : int
{
    kAfterLevelLoadedCallbacks = 0,
    kNeverRunCallbacks = 1,
    kAfterSceneObjectsDestroyedCallbacks = 2,
    kAfterGraphicsInitializedCallbacks = 5,
    kGlobalCallbackArrayCount = 6,
};

struct GlobalCallbacks
{
    CallbackArray arrays[kGlobalCallbackArrayCount];

    CallbackArray& operator[](int index) { return arrays[index]; }
};

GlobalCallbacks& GetGlobalCallbacks();
