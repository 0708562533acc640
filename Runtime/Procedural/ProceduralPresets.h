#pragma once

// Presets: a small fixed-layout text that captures the input values of one procedural material.
// The writer emits exactly one layout and the reader is a line scanner for that layout (not XML).
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Procedural/ProceduralInput.h"
#include "Runtime/Procedural/ProceduralInterfaces.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// The preset text of the inputs, in input order.
EngineString WriteProceduralPreset(const std::vector<ProceduralInput>& inputs);

// Items of `attribute="a,b,c"` at the first occurrence of the attribute name in the line; 0 when
// the name is missing or not followed by =".
int ReadPresetAttribute(std::string_view line, std::string_view attribute, std::vector<std::string>& items);

// Receives each value that a preset sets (the material's deferred vector setter).
typedef std::function<void(const EngineString& name, const ProceduralValueRecord& value)> ProceduralPresetSetter;

// false when the first line lacks the format version (nothing is set); else every matching input
// line goes to the setter and the result is true.
bool ApplyProceduralPreset(const std::vector<ProceduralInput>& inputs, std::string_view text,
                           const ProceduralPresetSetter& setter);
