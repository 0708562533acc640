#pragma once

#include <cstdint>
#include <string>

struct MonoMethod;
struct MonoObject;
struct MonoString;

// The sweep over the built tables: each row's declaration called from C# with a chosen self and
// default arguments (zero values, null references, the given text for every string). Answers "ok"
// or "<exception class>: <message>".
std::string CallRowFromScript(MonoMethod* method, MonoObject* self, MonoString* text);
bool RowTakesString(MonoMethod* method);
// Whether the row acts on a self: an instance method, or a static form whose first argument is it.
bool RowHasSelf(MonoMethod* method);
// The row called on a live object of its class (when the sweep has one: Object, GameObject,
// Component, Transform, Behaviour, MonoBehaviour) with the text for every string.
bool RowHasLiveSelf(MonoMethod* method);
std::string CallRowOnLiveSelf(MonoMethod* method, MonoString* text);
// Whether the row answers wrappers or an array.
bool RowReturnsReferences(MonoMethod* method);
// Calls the row on its live self rounds times, collecting the youngest generation between calls and
// reading every wrapper it answered afterwards: "ok" or what went wrong.
std::string StressRow(MonoMethod* method, int rounds);

// Whether the row takes engine objects besides self.
bool RowTakesObjectArguments(MonoMethod* method);
// The row on its live self (or a static row without self) with every engine-object argument null
// or, with `destroyed`, a wrapper of an object that is gone.
std::string CallRowWithGoneObjectArguments(MonoMethod* method, bool destroyed);

// A wrapper of the declaring class whose object is gone: for engine objects it holds the instance
// ID of a destroyed object and no cached pointer; for handle objects its native pointer is null.
MonoObject* DestroyedSelfFor(MonoMethod* method);
// Whether the declaring class derives from the engine's Object.
bool DeclaredOnEngineObject(MonoMethod* method);
