#pragma once

#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/MonoManager.h"

#include <string>
#include <vector>

// The live runtime of the test process. A runtime domain can be made only once per process, so
// every test that needs one shares it: the first call builds a temporary data folder (Managed/
// with the compiled assemblies), makes it the working directory, starts the object core, loads the
// runtime and reloads the assemblies. Nothing is torn down before the process ends.
struct MonoTestRuntime
{
    std::string dataFolder;
    std::string startupOutput;
    std::vector<std::string> reloadErrors;
    int reloadResult = -1;
    int initCountAfterStart = -1;
    MonoManager* manager = nullptr;
};

MonoTestRuntime& LiveMonoRuntime();

MonoClass* TestClass(const char* nameSpace, const char* name);
MonoMethod* TestMethod(const char* nameSpace, const char* className, const char* methodName);
// Runs a static method without arguments and answers its boxed int.
int InvokeStaticInt(const char* nameSpace, const char* className, const char* methodName);
int ReadStaticInt(const char* nameSpace, const char* className, const char* fieldName);

// Every log entry (message and severity) while alive; main-thread callback.
class LogEntryCapture
{
public:
    LogEntryCapture();
    ~LogEntryCapture();
    const std::vector<std::string>& Messages() const;
    bool Contains(const std::string& text) const;
};
