#pragma once

#include "Runtime/Serialization/SerializeTraits.h"

class Shader;

// References to shaders carry this stored type name wherever they are declared, whether or not
// the shader class itself is visible there.
template <>
inline const char* PPtrTypeString<Shader>()
{
    return "PPtr<Shader>";
}
