#pragma once

class ShaderDefinition;

// Applying a pass binds its programs, and binding may report (a program variant that does not
// compile). The report runs the script's log handler, which may destroy the shader whose pass is
// being applied, or make it parse again. While a scope is open on the main thread, the forms such
// shaders let go of are kept (the application still runs in them) and freed when the outermost
// scope closes.
class ScopedShaderDefinitionsKept
{
public:
    ScopedShaderDefinitionsKept();
    ~ScopedShaderDefinitionsKept();
    ScopedShaderDefinitionsKept(const ScopedShaderDefinitionsKept&) = delete;
    ScopedShaderDefinitionsKept& operator=(const ScopedShaderDefinitionsKept&) = delete;
};

// Frees the form now, or when the outermost scope of the main thread closes. Null is ignored.
void DeleteShaderDefinition(ShaderDefinition* definition);
