#pragma once

#include "Runtime/Foundation/Log/LogCapture.h"

#include <cstdio>
#include <cstdlib>
#include <string>

// What every fuzz target's step does with its body's answer: a broken invariant ends the run
// (libFuzzer keeps the input that broke it), anything else goes on.
inline int ReportFuzzFault(const char* what, const std::string& fault)
{
    if (!fault.empty())
    {
        std::fprintf(stderr, "%s invariant broken: %s\n", what, fault.c_str());
        std::abort();
    }
    return 0;
}

// Runs a fuzz body with the console quiet: damaged data logs its refusals, and the console would
// slow the runs down.
template <typename Body>
std::string RunQuietly(Body&& body)
{
    LogCapture quiet;
    return body();
}
