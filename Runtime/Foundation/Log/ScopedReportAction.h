#pragma once

#include <functional>

// Stands for a script's log handler (every report on the main thread runs it inside the report):
// runs the action once, on the next report, while alive. Tests use it to destroy objects the way
// a handler may while their owner is still reporting.
class ScopedReportAction
{
public:
    explicit ScopedReportAction(std::function<void()> action);
    ~ScopedReportAction();
    ScopedReportAction(const ScopedReportAction&) = delete;
    ScopedReportAction& operator=(const ScopedReportAction&) = delete;
    // The action has run.
    bool Ran() const;
};
