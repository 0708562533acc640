/*
 * Gives the crash stack walker two callbacks for code the managed runtime compiled: one collects
 * the managed frames' addresses from a machine context, the other turns an address into a readable
 * name. Installing looks up four functions in the loaded runtime library and registers the
 * callbacks once all four are found; removing withdraws them and clears the pointers. Without the
 * pointers or a domain for the thread, the callbacks report nothing.
 */
#include "Runtime/Mono/ManagedCrashFrames.h"

#include "Platform/Windows/CrashText.h"
#include "Platform/Windows/StackTracer.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"

#include <dlfcn.h>

namespace
{
struct MonoJitInfo;
typedef MonoJitInfo* (*JitInfoTableFind)(MonoDomain*, void*);
typedef MonoMethod* (*JitInfoGetMethod)(MonoJitInfo*);
typedef void* (*JitInfoGetCodeStart)(MonoJitInfo*);
typedef int (*StackWalkCallback)(MonoMethod*, MonoDomain*, void* codeStart, int offset, void* user);
typedef void (*StackWalkAsyncSafe)(StackWalkCallback, void* machineContext, void* user);

// Not part of the entry-point table: the crash path alone needs them.
JitInfoTableFind g_FindJitInfo = nullptr;
JitInfoGetMethod g_JitInfoMethod = nullptr;
JitInfoGetCodeStart g_JitInfoCodeStart = nullptr;
StackWalkAsyncSafe g_WalkStack = nullptr;

// Passed through the runtime's walk as its user pointer. The array belongs to the caller, and
// count never passes capacity.
struct ManagedWalk
{
    std::uint64_t* addresses;
    int capacity;
    int count;
};

// A non-zero return ends the walk, so deeper frames are dropped: with a capacity of 2, the third
// call stores nothing and returns 1.
int CollectManagedFrame(MonoMethod*, MonoDomain*, void* codeStart, int offset, void* user)
{
    ManagedWalk& walk = *static_cast<ManagedWalk*>(user);
    if (walk.count >= walk.capacity)
        return 1;
    walk.addresses[walk.count++] = reinterpret_cast<std::uint64_t>(codeStart) + static_cast<std::uint64_t>(offset);
    return 0;
}
} // namespace

int WalkManagedCrashFrames(const void* machineContext, std::uint64_t* addresses, int capacity)
{
    if (g_WalkStack == nullptr || machineContext == nullptr || MONO(mono_domain_get) == nullptr ||
        MONO(mono_domain_get)() == nullptr)
        return 0;
    ManagedWalk walk{addresses, capacity, 0};
    g_WalkStack(&CollectManagedFrame, const_cast<void*>(machineContext), &walk);
    return walk.count;
}

bool NameManagedCrashFrame(std::uintptr_t address, char* text, std::size_t capacity)
{
    if (g_FindJitInfo == nullptr || MONO(mono_domain_get) == nullptr)
        return false;
    // A thread the runtime does not know has no domain; the lookup needs the thread's records.
    MonoDomain* domain = MONO(mono_domain_get)();
    if (domain == nullptr)
        return false;
    // An address outside compiled code gives a null record, which the method test below turns into
    // false.
    MonoJitInfo* info = g_FindJitInfo(domain, reinterpret_cast<void*>(address));
    MonoMethod* method = info != nullptr ? g_JitInfoMethod(info) : nullptr;
    if (method == nullptr)
        return false;
    MonoClass* owner = MONO(mono_method_get_class)(method);
    const char* nameSpace = owner != nullptr ? MONO(mono_class_get_namespace)(owner) : "";
    CrashText name(text, capacity);
    if (nameSpace != nullptr && nameSpace[0] != '\0')
        name.Text(nameSpace).Char('.');
    name.Text(owner != nullptr ? MONO(mono_class_get_name)(owner) : "").Char(':');
    name.Text(MONO(mono_method_get_name)(method)).Text(" () + 0x");
    // The offset counts from the start of the method's compiled code: address 0x1024 in code
    // starting at 0x1000 prints as 0x24.
    name.Hex(address - reinterpret_cast<std::uintptr_t>(g_JitInfoCodeStart(info)), 1);
    return true;
}

bool InstallManagedCrashFrameNamer()
{
    void* library = g_ManagedRuntime.module;
    if (library == nullptr)
        return false;
    g_FindJitInfo = reinterpret_cast<JitInfoTableFind>(dlsym(library, "mono_jit_info_table_find"));
    g_JitInfoMethod = reinterpret_cast<JitInfoGetMethod>(dlsym(library, "mono_jit_info_get_method"));
    g_JitInfoCodeStart = reinterpret_cast<JitInfoGetCodeStart>(dlsym(library, "mono_jit_info_get_code_start"));
    g_WalkStack = reinterpret_cast<StackWalkAsyncSafe>(dlsym(library, "mono_stack_walk_async_safe"));
    // All four or none: the namer tests g_FindJitInfo alone and then calls the other two lookups
    // unchecked, so a partial set must not stay behind.
    if (g_FindJitInfo == nullptr || g_JitInfoMethod == nullptr || g_JitInfoCodeStart == nullptr || g_WalkStack == nullptr)
    {
        RemoveManagedCrashFrameNamer();
        return false;
    }
    SetManagedFrameNamer(&NameManagedCrashFrame);
    SetManagedStackWalker(&WalkManagedCrashFrames);
    return true;
}

void RemoveManagedCrashFrameNamer()
{
    // A hook that someone else has registered since is left in place. Ours are withdrawn before
    // the pointers they call through are cleared.
    if (GetManagedFrameNamer() == &NameManagedCrashFrame)
        SetManagedFrameNamer(nullptr);
    if (GetManagedStackWalker() == &WalkManagedCrashFrames)
        SetManagedStackWalker(nullptr);
    g_FindJitInfo = nullptr;
    g_JitInfoMethod = nullptr;
    g_JitInfoCodeStart = nullptr;
    g_WalkStack = nullptr;
}
