/*
 * Builds the layout fuzzer's starting inputs, encoding each text once with width 0 and once with
 * width 13.
 */
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

// Texts with every tag, nesting, a cut quad, tabs, newlines and wrapping widths.
FuzzSeedList TextLayoutFuzzerSeeds()
{
    const std::u16string texts[] = {
        u"<b>bold</b> <i>it</i>\n<color=#ff000080>red</color>\t<size=20>big</size>",
        u"<material=1>m</material><quad material=1 size=20 x=0.5 y=0 width=0.5 height=1>after",
        u"aa bb cc dd\tee\n\nff <color='lime'>gg</color>",
        u"<b><i>x</i></b><quad size=12",
        u"AV W\u0416\xFFFF\xD800 <size=-3>tiny</size>",
    };
    FuzzSeedList seeds;
    // Flags 0x07 turn on rich text and pixel correction with alignment 1; height 0 lays out
    // without a height limit.
    for (const std::u16string& text : texts)
        for (std::uint8_t width : {std::uint8_t(0), std::uint8_t(13)})
            seeds.push_back(EncodeTextLayoutFuzzInput(text, 0x07, width, 0));
    return seeds;
}
