#pragma once

#include "Runtime/Mono/ManagedRuntimeTable.h"

// Engine call-outs into scripts nest whenever a script calls back into the engine (SendMessage
// inside SendMessage, an Update whose binding runs scripts again). Nesting without end would run
// into the runtime's own stack guard, which ends the process without a crash report or a word in
// the log. Every call-out goes through InvokeWithScriptStackGuard; once the calling thread's stack
// is nearly used up the call is refused with a managed StackOverflowException, handed back as if
// the script had thrown it, so the caller logs it and the nesting unwinds.
//
// A refusal also refuses every later call-out on the thread until the outermost call-out that was
// running then has returned. Scripts that make more than one call-out per level (two messages that
// each call back into their sender) would otherwise be refused only at the deepest level: every
// level's next call-out would go down to the limit again, and the run would take time exponential
// in the depth. Programs that never reach the limit are never refused.
MonoObject* InvokeWithScriptStackGuard(MonoMethod* method, void* target, void** arguments, MonoObject** exception);

// False only for a StackOverflowException that would repeat one already logged on this thread since
// the outermost call-out began: one overflow leaves one log entry, however many call-outs it
// refused on the way out. The first one asked about counts as logged.
bool ShouldLogScriptException(MonoObject* exception);
