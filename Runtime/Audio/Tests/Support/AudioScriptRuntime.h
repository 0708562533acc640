#pragma once

// The live managed runtime for the script-audio tests and benchmark: the object runtime with the
// audio classes, the engine assembly and the audio test scripts (namespace AudioTests) loaded from
// a temporary folder, the audio module's binding tables and the web request's (WWW).
class MonoManager;
class MonoBehaviour;
struct MonoClass;
namespace Morvo
{
class GameObject;
}

// Starts it on the first call (supplyExtraClasses, when given, supplies further classes before the
// registry starts); null when the runtime cannot start.
MonoManager* StartAudioScriptRuntime(void (*supplyExtraClasses)() = nullptr);
// A class of the test scripts.
MonoClass* AudioScriptClass(const char* name);
// A behaviour of that class added to the game object (its script asset made once per class); null
// when it cannot be added.
MonoBehaviour* AddAudioScript(Morvo::GameObject& gameObject, const char* className);
