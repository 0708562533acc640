#pragma once

#include <map>
#include <string>

// Tag names and values share one registry of texts compared without regard
// to ASCII case; ids are handed out 0, 1, 2 ... and the first spelling wins.
int GetShaderTagID(const std::string& text);
std::string GetShaderTagText(int id);
// Empties the registry; ids restart at 0.
void ClearShaderTags();

typedef std::map<int, int> ShaderTagMap;

// Ids of the fixed tag words, looked up on first use and kept.
struct ShaderTagIDs
{
    int queue;
    int ignoreProjector;
    int lightMode;
    int requireOptions;
    int shadowSupport;
    int forceNoShadowCasting;
    int shadowCaster;
    int shadowCollector;
    int vertexLMRGBM;
    int trueValue;
};
const ShaderTagIDs& GetFixedShaderTagIDs();
