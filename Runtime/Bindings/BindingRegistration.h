#pragma once

#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Mono/ScriptStackGuard.h"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <type_traits>
#include <utility>

// One class's internal calls: a names table and a parallel function table, each ended by a null
// entry. Entry i of the function table is the native body of name i. The tables are static data;
// the names are handed to the runtime as they stand and must live for the whole process.
struct BindingTable
{
    const char* const* names;
    const void* const* functions;
};

// Binds every name of the table to its function, stopping at the names table's null entry (the
// function table's own null entry is never read).
void RegisterBindingTable(const BindingTable& table);
// A binding file: its classes' tables, in the file's order.
void RegisterBindingTables(std::initializer_list<const BindingTable*> tables);
// The number of names before the null entry.
int CountBindingTableNames(const BindingTable& table);

// The engine's objects belong to the main thread: a managed thread that created, found or
// destroyed objects while the player loop ran read memory the main thread had freed. Every
// internal call is therefore registered through a guard that refuses other threads with the
// managed MorvoException ("<Class>.<call> can only be called from the main thread.") before the
// body runs. The calls that must work anywhere are marked at their table: the releases the managed
// finalizers make (the finalizer thread runs them), pure math and logging.
enum class BindingThreads
{
    MainThreadOnly,
    AnyThread,
};

// Raises the managed exception for the full internal-call name ("MorvoEngine.Transform::x" reads
// "Transform.x"). Never returns.
[[noreturn]] void RaiseBindingCalledOffMainThread(const char* internalCallName);

// A string literal as a template argument: each guarded call is a function of its own, so the
// message names the call even where several names share one body.
template <std::size_t N>
struct BindingCallName
{
    char text[N];
    constexpr BindingCallName(const char (&literal)[N])
    {
        for (std::size_t i = 0; i < N; ++i)
            text[i] = literal[i];
    }
};

template <auto Body, BindingCallName Name, typename Signature = decltype(Body)>
struct MainThreadCall;
template <auto Body, BindingCallName Name, typename R, typename... Args>
struct MainThreadCall<Body, Name, R (*)(Args...)>
{
    // On the main thread: one thread-local compare, then the body. Holds no local with a
    // destructor when it raises (raising unwinds without running them).
    //
    // A call-out the body made that was refused for stack reaches the calling script as the call
    // returns (ScriptStackGuard.h): the body's locals are gone by then.
    static R Call(Args... args)
    {
        if (!CurrentThreadIsMainThread()) [[unlikely]]
            RaiseBindingCalledOffMainThread(Name.text);
        ClearScriptStackOverflow();
        if constexpr (std::is_void_v<R>)
        {
            Body(std::forward<Args>(args)...);
            if (HasPendingScriptStackOverflow()) [[unlikely]]
                RaisePendingScriptStackOverflow();
        }
        else
        {
            static_assert(std::is_trivially_destructible_v<R>, "a raise after the body skips the result's destructor");
            R result = Body(std::forward<Args>(args)...);
            if (HasPendingScriptStackOverflow()) [[unlikely]]
                RaisePendingScriptStackOverflow();
            return result;
        }
    }
};

// The shared bodies of calls whose work does not exist here touch nothing: they stay unguarded
// and keep their own address, by which the bindings tools tell them apart.
namespace NoOpBindings
{
void DoesNothing();
int ReturnsZero();
std::uint8_t ReturnsFalse();
std::uint8_t ReturnsTrue();
int ReturnsOne();
float ReturnsZeroFloat();
float ReturnsOneFloat();
} // namespace NoOpBindings
template <auto Body>
inline constexpr bool kBindingBodyTouchesNothing = false;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::DoesNothing> = true;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::ReturnsZero> = true;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::ReturnsFalse> = true;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::ReturnsTrue> = true;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::ReturnsOne> = true;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::ReturnsZeroFloat> = true;
template <>
inline constexpr bool kBindingBodyTouchesNothing<&NoOpBindings::ReturnsOneFloat> = true;

// The function a table registers for a body: the body itself when any thread may call it, else
// its main-thread guard.
template <auto Body, BindingCallName Name, BindingThreads Threads = BindingThreads::MainThreadOnly>
inline const void* BindingTableFunction()
{
    if constexpr (Threads == BindingThreads::AnyThread || kBindingBodyTouchesNothing<Body>)
        return reinterpret_cast<const void*>(Body);
    else
        return reinterpret_cast<const void*>(&MainThreadCall<Body, Name>::Call);
}

// Defines `variable` from an X-list of (full internal-call name, native function) pairs:
//   #define TRANSFORM_CALLS(CALL) CALL("MorvoEngine.Transform::get_parent", Transform_get_parent) ...
//   MORVO_DEFINE_BINDING_TABLE(g_TransformBindings, TRANSFORM_CALLS)
// A pair any thread may call carries a third element:
//   CALL("MorvoEngine.WWW::DestroyWWW", WWW_DestroyWWW, AnyThread)
// and MORVO_DEFINE_ANY_THREAD_BINDING_TABLE marks every pair of a table (pure math).
#define MORVO_BINDING_NAME_ENTRY(name, ...) name,
#define MORVO_BINDING_FUNCTION_ENTRY(name, function, ...)                                             \
    BindingTableFunction<&function, name __VA_OPT__(, BindingThreads::__VA_ARGS__)>(),
#define MORVO_BINDING_ANY_THREAD_FUNCTION_ENTRY(name, function, ...)                                  \
    BindingTableFunction<&function, name, BindingThreads::AnyThread>(),
#define MORVO_DEFINE_BINDING_TABLE_WITH(variable, LIST, FUNCTION_ENTRY)                               \
    namespace                                                                                         \
    {                                                                                                 \
    const char* const variable##Names[] = {LIST(MORVO_BINDING_NAME_ENTRY) nullptr};                   \
    const void* const variable##Functions[] = {LIST(FUNCTION_ENTRY) nullptr};                         \
    }                                                                                                 \
    extern const BindingTable variable;                                                               \
    const BindingTable variable = {variable##Names, variable##Functions};
#define MORVO_DEFINE_BINDING_TABLE(variable, LIST)                                                    \
    MORVO_DEFINE_BINDING_TABLE_WITH(variable, LIST, MORVO_BINDING_FUNCTION_ENTRY)
#define MORVO_DEFINE_ANY_THREAD_BINDING_TABLE(variable, LIST)                                         \
    MORVO_DEFINE_BINDING_TABLE_WITH(variable, LIST, MORVO_BINDING_ANY_THREAD_FUNCTION_ENTRY)

// Defines g_<name>Bindings as an empty table (names and functions hold only their null entry): the
// table of a class whose binding source is not built yet. Its file registers nothing for it.
#define MORVO_PENDING_BINDING_TABLE(name)                                                             \
    namespace                                                                                         \
    {                                                                                                 \
    const char* const g_##name##PendingNames[] = {nullptr};                                           \
    const void* const g_##name##PendingFunctions[] = {nullptr};                                       \
    }                                                                                                 \
    extern const BindingTable g_##name##Bindings;                                                     \
    const BindingTable g_##name##Bindings = {g_##name##PendingNames, g_##name##PendingFunctions};
