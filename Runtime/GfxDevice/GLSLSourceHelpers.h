#pragma once

// Text operations on GLSL program sources that the OpenGL back ends share: fog added to programs
// that cannot rely on fixed-function fog, uniform-array recognition and compile-error reports.
// They edit the text byte by byte and know nothing of GLSL beyond the section and variable names
// they insert or look for. Positions are byte indices; a line break is '\n' or '\r'.

#include <cstddef>
#include <string>

class ShaderErrors;

// Moves pos to one past the next ';' at or after pos, then past any line breaks; true while pos
// is still inside the text.
bool SkipToNextStatement(std::size_t& pos, const std::string& text);
// Skips white space and whole lines that begin with '#' (after white space), repeatedly.
std::size_t SkipSpaceAndDirectives(std::size_t pos, const std::string& text);
// The number of a "#version" directive at pos (after white space); 0 when there is none.
int GetGLSLVersion(std::size_t pos, const std::string& text);
// The first character after the line holding the first occurrence of key and the line breaks
// that follow it; npos when the key or such a character is missing.
std::size_t FindLineAfter(const char* key, const std::string& text);
// Replaces every occurrence of from, left to right from start, never rescanning a replacement.
void ReplaceAllFrom(std::string& text, const std::string& from, const std::string& to, std::size_t start);
// Whether a uniform is an array: more than one element, or a name of at least four characters
// ending in "[0]" (reported through endsWithZeroIndex).
bool IsUniformArray(const char* name, std::size_t length, int arraySize, bool& endsWithZeroIndex);

// Fog for a combined desktop text with "#ifdef VERTEX" and "#ifdef FRAGMENT" sections: the vertex
// part passes the clip-space depth on, the fragment part mixes its output colour towards the fog
// colour by the engine's fog mode (1 linear, 2 exponential, 3 exponential squared). False, with
// the text possibly half-edited, when a section or an output it needs is missing.
bool PatchFogGLSL(std::string& text, int fogMode);
bool PatchVertexFogGLSL(std::string& text);
bool PatchFragmentFogGLSL(std::string& text, int fogMode);

// Fog for the separate vertex and fragment texts of OpenGL ES programs. Per-vertex fog passes a
// premultiplied fog colour and a four-channel factor (two more varyings); otherwise one factor is
// passed and the fragment mixes. The fragment's output is rerouted through a local colour.
// Whether maxVaryingVectors leaves room for the two varyings of per-vertex fog.
bool HasRoomForFogVaryings(const std::string& vertexText, int maxVaryingVectors);
bool PatchFogGLSLES(std::string& vertexText, std::string& fragmentText, int fogMode, bool perVertex);
bool InsertVertexFogGLSLES(std::string& text, int fogMode, bool perVertex);
bool PatchFragmentOutputForFogGLES(std::string& fragmentText, bool perVertex);

enum GLSLErrorKind
{
    kGLSLErrorVertex = 0,
    kGLSLErrorFragment = 1,
    kGLSLErrorLink = 2,
};
// Adds the driver's message to errors under a heading by kind; compile messages carry the number
// between the first '(' and the first ')' as their line.
void ReportGLSLError(const std::string& message, int kind, ShaderErrors& errors);

// 128-bit identifiers: a fresh random one, and the 32 lower-case hexadecimal digits of four words
// (each most significant digit first, the words in order).
void CreateGuid(unsigned char out[16]);
void FormatHex128(const unsigned words[4], char out[32]);
std::string Hash128ToString(const unsigned words[4]);
