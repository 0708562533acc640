#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct MonoClass;
struct MonoImage;
struct MonoMethod;
struct MonoObject;

// The live runtime of the bindings' test process, started once: the object core, the script API's
// registration, the runtime and the engine and check assemblies. Nothing is torn down before the
// process ends.
bool StartBindingsTestRuntime();
// Runs a static method of BindingChecks without arguments and answers its text ("<exception>" when
// it threw).
std::string RunCheck(const char* methodName);
// The same for a static method of another class of the check assembly.
std::string RunCheckOf(const char* className, const char* methodName);
// The same with arguments as the runtime takes them (references as they are, values by address).
// A check answers a string: null gives "<null>", any other result "<not a string: Namespace.Class>".
std::string RunCheckWith(const char* className, const char* methodName, void** arguments, int argumentCount);

// The engine assembly's image and the check assembly's classes.
MonoImage* EngineAssemblyImage();
MonoClass* CheckClass(const char* className);

// The runtime's own lookups that the engine never calls (test-only, from the loaded library):
// the function bound to an internal-call method, or null.
void* LookupInternalCall(MonoMethod* method);
// The method's implementation flags (bit 0x1000: implemented by the runtime as an internal call).
std::uint32_t MethodImplementationFlags(MonoMethod* method);

// Runs the player loop count frames (batch mode, rendering on) under a test clock that adds half
// a second and one frame per frame, with a delayed-call manager in place, as scripts see frames.
void StepFrames(int count);
int SteppedFrameCount();
// Steps frames until the static check of that class answers "True" (work of the loading thread or
// a download finishes on its own time); false when it does not within a limit generous for a
// loaded machine.
bool StepFramesUntil(const char* className, const char* doneCheck);

// One whole log entry as it was reported.
struct CapturedLogEntry
{
    std::string message;
    std::uint32_t mode = 0;
    std::string file;
    long line = 0;
    int instanceID = 0;
};

// Collects every entry reported through ReportLogEntry while alive (entries that carry their own
// stack traces, such as logged managed exceptions, bypass it). One capture at a time; an earlier
// rewrite hook still runs first.
class LogEntryCapture
{
public:
    LogEntryCapture();
    ~LogEntryCapture();
    LogEntryCapture(const LogEntryCapture&) = delete;
    LogEntryCapture& operator=(const LogEntryCapture&) = delete;

    const std::vector<CapturedLogEntry>& Entries() const;
    // The entries whose message contains the text.
    std::vector<CapturedLogEntry> Containing(const std::string& text) const;
};
