#include "Runtime/IMGUI/Event.h"

#include <cstring>

namespace
{
char* CopyName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    const std::size_t length = std::strlen(name);
    char* copy = new char[length + 1];
    std::memcpy(copy, name, length + 1);
    return copy;
}
} // namespace

Event::Event(const Event& other)
    : type(other.type), mousePosition(other.mousePosition), delta(other.delta), button(other.button),
      modifiers(other.modifiers), pressure(other.pressure), clickCount(other.clickCount),
      character(other.character), keyCode(other.keyCode), commandName(CopyName(other.commandName))
{
}

Event& Event::operator=(const Event& other)
{
    if (this == &other)
        return *this;
    // Copy first: the source may own the only copy of a name that equals ours.
    char* name = CopyName(other.commandName);
    delete[] commandName;
    commandName = name;
    type = other.type;
    mousePosition = other.mousePosition;
    delta = other.delta;
    button = other.button;
    modifiers = other.modifiers;
    pressure = other.pressure;
    clickCount = other.clickCount;
    character = other.character;
    keyCode = other.keyCode;
    return *this;
}

Event::~Event()
{
    delete[] commandName;
}

void Event::SetCommandName(const char* name)
{
    // The name may be our own (a script setting the name it just read).
    char* copy = CopyName(name);
    delete[] commandName;
    commandName = copy;
}
