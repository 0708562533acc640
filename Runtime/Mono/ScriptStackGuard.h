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

// Handing a refusal on to the script that called the engine. The engine code that made the
// call-out logs the StackOverflowException and goes on as with any script exception; when that
// engine code ran for a script (an internal call on the main thread), the script then gets the
// exception itself as the call returns, so it can catch it as it would catch an overflow of its own
// frames. One it lets through comes back out of the call-out below, and the internal call there
// hands it on again, so an uncaught overflow unwinds every script level at once.
//
// Set when the thread's last call-out came back with the refusal: refused itself, or a script
// below let the StackOverflowException through while the refusal lasts.
extern constinit thread_local bool t_ScriptStackOverflowPending;
// An internal call clears the mark as it starts, and raises when its body left it set.
inline void ClearScriptStackOverflow()
{
    t_ScriptStackOverflowPending = false;
}
inline bool HasPendingScriptStackOverflow()
{
    return t_ScriptStackOverflowPending;
}
// Raises a new StackOverflowException into the calling script. Never returns; unwinds without
// running native destructors.
[[noreturn]] void RaisePendingScriptStackOverflow();
