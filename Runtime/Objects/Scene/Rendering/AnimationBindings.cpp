/*
 * Keeps one process-wide map from a class ID and binding type pair to its handler, storing bare
 * pointers, so a handler must stay alive until it is unregistered.
 */
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"

void AnimationBindingRegistry::Register(int classID, int bindingType, CustomBindingHandler* handler)
{
    m_Handlers[{classID, bindingType}] = handler;
}

void AnimationBindingRegistry::Unregister(int classID, int bindingType)
{
    m_Handlers.erase({classID, bindingType});
}

CustomBindingHandler* AnimationBindingRegistry::Find(int classID, int bindingType) const
{
    const auto found = m_Handlers.find({classID, bindingType});
    return found != m_Handlers.end() ? found->second : nullptr;
}

AnimationBindingRegistry& GetAnimationBindingRegistry()
{
    // Constructed on the first call, so registration does not depend on static initialisation
    // order.
    static AnimationBindingRegistry registry;
    return registry;
}
