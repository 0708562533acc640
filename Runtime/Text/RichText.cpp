// The rich-text tag parser: <b>, <i>, <color=...>, <size=...>, <material=...> and the
// self-closing <quad ...> image tag, found in one pass over the UTF-16 text.
#include "Runtime/Text/RichText.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "Runtime/Foundation/Utilities/StringUtilities.h"

namespace
{
// The values index kTagNames and kTagFlags, so the enum and both tables have to keep one order.
// kTagNumberCount sizes the tables and, as the result of a search over them, means that no name
// fitted.
enum RichTextTagNumber
{
    kTagBold,
    kTagItalic,
    kTagColor,
    kTagSize,
    kTagMaterial,
    kTagQuad,
    kTagX,
    kTagY,
    kTagWidth,
    kTagHeight,
    kTagNumberCount
};

// Lower case is required: NameAt lowers the text's side of the comparison alone, so a capital here
// would never match.
const std::string_view kTagNames[kTagNumberCount] = {"b", "i", "color", "size", "material",
                                                     "quad", "x", "y", "width", "height"};
// The quad attributes x, y, width and height are no tags of their own: written as tags they read
// as closing records of no kind, which never balance.
const std::uint32_t kTagFlags[kTagNumberCount] = {kRichTextBold,     kRichTextItalic, kRichTextColor, kRichTextSize,
                                                  kRichTextMaterial, kRichTextQuad,   kRichTextClosing,
                                                  kRichTextClosing,  kRichTextClosing, kRichTextClosing};

// Names are stored in lower case, as EqualsIgnoringAsciiCase expects of its second argument; two
// names may share one colour, as cyan and aqua do.
struct NamedColor
{
    std::string_view name;
    ColorRGBA8 color;
};
const NamedColor kNamedColors[] = {
    {"red", {0xff, 0x00, 0x00, 0xff}},       {"cyan", {0x00, 0xff, 0xff, 0xff}},
    {"blue", {0x00, 0x00, 0xff, 0xff}},      {"darkblue", {0x00, 0x00, 0xa0, 0xff}},
    {"lightblue", {0xad, 0xd8, 0xe6, 0xff}}, {"purple", {0x80, 0x00, 0x80, 0xff}},
    {"yellow", {0xff, 0xff, 0x00, 0xff}},    {"lime", {0x00, 0xff, 0x00, 0xff}},
    {"fuchsia", {0xff, 0x00, 0xff, 0xff}},   {"white", {0xff, 0xff, 0xff, 0xff}},
    {"silver", {0xc0, 0xc0, 0xc0, 0xff}},    {"grey", {0x80, 0x80, 0x80, 0xff}},
    {"black", {0x00, 0x00, 0x00, 0xff}},     {"orange", {0xff, 0xa5, 0x00, 0xff}},
    {"brown", {0xa5, 0x2a, 0x2a, 0xff}},     {"maroon", {0x80, 0x00, 0x00, 0xff}},
    {"green", {0x00, 0x80, 0x00, 0xff}},     {"olive", {0x80, 0x80, 0x00, 0xff}},
    {"navy", {0x00, 0x00, 0x80, 0xff}},      {"teal", {0x00, 0x80, 0x80, 0xff}},
    {"aqua", {0x00, 0xff, 0xff, 0xff}},      {"magenta", {0xff, 0x00, 0xff, 0xff}},
};

// Changes A to Z alone, whatever the locale; a unit such as U+00C4 comes back as it is.
UTF16Unit LowerAscii(UTF16Unit c)
{
    return c >= 'A' && c <= 'Z' ? UTF16Unit(c + ('a' - 'A')) : c;
}

// Lowers a but not b, so b has to be lower case already. Going through unsigned char keeps bytes
// from 0x80 up from turning negative before they are compared.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (LowerAscii(UTF16Unit(static_cast<unsigned char>(a[i]))) != static_cast<unsigned char>(b[i]))
            return false;
    return true;
}

// A view of the text for one parse: it owns nothing, so the units must outlive it. Its methods
// take a position and hand back the place where they stopped, which lets the caller go on from
// there.
struct TagScanner
{
    const UTF16Unit* text;
    int length;

    // Whether the name stands at `at` (capitals lowered); on success `end` is the place behind it.
    bool NameAt(int at, std::string_view name, int& end) const
    {
        // The length is checked before each unit is read, so a name cut off by the text end fails;
        // end is then left as it was.
        for (std::size_t j = 0; j < name.size(); ++j)
        {
            const int position = at + int(j);
            if (position >= length || LowerAscii(text[position]) != UTF16Unit(name[j]))
                return false;
        }
        end = at + int(name.size());
        return true;
    }

    // At '=': the characters up to '>' (or a space when asked), each unit's low byte; `at` ends on
    // the stopping character or the text end. One pair of enclosing quotes is dropped.
    std::string ReadValue(int& at, bool stopAtSpace) const
    {
        std::string value;
        if (at >= length || text[at] != '=')
            return value;
        ++at;
        while (at < length && text[at] != '>' && !(stopAtSpace && text[at] == ' '))
            value.push_back(char(text[at++] & 0xFF));
        // The size test makes sure that something remains between the quotes: "red" with its
        // quotes has 5 characters, and substr(1, 3) gives red. Quotes that differ stay in the
        // value.
        if (value.size() > 2 && (value.front() == '\'' || value.front() == '"') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }

    // The tag at p, or -1; `at` ends behind its name.
    int MatchTag(int p, bool& closing, int& at) const
    {
        // The second test makes text[p + 1] readable below; a '<' as the last unit is plain text.
        if (text[p] != '<' || p + 1 >= length)
            return -1;
        closing = text[p + 1] == '/';
        const int nameStart = closing ? p + 2 : p + 1;
        for (int number = 0; number < kTagNumberCount; ++number)
        {
            int k = 0;
            if (!NameAt(nameStart, kTagNames[number], k) || k >= length)
                continue;
            const UTF16Unit next = text[k];
            // The character behind the name decides: '=' for an opening tag with a value, a space
            // for a quad with attributes, '>' for a bare tag. So <bold> is no bold tag, since an
            // 'o' follows the b, and </color=red> is no tag at all.
            if ((!closing && next == '=') || (number == kTagQuad && next == ' ') || next == '>')
            {
                // The position is that of the character just tested, not the one behind it,
                // because ReadValue has to start on the '='.
                at = k;
                return number;
            }
        }
        return -1;
    }

    void ReadQuadAttributes(int& at, RichTextTag& tag) const
    {
        // Each round moves at forward, past a unit that starts no attribute or behind a name and
        // its value. In "size=20 width=0.5>" size is read up to the space, the space is skipped,
        // and width is read up to the '>', which ends the loop.
        while (at < length && text[at] != '>')
        {
            int number = 0, end = 0;
            for (; number < kTagNumberCount; ++number)
                if (NameAt(at, kTagNames[number], end) && end < length && text[end] == '=')
                    break;
            if (number == kTagNumberCount)
            {
                ++at;
                continue;
            }
            at = end;
            switch (number)
            {
            case kTagColor:
                // The attribute's kind joins the quad's own bit: a quad with colour and size
                // carries 32 + 4 + 8 = 44.
                tag.flags |= kRichTextColor;
                tag.color = ParseRichTextColor(ReadValue(at, true));
                break;
            case kTagSize:
                tag.flags |= kRichTextSize;
                // Taken as written: sizeScale is applied to size tags in ParseRichTextTags, not to
                // a quad's size.
                tag.size = ParseDecimalInt(ReadValue(at, true).c_str());
                break;
            case kTagMaterial:
                tag.flags |= kRichTextMaterial;
                tag.material = ParseDecimalInt(ReadValue(at, true).c_str());
                break;
            case kTagX:
                ReadFloat(ReadValue(at, true), tag.imageRect.x);
                break;
            case kTagY:
                ReadFloat(ReadValue(at, true), tag.imageRect.y);
                break;
            case kTagWidth:
                ReadFloat(ReadValue(at, true), tag.imageRect.width);
                break;
            case kTagHeight:
                ReadFloat(ReadValue(at, true), tag.imageRect.height);
                break;
            default: // b, i, quad: nothing to read; the scan goes on at the '='
                break;
            }
        }
    }

    // A decimal float as C's "%f" reads it (leading spaces and a '+' allowed); else unchanged, as
    // for "nan" and "inf", which would put the image's vertices nowhere.
    static void ReadFloat(const std::string& value, float& out)
    {
        // std::from_chars skips no leading space and takes no '+', so both are stepped over by
        // hand. The '+' stays when a '-' follows, which makes "+-1" fail instead of reading as -1.
        std::size_t first = value.find_first_not_of(" \t\n\v\f\r");
        if (first == std::string::npos)
            return;
        if (value[first] == '+' && first + 1 < value.size() && value[first + 1] != '-')
            ++first;
        float parsed = 0.0f;
        // Reads the number at the front and ignores what follows, so "0.5px" gives 0.5. A value
        // outside the float range reports an error, and out keeps what it had.
        const auto result = std::from_chars(value.data() + first, value.data() + value.size(), parsed);
        if (result.ec == std::errc() && std::isfinite(parsed))
            out = parsed;
    }
};

// The scaled size, rounded, held inside the int range.
std::int32_t ScaleSize(int size, float scale)
{
    // Adding 0.5 before the floor rounds halves upwards: 13 at scale 1.5 is 19.5 and becomes 20,
    // while -2.5 becomes -2.
    const double scaled = std::floor(double(size) * double(scale) + 0.5);
    // The negated comparison also catches NaN, such as 0 times an infinite scale. Converting NaN
    // or a value outside the range to an int would be undefined.
    if (!(scaled > double(std::numeric_limits<std::int32_t>::min())))
        return std::numeric_limits<std::int32_t>::min();
    if (scaled >= double(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(scaled);
}

// Keeps the flags of the open tags on a stack; a closing tag has to match the latest of them. With
// <b><i></b></i> the stack holds 1 and 2 when the closing b (1) arrives, 2 is not 1, and the
// result is false. A tag left open at the end fails too, while an empty list balances.
bool TagsBalance(const std::vector<RichTextTag>& tags)
{
    std::vector<std::uint32_t> open;
    for (const RichTextTag& tag : tags)
    {
        if (!tag.IsClosing())
        {
            open.push_back(tag.flags);
            continue;
        }
        if (open.empty() || open.back() != (tag.flags & ~std::uint32_t(kRichTextClosing)))
            return false;
        open.pop_back();
    }
    return open.empty();
}
} // namespace

ColorRGBA8 ParseRichTextColor(std::string_view value)
{
    ColorRGBA8 color(255, 255, 255, 255);
    if (!value.empty() && value[0] == '#')
    {
        std::string digits(value);
        if (digits.size() == 4 || digits.size() == 5)
        {
            // Each digit is doubled to reach the long form: #f80 becomes #ff8800.
            std::string expanded = "#";
            for (std::size_t i = 1; i < digits.size(); ++i)
                expanded.append(2, digits[i]);
            digits = expanded;
        }
        if (digits.size() != 7 && digits.size() != 9)
            return color;
        // Starts with white's bytes, so a six-digit value, which fills three of them, keeps alpha
        // 255.
        std::uint8_t bytes[4] = {color.r, color.g, color.b, color.a};
        // A value with a character that is no hex digit is malformed and stays white.
        if (HexToBytes(digits.c_str() + 1, (digits.size() - 1) / 2, bytes))
            color = ColorRGBA8(bytes[0], bytes[1], bytes[2], bytes[3]);
        return color;
    }
    for (const NamedColor& named : kNamedColors)
        if (EqualsIgnoringAsciiCase(value, named.name))
            return named.color;
    return color;
}

void ParseRichTextTags(const UTF16Unit* text, int length, std::vector<RichTextTag>& tags, float sizeScale)
{
    // Emptied before the early return, so a null or empty text leaves no tags of an earlier call
    // behind.
    tags.clear();
    if (text == nullptr || length <= 0)
        return;
    const TagScanner scanner{text, length};
    for (int p = 0; p < length; ++p)
    {
        bool closing = false;
        int at = 0;
        const int number = scanner.MatchTag(p, closing, at);
        if (number < 0)
            continue;
        RichTextTag tag;
        tag.start = p;
        tag.flags = kTagFlags[number];
        if (closing)
            tag.flags |= kRichTextClosing;
        else if (number == kTagColor)
            tag.color = ParseRichTextColor(scanner.ReadValue(at, false));
        else if (number == kTagSize)
            tag.size = ScaleSize(ParseDecimalInt(scanner.ReadValue(at, false).c_str()), sizeScale);
        else if (number == kTagMaterial)
            tag.material = ParseDecimalInt(scanner.ReadValue(at, false).c_str());
        else if (number == kTagQuad)
            scanner.ReadQuadAttributes(at, tag);
        // With <b> at p = 0, at is 2, the index of the '>', and the length comes to 3.
        tag.length = at - p + 1;
        tags.push_back(tag);
        if (number == kTagQuad)
        {
            // A quad is complete in itself, so its closing record is made here. Being a copy, it
            // carries the same attribute bits, which TagsBalance needs because it compares whole
            // flag words.
            RichTextTag twin = tag;
            twin.length = 0;
            twin.flags |= kRichTextClosing;
            tags.push_back(twin);
        }
        // The loop's ++p then steps past the tag, so a '<' inside a tag's value starts no tag of
        // its own.
        p = at;
    }
    if (!TagsBalance(tags))
        tags.clear();
}
