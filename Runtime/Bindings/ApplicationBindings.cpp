// MorvoEngine.Application and MorvoEngine.WeakListenerBindings: quitting, level loading, the
// running player's facts and paths, screenshots, URLs, the script log callback and user
// authorization.
#include "Runtime/Bindings/ApplicationBindings.h"

#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/ObjectBindings.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Runtime/MainThread.h"
#include "Runtime/Foundation/Services/ApplicationPaths.h"
#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Foundation/Utilities/PackedVersion.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Player/UserAuthorization.h"
#include "Platform/Windows/OpenURL.h"
#include "Platform/Windows/SystemInfo.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace
{
// This desktop player's platform number; the web players are 3 and 5.
constexpr int kPlatformNumber = 2;
// Handed to scripts unchanged by get_morvoVersion. GetBuildMorvoVersion reads the version kept in
// the build settings instead, so the two need not agree.
const char kMorvoVersion[] = "4.5.5f1";


// Quitting is only a request: this raises a flag on the input manager and returns, so the calling
// script carries on. CancelQuit lowers the same flag. Without an input manager both do nothing.
void Application_Quit()
{
    if (InputManager* input = InputManager::Get())
        input->SetQuitRequested(true);
}
void Application_CancelQuit()
{
    if (InputManager* input = InputManager::Get())
        input->SetQuitRequested(false);
}
int Application_get_loadedLevel() { return GetLoadedLevelIndex(); }
MonoString* Application_get_loadedLevelName() { return ManagedStringFromCString(GetLoadedLevelName().c_str()); }
int Application_get_levelCount() { return GetLevelCount(); }
ManagedBool Application_get_isLoadingLevel() { return ToManagedBool(IsLoadingInProgress()); }

// Turns a level name or index into a load operation for scripts to wait on. ResolveLevel fills in
// the two paths and the final index, and the operation is built from those, not from the raw
// arguments. If it cannot resolve the level, the script receives null and no load is started.
MonoObject* Application_LoadLevelAsync(MonoString* name, int index, ManagedBool additive,
                                       ManagedBool mustCompleteNextFrame)
{
    // The std::string takes its own copy of the text, because the temporary EngineString behind
    // c_str() is gone once this statement ends.
    const std::string levelName = ManagedStringArgument{name}.ToEngineString().c_str();
    std::string levelPath;
    std::string sharedAssetsPath;
    int levelIndex = -1;
    if (!ResolveLevel(levelName, index, levelPath, sharedAssetsPath, levelIndex))
        return nullptr;
    const int mode = FromManagedBool(additive) ? kLoadLevelAdditiveAsync : kLoadLevelReplacingScene;
    return WrapAsyncOperation(CreateLevelLoadOperation(levelPath, sharedAssetsPath, levelIndex, mode,
                                                       FromManagedBool(mustCompleteNextFrame)));
}

// Valid indices run from 0 to the level count minus one: with three levels, 0, 1 and 2 give true,
// while -1 and 3 give false.
ManagedBool Application_CanStreamedLevelBeLoaded(int index)
{
    return ToManagedBool(index >= 0 && index < GetLevelCount());
}
// Progress has no values in between: a level in the build counts as fully streamed at 1, and an
// index outside the build gives 0.
float Application_GetStreamProgressForLevel(int index)
{
    return index >= 0 && index < GetLevelCount() ? 1.0f : 0.0f;
}
// The build's level list is asked first. A name it does not know, or a missing BuildSettings,
// falls through to the check for an available level stream.
ManagedBool Application_CanStreamedLevelBeLoadedByName(MonoString* name)
{
    const EngineString levelName = ManagedStringArgument{name}.ToEngineString();
    BuildSettings* settings = BuildSettings::Get();
    if (settings != nullptr && settings->GetLevelIndexByName(levelName.c_str()) >= 0)
        return 1;
    return ToManagedBool(IsLevelStreamAvailable(levelName.c_str()));
}
ManagedBool Application_get_isPlaying() { return 1; }
// Follows from the platform constant, so with the value 2 it is false. Changing kPlatformNumber
// changes this answer and get_platform together.
ManagedBool Application_get_isWebPlayer() { return ToManagedBool(kPlatformNumber == 3 || kPlatformNumber == 5); }
int Application_get_platform() { return kPlatformNumber; }
ManagedBool Application_get_runInBackground() { return ToManagedBool(RunInBackgroundEnabled()); }
void Application_set_runInBackground(ManagedBool enabled) { SetRunInBackground(FromManagedBool(enabled)); }
int Application_get_targetFrameRate() { return GetTargetFrameRate(); }
void Application_set_targetFrameRate(int rate) { SetTargetFrameRate(rate); }
int Application_get_systemLanguage() { return GetSystemLanguage(); }
// Scripts may ask before the scheduler exists; they then get 2 without the scheduler being
// touched.
int Application_get_backgroundLoadingPriority()
{
    return PreloadScheduler::Exists() ? PreloadScheduler::Get().GetBackgroundLoadingPriority() : 2;
}
void Application_set_backgroundLoadingPriority(int priority)
{
    PreloadScheduler::Get().SetBackgroundLoadingPriority(priority);
}
// A folder whose name is not UTF-8 (an install folder or home named in a legacy code page) would
// reach scripts as an empty string, and a path built from that names the root or the working
// directory. With its invalid bytes shown as U+FFFD the path names no existing folder, so a script's
// file access through it fails instead of landing elsewhere.
MonoString* ManagedFolderPath(const EngineString& path)
{
    // The cleaned text goes into a separate string, so the engine's own path keeps its original
    // bytes and only the script's view changes.
    EngineString shown;
    ReplaceInvalidUTF8(path, shown);
    return ManagedStringFromEngineString(shown);
}
MonoString* Application_get_dataPath() { return ManagedFolderPath(GetDataFolderPath()); }
MonoString* Application_get_streamingAssetsPath() { return ManagedFolderPath(GetStreamingAssetsPath()); }
MonoString* Application_get_persistentDataPath() { return ManagedFolderPath(GetPersistentDataPath()); }
MonoString* Application_get_temporaryCachePath() { return ManagedFolderPath(GetTemporaryCachePath()); }
// Without player settings the script gets an empty string, not null; get_absoluteURL does the
// same. The explicit EngineString() gives both arms of the conditional one type.
MonoString* Application_get_srcValue()
{
    PlayerSettings* settings = PlayerSettings::Get();
    return ManagedStringFromEngineString(settings != nullptr ? settings->srcValue : EngineString());
}
MonoString* Application_get_absoluteURL()
{
    PlayerSettings* settings = PlayerSettings::Get();
    return ManagedStringFromEngineString(settings != nullptr ? settings->absoluteURL : EngineString());
}
MonoString* Application_get_morvoVersion() { return ManagedStringFromCString(kMorvoVersion); }
// Packs the build's version text with the same function as GetNumericMorvoVersion, so scripts can
// compare the two results as numbers. Zero stands for missing build settings.
int Application_GetBuildMorvoVersion()
{
    BuildSettings* settings = BuildSettings::Get();
    return settings != nullptr ? static_cast<int>(PackVersionString(settings->m_Version.c_str())) : 0;
}
int Application_GetNumericMorvoVersion(MonoString* version)
{
    return static_cast<int>(PackVersionString(ManagedStringArgument{version}.ToEngineString().c_str()));
}
MonoString* Application_get_webSecurityHostUrl() { return ManagedStringFromCString(""); }
// The script text is only written to the log; nothing here runs it.
void Application_Internal_ExternalCall(MonoString* script)
{
    const EngineString text = ManagedStringArgument{script}.ToEngineString();
    // snprintf cuts what does not fit and still ends the text with a zero. The prefix takes 15
    // bytes, so up to 1008 bytes of the script text reach the log.
    char message[1024];
    std::snprintf(message, sizeof(message), "External Call: %s", text.c_str());
    LogString(message);
}
void Application_OpenURL(MonoString* url)
{
    // The converted string is a temporary that lives until the end of the full expression, so the
    // pointer holds for the length of the call. A callee that needs the text later has to copy it;
    // the same goes for RequestScreenshot below.
    OpenURL(ManagedStringArgument{url}.ToEngineString().c_str());
}
void Application_CaptureScreenshot(MonoString* fileName, int superSize)
{
    RequestScreenshot(ManagedStringArgument{fileName}.ToEngineString().c_str(), superSize);
}
// Ends the process on purpose in one of several ways: 0 raises an access violation signal, 1
// reports a fatal log entry, 2 aborts. Other values fall through all the tests and do nothing.
void Application_CommitSuicide(int mode)
{
    if (mode == 0)
    {
        std::printf("Committing suicide -- Intentionally Dereferencing NULL pointer\n");
        // Output to stdout may still sit in the buffer when the signal strikes, so it is flushed
        // first or the line could be lost.
        std::fflush(stdout);
        // The access violation of the desktop system: the crash handler takes it over.
        std::raise(SIGSEGV);
    }
    else if (mode == 1)
        ReportLogEntry("Intentionally caused fatal error", 0, "", 0, 0x8011);
    else if (mode == 2)
        std::abort();
}

// The runtime method behind a reflected method object: its "mhandle" field.
MonoMethod* ManagedReflectionMethodToMethod(MonoObject* reflected)
{
    // The field is looked up by name on the object's actual class. An object without it gives
    // null, which WeakListenerBindings_InvokeCallbacks treats as an entry to skip.
    MonoClassField* handle = MONO(mono_class_get_field_from_name)(ManagedObjectGetClass(reflected), "mhandle");
    if (handle == nullptr)
        return nullptr;
    MonoMethod* method = nullptr;
    // Copies the field's value into the local variable. The field is as wide as a pointer, so the
    // address of a MonoMethod* is the right place to put it.
    MONO(mono_field_get_value)(reflected, handle, &method);
    return method;
}

// Calls the method with the elements of the argument array: value types by their unboxed data,
// references as they are. The runtime's array form of the call cannot be made from inside an
// internal call (the thread is in the wrong state there), so the arguments are unpacked here.
MonoObject* InvokeWithArgumentArray(MonoMethod* method, MonoObject* target, MonoArray* parameters,
                                    MonoObject** exception)
{
    // The element count must equal the method's parameter count, since the loop below takes one
    // parameter type for each element. A mismatch is raised as a managed argument exception and is
    // not returned through the exception parameter.
    MonoMethodSignature* signature = MONO(mono_method_signature)(method);
    const std::uint32_t count = ManagedArrayLength(parameters);
    if (signature == nullptr || MONO(mono_signature_get_param_count)(signature) != count)
    {
        RaiseManagedArgumentException("Parameter count mismatch.");
    }
    std::vector<void*> arguments(count);
    // The signature walk keeps its position here. It must start as null, and every pass must make
    // exactly one mono_signature_get_params call, or the types would slip out of step with the
    // elements.
    void* iterator = nullptr;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        MonoType* type = MONO(mono_signature_get_params)(signature, &iterator);
        MonoObject* value = ManagedArrayGetReference(parameters, i);
        // The declared parameter type decides, not the element's own type. A boxed int passed to
        // an object parameter is therefore handed over still boxed.
        const bool valueType = type != nullptr && MONO(mono_class_is_valuetype)(MONO(mono_class_from_mono_type)(type));
        // Unboxing gives a pointer into the boxed object, not a copy, so the array's objects must
        // stay alive during the call. For a method taking (int, string) with the elements 5 and
        // "a", the first argument points at the integer's bytes and the second is the string
        // object itself. A null element stays a null pointer in either case.
        arguments[i] = valueType && value != nullptr ? MONO(mono_object_unbox)(value) : value;
    }
    // A method without parameters gets a plain null instead of whatever data() returns for an
    // empty vector.
    return InvokeManagedMethod(method, target, arguments.empty() ? nullptr : arguments.data(), exception);
}

// Forwards each log entry to the managed Application.CallLogCallback. A thread the runtime does not
// know cannot make managed strings, so its entries skip the handler (they still reach the
// listeners and the console). An exception of the handler ends with the handler: logging it would
// be an entry inside an entry, which the log drops anyway.
void ForwardLogEntryToScripts(const char* message, const char* stackTrace, LogSeverity severity)
{
    // This test has to come before the string conversions below, which need an attached thread.
    if (!IsCurrentThreadAttachedToManagedRuntime())
        return;
    MonoManager* manager = FetchMonoManager();
    if (manager == nullptr)
        return;
    // Entries can arrive before the script manager or its common classes are ready. In that case
    // they are dropped here without a further log entry.
    const ManagedMethod* callLogCallback = manager->GetCommonClasses().Method(kCommon_Application_CallLogCallback);
    if (callLogCallback == nullptr)
        return;
    MonoMethod* method = callLogCallback->method;
    MonoString* managedMessage = ManagedStringFromCString(message);
    // A missing stack trace becomes an empty string, so the managed handler does not have to deal
    // with null.
    MonoString* managedTrace = ManagedStringFromCString(stackTrace != nullptr ? stackTrace : "");
    // Value type arguments are passed by address, so the severity and the thread flag need local
    // variables that live until the call returns. The two strings are references and go in
    // directly. The order in the array must match the parameters of CallLogCallback.
    int type = static_cast<int>(severity);
    ManagedBool mainThread = ToManagedBool(CurrentThreadIsMainThread());
    void* arguments[] = {managedMessage, managedTrace, &type, &mainThread};
    MonoObject* exception = nullptr;
    InvokeManagedMethod(method, nullptr, arguments, &exception);
}
// Installs the forwarder when scripts have a log handler and removes it by setting null when they
// do not, so entries cost no managed call while nobody listens. The threaded flag is passed on to
// the log system; the forwarder itself does not look at it.
void Application_SetLogCallbackDefined(ManagedBool defined, ManagedBool threaded)
{
    SetLogCallback(FromManagedBool(defined) ? &ForwardLogEntryToScripts : nullptr, FromManagedBool(threaded));
}

// The request may take time to be answered, so scripts get an operation to wait on. The answer
// comes back through ReplyToUserAuthorizationRequest, and HasUserAuthorization tells the outcome.
MonoObject* Application_RequestUserAuthorization(int mode) { return WrapAsyncOperation(RequestUserAuthorization(mode)); }
ManagedBool Application_HasUserAuthorization(int mode) { return ToManagedBool(HasUserAuthorization(mode)); }
// The second argument is accepted to fit the managed declaration but has no effect.
void Application_ReplyToUserAuthorizationRequest(ManagedBool reply, ManagedBool)
{
    ReplyUserAuthorization(FromManagedBool(reply));
}
int Application_GetUserAuthorizationRequestMode_Internal() { return GetUserAuthorizationState().pendingModes; }

// Calls each method in the listener's list on the same target with the same arguments. The list is
// reached through a garbage collector handle, and a null target or a handle whose list is gone
// ends the call quietly.
void WeakListenerBindings_InvokeCallbacks(MonoObject* target, int methodListHandle, MonoArray* parameters)
{
    if (target == nullptr)
        return;
    // The handle's target must be a one-dimensional array of references before any element is read;
    // only the elements that are reflected methods are invoked.
    MonoObject* list = ManagedGCHandleTarget(static_cast<std::uint32_t>(methodListHandle));
    if (list == nullptr)
        return;
    // The handle could refer to an object of some other kind, and reading that as an array would
    // treat unrelated memory as a length and elements. A class that is not an array has rank 0 and
    // fails the first test, so the element class is asked for only on real arrays. Arrays of value
    // types are turned away because their slots hold raw values, not object pointers.
    MonoClass* listClass = ManagedObjectGetClass(list);
    if (MONO(mono_class_get_rank)(listClass) != 1 ||
        MONO(mono_class_is_valuetype)(MONO(mono_class_get_element_class)(listClass)))
        return;
    // Looked up once for the whole loop. If it cannot be found, no element counts as a method and
    // nothing is invoked.
    MonoClass* methodInfo = MONO(mono_class_from_name)(MONO(mono_get_corlib)(), "System.Reflection", "MethodInfo");
    MonoArray* methods = reinterpret_cast<MonoArray*>(list);
    const std::uint32_t count = ManagedArrayLength(methods);
    for (std::uint32_t i = 0; i < count; ++i)
    {
        MonoObject* reflected = ManagedArrayGetReference(methods, i);
        // The instance test also accepts classes derived from MethodInfo, which is what reflection
        // hands out in practice. Null slots and other objects are skipped without stopping the
        // loop.
        const bool isMethod = reflected != nullptr && methodInfo != nullptr && MONO(mono_object_isinst)(reflected, methodInfo) != nullptr;
        MonoMethod* method = isMethod ? ManagedReflectionMethodToMethod(reflected) : nullptr;
        if (method == nullptr)
            continue;
        // Declared inside the loop so that one listener's exception is not reported again for the
        // next. An exception handed back here is logged and the remaining methods still run. A
        // wrong parameter count does not arrive this way, because InvokeWithArgumentArray raises
        // it directly.
        MonoObject* exception = nullptr;
        InvokeWithArgumentArray(method, target, parameters, &exception);
        if (exception != nullptr)
            LogManagedException(exception, 0, "Error Invoking MorvoEvent: ");
    }
}
} // namespace

// Each CALL line pairs the full managed name with the native function that serves it. The name
// must match the managed declaration letter for letter, and the function's parameters must match
// in order and type, because the compiler cannot check either against the script side.
#define WEAKLISTENER_CALLS(CALL) \
    CALL("MorvoEngine.WeakListenerBindings::InvokeCallbacks", WeakListenerBindings_InvokeCallbacks)

// The macro receives the list itself and applies its own CALL to every line, so a new binding
// needs only a function and one more line. The Application table below is built the same way. Its
// NoOpBindings entries give fixed answers where this player has nothing to compute, for instance
// false for get_isEditor and zero for get_streamedBytes.
MORVO_DEFINE_BINDING_TABLE(g_WeakListenerBindingsBindings, WEAKLISTENER_CALLS)

#define APPLICATION_CALLS(CALL)                                                                                \
    CALL("MorvoEngine.Application::Quit", Application_Quit)                                                   \
    CALL("MorvoEngine.Application::CancelQuit", Application_CancelQuit)                                       \
    CALL("MorvoEngine.Application::get_loadedLevel", Application_get_loadedLevel)                             \
    CALL("MorvoEngine.Application::get_loadedLevelName", Application_get_loadedLevelName)                     \
    CALL("MorvoEngine.Application::LoadLevelAsync", Application_LoadLevelAsync)                               \
    CALL("MorvoEngine.Application::get_isLoadingLevel", Application_get_isLoadingLevel)                       \
    CALL("MorvoEngine.Application::get_levelCount", Application_get_levelCount)                               \
    CALL("MorvoEngine.Application::GetStreamProgressForLevelByName", NoOpBindings::ReturnsOneFloat)           \
    CALL("MorvoEngine.Application::GetStreamProgressForLevel", Application_GetStreamProgressForLevel)         \
    CALL("MorvoEngine.Application::get_streamedBytes", NoOpBindings::ReturnsZero)                             \
    CALL("MorvoEngine.Application::CanStreamedLevelBeLoadedByName", Application_CanStreamedLevelBeLoadedByName) \
    CALL("MorvoEngine.Application::CanStreamedLevelBeLoaded", Application_CanStreamedLevelBeLoaded)           \
    CALL("MorvoEngine.Application::get_isPlaying", Application_get_isPlaying)                                 \
    CALL("MorvoEngine.Application::get_isEditor", NoOpBindings::ReturnsFalse)                                 \
    CALL("MorvoEngine.Application::get_isWebPlayer", Application_get_isWebPlayer)                             \
    CALL("MorvoEngine.Application::get_platform", Application_get_platform)                                   \
    CALL("MorvoEngine.Application::CaptureScreenshot", Application_CaptureScreenshot)                         \
    CALL("MorvoEngine.Application::get_runInBackground", Application_get_runInBackground)                     \
    CALL("MorvoEngine.Application::set_runInBackground", Application_set_runInBackground)                     \
    CALL("MorvoEngine.Application::get_dataPath", Application_get_dataPath)                                   \
    CALL("MorvoEngine.Application::get_streamingAssetsPath", Application_get_streamingAssetsPath)             \
    CALL("MorvoEngine.Application::get_persistentDataPath", Application_get_persistentDataPath)               \
    CALL("MorvoEngine.Application::get_temporaryCachePath", Application_get_temporaryCachePath)               \
    CALL("MorvoEngine.Application::get_srcValue", Application_get_srcValue)                                   \
    CALL("MorvoEngine.Application::get_absoluteURL", Application_get_absoluteURL)                             \
    CALL("MorvoEngine.Application::Internal_ExternalCall", Application_Internal_ExternalCall)                 \
    CALL("MorvoEngine.Application::get_morvoVersion", Application_get_morvoVersion)                           \
    CALL("MorvoEngine.Application::GetBuildMorvoVersion", Application_GetBuildMorvoVersion)                   \
    CALL("MorvoEngine.Application::GetNumericMorvoVersion", Application_GetNumericMorvoVersion)               \
    CALL("MorvoEngine.Application::get_webSecurityEnabled", NoOpBindings::ReturnsFalse)                       \
    CALL("MorvoEngine.Application::get_webSecurityHostUrl", Application_get_webSecurityHostUrl)               \
    CALL("MorvoEngine.Application::OpenURL", Application_OpenURL)                                             \
    CALL("MorvoEngine.Application::CommitSuicide", Application_CommitSuicide)                                 \
    CALL("MorvoEngine.Application::get_targetFrameRate", Application_get_targetFrameRate)                     \
    CALL("MorvoEngine.Application::set_targetFrameRate", Application_set_targetFrameRate)                     \
    CALL("MorvoEngine.Application::get_systemLanguage", Application_get_systemLanguage)                       \
    CALL("MorvoEngine.Application::SetLogCallbackDefined", Application_SetLogCallbackDefined)                 \
    CALL("MorvoEngine.Application::get_backgroundLoadingPriority", Application_get_backgroundLoadingPriority) \
    CALL("MorvoEngine.Application::set_backgroundLoadingPriority", Application_set_backgroundLoadingPriority) \
    CALL("MorvoEngine.Application::get_internetReachability", Application_get_platform)                       \
    CALL("MorvoEngine.Application::DontDestroyOnLoad", DontDestroyOnLoadForScripts)                           \
    CALL("MorvoEngine.Application::RequestUserAuthorization", Application_RequestUserAuthorization)           \
    CALL("MorvoEngine.Application::HasUserAuthorization", Application_HasUserAuthorization)                   \
    CALL("MorvoEngine.Application::ReplyToUserAuthorizationRequest", Application_ReplyToUserAuthorizationRequest) \
    CALL("MorvoEngine.Application::GetUserAuthorizationRequestMode_Internal",                                 \
         Application_GetUserAuthorizationRequestMode_Internal)

MORVO_DEFINE_BINDING_TABLE(g_ApplicationBindings, APPLICATION_CALLS)
