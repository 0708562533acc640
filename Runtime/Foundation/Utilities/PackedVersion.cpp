/*
 * Turns version text into one comparable integer in a single left-to-right pass. A cursor moves
 * over the major digits, up to two dotted fields, the release letter and the revision; fields the
 * text does not reach keep their defaults, and the last step shifts the digits into place.
 */
#include "Runtime/Foundation/Utilities/PackedVersion.h"

namespace
{
std::uint32_t ReleaseTypeOfLetter(char letter)
{
    switch (letter)
    {
    case 'd':
    case 'D':
        return 1;
    case 'a':
    case 'A':
        return 2;
    case 'b':
    case 'B':
        return 3;
    case 'f':
    case 'F':
    case 'r':
    case 'R':
        return 4;
    case 'p':
    case 'P':
        return 5;
    default:
        return 0;
    }
}

// The character's value as a decimal digit; letters and other characters give their offset
// from '0' as well, which is what the packing expects of them.
inline std::uint32_t VersionDigitValue(char c)
{
    // 'a' gives 49, so the "a1" in "3.0.0.a1" accumulates to 49 * 10 + 1 = 491.
    return static_cast<std::uint32_t>(static_cast<unsigned char>(c) - '0');
}

inline bool IsVersionDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}
} // namespace

PackedVersion PackVersionString(std::string_view text)
{
    if (text.empty())
        return 0;
    std::size_t position = 0;
    const auto atEnd = [&] { return position >= text.size(); };

    std::uint32_t major = VersionDigitValue(text[position++]);
    if (!atEnd() && IsVersionDecimalDigit(text[position]))
        major = major * 10 + VersionDigitValue(text[position++]);

    std::uint32_t minor = 0;
    std::uint32_t fix = 0;
    // Text without a letter counts as a release: "4.5.5" packs to 0x04558000.
    char releaseLetter = 'r';
    std::uint32_t revision = 0;
    std::uint32_t* const dottedFields[] = {&minor, &fix};
    bool ended = false;
    for (std::uint32_t* field : dottedFields)
    {
        // Without a dot the remaining fields stay 0 and this character is read as the release
        // letter.
        if (atEnd() || text[position] != '.')
            break;
        ++position;
        if (atEnd())
        {
            ended = true;
            break;
        }
        *field = VersionDigitValue(text[position++]);
    }
    if (!ended && !atEnd())
    {
        releaseLetter = text[position++];
        for (int digit = 0; digit < 3 && !atEnd(); ++digit)
            revision = revision * 10 + VersionDigitValue(text[position++]);
    }

    // The % 10 keeps a digit inside its four bits, so an odd character cannot spill into the
    // neighbouring field.
    return ((major / 10) % 10) << 28 | (major % 10) << 24 | (minor % 10) << 20 | (fix % 10) << 16 |
           ReleaseTypeOfLetter(releaseLetter) << 13 | ((revision / 100) % 10) << 8 | ((revision / 10) % 10) << 4 |
           (revision % 10);
}
