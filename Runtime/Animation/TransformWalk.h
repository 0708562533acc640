#pragma once

#include "Runtime/Objects/Scene/Transform.h"

#include <vector>

// Visits top and its descendants depth first, each transform before its children in their order;
// visit(transform) answers whether to go on into that transform's children. An explicit stack, as a
// hierarchy may be deeper than the call stack.
template <typename Visit>
void VisitTransformsDepthFirst(Transform& top, Visit&& visit)
{
    std::vector<Transform*> pending{&top};
    while (!pending.empty())
    {
        Transform& transform = *pending.back();
        pending.pop_back();
        if (!visit(transform))
            continue;
        for (int i = transform.GetChildCount(); i-- > 0;)
            if (Transform* child = transform.GetChild(i))
                pending.push_back(child);
    }
}
