#include "Runtime/Shaders/Properties/HeldPropertyReports.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <string>
#include <utility>
#include <vector>

namespace
{
thread_local int t_OpenScopes = 0;
thread_local std::vector<std::string> t_Held;
} // namespace

ScopedHeldPropertyReports::ScopedHeldPropertyReports()
{
    ++t_OpenScopes;
}

ScopedHeldPropertyReports::~ScopedHeldPropertyReports()
{
    if (--t_OpenScopes > 0)
        return;
    // Taken first: a handler may change properties, and its own reports go straight out.
    const std::vector<std::string> held = std::exchange(t_Held, {});
    for (const std::string& message : held)
        ErrorString(message.c_str());
}

void ReportPropertyError(const char* message)
{
    if (t_OpenScopes > 0)
        t_Held.emplace_back(message);
    else
        ErrorString(message);
}
