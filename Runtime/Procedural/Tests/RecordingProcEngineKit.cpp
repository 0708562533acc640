#include "Runtime/Procedural/Tests/RecordingProcEngineKit.h"

#include <map>
#include <type_traits>

namespace
{
// The kit is a table of plain functions with no object to carry data, so the record lives in a
// global. Every access after start-up takes the lock, because engine calls and the test's
// questions may come from different threads.
struct RecordingState
{
    std::mutex lock;
    std::vector<RecordedProcCall> calls;
    std::set<std::string> failing;
    // Never zero, since it is used as a divisor: it starts at 1 and SetBudgetDivisor turns 0 into
    // 1.
    std::uint32_t budgetDivisor = 1;
    ProcEngineHardResources lastResources{};
    std::map<std::uint32_t, void*> callbacks;
};
RecordingState g_State;

// Brings an argument to one 64-bit form so that calls of different signatures fit the same record.
// Pointers need the detour through uintptr_t, and if constexpr drops the branch that would not
// compile for the type. Negative integers wrap, so -1 is recorded as 0xFFFFFFFFFFFFFFFF.
template <typename T>
std::uint64_t Word(T value)
{
    if constexpr (std::is_pointer_v<T>)
        return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(value));
    else
        return static_cast<std::uint64_t>(value);
}

// Answers whether the call goes on to the engine.
template <typename... Arguments>
bool Note(const char* name, Arguments... arguments)
{
    // The call is stored before the failure check, so calls made to fail are listed too. The lock
    // ends with this function, ahead of the forwarding; the mutex is not recursive, and two
    // Forward_ functions take it again.
    std::lock_guard<std::mutex> lock(g_State.lock);
    g_State.calls.push_back(RecordedProcCall{name, {Word(arguments)...}});
    return g_State.failing.count(name) == 0;
}

namespace Recording
{
// The arguments arrive as one parenthesised list. For a call F with (a, b) this yields Note("F",
// a, b), where MORVO_PROC_UNPACK removes the parentheses, and then Forward_F(a, b), where they
// serve as the call's own.
#define MORVO_PROC_CALL(name, parameters, arguments)                                                                   \
    int name parameters                                                                                                \
    {                                                                                                                  \
        if (!Note(#name, MORVO_PROC_UNPACK arguments))                                                                 \
            return kProcEngineBadState;                                                                                \
        return Forward_##name arguments;                                                                               \
    }
#define MORVO_PROC_UNPACK(...) __VA_ARGS__

// Calls that need more than forwarding.
int Forward_ProcEngineSetHardResources(ProcEngineHandle* handle, std::uint32_t flags,
                                       const ProcEngineHardResources* resources, void* reserved1, void* reserved2)
{
    // Works on a copy, so the caller's record stays as it was and LastResources shows the unscaled
    // budget. A null record is passed on as null and leaves the last one in place. With a divisor
    // of 4, a budget of 1000 reaches the engine as 250.
    ProcEngineHardResources scaled{};
    if (resources != nullptr)
    {
        std::lock_guard<std::mutex> lock(g_State.lock);
        g_State.lastResources = *resources;
        scaled = *resources;
        if (scaled.memoryBudget > 1)
            scaled.memoryBudget /= g_State.budgetDivisor;
    }
    return ProcStandIn::ProcEngineSetHardResources(handle, flags, resources != nullptr ? &scaled : nullptr, reserved1,
                                                   reserved2);
}

int Forward_ProcEngineSetCallback(ProcEngineContext* context, std::uint32_t kind, void* function)
{
    {
        // The inner scope frees the lock before the engine is called. The latest function for a
        // kind replaces the earlier one, and it is noted whatever the engine answers.
        std::lock_guard<std::mutex> lock(g_State.lock);
        g_State.callbacks[kind] = function;
    }
    return ProcStandIn::ProcEngineSetCallback(context, kind, function);
}

#define MORVO_PROC_FORWARD(name)                                                                                       \
    template <typename... A>                                                                                           \
    int Forward_##name(A... arguments)                                                                                 \
    {                                                                                                                  \
        return ProcStandIn::name(arguments...);                                                                        \
    }
// These must stand before the include below, which expands into wrappers that call them by name.
// An entry in the .inc file without a Forward_ function here does not compile.
MORVO_PROC_FORWARD(ProcEngineCreateContext)
MORVO_PROC_FORWARD(ProcEngineReleaseContext)
MORVO_PROC_FORWARD(ProcEngineHandleInit)
MORVO_PROC_FORWARD(ProcEngineReleaseHandle)
MORVO_PROC_FORWARD(ProcEnginePushInput)
MORVO_PROC_FORWARD(ProcEnginePushOutputs)
MORVO_PROC_FORWARD(ProcEngineStart)
MORVO_PROC_FORWARD(ProcEngineFinishRequest)
MORVO_PROC_FORWARD(ProcEngineGetOutputDesc)
MORVO_PROC_FORWARD(ProcEngineGetInputDesc)
MORVO_PROC_FORWARD(ProcEngineGrabOutput)
MORVO_PROC_FORWARD(ProcLinkerCreateContext)
MORVO_PROC_FORWARD(ProcLinkerSetCallback)
MORVO_PROC_FORWARD(ProcLinkerReleaseContext)
MORVO_PROC_FORWARD(ProcLinkerCreateHandle)
MORVO_PROC_FORWARD(ProcLinkerReleaseHandle)
MORVO_PROC_FORWARD(ProcLinkerHandlePushAssemblyMemory)
MORVO_PROC_FORWARD(ProcLinkerFixInput)
MORVO_PROC_FORWARD(ProcLinkerShuffleOutput)
MORVO_PROC_FORWARD(ProcLinkerHandleSelectOutputs)
MORVO_PROC_FORWARD(ProcLinkerHandleLink)
#undef MORVO_PROC_FORWARD

#include "Runtime/Procedural/Engine/ProcEngineCalls.inc"
#undef MORVO_PROC_CALL
#undef MORVO_PROC_UNPACK
} // namespace Recording

// Entries are filled in by position, so the order of the .inc file has to match the member order
// of ProcEngineKit.
const ProcEngineKit kRecordingKit = {
#define MORVO_PROC_CALL(name, parameters, arguments) &Recording::name,
#include "Runtime/Procedural/Engine/ProcEngineCalls.inc"
#undef MORVO_PROC_CALL
};
} // namespace

RecordingProcEngineKit::RecordingProcEngineKit()
{
    // Clear takes the lock itself and so has to run before the guard below. The kit is installed
    // last, once what an earlier instance left in these fields is gone.
    Clear();
    std::lock_guard<std::mutex> lock(g_State.lock);
    g_State.failing.clear();
    g_State.budgetDivisor = 1;
    g_State.callbacks.clear();
    SetProcEngineKit(&kRecordingKit);
}

RecordingProcEngineKit::~RecordingProcEngineKit()
{
    SetProcEngineKit(nullptr);
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on
// recording.
std::vector<RecordedProcCall> RecordingProcEngineKit::Calls()
{
    std::lock_guard<std::mutex> lock(g_State.lock);
    return g_State.calls;
}

std::vector<std::string> RecordingProcEngineKit::CallNames()
{
    std::vector<std::string> names;
    for (const RecordedProcCall& call : Calls())
        names.push_back(call.name);
    return names;
}

// Empties the call list only; chosen failures, the divisor and the noted callbacks stay in force.
void RecordingProcEngineKit::Clear()
{
    std::lock_guard<std::mutex> lock(g_State.lock);
    g_State.calls.clear();
}

// Takes the exact function name, such as "ProcEngineStart". It stays failing until the next
// RecordingProcEngineKit is constructed.
void RecordingProcEngineKit::Fail(const std::string& name)
{
    std::lock_guard<std::mutex> lock(g_State.lock);
    g_State.failing.insert(name);
}

void RecordingProcEngineKit::SetBudgetDivisor(std::uint32_t divisor)
{
    std::lock_guard<std::mutex> lock(g_State.lock);
    g_State.budgetDivisor = divisor == 0 ? 1 : divisor;
}

ProcEngineHardResources RecordingProcEngineKit::LastResources()
{
    std::lock_guard<std::mutex> lock(g_State.lock);
    return g_State.lastResources;
}

void* RecordingProcEngineKit::InstalledCallback(std::uint32_t kind)
{
    std::lock_guard<std::mutex> lock(g_State.lock);
    // Uses find because operator[] would add an empty entry for a kind that was merely asked
    // about.
    auto found = g_State.callbacks.find(kind);
    return found == g_State.callbacks.end() ? nullptr : found->second;
}
