#include "Runtime/Shaders/ShaderDefinitionRelease.h"

#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Shaders/ShaderDefinition.h"

#include <utility>
#include <vector>

namespace
{
// Main thread only: forms are kept only while a pass applies there.
int g_KeptDepth = 0;
std::vector<ShaderDefinition*> g_Kept;
} // namespace

ScopedShaderDefinitionsKept::ScopedShaderDefinitionsKept()
{
    if (CurrentThreadIsMainThread())
        ++g_KeptDepth;
}

ScopedShaderDefinitionsKept::~ScopedShaderDefinitionsKept()
{
    if (!CurrentThreadIsMainThread() || --g_KeptDepth > 0)
        return;
    // Freeing a form gives its programs back to the device, which may report in turn.
    while (!g_Kept.empty())
    {
        std::vector<ShaderDefinition*> kept;
        kept.swap(g_Kept);
        for (ShaderDefinition* definition : kept)
            delete definition;
    }
}

void DeleteShaderDefinition(ShaderDefinition* definition)
{
    if (definition == nullptr)
        return;
    if (g_KeptDepth > 0 && CurrentThreadIsMainThread())
        g_Kept.push_back(definition);
    else
        delete definition;
}
