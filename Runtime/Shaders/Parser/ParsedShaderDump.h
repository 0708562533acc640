#pragma once

#include "Runtime/Shaders/Parser/ParsedShader.h"
#include "Runtime/Shaders/Parser/ShaderErrors.h"

#include <string>

// A canonical text form of a parse: the result code, the errors with their
// lines, the properties, the flattened sub-shaders with every pass's state
// (only the settings that differ from the defaults; property references as
// [name]), the program slots with their sub-programs, the texture stages with
// their combiner words, and the tags. Used by the parse-dump tool and tests.
std::string DumpParsedShader(const ParsedShader* shader, int parseResult, const ShaderErrors& errors);

struct ShaderParseOptions;

// Reads "// parse-options: renderer=N featureLevel=N" when the text starts
// with it (either value may be left out); false when there is no such line.
bool ReadParseOptionsLine(const std::string& text, ShaderParseOptions& options);

// Parses a text and dumps it as a fresh process would: the tag and keyword
// registries are emptied first, so their ids follow the text alone. The
// parse options come from a leading parse-options line, else `defaults`.
std::string ParseAndDumpShaderText(const std::string& text, const ShaderParseOptions& defaults);
