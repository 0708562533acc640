#pragma once

// The engine values behind the managed wrapper classes that script fields hold (AnimationCurve,
// Gradient, RectOffset, GUIStyle), with the serialized layouts of the two GUI records. The GUI
// module owns the full style; this is the record as serialization needs it.
#include "Runtime/Foundation/Math/AnimationCurve.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Gradient.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cstdint>

// A reference stored under a fixed type name, held as an instance ID.
template <const char* kTypeName>
struct NamedObjectReference
{
    std::int32_t instanceID = 0;
    static const char* GetTypeString() { return kTypeName; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferPPtr(instanceID);
    }
};
inline constexpr char kTexture2DReferenceType[] = "PPtr<Texture2D>";
inline constexpr char kFontReferenceType[] = "PPtr<Font>";

struct RectOffset
{
    std::int32_t left = 0;
    std::int32_t right = 0;
    std::int32_t top = 0;
    std::int32_t bottom = 0;

    static const char* GetTypeString() { return "RectOffset"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(left, "m_Left");
        transfer.Transfer(right, "m_Right");
        transfer.Transfer(top, "m_Top");
        transfer.Transfer(bottom, "m_Bottom");
    }
};

struct GUIStyleState
{
    NamedObjectReference<kTexture2DReferenceType> background;
    ColorRGBA textColor{0.0f, 0.0f, 0.0f, 1.0f};

    static const char* GetTypeString() { return "GUIStyleState"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(background, "m_Background");
        transfer.Transfer(textColor, "m_TextColor");
    }
};

struct GUIStyle
{
    static constexpr int kStateCount = 8;

    EngineString name;
    GUIStyleState states[kStateCount];
    RectOffset border;
    RectOffset margin;
    RectOffset padding;
    RectOffset overflow;
    NamedObjectReference<kFontReferenceType> font;
    std::int32_t fontSize = 0;
    std::int32_t fontStyle = 0;
    std::int32_t alignment = 0;
    bool wordWrap = false;
    bool richText = true;
    std::int32_t textClipping = 0;
    std::int32_t imagePosition = 0;
    Vector2f contentOffset{0.0f, 0.0f};
    float fixedWidth = 0.0f;
    float fixedHeight = 0.0f;
    bool stretchWidth = true;
    bool stretchHeight = false;

    static const char* GetTypeString() { return "GUIStyle"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        static const char* const kStateNames[kStateCount] = {"m_Normal",   "m_Hover",   "m_Active",   "m_Focused",
                                                             "m_OnNormal", "m_OnHover", "m_OnActive", "m_OnFocused"};
        transfer.Transfer(name, "m_Name");
        for (int i = 0; i < kStateCount; ++i)
            transfer.Transfer(states[i], kStateNames[i]);
        transfer.Transfer(border, "m_Border");
        transfer.Transfer(margin, "m_Margin");
        transfer.Transfer(padding, "m_Padding");
        transfer.Transfer(overflow, "m_Overflow");
        transfer.Transfer(font, "m_Font");
        transfer.Transfer(fontSize, "m_FontSize");
        transfer.Transfer(fontStyle, "m_FontStyle");
        transfer.Transfer(alignment, "m_Alignment");
        transfer.Transfer(wordWrap, "m_WordWrap");
        transfer.Transfer(richText, "m_RichText");
        transfer.Align();
        transfer.Transfer(textClipping, "m_TextClipping");
        transfer.Transfer(imagePosition, "m_ImagePosition");
        transfer.Transfer(contentOffset, "m_ContentOffset");
        transfer.Transfer(fixedWidth, "m_FixedWidth");
        transfer.Transfer(fixedHeight, "m_FixedHeight");
        transfer.Transfer(stretchWidth, "m_StretchWidth");
        transfer.Transfer(stretchHeight, "m_StretchHeight");
        transfer.Align();
    }
};

// The engine value a wrapper object holds in its first field; null for a null object or one whose
// value was never made.
template <typename EngineValue>
inline EngineValue* WrappedEngineValue(MonoObject* wrapper)
{
    if (wrapper == nullptr)
        return nullptr;
    return *reinterpret_cast<EngineValue**>(reinterpret_cast<char*>(wrapper) + g_ManagedLayout.objectHeaderSize);
}

// A default engine curve as the wrapper's constructor makes it: no keys, clamped at both ends.
AnimationCurve DefaultScriptAnimationCurve();

// The gradient wrapper's constructor (a default gradient; none when memory ran out) and finalizer,
// also bound by the gradient's class table.
void GradientInit(MonoObject* self);
void GradientCleanup(MonoObject* self);
// The rect offset wrapper's constructor (a zeroed record; none when memory ran out) and finalizer,
// also bound by the rect offset's class table.
void RectOffsetInit(MonoObject* self);
void RectOffsetCleanup(MonoObject* self);

// Registers the wrapper classes' constructors and finalizers with the runtime.
void RegisterScriptFieldWrapperCalls();
// Those calls (Init and Cleanup of AnimationCurve, Gradient, RectOffset and GUIStyle): a class
// table that holds one of the names binds the same function.
const ManagedInternalCall* ScriptFieldWrapperCalls(int& count);
