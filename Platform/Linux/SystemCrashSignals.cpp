#include "Platform/Linux/SystemCrashSignals.h"

#include "Runtime/Foundation/Threads/Thread.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <sys/mman.h>
#include <sys/resource.h>
#include <ucontext.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define MORVO_CRASH_STACK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVO_CRASH_STACK_ADDRESS_SANITIZER 1
#endif
#endif
#if defined(MORVO_CRASH_STACK_ADDRESS_SANITIZER)
#include <sanitizer/common_interface_defs.h>
#endif

namespace
{
const int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kCrashSignalCount = sizeof(kCrashSignals) / sizeof(kCrashSignals[0]);
// Large enough for the report's fixed buffers and the stack walker's frames.
constexpr std::size_t kAlternateStackSize = 256 * 1024;
// The x86-64 page-fault error code: bit 1 is set for a write access.
constexpr unsigned long kPageFaultWriteBit = 2;

// The filter runs on this stack rather than on whatever alternate stack the crashing thread has:
// threads the managed runtime starts or attaches carry its own small signal stack, too small for the
// report. One crash at a time takes it; a second, concurrent one stays where it is.
constexpr std::size_t kCrashStackSize = 1024 * 1024;
constexpr std::size_t kCrashStackGuard = 64 * 1024;

std::atomic<SystemCrashFilter> g_Filter{nullptr};
bool g_Installed = false;
struct sigaction g_Previous[kCrashSignalCount];
void* g_CrashStack = nullptr;
std::atomic<bool> g_CrashStackTaken{false};

struct AlternateStack
{
    void* memory = nullptr;
    ~AlternateStack()
    {
        if (memory == nullptr)
            return;
        stack_t none{};
        none.ss_flags = SS_DISABLE;
        ::sigaltstack(&none, nullptr);
        ::munmap(memory, kAlternateStackSize);
    }
};
thread_local AlternateStack t_AlternateStack;

void ReadRegisters(const ucontext_t* context, SystemCrashContext& crash)
{
    const greg_t* gregs = context->uc_mcontext.gregs;
    SystemCrashRegisters& r = crash.registers;
    r.rax = gregs[REG_RAX];
    r.rbx = gregs[REG_RBX];
    r.rcx = gregs[REG_RCX];
    r.rdx = gregs[REG_RDX];
    r.rsi = gregs[REG_RSI];
    r.rdi = gregs[REG_RDI];
    r.rbp = gregs[REG_RBP];
    r.rsp = gregs[REG_RSP];
    r.r8 = gregs[REG_R8];
    r.r9 = gregs[REG_R9];
    r.r10 = gregs[REG_R10];
    r.r11 = gregs[REG_R11];
    r.r12 = gregs[REG_R12];
    r.r13 = gregs[REG_R13];
    r.r14 = gregs[REG_R14];
    r.r15 = gregs[REG_R15];
    r.rip = gregs[REG_RIP];
    r.eflags = gregs[REG_EFL];
    // cs, gs, fs and (on kernels that save it) ss, 16 bits each from the low end.
    const std::uint64_t segments = static_cast<std::uint64_t>(gregs[REG_CSGSFS]);
    r.cs = static_cast<std::uint16_t>(segments & 0xFFFF);
    r.ss = static_cast<std::uint16_t>(segments >> 48);
    crash.isWriteFault = (static_cast<unsigned long>(gregs[REG_ERR]) & kPageFaultWriteBit) != 0;
}

struct FilterCall
{
    SystemCrashFilter filter;
    const SystemCrashContext* crash;
    int answer;
    // The stack the filter was called from, while it runs on the crash stack.
    const void* previousStackBottom;
    std::size_t previousStackSize;
};

#if defined(MORVO_CRASH_STACK_ADDRESS_SANITIZER)
// The address sanitizer keeps the bounds of the stack each thread runs on; it is told of the move to
// the crash stack and back as of a switch between fibers, so that its checks and its own traces
// keep working there. Its instrumented frames are several times larger than plain ones: the filter
// must not stay on a small signal stack (the managed runtime's), where it ran off the end and the
// process died without a report.
void ArriveOnCrashStack(FilterCall& call)
{
    __sanitizer_finish_switch_fiber(nullptr, &call.previousStackBottom, &call.previousStackSize);
}
void LeaveCrashStack(const FilterCall& call)
{
    __sanitizer_start_switch_fiber(nullptr, call.previousStackBottom, call.previousStackSize);
}
void StartSwitchToCrashStack(const void* bottom, std::size_t size)
{
    __sanitizer_start_switch_fiber(nullptr, bottom, size);
}
void FinishSwitchBack()
{
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
}
#else
void ArriveOnCrashStack(FilterCall&) {}
void LeaveCrashStack(const FilterCall&) {}
void StartSwitchToCrashStack(const void*, std::size_t) {}
void FinishSwitchBack() {}
#endif

void CallFilter(void* user)
{
    FilterCall& call = *static_cast<FilterCall*>(user);
    ArriveOnCrashStack(call);
    call.answer = call.filter(*call.crash);
    LeaveCrashStack(call);
}

void CallFilterInPlace(FilterCall& call)
{
    call.answer = call.filter(*call.crash);
}

#if defined(__x86_64__) && !defined(__SANITIZE_THREAD__)
// Calls function(argument) with the stack pointer at stackTop. Its frame is an ordinary
// frame-pointer frame, so the unwinder walks from the new stack back through it to the signal frame
// and the faulting code: the report's trace stays whole.
extern "C" void MorvoRunOnStack(void (*function)(void*), void* argument, void* stackTop);
asm(R"(
    .text
    .p2align 4
    .type MorvoRunOnStack, @function
MorvoRunOnStack:
    .cfi_startproc
    pushq %rbp
    .cfi_def_cfa_offset 16
    .cfi_offset %rbp, -16
    movq %rsp, %rbp
    .cfi_def_cfa_register %rbp
    movq %rdx, %rsp
    movq %rdi, %rax
    movq %rsi, %rdi
    callq *%rax
    movq %rbp, %rsp
    popq %rbp
    .cfi_def_cfa %rsp, 8
    retq
    .cfi_endproc
    .size MorvoRunOnStack, .-MorvoRunOnStack
)");
constexpr bool kCanSwitchStacks = true;
#else
// The thread sanitizer keeps a shadow of the stack it runs on: the filter stays on the signal
// stack there (nothing that starts the managed runtime, with its small signal stacks, runs under it).
void MorvoRunOnStack(void (*function)(void*), void* argument, void*)
{
    function(argument);
}
constexpr bool kCanSwitchStacks = false;
#endif

void AllocateCrashStack()
{
    if (!kCanSwitchStacks || g_CrashStack != nullptr)
        return;
    void* memory = ::mmap(nullptr, kCrashStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                          -1, 0);
    if (memory == MAP_FAILED)
        return;
    // An overflow of the crash stack faults on the guard instead of writing below it.
    ::mprotect(memory, kCrashStackGuard, PROT_NONE);
    g_CrashStack = memory;
}

int RunFilter(SystemCrashFilter filter, const SystemCrashContext& crash)
{
    FilterCall call{filter, &crash, kSystemCrashContinueSearch, nullptr, 0};
    if (g_CrashStack == nullptr || g_CrashStackTaken.exchange(true))
    {
        CallFilterInPlace(call);
        return call.answer;
    }
    void* top = static_cast<char*>(g_CrashStack) + kCrashStackSize;
    StartSwitchToCrashStack(static_cast<char*>(g_CrashStack) + kCrashStackGuard, kCrashStackSize - kCrashStackGuard);
    MorvoRunOnStack(&CallFilter, &call, top);
    FinishSwitchBack();
    g_CrashStackTaken.store(false);
    return call.answer;
}

void CrashSignalHandler(int signalNumber, siginfo_t* info, void* machineContext)
{
    const int savedErrno = errno;
    SystemCrashContext crash;
    std::memset(&crash, 0, sizeof(crash));
    crash.signalNumber = signalNumber;
    crash.signalCode = info != nullptr ? info->si_code : 0;
    // Only faults carry an address; a signal sent by kill or abort (si_code <= 0) has none.
    if (info != nullptr && info->si_code > 0 && signalNumber != SIGABRT)
        crash.faultAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
    crash.machineContext = machineContext;
    if (machineContext != nullptr)
        ReadRegisters(static_cast<const ucontext_t*>(machineContext), crash);

    const SystemCrashFilter filter = g_Filter.load();
    const int answer = filter != nullptr ? RunFilter(filter, crash) : kSystemCrashContinueSearch;
    errno = savedErrno;
    SystemEndProcessBySignal(signalNumber, answer == kSystemCrashExecuteHandler);
}
} // namespace

void SystemEndProcessBySignal(int signalNumber, bool handled)
{
    if (handled)
    {
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
    }
    struct sigaction defaultAction;
    std::memset(&defaultAction, 0, sizeof(defaultAction));
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, signalNumber);
    ::sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(signalNumber);
    // Only reached when the signal could not end the process.
    ::_exit(128 + signalNumber);
}

bool SystemInstallAlternateSignalStack()
{
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size > 0)
        return true;
    void* memory = ::mmap(nullptr, kAlternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return false;
    stack_t stack{};
    stack.ss_sp = memory;
    stack.ss_size = kAlternateStackSize;
    if (::sigaltstack(&stack, nullptr) != 0)
    {
        ::munmap(memory, kAlternateStackSize);
        return false;
    }
    t_AlternateStack.memory = memory;
    return true;
}

SystemCrashFilter SystemSetCrashFilter(SystemCrashFilter filter)
{
    const SystemCrashFilter previous = g_Filter.exchange(filter);
    if (filter != nullptr && !g_Installed)
    {
        SystemInstallAlternateSignalStack();
        AllocateCrashStack();
        // Threads started later get a signal stack of their own, so a stack overflow on any
        // engine thread still reaches the handler.
        Thread::SetStartHook([] { SystemInstallAlternateSignalStack(); });
        struct sigaction action;
        std::memset(&action, 0, sizeof(action));
        action.sa_sigaction = &CrashSignalHandler;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (int index = 0; index < kCrashSignalCount; ++index)
            ::sigaction(kCrashSignals[index], &action, &g_Previous[index]);
        g_Installed = true;
    }
    else if (filter == nullptr && g_Installed)
    {
        for (int index = 0; index < kCrashSignalCount; ++index)
            ::sigaction(kCrashSignals[index], &g_Previous[index], nullptr);
        Thread::SetStartHook(nullptr);
        g_Installed = false;
    }
    return previous;
}

SystemCrashFilter SystemGetCrashFilter()
{
    return g_Filter.load();
}

bool SystemCrashHandlersInstalled()
{
    return g_Installed;
}
