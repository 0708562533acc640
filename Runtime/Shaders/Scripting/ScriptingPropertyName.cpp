/*
 * Turns a managed string into a property name, through a stack buffer when the text is short ASCII
 * and through a converted engine string otherwise.
 */
#include "Runtime/Shaders/Scripting/ScriptingPropertyName.h"

#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ScriptingHelpers.h"

bool CopyShortASCIIPropertyName(const std::uint16_t* units, std::int32_t count, char (&buffer)[kPropertyNameBufferSize])
{
    // One char is kept for the terminator, so 255 units fit and 256 don't. The buffer is usable
    // only after true.
    if (count < 0 || count >= kPropertyNameBufferSize)
        return false;
    if (!CopyASCII16(buffer, units, count))
        return false;
    buffer[count] = '\0';
    return true;
}

FastPropertyName PropertyNameFromManagedString(MonoString* name)
{
    FastPropertyName result;
    if (name == nullptr)
        return result;
    char buffer[kPropertyNameBufferSize];
    if (CopyShortASCIIPropertyName(ManagedStringChars(name), ManagedStringLength(name), buffer))
    {
        result.Init(buffer);
        return result;
    }
    result.Init(EngineStringFromManaged(name).c_str());
    return result;
}
