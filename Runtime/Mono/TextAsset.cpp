/*
 * Holds a text or byte block for serialization and filters text that cannot become a managed
 * string. SetTextChecked stores its input first, asks IsTextAcceptedAsManagedString unless the
 * caller says it is binary, and on refusal replaces it with a filtered copy. Transfer then carries
 * the stored script and path name after the base object's fields.
 */
#include "Runtime/Mono/TextAsset.h"

#include "Runtime/Foundation/Strings/UTF16String.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Serialization/ObjectSerialize.h"

TextAsset::TextAsset(MemoryLabel label, ObjectCreationMode mode) : NamedObject(label, mode) {}

TextAsset::~TextAsset() = default;

Object* ProduceTextAsset(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TextAsset, label)(label, mode);
}

bool IsTextAcceptedAsManagedString(const EngineString& text)
{
    // The loaded runtime gives the verdict itself: a null string means refusal. Otherwise the
    // engine's converter decides, and its output is thrown away.
    if (IsManagedRuntimeLoaded() && g_ManagedRuntime.mono_string_new_wrapper != nullptr)
        return MONO(mono_string_new_wrapper)(text.c_str()) != nullptr;
    dynamic_array<UTF16Unit> units(kMemTempAlloc);
    // Empty text is accepted whatever the converter answers for it.
    return ConvertUTF8toUTF16String(text, units) || text.empty();
}

bool TextAsset::SetTextChecked(const EngineString& text, bool binary)
{
    m_Script = text;
    if (binary || IsTextAcceptedAsManagedString(m_Script))
        return true;
    // Not UTF-8: keep the plain ASCII bytes so the text still reads as a string.
    EngineString ascii;
    for (std::size_t index = 0; index < text.size(); ++index)
    {
        const unsigned char byte = static_cast<unsigned char>(text[index]);
        // The bytes "A", 0xE9, "B" become "AB"; 0x7F itself is dropped too.
        if (byte < 0x7F)
            ascii.push_back(static_cast<char>(byte));
    }
    m_Script = ascii;
    return true;
}

const EngineString& TextAsset::GetDefinedClassName() const
{
    static const EngineString kEmpty;
    return kEmpty;
}

template <typename TransferFunction>
void TextAsset::Transfer(TransferFunction& transfer)
{
    // The base fields come first; this order is the stream layout.
    NamedObject::Transfer(transfer);
    // Strings leave the stream aligned.
    transfer.Transfer(m_Script, "m_Script");
    transfer.Transfer(m_PathName, "m_PathName");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(TextAsset)

// Shader assets and other text assets of higher libraries transfer their text part through these.
template void TextAsset::Transfer(SafeBinaryRead&);
template void TextAsset::Transfer(StreamedBinaryRead<true>&);
template void TextAsset::Transfer(ProxyTransfer&);
template void TextAsset::Transfer(RemapPPtrTransfer&);
template void TextAsset::Transfer(StreamedBinaryRead<false>&);
template void TextAsset::Transfer(StreamedBinaryWrite<false>&);
