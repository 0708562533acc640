#pragma once

#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <functional>
#include <string>
#include <vector>

class RectTransform;

// "<game object> <message>" for every UI message a listening component (a recording MeshFilter)
// received: "dims" for OnRectTransformDimensionsChange, "removed" for OnRectTransformRemoved,
// "moved <mask>" for OnTransformChanged.
std::vector<std::string>& UIMessageLog();
// Called after each logged message with the receiving game object's name and the message; tests
// destroy objects from inside the engine's walks. Empty clears it.
void SetUIMessageHook(std::function<void(const std::string& gameObject, const std::string& message)> hook);

// Starts the scene runtime with the UI classes and the listener; stops it again.
void StartUITestRuntime();
void StopUITestRuntime();

// An active game object with a Transform, a listener and the further components, placed under
// parent without keeping its world pose (awakened as created at run time).
GameObject* MakeUIObject(const char* name, Transform* parent, std::initializer_list<int> components);
Transform* TransformOf(GameObject& gameObject);
RectTransform* RectTransformOfObject(GameObject& gameObject);
