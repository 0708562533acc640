/*
 * Arms one process-wide action behind the log callback; the first report takes it out of the
 * shared slot before running it, so a report made by the action itself finds nothing to run.
 */
#include "Runtime/Foundation/Log/ScopedReportAction.h"

#include "Runtime/Foundation/Log/LogAssert.h"

#include <utility>

namespace
{
std::function<void()> g_Action;
bool g_Ran = false;

void RunAction(const char*, const char*, LogSeverity)
{
    if (std::function<void()> action = std::exchange(g_Action, nullptr))
    {
        g_Ran = true;
        action();
    }
}
} // namespace

ScopedReportAction::ScopedReportAction(std::function<void()> action)
{
    g_Action = std::move(action);
    g_Ran = false;
    SetLogCallback(&RunAction, true);
}

ScopedReportAction::~ScopedReportAction()
{
    SetLogCallback(nullptr, false);
    g_Action = nullptr;
}

bool ScopedReportAction::Ran() const
{
    return g_Ran;
}
