#pragma once

#include "Runtime/Mono/ManagedRuntimeTable.h"

// Engine call-outs into scripts nest whenever a script calls back into the engine (SendMessage
// inside SendMessage, an Update whose binding runs scripts again). Nesting without end would run
// into the runtime's own stack guard, which ends the process without a crash report or a word in
// the log. Every call-out asks first; once the calling thread's stack is nearly used up the call
// is refused with a managed StackOverflowException, handed back as if the script had thrown it, so
// the caller logs it and the nesting unwinds.
bool ScriptCallHasStackRoom();
MonoObject* NewScriptStackOverflowException();
