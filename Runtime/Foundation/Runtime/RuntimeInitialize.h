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

private:
    RuntimeCallbackEntry m_Entries[kMaxEntries] = {};
    int m_Count = 0;
};

// The process-wide registry.
bool RegisterRuntimeCallbacks(RuntimeCallback initialize, RuntimeCallback cleanUp, int order = 0);
// Registers a whole list in its order.
void RegisterRuntimeCallbackList(const RuntimeCallbackEntry* entries, int count);
void RunRuntimeInitCallbacks();
void RunRuntimeCleanupCallbacks();
