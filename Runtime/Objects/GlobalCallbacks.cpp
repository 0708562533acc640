#include "Runtime/Objects/GlobalCallbacks.h"

#include "Runtime/Foundation/Log/LogAssert.h"

int CallbackArray::Register(Function function)
{
    for (int i = 0; i < kSlotCount; ++i)
    {
        if (m_Slots[i] == nullptr)
        {
            m_Slots[i] = function;
            return i;
        }
    }
    // Dropping a callback silently would leave a subsystem that never hears its event.
    ErrorString("Callback array is full: a seventh callback cannot be registered");
    return kSlotCount;
}

void CallbackArray::Unregister(Function function)
{
    for (Function& slot : m_Slots)
    {
        if (slot == function)
            slot = nullptr;
    }
}

void CallbackArray::Invoke()
{
    for (Function slot : m_Slots)
    {
        if (slot != nullptr)
            slot();
    }
}

GlobalCallbacks& GetGlobalCallbacks()
{
    // Constant-initialised: every slot is null before any static initialiser runs.
    static constinit GlobalCallbacks callbacks;
    return callbacks;
}
