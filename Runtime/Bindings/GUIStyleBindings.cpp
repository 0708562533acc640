// MorvoEngine.GUIStyle: handle objects over the style records the GUI draws with. Scripts reach a
// style through its wrapper (self) or through the record's handle (the drawing and measuring
// calls); either way the handle is checked with the GUI record registry first, and a style is
// pinned while it draws or measures, since fonts loaded on the way run script callbacks that may
// free it. An unknown handle draws nothing and measures zero. Drawing goes through the style hooks,
// as the built-in controls' does: they draw only while a GUI pass runs.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GUIContentConversion.h"
#include "Runtime/Bindings/GUIRecordAccess.h"
#include "Runtime/Bindings/OwnedHandles.h"
#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/IMGUI/IMGUIState.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ManagedRuntimeTable.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GUIStyle.h"


namespace
{
// The argument records of Internal_Draw and Internal_DrawWithTextSelection, as the managed structs
// lay them out (the style's handle first, then sequential fields).
struct StyleDrawArguments
{
    // The handle is a bare record address, not a wrapper, so nothing has checked it yet. It may be
    // used only through PinnedGUIStyle, which gives null for an unknown one.
    void* target;
    Rectf position;
    std::int32_t isHover;
    std::int32_t isActive;
    std::int32_t on;
    std::int32_t hasKeyboardFocus;
};
// 8 bytes of handle, 16 of rect and four 4-byte flags make 40. A change in field order keeps the
// size, so this check alone does not prove that the layout still matches the managed struct.
static_assert(sizeof(StyleDrawArguments) == 40);

struct StyleDrawWithTextSelectionArguments
{
    void* target;
    Rectf position;
    std::int32_t firstPos;
    std::int32_t lastPos;
    ColorRGBA cursorColor;
    ColorRGBA selectionColor;
    std::int32_t isHover;
    std::int32_t isActive;
    std::int32_t on;
    std::int32_t hasKeyboardFocus;
    std::int32_t drawSelectionAsComposition;
};
// The fields add up to 84 bytes: 8 for the handle, 16 for the rect, 8 for the two positions, 32
// for the two colours and 20 for the five flags. The pointer's 8-byte alignment pads that to 88.
static_assert(sizeof(StyleDrawWithTextSelectionArguments) == 88);

void GUIStyle_RegisterObjectForAssetGarbageCollection(MonoObject* object)
{
    // A null object is ignored and raises nothing, unlike a null self in the calls below.
    if (object != nullptr)
        RegisterObjectForAssetGarbageCollection(object);
}

// Copies another live style; a null or released other raises "GetRef". A record self already had
// is replaced.
bool CopyStyleInto(MonoObject* self, const void* source)
{
    // The source is pinned before self is touched, so when it turns out to be gone, self keeps the
    // record it had.
    PinnedGUIStyle pinned(source);
    if (pinned.Get() == nullptr)
        return false;
    // The order matters: the old record is detached, the copy is made and adopted, and only then
    // is the old one freed. If a style is copied into itself, source and previous are the same
    // record, which must still be there while NewStyle reads it.
    void* previous = TakeOwnedHandleNativePointer(self);
    AdoptHandleNativePointer(self, ScriptGUIRecords::NewStyle(pinned.Get()));
    ScriptGUIRecords::FreeStyle(previous);
    return true;
}

void GUIStyle_InitCopy(MonoObject* self, MonoObject* other)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    if (other == nullptr)
        RaiseManagedNullReferenceWithMessage("GetRef");
    // ResolveGUIRecordAddress needs a non-null wrapper, hence the two checks above. It only
    // decides whether the wrapper may read the address; whether the style is still live is settled
    // by the pin in CopyStyleInto.
    const void* source = ResolveGUIRecordAddress(other);
    // The helper reports failure instead of raising, so its pin is gone before the exception
    // starts.
    if (!CopyStyleInto(self, source))
        RaiseManagedNullReferenceWithMessage("GetRef");
}

// The name is copied under the lock and made a managed string after it.
bool ReadStyleName(const void* address, std::string& name)
{
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    const GUIStyle* style = ScriptGUIRecords::FindStyleLocked(address);
    if (style != nullptr)
        name = style->m_Name;
    // Found is reported apart from the name, because a live style may have an empty name.
    return style != nullptr;
}

MonoString* GUIStyle_get_name(MonoObject* self)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    const void* address = ResolveGUIRecordAddress(self);
    MonoString* result = nullptr;
    bool found = false;
    {
        // This inner scope ends the string's life before the raise below. Moving the raise inside
        // would leave the function with a string still to be destroyed.
        std::string name;
        found = ReadStyleName(address, name);
        if (found)
            result = ManagedStringFromEngineString(EngineString(name.data(), name.size()));
    }
    if (!found)
        RaiseManagedNullReferenceWithMessage("GetRef");
    return result;
}

bool WriteStyleName(const void* address, MonoString* text)
{
    // The managed text is converted before the lock is taken, so no managed string is handled
    // while the registry is locked. A null text sets an empty name.
    const EngineString utf8 = text != nullptr ? EngineStringFromManaged(text) : EngineString();
    std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
    GUIStyle* style = ScriptGUIRecords::FindStyleLocked(address);
    if (style != nullptr)
        style->m_Name.assign(utf8.c_str(), utf8.size());
    return style != nullptr;
}

void GUIStyle_set_name(MonoObject* self, MonoString* text)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    // As with the getter, the lock and the converted string belong to the helper and are released
    // before the raise.
    if (!WriteStyleName(ResolveGUIRecordAddress(self), text))
        RaiseManagedNullReferenceWithMessage("GetRef");
}

// The handle of a member of self's style; "GetRef" for a style self may not read.
void* StyleMemberHandle(MonoObject* self, void* (*memberHandleLocked)(const void*, int), int index)
{
    if (self == nullptr)
        RaiseManagedNullReference();
    const void* style = ResolveGUIRecordAddress(self);
    bool found = false;
    void* member = nullptr;
    {
        // The style is looked up and its member's handle fetched under one lock, so the style
        // cannot be freed between the two steps. A live style with an index out of range still
        // counts as found: the caller gets null and no exception.
        std::lock_guard<std::mutex> guard(ScriptGUIRecords::Lock());
        found = ScriptGUIRecords::FindStyleLocked(style) != nullptr;
        if (found)
            member = memberHandleLocked(style, index);
    }
    if (!found)
        RaiseManagedNullReferenceWithMessage("GetRef");
    return member;
}

// Indices outside 0..7 and 0..3 give a null handle and assign nothing.
void* GUIStyle_GetStyleStatePtr(MonoObject* self, int index)
{
    // The handle points into self's style and is no copy, so it stops resolving once that style is
    // freed.
    return StyleMemberHandle(self, &ScriptGUIRecords::StyleStateHandleLocked, index);
}

// An unknown source state (never made, freed, or inside a freed style) is not copied.
void GUIStyle_AssignStyleState(MonoObject* self, int index, void* source)
{
    // WithGUIRecord already holds the registry lock while this body runs, so the source is looked
    // up with the Locked function. Taking the lock again here would lock a std::mutex twice on one
    // thread, which is undefined behaviour.
    WithGUIRecord<GUIStyle>(self, [index, source](GUIStyle& style) {
        GUIStyleState* target = GUIStyleStateAt(style, index);
        const GUIStyleState* from = ScriptGUIRecords::FindStateLocked(source);
        // The contents are copied, so the target stays part of its own style and the source record
        // remains separate. If either side is missing, the style is left as it was.
        if (target != nullptr && from != nullptr)
            *target = *from;
    });
}

void* GUIStyle_GetRectOffsetPtr(MonoObject* self, int index)
{
    // Shares the state getter's path and differs only in the member function passed in, so both
    // raise and return null in the same cases.
    return StyleMemberHandle(self, &ScriptGUIRecords::StyleOffsetHandleLocked, index);
}

void GUIStyle_AssignRectOffset(MonoObject* self, int index, void* source)
{
    // The same pattern as for states: both records are found under the one lock that WithGUIRecord
    // holds, and the offset's values are copied over.
    WithGUIRecord<GUIStyle>(self, [index, source](GUIStyle& style) {
        RectOffset* target = GUIStyleOffsetAt(style, index);
        const RectOffset* from = ScriptGUIRecords::FindOffsetLocked(source);
        if (target != nullptr && from != nullptr)
            *target = *from;
    });
}

// The field is a template argument, so each property gets a plain function of its own that can be
// put in the binding table. For example, StyleInt<&GUIStyle::m_FontSize> is what get_fontSize
// calls.
template <std::int32_t GUIStyle::*Field>
int StyleInt(MonoObject* self)
{
    return WithGUIRecord<GUIStyle>(self, [](GUIStyle& style) { return style.*Field; });
}

template <std::int32_t GUIStyle::*Field>
void SetStyleInt(MonoObject* self, int value)
{
    // The value is captured by copy and stored as given, so the property reads back the same
    // number.
    WithGUIRecord<GUIStyle>(self, [value](GUIStyle& style) { style.*Field = value; });
}

template <float GUIStyle::*Field>
float StyleFloat(MonoObject* self)
{
    return WithGUIRecord<GUIStyle>(self, [](GUIStyle& style) { return style.*Field; });
}

template <float GUIStyle::*Field>
void SetStyleFloat(MonoObject* self, float value)
{
    WithGUIRecord<GUIStyle>(self, [value](GUIStyle& style) { style.*Field = value; });
}

template <bool GUIStyle::*Field>
ManagedBool StyleFlag(MonoObject* self)
{
    // The body returns a plain bool, and the conversion to the managed form happens after the lock
    // is released.
    return ToManagedBool(WithGUIRecord<GUIStyle>(self, [](GUIStyle& style) { return style.*Field; }));
}

template <bool GUIStyle::*Field>
void SetStyleFlag(MonoObject* self, ManagedBool value)
{
    // Converted once outside the body, so the field receives a true C++ bool and not the raw
    // managed value.
    const bool flag = FromManagedBool(value);
    WithGUIRecord<GUIStyle>(self, [flag](GUIStyle& style) { style.*Field = flag; });
}

template <Vector2f GUIStyle::*Field>
void StyleVector(MonoObject* self, Vector2f* value)
{
    *value = WithGUIRecord<GUIStyle>(self, [](GUIStyle& style) { return style.*Field; });
}

template <Vector2f GUIStyle::*Field>
void SetStyleVector(MonoObject* self, const Vector2f* value)
{
    // The vector is read through the caller's pointer before the record is looked up; the body
    // then works on its own copy.
    const Vector2f v = *value;
    WithGUIRecord<GUIStyle>(self, [v](GUIStyle& style) { style.*Field = v; });
}

// Only a live font is kept.
void GUIStyle_SetFontInternal(MonoObject* self, MonoObject* font)
{
    // The font is resolved before the lock is taken, as the body may not call into managed code.
    // The style stores an instance ID and no pointer: 0 stands for no font, which is what a null,
    // destroyed or other object gives.
    Object* resolved = ManagedToObjectOfClass(font, ClassID::Font);
    const std::int32_t id = resolved != nullptr ? resolved->GetInstanceID() : 0;
    WithGUIRecord<GUIStyle>(self, [id](GUIStyle& style) { style.m_Font = id; });
}

MonoObject* GUIStyle_GetFontInternal(MonoObject* self)
{
    const std::int32_t id = WithGUIRecord<GUIStyle>(self, [](GUIStyle& style) { return style.m_Font.GetInstanceID(); });
    // The ID is turned back into an object at each read, so a font destroyed after it was set
    // comes back as null. The lookup and the wrapper stay outside the body above, which may not
    // call into managed code.
    Object* font = InstanceIDToObjectOfClass(id, ClassID::Font);
    return font != nullptr ? WrapperForObject(font) : nullptr;
}

float GUIStyle_Internal_GetLineHeight(void* target)
{
    // Calls that take a handle answer with a default for an unknown style, where the property
    // accessors taking self raise "GetRef".
    PinnedGUIStyle pinned(target);
    return pinned.Get() != nullptr ? pinned.Get()->GetLineHeight() : 0.0f;
}

void GUIStyle_Internal_Draw(MonoObject* content, const StyleDrawArguments* arguments)
{
    // The arguments are copied at once, so nothing after this line reads the caller's struct
    // again, whatever runs during the draw.
    const StyleDrawArguments args = *arguments;
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    // The content is converted before the style is looked up, so a null content is logged even
    // when the handle is unknown. The pin then lasts until the function returns, covering the
    // whole draw.
    PinnedGUIStyle pinned(args.target);
    const IMGUIStyleHooks* hooks = GetIMGUIStyleHooks();
    // Three things may be missing: the style, the hook table, and this one hook in the table. In
    // each case nothing is drawn and nothing is raised. The managed flags are 32-bit ints, and any
    // nonzero value counts as true.
    if (pinned.Get() != nullptr && hooks != nullptr && hooks->draw != nullptr)
        hooks->draw(*pinned.Get(), args.position, converted, args.isHover != 0, args.isActive != 0, args.on != 0,
                    args.hasKeyboardFocus != 0);
}

// Unlike Internal_Draw, this passes a control ID and no hover, active or focus flags, so those are
// left to the hook. Both managed entry points below come here, so a change affects plain draws and
// prefix labels alike.
void DrawStyleForControl(void* target, const Rectf* position, MonoObject* content, int controlID, ManagedBool on)
{
    const Rectf rect = *position;
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    PinnedGUIStyle pinned(target);
    const IMGUIStyleHooks* hooks = GetIMGUIStyleHooks();
    if (pinned.Get() != nullptr && hooks != nullptr && hooks->drawForControl != nullptr)
        hooks->drawForControl(*pinned.Get(), rect, converted, controlID, FromManagedBool(on));
}

void GUIStyle_INTERNAL_CALL_Internal_Draw2(void* target, const Rectf* position, MonoObject* content, int controlID,
                                           ManagedBool on)
{
    DrawStyleForControl(target, position, content, controlID, on);
}

// Its own content record (a local here), so a label drawn while another content is in use
// leaves that one alone.
void GUIStyle_INTERNAL_CALL_Internal_DrawPrefixLabel(void* target, const Rectf* position, MonoObject* content,
                                                     int controlID, ManagedBool on)
{
    DrawStyleForControl(target, position, content, controlID, on);
}

float GUIStyle_Internal_GetCursorFlashOffset()
{
    // Without a manager there has been no input to count from, so the offset is 0.
    const IMGUIManager* manager = TryGetIMGUIManager();
    return manager != nullptr ? static_cast<float>(manager->GetLastInputTime()) : 0.0f;
}

void GUIStyle_INTERNAL_CALL_Internal_DrawCursor(void* target, const Rectf* position, MonoObject* content, int index,
                                                const ColorRGBA* cursorColor)
{
    const Rectf rect = *position;
    const ColorRGBA color = *cursorColor;
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    PinnedGUIStyle pinned(target);
    // The cursor does not go through the style hooks: DrawCursor needs the GUI state itself. A
    // missing state therefore plays the part that a missing hook plays in the other draws, and
    // nothing is drawn.
    IMGUIState* state = TryGetIMGUIState();
    if (pinned.Get() != nullptr && state != nullptr)
        pinned.Get()->DrawCursor(*state, rect, converted, index, color);
}

void GUIStyle_Internal_DrawWithTextSelection(MonoObject* content, const StyleDrawWithTextSelectionArguments* arguments)
{
    // Copied whole for the same reason as in Internal_Draw; here the copy also holds both colours
    // and the selection's ends.
    const StyleDrawWithTextSelectionArguments args = *arguments;
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    PinnedGUIStyle pinned(args.target);
    const IMGUIStyleHooks* hooks = GetIMGUIStyleHooks();
    // The hook's parameter order is not the struct's: drawSelectionAsComposition comes last in the
    // struct but goes before firstPos here. The neighbouring bools and ints convert to each other
    // silently, so check the order by hand when changing either side.
    if (pinned.Get() != nullptr && hooks != nullptr && hooks->drawWithTextSelection != nullptr)
        hooks->drawWithTextSelection(*pinned.Get(), args.position, converted, args.isHover != 0, args.isActive != 0,
                                     args.on != 0, args.hasKeyboardFocus != 0, args.drawSelectionAsComposition != 0,
                                     args.firstPos, args.lastPos, args.cursorColor, args.selectionColor);
}

// A null or destroyed font makes the built-in one the default again.
void GUIStyle_SetDefaultFont(MonoObject* font)
{
    // Concerns no single style, so there is no handle to check. Where SetFontInternal stores an ID
    // in one record, this hands over the font itself.
    SetDefaultFont(static_cast<Font*>(ManagedToObjectOfClass(font, ClassID::Font)));
}

void GUIStyle_INTERNAL_CALL_Internal_GetCursorPixelPosition(void* target, const Rectf* position, MonoObject* content,
                                                            int index, Vector2f* result)
{
    const Rectf rect = *position;
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    // The result is written in both cases, so with an unknown style the caller reads (0, 0) and
    // not whatever the memory held before.
    PinnedGUIStyle pinned(target);
    *result = pinned.Get() != nullptr ? pinned.Get()->GetCursorPixelPosition(rect, converted, index) : Vector2f(0.0f, 0.0f);
}

// The reverse of the call above: a point goes in and a text index comes out. Rect and point are
// both copied before the content is converted.
int GUIStyle_INTERNAL_CALL_Internal_GetCursorStringIndex(void* target, const Rectf* position, MonoObject* content,
                                                         const Vector2f* point)
{
    const Rectf rect = *position;
    const Vector2f at = *point;
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    PinnedGUIStyle pinned(target);
    return pinned.Get() != nullptr ? pinned.Get()->GetCursorStringIndex(rect, converted, at) : 0;
}

int GUIStyle_Internal_GetNumCharactersThatFitWithinWidth(void* target, MonoString* text, float width)
{
    // Takes bare text and no GUIContent, so a null string simply counts as empty and no message is
    // logged. The text is converted before the style is pinned, as the content is elsewhere.
    const UTF16String units = UTF16FromManaged(text);
    PinnedGUIStyle pinned(target);
    return pinned.Get() != nullptr ? pinned.Get()->GetNumCharactersThatFitWithinWidth(units, width) : 0;
}

void GUIStyle_Internal_CalcSize(void* target, MonoObject* content, Vector2f* size)
{
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    // The pin matters for measuring as much as for drawing, since fonts can be loaded here too.
    // Keep it alive until the result has been computed.
    PinnedGUIStyle pinned(target);
    *size = pinned.Get() != nullptr ? pinned.Get()->CalcSize(converted) : Vector2f(0.0f, 0.0f);
}

float GUIStyle_Internal_CalcHeight(void* target, MonoObject* content, float width)
{
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    PinnedGUIStyle pinned(target);
    // The height is worked out for the width given, while CalcSize above takes no width at all.
    return pinned.Get() != nullptr ? pinned.Get()->CalcHeight(converted, width) : 0.0f;
}

void GUIStyle_Internal_CalcMinMaxWidth(void* target, MonoObject* content, float* minWidth, float* maxWidth)
{
    GUIContent converted;
    GUIContentFromManaged(content, converted);
    PinnedGUIStyle pinned(target);
    // The style writes into locals, and the caller's two floats are set once at the end. Starting
    // at 0 makes an unknown style give a range of 0 to 0.
    float low = 0.0f;
    float high = 0.0f;
    if (pinned.Get() != nullptr)
        pinned.Get()->CalcMinMaxWidth(converted, &low, &high);
    *minWidth = low;
    *maxWidth = high;
}
} // namespace

// A property's getter and setter rows.
#define GUI_STYLE_PROPERTY(CALL, name, getter, setter)                                                       \
    CALL("MorvoEngine.GUIStyle::get_" name, getter)                                                          \
    CALL("MorvoEngine.GUIStyle::set_" name, setter)
// Neighbouring string literals join, so GUI_STYLE_INT(CALL, "fontSize", m_FontSize) makes the two
// rows "MorvoEngine.GUIStyle::get_fontSize" and "MorvoEngine.GUIStyle::set_fontSize". The name
// must be a literal for this to work.
#define GUI_STYLE_INT(CALL, name, field) GUI_STYLE_PROPERTY(CALL, name, StyleInt<&GUIStyle::field>, SetStyleInt<&GUIStyle::field>)
// The macro must match the field's type: the accessors take a pointer to a float member, so naming
// an int or bool field here fails to compile.
#define GUI_STYLE_FLOAT(CALL, name, field)                                                                   \
    GUI_STYLE_PROPERTY(CALL, name, StyleFloat<&GUIStyle::field>, SetStyleFloat<&GUIStyle::field>)
// Separate from the int rows because the value crosses as a ManagedBool and has to be converted
// both ways.
#define GUI_STYLE_FLAG(CALL, name, field) GUI_STYLE_PROPERTY(CALL, name, StyleFlag<&GUIStyle::field>, SetStyleFlag<&GUIStyle::field>)

// Init and Cleanup are the constructor's and the finalizer's calls, the same functions the
// scripting bridge binds for script fields.
#define GUI_STYLE_CALLS(CALL)                                                                                \
    CALL("MorvoEngine.GUIStyle::RegisterObjectForAssetGarbageCollection",                                   \
         GUIStyle_RegisterObjectForAssetGarbageCollection)                                                   \
    CALL("MorvoEngine.GUIStyle::Init", GUIStyleInit, AnyThread)                                             \
    CALL("MorvoEngine.GUIStyle::InitCopy", GUIStyle_InitCopy)                                               \
    CALL("MorvoEngine.GUIStyle::Cleanup", GUIStyleCleanup, AnyThread)                                       \
    CALL("MorvoEngine.GUIStyle::get_name", GUIStyle_get_name)                                               \
    CALL("MorvoEngine.GUIStyle::set_name", GUIStyle_set_name)                                               \
    CALL("MorvoEngine.GUIStyle::GetStyleStatePtr", GUIStyle_GetStyleStatePtr)                               \
    CALL("MorvoEngine.GUIStyle::AssignStyleState", GUIStyle_AssignStyleState)                               \
    CALL("MorvoEngine.GUIStyle::GetRectOffsetPtr", GUIStyle_GetRectOffsetPtr)                               \
    CALL("MorvoEngine.GUIStyle::AssignRectOffset", GUIStyle_AssignRectOffset)                               \
    GUI_STYLE_INT(CALL, "imagePosition", m_ImagePosition)                                                          \
    GUI_STYLE_INT(CALL, "alignment", m_Alignment)                                                                  \
    GUI_STYLE_FLAG(CALL, "wordWrap", m_WordWrap)                                                                   \
    GUI_STYLE_INT(CALL, "clipping", m_TextClipping)                                                                \
    CALL("MorvoEngine.GUIStyle::INTERNAL_get_contentOffset", StyleVector<&GUIStyle::m_ContentOffset>)        \
    CALL("MorvoEngine.GUIStyle::INTERNAL_set_contentOffset", SetStyleVector<&GUIStyle::m_ContentOffset>)     \
    CALL("MorvoEngine.GUIStyle::INTERNAL_get_Internal_clipOffset", StyleVector<&GUIStyle::m_ClipOffset>)     \
    CALL("MorvoEngine.GUIStyle::INTERNAL_set_Internal_clipOffset", SetStyleVector<&GUIStyle::m_ClipOffset>)  \
    GUI_STYLE_FLOAT(CALL, "fixedWidth", m_FixedWidth)                                                              \
    GUI_STYLE_FLOAT(CALL, "fixedHeight", m_FixedHeight)                                                            \
    GUI_STYLE_FLAG(CALL, "stretchWidth", m_StretchWidth)                                                           \
    GUI_STYLE_FLAG(CALL, "stretchHeight", m_StretchHeight)                                                         \
    GUI_STYLE_INT(CALL, "fontSize", m_FontSize)                                                                    \
    GUI_STYLE_INT(CALL, "fontStyle", m_FontStyle)                                                                  \
    GUI_STYLE_FLAG(CALL, "richText", m_RichText)                                                                   \
    CALL("MorvoEngine.GUIStyle::Internal_GetLineHeight", GUIStyle_Internal_GetLineHeight)                   \
    CALL("MorvoEngine.GUIStyle::SetFontInternal", GUIStyle_SetFontInternal)                                 \
    CALL("MorvoEngine.GUIStyle::GetFontInternal", GUIStyle_GetFontInternal)                                 \
    CALL("MorvoEngine.GUIStyle::Internal_Draw", GUIStyle_Internal_Draw)                                     \
    CALL("MorvoEngine.GUIStyle::INTERNAL_CALL_Internal_Draw2", GUIStyle_INTERNAL_CALL_Internal_Draw2)       \
    CALL("MorvoEngine.GUIStyle::INTERNAL_CALL_Internal_DrawPrefixLabel",                                    \
         GUIStyle_INTERNAL_CALL_Internal_DrawPrefixLabel)                                                    \
    CALL("MorvoEngine.GUIStyle::Internal_GetCursorFlashOffset", GUIStyle_Internal_GetCursorFlashOffset)     \
    CALL("MorvoEngine.GUIStyle::INTERNAL_CALL_Internal_DrawCursor", GUIStyle_INTERNAL_CALL_Internal_DrawCursor) \
    CALL("MorvoEngine.GUIStyle::Internal_DrawWithTextSelection", GUIStyle_Internal_DrawWithTextSelection)   \
    CALL("MorvoEngine.GUIStyle::SetDefaultFont", GUIStyle_SetDefaultFont)                                   \
    CALL("MorvoEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorPixelPosition",                             \
         GUIStyle_INTERNAL_CALL_Internal_GetCursorPixelPosition)                                             \
    CALL("MorvoEngine.GUIStyle::INTERNAL_CALL_Internal_GetCursorStringIndex",                               \
         GUIStyle_INTERNAL_CALL_Internal_GetCursorStringIndex)                                               \
    CALL("MorvoEngine.GUIStyle::Internal_GetNumCharactersThatFitWithinWidth",                               \
         GUIStyle_Internal_GetNumCharactersThatFitWithinWidth)                                               \
    CALL("MorvoEngine.GUIStyle::Internal_CalcSize", GUIStyle_Internal_CalcSize)                             \
    CALL("MorvoEngine.GUIStyle::Internal_CalcHeight", GUIStyle_Internal_CalcHeight)                         \
    CALL("MorvoEngine.GUIStyle::Internal_CalcMinMaxWidth", GUIStyle_Internal_CalcMinMaxWidth)

// In this list only Init and Cleanup are marked AnyThread. Mono runs finalizers on a thread of its
// own, so Cleanup cannot count on being called from the main thread.
MORVO_DEFINE_BINDING_TABLE(g_GUIStyleBindings, GUI_STYLE_CALLS)
