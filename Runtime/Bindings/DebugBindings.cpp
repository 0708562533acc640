// MorvoEngine.Debug: the scripts' log messages and exceptions into the engine log; drawing and
// console calls do nothing in the player.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ConsoleFile.h"

namespace
{
// The file and line that script log entries carry.
const char kDebugBindingSource[] = "StandalonePlayerGenerated/MorvoEngineDebug";
constexpr long kDebugBindingLine = 49;

LogEntryMode ModeForLevel(int level)
{
    if (level == 0)
        return 0x4400;
    if (level == 1)
        return 0x4200;
    return 0x4100;
}

void Debug_Internal_Log(int level, MonoString* message, MonoObject* context)
{
    const EngineString text = ManagedStringArgument{message}.ToEngineString();
    ReportLogEntry(text.c_str(), 0, kDebugBindingSource, kDebugBindingLine, ModeForLevel(level),
                   ManagedObjectToInstanceID(context));
}
void Debug_Internal_LogException(MonoObject* exception, MonoObject* context)
{
    LogManagedException(exception, ManagedObjectToInstanceID(context), "");
}
ManagedBool Debug_get_isDebugBuild()
{
    BuildSettings* settings = BuildSettings::Get();
    return ToManagedBool(settings != nullptr && settings->isDebugBuild);
}
void Debug_OpenConsoleFile()
{
    // The player's opener hands the log file's path to the desktop's "open" action as one argument
    // (then "edit" when that fails); no shell or URL parser reads it, so spaces and '#' stay.
    OpenConsoleFile();
}
} // namespace

#define DEBUG_CALLS(CALL)                                                                     \
    CALL("MorvoEngine.Debug::INTERNAL_CALL_DrawLine", NoOpBindings::DoesNothing)              \
    CALL("MorvoEngine.Debug::Break", NoOpBindings::DoesNothing)                               \
    CALL("MorvoEngine.Debug::DebugBreak", NoOpBindings::DoesNothing)                          \
    CALL("MorvoEngine.Debug::Internal_Log", Debug_Internal_Log, AnyThread)                    \
    CALL("MorvoEngine.Debug::Internal_LogException", Debug_Internal_LogException, AnyThread)  \
    CALL("MorvoEngine.Debug::ClearDeveloperConsole", NoOpBindings::DoesNothing)               \
    CALL("MorvoEngine.Debug::get_developerConsoleVisible", NoOpBindings::ReturnsFalse)        \
    CALL("MorvoEngine.Debug::set_developerConsoleVisible", NoOpBindings::DoesNothing)         \
    CALL("MorvoEngine.Debug::get_isDebugBuild", Debug_get_isDebugBuild)                       \
    CALL("MorvoEngine.Debug::OpenConsoleFile", Debug_OpenConsoleFile)

MORVO_DEFINE_BINDING_TABLE(g_DebugBindings, DEBUG_CALLS)
