#pragma once

#include <cstdint>

#include "Runtime/Objects/BaseObject.h"

// A texture given to a property of another dimension is reported, and a report runs the script's
// log handler, which may destroy the material whose sheet is being changed (and the sheet with it).
// While a scope is open on the thread the reports wait; the outermost scope makes them when it
// closes, once the material is done with the change.
class ScopedHeldPropertyReports
{
public:
    ScopedHeldPropertyReports();
    ~ScopedHeldPropertyReports();
    ScopedHeldPropertyReports(const ScopedHeldPropertyReports&) = delete;
    ScopedHeldPropertyReports& operator=(const ScopedHeldPropertyReports&) = delete;
};

// Reports the error now, or when the outermost open scope of the thread closes.
void ReportPropertyError(const char* message);

// Does the work with the reports held and makes them after it; false when the script's log
// handler destroyed the owner during them (an owner without an instance ID is beyond its reach).
template <typename Work>
bool HoldReportsWhile(Object& owner, Work&& work)
{
    const std::int32_t instanceID = owner.GetInstanceID();
    {
        const ScopedHeldPropertyReports held;
        work();
    }
    return instanceID == 0 || IsAlive(instanceID, &owner);
}
