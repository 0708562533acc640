#pragma once

// The managed GUIContent (text, image, tooltip) as the natively drawn controls take it. A null
// managed content logs "GUIContent is null. Use GUIContent.none." and gives empty content.
#include "Runtime/IMGUI/IMGUIState.h"

struct MonoObject;

void GUIContentFromManaged(MonoObject* managed, GUIContent& content);
