// Fonts through scripts: made with a name, material and names (refused for fonts that are not
// dynamic), glyph records written and read back, glyph lookups that find and miss, and a destroyed
// font (whose name and record setters do nothing), and a font destroyed by a script while it is made.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Text/Font.h"

#include <gtest/gtest.h>

#include <string>

TEST(FontBindings, MadeFontsMaterialNamesAndGlyphRecords)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    LogEntryCapture log;
    EXPECT_EQ(RunCheckOf("FontCallChecks", "MadeFont"),
              "Made,False,True,0,0|True,True|0|2,65,0 0 0.5 0.25,1 -2 8 -10,7,True,False|True,True,False|"
              "True,65,7,1 -2 8 -10,0 0 0.5 0.25,True|False,9,3|0,False");
    EXPECT_EQ(log.Containing("Font.names can only be set for dynamic fonts.").size(), 1u);
}

TEST(FontBindings, DestroyedFontRaisesExceptForItsListSetters)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::string gone = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckOf("FontCallChecks", "DestroyedFont"), "ok|ok|" + gone + "|" + gone + "|" + gone);
}

namespace
{
void DestroyUnnamedFontsFromScript()
{
    RunCheckOf("FontCallChecks", "DestroyUnnamedFonts");
}
} // namespace

TEST(FontBindings, AFontDestroyedByAScriptWhileItAwakesStaysDestroyed)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const FontRebuildHooks saved = GetFontRebuildHooks();
    GetFontRebuildHooks().refreshAllTextMeshes = &DestroyUnnamedFontsFromScript;
    const std::string answer = RunCheckOf("FontCallChecks", "FontDestroyedWhileMade");
    GetFontRebuildHooks() = saved;
    EXPECT_EQ(answer, "True|Replacement|System.NullReferenceException: ");
}
