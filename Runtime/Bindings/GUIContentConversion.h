#pragma once

// The managed GUIContent (text, image, tooltip) as the natively drawn controls take it. A null
// managed content logs "GUIContent is null. Use GUIContent.none." and gives empty content.
#include "Runtime/IMGUI/IMGUIState.h"

struct MonoObject;
struct MonoString;

void GUIContentFromManaged(MonoObject* managed, GUIContent& content);

// Managed text to the GUI's 16-bit text and back, unit for unit: text cut inside a surrogate pair,
// or holding a NUL, stays as it is (null gives empty text, and empty text a null string).
UTF16String UTF16FromManaged(MonoString* text);
MonoString* ManagedFromUTF16(const UTF16String* text);
