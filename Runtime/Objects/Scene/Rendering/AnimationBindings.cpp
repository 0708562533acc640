#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"

#include <map>
#include <utility>

namespace
{
// Small and written only at class initialisation and clean-up.
std::map<std::pair<int, int>, CustomBindingHandler*>& Handlers()
{
    static std::map<std::pair<int, int>, CustomBindingHandler*> handlers;
    return handlers;
}
} // namespace

namespace AnimationBindingRegistry
{
void Register(int classID, int bindingType, CustomBindingHandler* handler)
{
    Handlers()[{classID, bindingType}] = handler;
}

void Unregister(int classID, int bindingType)
{
    Handlers().erase({classID, bindingType});
}

CustomBindingHandler* Find(int classID, int bindingType)
{
    const auto found = Handlers().find({classID, bindingType});
    return found != Handlers().end() ? found->second : nullptr;
}
} // namespace AnimationBindingRegistry
