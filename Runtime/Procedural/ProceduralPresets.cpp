/*
 * Turns the input values of a procedural material into preset text and applies such text back to a
 * material's inputs. Writing walks the inputs in order and prints one line for each. Reading
 * checks the first line for the format version, then scans line by line, looks up the named input
 * and hands its parsed value to the caller's setter. The inputs themselves are only read here, so
 * what a preset changes is up to the setter.
 */
#include "Runtime/Procedural/ProceduralPresets.h"

#include "Runtime/Foundation/Utilities/StringUtilities.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Truncation toward zero that stays defined for any stored float.
int TruncateToInt(float value)
{
    // NaN is handled first because clamping would let it through, and converting it to int is
    // undefined.
    if (std::isnan(value))
        return 0;
    // Clamping in double keeps both int limits exact, which float cannot do for 2147483647. A
    // stored 3e9 becomes 2147483647 and -2.7 becomes -2.
    return static_cast<int>(std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0));
}

void AppendValue(EngineString& text, const ProceduralInput& input)
{
    const int type = input.internalType;
    // These types get an empty value attribute; ApplyPresetLine then skips their lines.
    if (type == 5 || type == 6 || type == 7 || type > 10)
        return;
    const int count = GetProceduralComponentCount(type);
    // Large enough for the longest %f of a float: sign, 39 digits, point, 6 decimals and the
    // terminator take 48 bytes.
    char buffer[64];
    for (int index = 0; index < count; ++index)
    {
        if (index > 0)
            text += ",";
        if (IsProceduralIntegerType(type))
            std::snprintf(buffer, sizeof(buffer), "%d", TruncateToInt(input.value.scalar[index]));
        else
            std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(input.value.scalar[index]));
        text += buffer;
    }
}

const ProceduralInput* FindInputNamed(const std::vector<ProceduralInput>& inputs, const std::string& name)
{
    // The sizes are compared first so that std::equal never runs past the stored name. With
    // duplicate names the first input wins.
    for (const ProceduralInput& input : inputs)
        if (input.name.size() == name.size() && std::equal(name.begin(), name.end(), input.name.c_str()))
            return &input;
    return nullptr;
}

// One `presetinput` line: the input it names, its type and value, or nothing.
void ApplyPresetLine(const std::vector<ProceduralInput>& inputs, std::string_view line,
                     const ProceduralPresetSetter& setter)
{
    std::vector<std::string> items;
    if (ReadPresetAttribute(line, "identifier", items) != 1)
        return;
    const ProceduralInput* input = FindInputNamed(inputs, items[0]);
    // These two inputs are written to presets like the others but are never set from one.
    if (input == nullptr || input->name == "$normalformat" || input->name == "$outputsize")
        return;
    if (ReadPresetAttribute(line, "type", items) != 1)
        return;
    const int type = ParseDecimalInt(items[0].c_str());
    // A preset made when the input had another type must not be applied, as its components would
    // be misread.
    if (type != input->internalType || type == 5)
        return;
    const int count = GetProceduralComponentCount(type);
    // The count of items must fit the type exactly. The zero test is needed because an empty value
    // gives 0 items, which would match a type with no components.
    if (ReadPresetAttribute(line, "value", items) != count || count == 0)
        return;
    ProceduralValueRecord value;
    for (int index = 0; index < count; ++index)
        value.scalar[index] = ParseFloat(items[index].c_str());
    setter(input->name, value);
}
} // namespace

EngineString WriteProceduralPreset(const std::vector<ProceduralInput>& inputs)
{
    EngineString text;
    text += "<sbspresets formatversion=\"1.0\" count=\"1\">\n";
    text += " <sbspreset pkgurl=\"\" description=\"\" label=\"\">\n";
    char number[32];
    for (const ProceduralInput& input : inputs)
    {
        text += " <presetinput identifier=\"";
        text += input.name;
        text += "\" uid=\"";
        std::snprintf(number, sizeof(number), "%d", static_cast<int>(input.internalIdentifier));
        text += number;
        text += "\" type=\"";
        std::snprintf(number, sizeof(number), "%d", static_cast<int>(input.internalType));
        text += number;
        text += "\" value=\"";
        AppendValue(text, input);
        text += "\"/>\n";
    }
    text += " </sbspreset>\n";
    text += "</sbspresets>\n";
    return text;
}

int ReadPresetAttribute(std::string_view line, std::string_view attribute, std::vector<std::string>& items)
{
    items.clear();
    const std::size_t found = line.find(attribute);
    if (found == std::string_view::npos)
        return 0;
    std::string_view rest = line.substr(found + attribute.size());
    if (rest.size() < 2 || rest[0] != '=' || rest[1] != '"')
        return 0;
    rest.remove_prefix(2);
    const std::size_t end = rest.find('"');
    // Without a closing quote the rest of the line is taken as the value.
    if (end != std::string_view::npos)
        rest = rest.substr(0, end);
    std::string item;
    for (char c : rest)
    {
        // Each comma closes an item, even an empty one, while an empty tail is dropped: "1,,2"
        // gives three items and "1,2," gives two.
        if (c == ',')
        {
            items.push_back(item);
            item.clear();
        }
        else
            item.push_back(c);
    }
    if (!item.empty())
        items.push_back(item);
    return static_cast<int>(items.size());
}

bool ApplyProceduralPreset(const std::vector<ProceduralInput>& inputs, std::string_view text,
                           const ProceduralPresetSetter& setter)
{
    std::size_t lineEnd = text.find('\n');
    const std::string_view first = text.substr(0, lineEnd);
    if (first.find("formatversion=\"1.0\"") == std::string_view::npos)
        return false;
    // Starts behind the first line. Text without any newline skips the loop, so a lone valid
    // header still returns true with nothing set.
    while (lineEnd != std::string_view::npos)
    {
        const std::size_t start = lineEnd + 1;
        lineEnd = text.find('\n', start);
        const std::string_view line = text.substr(start, lineEnd == std::string_view::npos ? std::string_view::npos : lineEnd - start);
        // The closing tag ends the scan, so later lines are ignored.
        if (line.find("/sbspreset") != std::string_view::npos)
            break;
        if (line.find("presetinput") != std::string_view::npos)
            ApplyPresetLine(inputs, line, setter);
    }
    return true;
}
