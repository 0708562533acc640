#pragma once

#include <string>

#include "Runtime/Text/Font.h"

// The name under which the built-in resources hold the default font (class Font).
constexpr const char* kBuiltinFontName = "Arial.ttf";

// Lets the built-in resources make the default font from the system's Liberation Sans when their
// file does not hold it.
void InstallBuiltinFontSupplier();
// Tests: the file the built-in font is made from ("" asks fontconfig again).
void SetBuiltinFontFileForTests(const std::string& path);
