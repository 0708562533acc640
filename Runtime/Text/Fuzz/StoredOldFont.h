/*
 * Holds the fields of an older font record, with their defaults, and passes them to a transfer
 * object in stored order. One template serves whatever transfer type is given.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Serialization/SerializeTraits.h"
#include "Runtime/Text/Font.h"

// A font as versions 1 to 3 stored it: the grid fields, no dynamic ones.
struct StoredOldFont
{
    // A plain field, so a caller can set another version before the transfer. It changes only the
    // number declared, not which fields follow.
    int version = 3;
    EngineString name;
    std::int32_t asciiStartOffset = 32;
    float kerning = 1.0f;
    float lineSpacing = 1.5f;
    std::vector<CharacterInfo> rects;
    PPtr<Texture> texture;
    bool gridFont = true;
    std::int32_t countX = 16, countY = 16;
    std::vector<SerializePair<std::int32_t, float>> perCharacterKerning;
    static const char* GetTypeString() { return "Font"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(version);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(asciiStartOffset, "m_AsciiStartOffset");
        transfer.Transfer(kerning, "m_Kerning");
        transfer.Transfer(lineSpacing, "m_LineSpacing");
        transfer.Transfer(rects, "m_CharacterRects");
        transfer.Transfer(texture, "m_Texture");
        transfer.Transfer(gridFont, "m_GridFont");
        // Pads after the bool, so that the integers behind it start at an aligned position.
        transfer.Align();
        transfer.Transfer(countX, "m_FontCountX");
        transfer.Transfer(countY, "m_FontCountY");
        transfer.Transfer(perCharacterKerning, "m_PerCharacterKerning");
    }
};
