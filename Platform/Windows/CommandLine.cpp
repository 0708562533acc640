/*
 * Answers questions about the process's switches and turns those the player needs at start into
 * plain values. SetupCommandLine stores the argument vector in g_CommandLine, and every lookup
 * scans that vector again, so a query made before it sees no arguments and finds nothing.
 * ParsePlayerCommandLine runs the set-up itself, fills g_PlayerValues through the lookup helpers
 * and carries out the switches that act at once, such as suppressing dialogs or checking for
 * another instance.
 */
#include "Platform/Windows/CommandLine.h"

#include "Platform/Windows/FileSystem.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Platform/Windows/SingleInstance.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace
{
CommandLineState g_CommandLine;
PlayerCommandLineValues g_PlayerValues;

// Names are passed without the dash, and exactly one dash is skipped: "-BatchMode" matches
// "batchmode", while "--batchmode" does not, because "-batchmode" is left to compare.
bool ArgumentIsOption(const char* argument, const char* name)
{
    return argument != nullptr && argument[0] == '-' && CompareCaseInsensitive(argument + 1, name) == 0;
}

// The value of a switch parsed as a decimal integer; 0 for an absent or non-numeric value.
int OptionInteger(const char* name)
{
    // A result of 0 does not tell an absent switch from a value of 0; callers that care ask
    // CommandLineHasOption first.
    const EngineString value = CommandLineOptionValue(name);
    return value.empty() ? 0 : ParseDecimalInt(value.CStr());
}

// The switch's value when it is present and at least minimum; fallback otherwise.
int OptionIntegerAtLeast(const char* name, int minimum, int fallback)
{
    const EngineString value = CommandLineOptionValue(name);
    if (value.empty())
        return fallback;
    // With a minimum of 300 and a fallback of -1, "640" gives 640 and "299" gives -1: a value that
    // is too small is dropped, not raised to the minimum.
    const int parsed = ParseDecimalInt(value.CStr());
    return parsed >= minimum ? parsed : fallback;
}
} // namespace

void SetupCommandLine(int argumentCount, const char* const* arguments)
{
    // The vector must be stored before the two flags below are read, since CommandLineHasOption
    // searches g_CommandLine.
    g_CommandLine.argumentCount = argumentCount;
    g_CommandLine.arguments = arguments;
    g_CommandLine.batchMode = CommandLineHasOption("batchmode");
    g_CommandLine.automated = CommandLineHasOption("automated");
}

const CommandLineState& GetCommandLineState()
{
    return g_CommandLine;
}

bool IsBatchMode()
{
    return g_CommandLine.batchMode;
}

bool IsInteractiveRun()
{
    return !g_CommandLine.batchMode && !g_CommandLine.automated;
}

bool CommandLineHasOption(const char* name)
{
    for (int i = 0; i < g_CommandLine.argumentCount; ++i)
    {
        if (ArgumentIsOption(g_CommandLine.arguments[i], name))
            return true;
    }
    return false;
}

dynamic_array<EngineString> CommandLineOptionValues(const char* name)
{
    dynamic_array<EngineString> values;
    for (int i = 0; i < g_CommandLine.argumentCount; ++i)
    {
        if (!ArgumentIsOption(g_CommandLine.arguments[i], name))
            continue;
        // For "-a x y -b z" the values of "a" are x and y. A value cannot begin with a dash, so
        // "-a -5" yields none.
        for (int j = i + 1; j < g_CommandLine.argumentCount; ++j)
        {
            const char* argument = g_CommandLine.arguments[j];
            if (argument == nullptr || argument[0] == '-')
                break;
            values.push_back(EngineString(argument));
        }
        // Only the first occurrence counts; values after a repeated switch are not collected.
        break;
    }
    return values;
}

EngineString CommandLineOptionValue(const char* name)
{
    dynamic_array<EngineString> values = CommandLineOptionValues(name);
    return values.empty() ? EngineString() : values[0];
}

GraphicsCommandLineChoice ReadGraphicsCommandLineSwitches()
{
    GraphicsCommandLineChoice choice;
    // The order of these tests decides, not the order on the command line: direct wins over
    // single-threaded, which wins over the render thread. With none of them the choice stays
    // automatic.
    if (CommandLineHasOption("force-gfx-direct"))
        choice.threadingMode = kGfxThreadingDirect;
    else if (CommandLineHasOption("force-gfx-st"))
        choice.threadingMode = kGfxThreadingSingleThreaded;
    else if (CommandLineHasOption("force-gfx-mt"))
        choice.threadingMode = kGfxThreadingRenderThread;

    static const struct
    {
        const char* name;
        ForcedRendererKind kind;
    } kRendererSwitches[] = {
        {"force-d3d9", kForcedRendererD3D9},     {"force-opengl", kForcedRendererOpenGL},
        {"force-d3d11", kForcedRendererD3D11},   {"force-gles20", kForcedRendererGLES20},
        {"force-gles30", kForcedRendererGLES30},
    };
    // There is no break, so the last match in table order wins wherever it stands on the command
    // line: "-force-d3d11 -force-opengl" selects Direct3D 11, which comes after OpenGL in the
    // table.
    for (const auto& entry : kRendererSwitches)
    {
        if (CommandLineHasOption(entry.name))
            choice.forcedRenderer = entry.kind;
    }
    choice.referenceRasterizer = CommandLineHasOption("force-d3d9-ref");
    return choice;
}

FeatureLevelOptions ReadFeatureLevelOptions()
{
    static const struct
    {
        const char* name;
        int level;
    } kLevelSwitches[] = {
        {"force-feature-level-9-1", 0x9100},  {"force-feature-level-9-2", 0x9200},
        {"force-feature-level-9-3", 0x9300},  {"force-feature-level-10-0", 0xA000},
        {"force-feature-level-10-1", 0xA100}, {"force-feature-level-11-0", 0xB000},
    };
    FeatureLevelOptions options;
    // The table order fixes the list order: 10-0 given before 9-1 still yields 0x9100, 0xA000 and
    // a count of 2. Each row adds at most one entry, so the table may not have more rows than
    // kMaxFeatureLevels.
    for (const auto& entry : kLevelSwitches)
    {
        if (CommandLineHasOption(entry.name))
            options.featureLevels[options.featureLevelCount++] = entry.level;
    }
    options.singleThreadedDevice = !CommandLineHasOption("force-d3d11-no-singlethreaded");
    return options;
}

AudioCommandLineOptions ReadAudioCommandLine()
{
    AudioCommandLineOptions options;
    options.profiler = CommandLineHasOption("audioprofiler");
    options.debugLevel = OptionInteger("audiodebuglevel");
    return options;
}

bool ParsePlayerCommandLine(int argumentCount, const char* const* arguments)
{
    bool keepRunning = true;
    SetupCommandLine(argumentCount, arguments);
    // Starts from the defaults, so a second parse keeps nothing from the first.
    g_PlayerValues = PlayerCommandLineValues();

    // Here -1 means no usable request: a missing value and one below the minimum look the same to
    // readers.
    g_PlayerValues.requestedScreenWidth = OptionIntegerAtLeast("screen-width", 300, -1);
    g_PlayerValues.requestedScreenHeight = OptionIntegerAtLeast("screen-height", 200, -1);
    g_PlayerValues.requestedQualityLevel = OptionIntegerAtLeast("screen-quality", 1, -1);
    if (CommandLineHasOption("adapter"))
    {
        g_PlayerValues.d3d9AdapterOrdinal = OptionInteger("adapter");
        g_PlayerValues.d3d11AdapterIndex = g_PlayerValues.d3d9AdapterOrdinal;
    }
    // "-monitor 2" selects index 1; the switch without a value parses as 0 and ends at -1, the
    // same as no switch.
    if (CommandLineHasOption("monitor"))
    {
        // Counted from 1 on the command line; the lowest int must not wrap when made 0-based.
        const long long index = static_cast<long long>(OptionInteger("monitor")) - 1;
        g_PlayerValues.selectedMonitorIndex = static_cast<int>(std::max<long long>(index, INT_MIN));
    }
    // Loading the OpenGL ES libraries for a forced ES renderer belongs to the device layer, which
    // reads this choice when it starts.
    g_PlayerValues.graphics = ReadGraphicsCommandLineSwitches();
    g_PlayerValues.featureLevels = ReadFeatureLevelOptions();
    g_PlayerValues.audio = ReadAudioCommandLine();
    // Accepted for old launchers; it selects nothing in this player.
    (void)CommandLineHasOption("connectserver");

    if (CommandLineHasOption("silent-crashes") || CommandLineHasOption("no-dialogs"))
        SetDialogsSuppressed(true);

    // The instance check runs only when the switch is present. A false result does not cut the
    // parse short, so g_PlayerValues is complete either way.
    if (CommandLineHasOption("single-instance") && EnforceSingleInstance(GetExecutablePath().CStr()))
        keepRunning = false;

    if (CommandLineHasOption("cleanedLogFile"))
    {
        // Whoever asked for the file would otherwise look for it in vain.
        const EngineString path = CommandLineOptionValue("cleanedLogFile");
        // A failure here is only reported; it does not change the return value.
        if (!OpenCleanedLogFile(path.CStr()))
            PrintConsole("Could not open the cleaned log file '%s' (%s); no cleaned log is written\n", path.CStr(),
                         std::strerror(errno));
    }

    if (CommandLineHasOption("popupwindow"))
        g_PlayerValues.popupWindow = true;
    return keepRunning;
}

const PlayerCommandLineValues& GetPlayerCommandLineValues()
{
    return g_PlayerValues;
}

void ResetSelectedMonitorIndex()
{
    // The same value as when no monitor was chosen.
    g_PlayerValues.selectedMonitorIndex = -1;
}
