/*
 * Builds and takes apart path text without touching the file system. The joins share one routine
 * that differs only in the separator, and the extension functions share one search for the dot, so
 * they agree on what counts as an extension. Apart from the in-place backslash conversion, the
 * functions leave their input alone and return new strings or plain values.
 */
#include "Runtime/Foundation/Utilities/PathUtilities.h"

EngineString JoinPathWith(std::string_view a, std::string_view b, char separator)
{
    if (a.empty())
        return EngineString(b);
    if (b.empty())
        return EngineString(a);
    // Both sides are known to be non-empty here, which back() and front() require.
    const bool aEnds = a.back() == separator;
    const bool bStarts = b.front() == separator;
    EngineString result;
    result.reserve(a.size() + b.size() + 1);
    result.append(a);
    // With a separator on both sides one is dropped, with none one is added, and with exactly one
    // the texts are simply appended.
    if (aEnds && bStarts)
        b.remove_prefix(1);
    else if (!aEnds && !bStarts)
        result += separator;
    result.append(b);
    return result;
}

namespace
{

// The position of the '.' that starts the extension of the last component, or npos.
std::size_t FindExtensionDot(std::string_view path)
{
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos)
        return dot;
    // A dot before the last slash belongs to a folder name: in "Data.folder/level0" the dot is at
    // 4 and the slash at 11, so there is no extension.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && slash > dot)
        return std::string_view::npos;
    return dot;
}

inline char LowerAsciiPathByte(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
} // namespace

EngineString JoinPath(std::string_view a, std::string_view b)
{
    return JoinPathWith(a, b, '/');
}

EngineString JoinNativePath(std::string_view a, std::string_view b)
{
    return JoinPathWith(a, b, '\\');
}

EngineString GetParentPath(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos)
        return EngineString();
    return EngineString(path.substr(0, slash));
}

std::size_t FindPathLeafName(const char* text, std::size_t length)
{
    const std::size_t slash = std::string_view(text, length).rfind('/');
    // Without a slash the leaf starts at 0; after a trailing slash the result equals length, which
    // gives an empty leaf.
    return slash == std::string_view::npos ? 0 : slash + 1;
}

EngineString GetPathLeafName(std::string_view path)
{
    return EngineString(path.substr(FindPathLeafName(path.data(), path.size())));
}

EngineString GetPathExtension(std::string_view path)
{
    const std::size_t dot = FindExtensionDot(path);
    if (dot == std::string_view::npos)
        return EngineString();
    return EngineString(path.substr(dot + 1));
}

EngineString StripPathExtension(std::string_view path)
{
    const std::size_t dot = FindExtensionDot(path);
    return EngineString(dot == std::string_view::npos ? path : path.substr(0, dot));
}

EngineString AddPathExtension(std::string_view path, std::string_view extension)
{
    EngineString result(path);
    if (extension.empty())
        return result;
    result += '.';
    result.append(extension);
    return result;
}

void ToBackslashPath(EngineString& path)
{
    for (char& c : path)
        if (c == '/')
            c = '\\';
}

UTF16String ToWideNativePath(std::string_view path)
{
    UTF16String wide(path);
    // One unit replaces one unit, so the text can be rewritten in place and its length stays the
    // same.
    UTF16Unit* units = const_cast<UTF16Unit*>(wide.Text());
    for (int i = 0; i < wide.Length(); ++i)
        if (units[i] == '/')
            units[i] = '\\';
    return wide;
}

bool PathStartsWithFolder(std::string_view path, std::string_view folder)
{
    if (folder.size() > path.size())
        return false;
    for (std::size_t i = 0; i < folder.size(); ++i)
        if (LowerAsciiPathByte(path[i]) != LowerAsciiPathByte(folder[i]))
            return false;
    // The order of the tests matters: equal sizes are ruled out before path[folder.size()] is
    // read, and an empty folder before back(). For "AssetsMore/a" and "Assets" the next character
    // is 'M', so the prefix is refused.
    return folder.size() == path.size() || folder.empty() || path[folder.size()] == '/' || folder.back() == '/';
}
