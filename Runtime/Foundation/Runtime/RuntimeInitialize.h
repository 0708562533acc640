#pragma once

// Work done when the runtime starts and undone when it ends, without the
// player main knowing the subsystems: initialisation functions run once in
// registration order (stable by ascending order value), clean-ups in reverse.
//
// Registrations come from one explicit list that the program registers before
// the runtime start (not from static initialisers spread over translation
// units, whose cross-file order the linker does not fix). The table is fixed
// in size and allocates nothing.

typedef void (*RuntimeCallback)();

struct RuntimeCallbackEntry
{
    int order;
    RuntimeCallback initialize;
    RuntimeCallback cleanUp;
};

// Told before each call: the entry's position in the (sorted) table and whether the call is its
// initialise (true) or its clean-up (false). For start-up diagnostics and tests.
typedef void (*RuntimeCallbackTrace)(void* user, int index, bool initialize);

class RuntimeCallbackRegistry
{
public:
    static constexpr int kMaxEntries = 40;

    // False (and an assert) when the table is full: it must be sized for every
    // registration of the program.
    bool Register(RuntimeCallback initialize, RuntimeCallback cleanUp, int order);
    // Sorts by ascending order (equal orders keep registration order), then
    // calls each non-null initialise function. The count is read again after
    // each call, so entries registered by an initialise function run too.
    void RunInitCallbacks();
    // Calls each non-null clean-up function from the last entry to the first;
    // the table is not emptied.
    void RunCleanupCallbacks();
    int Count() const { return m_Count; }
    // Null switches the trace off.
    void SetTrace(RuntimeCallbackTrace trace, void* user)
    {
        m_Trace = trace;
        m_TraceUser = user;
    }

private:
    RuntimeCallbackEntry m_Entries[kMaxEntries] = {};
    int m_Count = 0;
    RuntimeCallbackTrace m_Trace = nullptr;
    void* m_TraceUser = nullptr;
};

// The process-wide registry.
bool RegisterRuntimeCallbacks(RuntimeCallback initialize, RuntimeCallback cleanUp, int order = 0);
// Registers a whole list in its order.
void RegisterRuntimeCallbackList(const RuntimeCallbackEntry* entries, int count);
void RunRuntimeInitCallbacks();
void RunRuntimeCleanupCallbacks();
void SetRuntimeCallbackTrace(RuntimeCallbackTrace trace, void* user);
