#pragma once

// A kit in front of the stand-in engine that records every call (name and integer or pointer
// arguments), can make chosen calls fail, and can scale the memory budgets it passes on.
#include "Runtime/Procedural/Engine/ProcEngine.h"

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct RecordedProcCall
{
    std::string name;
    std::vector<std::uint64_t> words;
};

class RecordingProcEngineKit
{
public:
    // Installs itself as the kit; the destructor puts the stand-in back.
    RecordingProcEngineKit();
    ~RecordingProcEngineKit();

    std::vector<RecordedProcCall> Calls();
    std::vector<std::string> CallNames();
    void Clear();
    // Calls by these names answer kProcEngineBadState without reaching the engine.
    void Fail(const std::string& name);
    // Budgets passed to the engine are divided by this (0 and 1-byte budgets stay).
    void SetBudgetDivisor(std::uint32_t divisor);
    // The last hard resources record passed in (before any scaling).
    ProcEngineHardResources LastResources();
    // The function installed for a callback kind, or null.
    void* InstalledCallback(std::uint32_t kind);
};
