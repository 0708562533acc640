/*
 * Answers joystick names through one replaceable source function; a source that returns false
 * yields an empty list.
 */
#include "Runtime/Player/JoystickNames.h"

namespace
{
JoystickNamesSource g_Source = nullptr;
}

void SetJoystickNamesSource(JoystickNamesSource source)
{
    g_Source = source;
}

void GetInputJoystickNames(std::vector<std::string>& names)
{
    names.clear();
    if (g_Source != nullptr && !g_Source(names))
        names.clear();
}
