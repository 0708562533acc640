#pragma once

#include <string>

// The live runtime of the bindings' test process, started once: the object core, the script API's
// registration, the runtime and the engine and check assemblies. Nothing is torn down before the
// process ends.
bool StartBindingsTestRuntime();
// Runs a static method of BindingChecks without arguments and answers its text ("<exception>" when
// it threw).
std::string RunCheck(const char* methodName);
// The same for a static method of another class of the check assembly.
std::string RunCheckOf(const char* className, const char* methodName);
