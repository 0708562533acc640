#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Strings/UTF16String.h"

#include <cstddef>
#include <string_view>

// Engine paths are UTF-8 with '/' as the only separator; the operating system's form is made only
// at the file-system boundary.

// a and b joined with exactly one '/'; an empty side gives the other unchanged.
EngineString JoinPath(std::string_view a, std::string_view b);
// The same with any separator.
EngineString JoinPathWith(std::string_view a, std::string_view b, char separator);
// The same with '\'.
EngineString JoinNativePath(std::string_view a, std::string_view b);
// The path up to (not including) its last '/'; empty when there is none.
EngineString GetParentPath(std::string_view path);
// The part after the last '/' (the whole path when there is none).
EngineString GetPathLeafName(std::string_view path);
// The position of the leaf name in text.
std::size_t FindPathLeafName(const char* text, std::size_t length);
// The text after the last '.' of the last component; empty when the last component has none.
EngineString GetPathExtension(std::string_view path);
// The path without the last '.' and what follows, when that '.' lies in the last component.
EngineString StripPathExtension(std::string_view path);
// path + "." + extension; unchanged when the extension is empty.
EngineString AddPathExtension(std::string_view path, std::string_view extension);
// Every '/' replaced by '\', in place.
void ToBackslashPath(EngineString& path);
// UTF-16 text of the path with every '/' replaced by '\'.
UTF16String ToWideNativePath(std::string_view path);
// True when folder is, ignoring ASCII case, a prefix of path that ends at a component boundary.
bool PathStartsWithFolder(std::string_view path, std::string_view folder);
