// Copies its argument to the clipboard and reads it back in a process of its own, so the test can
// choose the video driver (or none) before SDL starts. Exits 0 when the text came back through the
// process's own buffer, 1 when it came back through SDL, 2 when it did not come back.
#include "Platform/Linux/SystemDisplay.h"
#include "Platform/Windows/ShellServices.h"

#include <cstring>

int main(int argumentCount, char** arguments)
{
    const char* text = argumentCount > 1 ? arguments[1] : "";
    SetClipboardText(text);
    if (std::strcmp(GetClipboardText().CStr(), text) != 0)
        return 2;
    return SystemClipboardUsesSDL() ? 1 : 0;
}
