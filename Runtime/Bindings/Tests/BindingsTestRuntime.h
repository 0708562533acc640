#pragma once

#include <cstdint>
#include <string>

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
std::string RunCheckWith(const char* className, const char* methodName, void** arguments, int argumentCount);

// The engine assembly's image and the check assembly's classes.
MonoImage* EngineAssemblyImage();
MonoClass* CheckClass(const char* className);

// The runtime's own lookups that the engine never calls (test-only, from the loaded library):
// the function bound to an internal-call method, or null.
void* LookupInternalCall(MonoMethod* method);
// The method's implementation flags (bit 0x1000: implemented by the runtime as an internal call).
std::uint32_t MethodImplementationFlags(MonoMethod* method);
