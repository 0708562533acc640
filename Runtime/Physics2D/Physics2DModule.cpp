/*
 * Turns collision records into script objects by passing them to a registered factory, reached
 * through a static module object that Install publishes.
 */
#include "Runtime/Physics2D/Physics2DModule.h"

#include "Runtime/Objects/ModuleInterfaces.h"

namespace Physics2DModule
{
namespace
{
ManagedCollision2DFactory g_Factory = nullptr;

class Module final : public Physics2DModuleInterface
{
public:
    void* ConvertCollision2DToManaged(const Collision2DRecord& record) override
    {
        return g_Factory != nullptr ? g_Factory(record) : nullptr;
    }
};

Module g_Module;
} // namespace

void SetManagedCollision2DFactory(ManagedCollision2DFactory factory)
{
    g_Factory = factory;
}

void Install()
{
    Physics2DModuleInterface::Set(&g_Module);
}

void Uninstall()
{
    // Only its own registration is cleared, so another module set since stays.
    if (Physics2DModuleInterface::Get() == &g_Module)
        Physics2DModuleInterface::Set(nullptr);
}
} // namespace Physics2DModule
