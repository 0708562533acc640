/*
 * Feeds made-up argument lists to the command-line code and checks what its queries and parsed
 * values answer. A test wraps its list in Arguments, hands the pointers to SetupCommandLine or
 * ParsePlayerCommandLine, and then reads the answers from state shared by the whole process. The
 * Arguments object therefore has to live until the last query of its case. The CommandLineTest
 * fixture clears that state after each test, so no test sees another's switches. The larger tests
 * walk tables of cases and attach the case name to every check, which tells the rows apart when
 * one fails.
 */
#include "Platform/Windows/CommandLine.h"
#include "Platform/Windows/PlayerErrors.h"

#include <climits>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Keeps the vector alive for the queries (the command line stores it, not a copy).
struct Arguments
{
    // The pointers are taken from the member's strings, once these are in their final place. A
    // copied Arguments would hold pointers into the original's strings, so pass the object by
    // reference or build a new one.
    explicit Arguments(std::vector<std::string> values) : texts(std::move(values))
    {
        // Reads texts, not values: the parameter has been moved from by now.
        for (const std::string& text : texts)
            pointers.push_back(text.c_str());
    }
    // No null pointer closes the list, so this count is the only bound the command line gets.
    int Count() const { return static_cast<int>(pointers.size()); }
    const char* const* Data() const { return pointers.data(); }

    // Owns the characters that pointers refers to; changing or growing it after construction could
    // leave those pointers dangling.
    std::vector<std::string> texts;
    std::vector<const char*> pointers;
};

// Turns the engine's strings into standard ones so that a whole list can be compared with one
// EXPECT_EQ. An absent switch and a switch without values both come out as an empty vector.
std::vector<std::string> Values(const char* name)
{
    std::vector<std::string> result;
    for (const EngineString& value : CommandLineOptionValues(name))
        result.emplace_back(value.CStr());
    return result;
}

class CommandLineTest : public ::testing::Test
{
protected:
    // Runs after the test body's Arguments are destroyed, when the stored command line would still
    // point at them. Dialog suppression is reset too, because it is process-wide and would carry
    // over into the next test.
    void TearDown() override
    {
        SetupCommandLine(0, nullptr);
        SetDialogsSuppressed(false);
    }
};
} // namespace

TEST_F(CommandLineTest, OptionsMatchWithoutRegardToCaseAndTheProgramNameCounts)
{
    // "-Player" stands in the program name's place, at index 0, and is still expected to be found
    // as a switch.
    Arguments arguments({"-Player", "-BatchMode", "-SCREEN-WIDTH", "1280"});
    SetupCommandLine(arguments.Count(), arguments.Data());
    EXPECT_TRUE(CommandLineHasOption("batchmode"));
    EXPECT_TRUE(CommandLineHasOption("player"));
    EXPECT_TRUE(CommandLineHasOption("screen-width"));
    // "-SCREEN-WIDTH" must not answer for "screen": a switch matches by its whole name, not by its
    // beginning.
    EXPECT_FALSE(CommandLineHasOption("screen"));
    EXPECT_TRUE(IsBatchMode());
    EXPECT_FALSE(IsInteractiveRun());
    EXPECT_EQ(Values("screen-width"), std::vector<std::string>{"1280"});
}

TEST_F(CommandLineTest, ValueListsEndAtTheNextDashAndOnlyTheFirstRepetitionCounts)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        const char* option;
        std::vector<std::string> values;
    };
    // In the first row the list after "-files" is "a", "b" and stops at "-x". The dash rule takes
    // no account of numbers, so "-1" after "-adapter" is read as another switch and the adapter
    // gets no value.
    const Case cases[] = {
        {"several values", {"p", "-files", "a", "b", "-x"}, "files", {"a", "b"}},
        {"switch taken as the next switch's value", {"p", "-logfile", "-nolog"}, "logfile", {}},
        {"negative number ends the list", {"p", "-adapter", "-1"}, "adapter", {}},
        {"absent switch", {"p", "-other", "v"}, "files", {}},
        {"later repetition ignored", {"p", "-files", "a", "-files", "b"}, "files", {"a"}},
        {"values run to the end", {"p", "-files", "a"}, "files", {"a"}},
    };
    for (const Case& c : cases)
    {
        Arguments arguments(c.arguments);
        SetupCommandLine(arguments.Count(), arguments.Data());
        EXPECT_EQ(Values(c.option), c.values) << c.name;
        // The single-value query has to agree with the list query: it gives the first value, or an
        // empty text when the list is empty.
        EXPECT_EQ(std::string(CommandLineOptionValue(c.option).CStr()), c.values.empty() ? "" : c.values[0]) << c.name;
    }
}

TEST_F(CommandLineTest, PlayerSwitchesKeepTheirMinimumsAndDefaults)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        PlayerCommandLineValues expected;
    };
    // Starts from default values and changes only what the row names, so a row also states that
    // all other compared fields keep their defaults. The parameter is auto because each row passes
    // a lambda of its own type.
    auto with = [](auto change) {
        PlayerCommandLineValues values;
        change(values);
        return values;
    };
    // Values below a minimum are dropped, not raised to it: width 299 leaves the default. Monitor
    // 2 becomes index 1, and a missing value gives -1. The blank before -2147483648 keeps that
    // text from starting with a dash, so it counts as a value; taking 1 from it would overflow,
    // hence INT_MIN is expected unchanged.
    const Case cases[] = {
        {"nothing given", {"p"}, PlayerCommandLineValues()},
        {"upper-case width", {"p", "-SCREEN-WIDTH", "1280"}, with([](auto& v) { v.requestedScreenWidth = 1280; })},
        {"width below 300", {"p", "-screen-width", "299"}, PlayerCommandLineValues()},
        {"width not a number", {"p", "-screen-width", "abc"}, PlayerCommandLineValues()},
        {"height at its minimum", {"p", "-screen-height", "200"}, with([](auto& v) { v.requestedScreenHeight = 200; })},
        {"height below 200", {"p", "-screen-height", "199"}, PlayerCommandLineValues()},
        {"quality 0 ignored", {"p", "-screen-quality", "0"}, PlayerCommandLineValues()},
        {"quality 1", {"p", "-screen-quality", "1"}, with([](auto& v) { v.requestedQualityLevel = 1; })},
        {"adapter sets both", {"p", "-adapter", "2"}, with([](auto& v) { v.d3d9AdapterOrdinal = v.d3d11AdapterIndex = 2; })},
        {"monitor counts from 1", {"p", "-monitor", "2"}, with([](auto& v) { v.selectedMonitorIndex = 1; })},
        {"monitor without value", {"p", "-monitor"}, with([](auto& v) { v.selectedMonitorIndex = -1; })},
        {"monitor at the lowest int does not wrap", {"p", "-monitor", " -2147483648"},
         with([](auto& v) { v.selectedMonitorIndex = INT_MIN; })},
        {"popup window", {"p", "-popupwindow"}, with([](auto& v) { v.popupWindow = true; })},
        {"connectserver has no effect", {"p", "-connectserver", "10.0.0.1"}, PlayerCommandLineValues()},
    };
    for (const Case& c : cases)
    {
        Arguments arguments(c.arguments);
        // Nothing is reset between rows, so each parse has to start again from the defaults.
        // Otherwise the 1280 of the second row would still be there in the third, which expects no
        // width.
        EXPECT_TRUE(ParsePlayerCommandLine(arguments.Count(), arguments.Data())) << c.name;
        const PlayerCommandLineValues& v = GetPlayerCommandLineValues();
        EXPECT_EQ(v.requestedScreenWidth, c.expected.requestedScreenWidth) << c.name;
        EXPECT_EQ(v.requestedScreenHeight, c.expected.requestedScreenHeight) << c.name;
        EXPECT_EQ(v.requestedQualityLevel, c.expected.requestedQualityLevel) << c.name;
        EXPECT_EQ(v.d3d9AdapterOrdinal, c.expected.d3d9AdapterOrdinal) << c.name;
        EXPECT_EQ(v.d3d11AdapterIndex, c.expected.d3d11AdapterIndex) << c.name;
        EXPECT_EQ(v.selectedMonitorIndex, c.expected.selectedMonitorIndex) << c.name;
        EXPECT_EQ(v.popupWindow, c.expected.popupWindow) << c.name;
        EXPECT_FALSE(AreDialogsSuppressed()) << c.name;
    }
}

TEST_F(CommandLineTest, SilentSwitchesSuppressDialogsAndRunModesFollowTheirSwitches)
{
    for (const char* silent : {"-no-dialogs", "-Silent-Crashes"})
    {
        // Cleared on each pass so that the second switch must set the flag itself and cannot pass
        // on what the first one left.
        SetDialogsSuppressed(false);
        Arguments arguments({"p", silent});
        ParsePlayerCommandLine(arguments.Count(), arguments.Data());
        EXPECT_TRUE(AreDialogsSuppressed()) << silent;
        // Suppressing dialogs alone does not make a run non-interactive.
        EXPECT_TRUE(IsInteractiveRun()) << silent;
    }
    // "-automated" is the opposite mix: the run is not batch mode, yet it is not interactive
    // either.
    Arguments automated({"p", "-automated"});
    SetupCommandLine(automated.Count(), automated.Data());
    EXPECT_FALSE(IsBatchMode());
    EXPECT_FALSE(IsInteractiveRun());
}

TEST_F(CommandLineTest, GraphicsSwitchesFollowTheirPrecedence)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        GraphicsThreadingMode threading;
        ForcedRendererKind renderer;
        bool reference;
    };
    // Precedence does not follow the order of the arguments. "-force-gles30" is typed first and
    // still beats "-force-d3d9" and "-force-opengl", and "-force-gfx-direct" beats both other
    // threading switches wherever it stands. The reference switch sets only its own flag and
    // leaves the forced renderer at none.
    const Case cases[] = {
        {"defaults", {"p"}, kGfxThreadingAutomatic, kForcedRendererNone, false},
        {"direct wins over the others", {"p", "-force-gfx-mt", "-force-gfx-st", "-force-gfx-direct"},
         kGfxThreadingDirect, kForcedRendererNone, false},
        {"single-threaded wins over render thread", {"p", "-force-gfx-mt", "-FORCE-GFX-ST"},
         kGfxThreadingSingleThreaded, kForcedRendererNone, false},
        {"render thread", {"p", "-force-gfx-mt"}, kGfxThreadingRenderThread, kForcedRendererNone, false},
        {"later renderer in the list wins", {"p", "-force-gles30", "-force-d3d9", "-force-opengl"},
         kGfxThreadingAutomatic, kForcedRendererGLES30, false},
        {"d3d11 over opengl", {"p", "-force-opengl", "-force-d3d11"}, kGfxThreadingAutomatic, kForcedRendererD3D11,
         false},
        {"reference rasterizer", {"p", "-force-d3d9-ref"}, kGfxThreadingAutomatic, kForcedRendererNone, true},
    };
    for (const Case& c : cases)
    {
        Arguments arguments(c.arguments);
        ASSERT_TRUE(ParsePlayerCommandLine(arguments.Count(), arguments.Data())) << c.name;
        const GraphicsCommandLineChoice& choice = GetPlayerCommandLineValues().graphics;
        EXPECT_EQ(choice.threadingMode, c.threading) << c.name;
        EXPECT_EQ(choice.forcedRenderer, c.renderer) << c.name;
        EXPECT_EQ(choice.referenceRasterizer, c.reference) << c.name;
    }
}

TEST_F(CommandLineTest, FeatureLevelSwitchesAddTheirLevelsInTheFixedOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        std::vector<int> levels;
        bool singleThreaded;
    };
    // A level's number holds the major version in its top hexadecimal digit and the minor in the
    // next, so 10-1 is 0xA100. The expected lists ascend whatever order the switches were given
    // in.
    const Case cases[] = {
        {"none", {"p"}, {}, true},
        {"one", {"p", "-force-feature-level-10-0"}, {0xA000}, true},
        {"given order does not matter", {"p", "-force-feature-level-11-0", "-FORCE-FEATURE-LEVEL-9-1"},
         {0x9100, 0xB000}, true},
        {"all six", {"p", "-force-feature-level-10-1", "-force-feature-level-9-3", "-force-feature-level-9-2",
                     "-force-feature-level-9-1", "-force-feature-level-11-0", "-force-feature-level-10-0"},
         {0x9100, 0x9200, 0x9300, 0xA000, 0xA100, 0xB000}, true},
        {"repeated switch counts once", {"p", "-force-feature-level-9-3", "-force-feature-level-9-3"}, {0x9300}, true},
        {"no single-threaded device", {"p", "-force-d3d11-no-singlethreaded"}, {}, false},
    };
    for (const Case& c : cases)
    {
        Arguments arguments(c.arguments);
        ASSERT_TRUE(ParsePlayerCommandLine(arguments.Count(), arguments.Data())) << c.name;
        const FeatureLevelOptions& options = GetPlayerCommandLineValues().featureLevels;
        // Only the first featureLevelCount entries are compared; what the array holds beyond them
        // is not part of the result.
        EXPECT_EQ(std::vector<int>(options.featureLevels, options.featureLevels + options.featureLevelCount), c.levels)
            << c.name;
        EXPECT_EQ(options.singleThreadedDevice, c.singleThreaded) << c.name;
    }
}

TEST_F(CommandLineTest, AudioKitSwitches)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> arguments;
        bool profiler;
        int debugLevel;
    };
    // A switch is not swallowed as the value of the one before it: in "-audiodebuglevel
    // -audioprofiler" the level stays 0 and the profiler is still turned on. Text that is no
    // number also gives level 0.
    const Case cases[] = {
        {"none", {"p"}, false, 0},
        {"profiler", {"p", "-AudioProfiler"}, true, 0},
        {"debug level", {"p", "-audiodebuglevel", "3"}, false, 3},
        {"debug level without a value", {"p", "-audiodebuglevel", "-audioprofiler"}, true, 0},
        {"debug level that is no number", {"p", "-audiodebuglevel", "high"}, false, 0},
    };
    for (const Case& c : cases)
    {
        Arguments arguments(c.arguments);
        ASSERT_TRUE(ParsePlayerCommandLine(arguments.Count(), arguments.Data())) << c.name;
        const AudioCommandLineOptions& audio = GetPlayerCommandLineValues().audio;
        EXPECT_EQ(audio.profiler, c.profiler) << c.name;
        EXPECT_EQ(audio.debugLevel, c.debugLevel) << c.name;
    }
}
