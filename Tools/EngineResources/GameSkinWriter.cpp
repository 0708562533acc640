/*
 * Makes the built-in game GUI skin for the engine resource file: small drawn textures, a script
 * asset and a behaviour object, plus the bytes of the skin's style fields. The work has two
 * halves. First the objects are produced with their local IDs, and the caller describes them as a
 * file; then the style data is written from a native record and put in place of whatever the
 * behaviour's instance wrote. Styles name their textures by string, a lookup turns the names into
 * instance IDs, and an encoder turns those into local IDs. The objects must live until the second
 * half is done.
 */
#include "Tools/EngineResources/GameSkinWriter.h"

#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Text/GUIStyle.h"
#include "Runtime/Textures/Classes/Texture2D.h"

namespace
{
const std::int32_t kGameSkinLocalID = 11000;
const std::int32_t kGUISkinScriptLocalID = 12001;

// How a skin texture is drawn: a frame with a border of one pixel and cut corners, or a bar through
// the middle (slider tracks), or a frame with a filled square inside (checked toggles).
enum class SkinPicture
{
    Frame,
    HorizontalTrack,
    VerticalTrack,
    Checked,
};

struct SkinTexture
{
    std::int32_t localID;
    const char* name;
    int width;
    int height;
    SkinPicture picture;
    ColorRGBA8 fill;
    ColorRGBA8 border;
};

// The fourth value is alpha: the fills let some of what lies behind show through, the edges do
// not.
constexpr ColorRGBA8 kDarkFill(38, 38, 38, 200);
constexpr ColorRGBA8 kButtonFill(64, 64, 64, 230);
constexpr ColorRGBA8 kHoverFill(84, 84, 84, 240);
constexpr ColorRGBA8 kActiveFill(30, 30, 30, 240);
constexpr ColorRGBA8 kOnFill(50, 70, 100, 240);
constexpr ColorRGBA8 kEdge(110, 110, 110, 255);
constexpr ColorRGBA8 kLightEdge(170, 170, 170, 255);
constexpr ColorRGBA8 kFieldFill(20, 20, 20, 230);

// Names and local IDs as the built-in resource table lists them (the misspelled thumb included).
const SkinTexture kSkinTextures[] = {
    {11001, "box", 12, 12, SkinPicture::Frame, kDarkFill, kEdge},
    {11002, "button active", 12, 12, SkinPicture::Frame, kActiveFill, kLightEdge},
    {11003, "button hover", 12, 12, SkinPicture::Frame, kHoverFill, kLightEdge},
    {11004, "button on hover", 12, 12, SkinPicture::Frame, kHoverFill, kLightEdge},
    {11005, "button on", 12, 12, SkinPicture::Frame, kOnFill, kEdge},
    {11006, "button", 12, 12, SkinPicture::Frame, kButtonFill, kEdge},
    {11007, "horizontal scrollbar thumb", 12, 12, SkinPicture::Frame, kButtonFill, kEdge},
    {11008, "horizontal scrollbar", 12, 12, SkinPicture::Frame, kFieldFill, kEdge},
    {11009, "horizontalslider", 12, 12, SkinPicture::HorizontalTrack, kFieldFill, kEdge},
    {11010, "slider thumb active", 10, 12, SkinPicture::Frame, kActiveFill, kLightEdge},
    {11011, "slider thumb", 10, 12, SkinPicture::Frame, kButtonFill, kEdge},
    {11012, "slidert humb hover", 10, 12, SkinPicture::Frame, kHoverFill, kLightEdge},
    {11013, "toggle active", 14, 14, SkinPicture::Frame, kActiveFill, kLightEdge},
    {11014, "toggle hover", 14, 14, SkinPicture::Frame, kHoverFill, kLightEdge},
    {11015, "toggle on hover", 14, 14, SkinPicture::Checked, kHoverFill, kLightEdge},
    {11016, "toggle on", 14, 14, SkinPicture::Checked, kButtonFill, kEdge},
    {11017, "toggle on active", 14, 14, SkinPicture::Checked, kActiveFill, kLightEdge},
    {11018, "toggle", 14, 14, SkinPicture::Frame, kButtonFill, kEdge},
    {11019, "vertical scrollbar thumb", 12, 12, SkinPicture::Frame, kButtonFill, kEdge},
    {11020, "vertical scrollbar", 12, 12, SkinPicture::Frame, kFieldFill, kEdge},
    {11021, "verticalslider", 12, 12, SkinPicture::VerticalTrack, kFieldFill, kEdge},
    {11022, "window on", 24, 24, SkinPicture::Frame, kDarkFill, kLightEdge},
    {11023, "window", 24, 24, SkinPicture::Frame, kDarkFill, kEdge},
    {11024, "textfield", 12, 12, SkinPicture::Frame, kFieldFill, kEdge},
    {11025, "textfield on", 12, 12, SkinPicture::Frame, kFieldFill, kLightEdge},
    {11026, "textfield hover", 12, 12, SkinPicture::Frame, kFieldFill, kLightEdge},
};

// Gives the colour of one pixel, with x below the width and y below the height, both from 0.
// Tracks return from the switch; Frame and Checked leave it for the shared corner and edge rules,
// except inside the checked square.
ColorRGBA8 SkinPixel(const SkinTexture& texture, int x, int y)
{
    const int w = texture.width;
    const int h = texture.height;
    const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
    const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
    switch (texture.picture)
    {
    case SkinPicture::HorizontalTrack:
        // A band of four rows around the middle. With a height of 12, rows 4 to 7 are drawn: 4 and
        // 7 in the border colour, 5 and 6 in the fill, and the others stay transparent. The band
        // runs the full width without end caps, so stretching it sideways does not change its
        // look.
        if (y < h / 2 - 2 || y > h / 2 + 1)
            return ColorRGBA8(0, 0, 0, 0);
        return y == h / 2 - 2 || y == h / 2 + 1 ? texture.border : texture.fill;
    case SkinPicture::VerticalTrack:
        // The same band turned on its side: a width of 12 gives columns 4 to 7.
        if (x < w / 2 - 2 || x > w / 2 + 1)
            return ColorRGBA8(0, 0, 0, 0);
        return x == w / 2 - 2 || x == w / 2 + 1 ? texture.border : texture.fill;
    case SkinPicture::Checked:
        // Leaves four pixels free on each side, so a 14 by 14 toggle gets a 6 by 6 square, from 4
        // to 9 both ways.
        if (x >= 4 && y >= 4 && x < w - 4 && y < h - 4)
            return texture.border;
        break;
    case SkinPicture::Frame:
        break;
    }
    // Tested before edge, because a corner pixel is an edge pixel too and would otherwise get the
    // border colour.
    if (corner)
        return ColorRGBA8(0, 0, 0, 0);
    return edge ? texture.border : texture.fill;
}

Texture2D* MakeSkinTexture(const SkinTexture& texture)
{
    auto* made = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    made->SetName(texture.name);
    made->InitTexture(texture.width, texture.height, kTexFormatRGBA32, 0, 1, 0);
    // Filled row by row with x running fastest, so pixel (x, y) is at index y * width + x; a 12 by
    // 12 texture gives 144 entries.
    std::vector<ColorRGBA8> pixels;
    for (int y = 0; y < texture.height; ++y)
        for (int x = 0; x < texture.width; ++x)
            pixels.push_back(SkinPixel(texture, x, y));
    made->SetPixels32(0, pixels.data(), static_cast<int>(pixels.size()));
    return made;
}

// Takes left, right, top, bottom in that order: Offset(6, 6, 6, 4) differs from an even border at
// the bottom alone.
RectOffset Offset(int left, int right, int top, int bottom)
{
    RectOffset offset;
    offset.left = left;
    offset.right = right;
    offset.top = top;
    offset.bottom = bottom;
    return offset;
}

const ColorRGBA kText(0.86f, 0.86f, 0.86f, 1.0f);
const ColorRGBA kBrightText(1.0f, 1.0f, 1.0f, 1.0f);

// The skin's styles, in the managed skin's field order.
const char* const kStyleFields[] = {"m_box",
                                    "m_button",
                                    "m_toggle",
                                    "m_label",
                                    "m_textField",
                                    "m_textArea",
                                    "m_window",
                                    "m_horizontalSlider",
                                    "m_horizontalSliderThumb",
                                    "m_verticalSlider",
                                    "m_verticalSliderThumb",
                                    "m_horizontalScrollbar",
                                    "m_horizontalScrollbarThumb",
                                    "m_horizontalScrollbarLeftButton",
                                    "m_horizontalScrollbarRightButton",
                                    "m_verticalScrollbar",
                                    "m_verticalScrollbarThumb",
                                    "m_verticalScrollbarUpButton",
                                    "m_verticalScrollbarDownButton",
                                    "m_ScrollView"};
// Twenty. It sizes the style array and bounds both loops over the styles, so the field names and
// kSkinStyles must grow together.
constexpr int kStyleCount = sizeof(kStyleFields) / sizeof(kStyleFields[0]);

// The record that is written in place of a managed skin instance. The bytes follow the order of
// the Transfer calls, so that order has to be the managed class's field order: the font, the
// styles, then the custom styles.
struct GameSkinFields
{
    PPtr<Font> font;
    GUIStyle styles[kStyleCount];
    std::int32_t customStyleCount = 0;

    static const char* GetTypeString() { return "GUISkin"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(font, "m_Font");
        for (int i = 0; i < kStyleCount; ++i)
            transfer.Transfer(styles[i], kStyleFields[i]);
        // An empty custom style array: its element count alone.
        transfer.Transfer(customStyleCount, "size");
    }
};

// Finds the skin's textures by object name. The map is filled from the whole object list, the
// script and the skin included, and a later object with the same name would take over the entry,
// so texture names must differ from one another and from those two.
class SkinTextureReferences
{
public:
    explicit SkinTextureReferences(const GameSkinObjects& skin)
    {
        for (std::size_t i = 0; i < skin.objects.size(); ++i)
            m_ByName[skin.objects[i]->GetName()] = skin.objects[i]->GetInstanceID();
    }
    // An unknown name gives a reference with instance ID 0 and no error, so style entries must
    // spell names as kSkinTextures does, "slidert humb hover" included.
    PPtr<Texture2D> operator[](const char* name) const
    {
        auto found = m_ByName.find(name);
        return PPtr<Texture2D>(found != m_ByName.end() ? found->second : 0);
    }

private:
    std::map<std::string, std::int32_t> m_ByName;
};

// Starts a style that has no model: only the normal state gets the dimmer text, the other seven
// states get the bright one.
GUIStyle NamedStyle(const char* name)
{
    GUIStyle style;
    style.m_Name = name;
    style.m_Normal.textColor = kText;
    style.m_Hover.textColor = kBrightText;
    style.m_Active.textColor = kBrightText;
    style.m_Focused.textColor = kBrightText;
    style.m_OnNormal.textColor = kBrightText;
    style.m_OnHover.textColor = kBrightText;
    style.m_OnActive.textColor = kBrightText;
    style.m_OnFocused.textColor = kBrightText;
    return style;
}

// Texture names of a style's states (null: no background).
struct StyleBackgrounds
{
    const char* normal = nullptr;
    const char* hover = nullptr;
    const char* active = nullptr;
    const char* focused = nullptr;
    const char* onNormal = nullptr;
    const char* onHover = nullptr;
    // There is no member for the on-and-focused state, so MakeStyle leaves that background alone.
    const char* onActive = nullptr;
};

// One style of the skin: what differs from a named style with the skin's text colours (or, with
// like, from an earlier style of the list). Values left out keep the style's defaults.
struct SkinStyle
{
    const char* name;
    // Has to name an entry further up the list; FillStyles searches just those, since their styles
    // are already made.
    const char* like = nullptr;
    // With like, a null name keeps the copied background, so an entry cannot take away a picture
    // its model has.
    StyleBackgrounds backgrounds;
    // Optional rather than plain values, so that a given zero or false can be told from nothing
    // given: stretchWidth = false overrides the style's value, while leaving it out keeps that
    // value.
    std::optional<RectOffset> border, margin, padding;
    std::optional<std::int32_t> alignment;
    std::optional<bool> wordWrap;
    std::optional<std::int32_t> textClipping, imagePosition;
    std::optional<Vector2f> contentOffset;
    std::optional<float> fixedWidth, fixedHeight;
    std::optional<bool> stretchWidth, stretchHeight;
};

// In the managed skin's field order.
const SkinStyle kSkinStyles[] = {
    {.name = "box", .backgrounds = {.normal = "box"}, .border = Offset(6, 6, 6, 6), .margin = Offset(4, 4, 4, 4),
     .padding = Offset(4, 4, 4, 4), .alignment = 1},
    {.name = "button",
     .backgrounds = {.normal = "button", .hover = "button hover", .active = "button active", .onNormal = "button on",
                     .onHover = "button on hover", .onActive = "button active"},
     .border = Offset(6, 6, 6, 4), .margin = Offset(4, 4, 4, 4), .padding = Offset(6, 6, 3, 3), .alignment = 4},
    {.name = "toggle",
     .backgrounds = {.normal = "toggle", .hover = "toggle hover", .active = "toggle active", .onNormal = "toggle on",
                     .onHover = "toggle on hover", .onActive = "toggle on active"},
     .border = Offset(14, 0, 14, 0), .margin = Offset(4, 4, 4, 4), .padding = Offset(16, 0, 0, 0)},
    {.name = "label", .margin = Offset(4, 4, 4, 4), .padding = Offset(0, 0, 3, 3), .wordWrap = true},
    {.name = "textfield",
     .backgrounds = {.normal = "textfield", .hover = "textfield hover", .focused = "textfield on",
                     .onNormal = "textfield on"},
     .border = Offset(3, 3, 3, 3), .margin = Offset(4, 4, 4, 4), .padding = Offset(3, 3, 3, 3),
     .textClipping = kTextClip},
    {.name = "textarea", .like = "textfield", .wordWrap = true},
    {.name = "window", .backgrounds = {.normal = "window", .onNormal = "window on"}, .border = Offset(8, 8, 18, 8),
     .padding = Offset(8, 8, 20, 8), .alignment = 1, .contentOffset = Vector2f(0.0f, -18.0f)},
    {.name = "horizontalslider", .backgrounds = {.normal = "horizontalslider"}, .border = Offset(3, 3, 0, 0),
     .margin = Offset(4, 4, 4, 4), .imagePosition = kImageOnly, .fixedHeight = 12.0f},
    {.name = "horizontalsliderthumb",
     .backgrounds = {.normal = "slider thumb", .hover = "slidert humb hover", .active = "slider thumb active"},
     .border = Offset(4, 4, 4, 4), .imagePosition = kImageOnly, .fixedWidth = 10.0f, .fixedHeight = 12.0f},
    {.name = "verticalslider", .backgrounds = {.normal = "verticalslider"}, .border = Offset(0, 0, 3, 3),
     .margin = Offset(4, 4, 4, 4), .imagePosition = kImageOnly, .fixedWidth = 12.0f, .stretchWidth = false,
     .stretchHeight = true},
    {.name = "verticalsliderthumb", .like = "horizontalsliderthumb", .fixedWidth = 12.0f, .fixedHeight = 10.0f},
    {.name = "horizontalscrollbar", .backgrounds = {.normal = "horizontal scrollbar"}, .border = Offset(4, 4, 4, 4),
     .margin = Offset(4, 4, 1, 4), .imagePosition = kImageOnly, .fixedHeight = 12.0f},
    {.name = "horizontalscrollbarthumb", .backgrounds = {.normal = "horizontal scrollbar thumb"},
     .border = Offset(4, 4, 4, 4), .imagePosition = kImageOnly, .fixedHeight = 12.0f},
    // The arrow buttons at the scrollbars' ends: small square buttons (the file has no arrow
    // pictures).
    {.name = "horizontalscrollbarleftbutton",
     .backgrounds = {.normal = "button", .hover = "button hover", .active = "button active"},
     .border = Offset(4, 4, 4, 4), .imagePosition = kImageOnly, .fixedWidth = 12.0f, .fixedHeight = 12.0f,
     .stretchWidth = false},
    {.name = "horizontalscrollbarrightbutton", .like = "horizontalscrollbarleftbutton"},
    {.name = "verticalscrollbar", .backgrounds = {.normal = "vertical scrollbar"}, .border = Offset(4, 4, 4, 4),
     .margin = Offset(1, 4, 4, 4), .imagePosition = kImageOnly, .fixedWidth = 12.0f, .stretchWidth = false,
     .stretchHeight = true},
    {.name = "verticalscrollbarthumb", .backgrounds = {.normal = "vertical scrollbar thumb"},
     .border = Offset(4, 4, 4, 4), .imagePosition = kImageOnly, .fixedWidth = 12.0f, .stretchWidth = false},
    {.name = "verticalscrollbarupbutton", .like = "horizontalscrollbarleftbutton"},
    {.name = "verticalscrollbardownbutton", .like = "horizontalscrollbarleftbutton"},
    {.name = "scrollview", .stretchHeight = true},
};
// Checks the number of entries only. Entry i is written as field kStyleFields[i], so two swapped
// entries would pass this and still land in each other's fields.
static_assert(sizeof(kSkinStyles) / sizeof(kSkinStyles[0]) == kStyleCount);

template <typename T>
void SetIfGiven(T& field, const std::optional<T>& value)
{
    if (value)
        field = *value;
}

// The null test has to come first: tex builds a std::string from the name, which a null pointer
// does not allow.
void SetBackground(GUIStyleState& state, const char* name, const SkinTextureReferences& tex)
{
    if (name != nullptr)
        state.background = tex[name];
}

// Builds a style in layers: the model's copy or a fresh named style, then the entry's own values
// on top. For example, verticalsliderthumb copies the pictures, border and 10 by 12 size of
// horizontalsliderthumb, then its own sizes make it 12 by 10.
GUIStyle MakeStyle(const SkinStyle& entry, const GUIStyle* like, const SkinTextureReferences& tex)
{
    GUIStyle style = like != nullptr ? *like : NamedStyle(entry.name);
    // Set again because a copy carries its model's name.
    style.m_Name = entry.name;
    const StyleBackgrounds& b = entry.backgrounds;
    SetBackground(style.m_Normal, b.normal, tex);
    SetBackground(style.m_Hover, b.hover, tex);
    SetBackground(style.m_Active, b.active, tex);
    SetBackground(style.m_Focused, b.focused, tex);
    SetBackground(style.m_OnNormal, b.onNormal, tex);
    SetBackground(style.m_OnHover, b.onHover, tex);
    SetBackground(style.m_OnActive, b.onActive, tex);
    SetIfGiven(style.m_Border, entry.border);
    SetIfGiven(style.m_Margin, entry.margin);
    SetIfGiven(style.m_Padding, entry.padding);
    SetIfGiven(style.m_Alignment, entry.alignment);
    SetIfGiven(style.m_WordWrap, entry.wordWrap);
    SetIfGiven(style.m_TextClipping, entry.textClipping);
    SetIfGiven(style.m_ImagePosition, entry.imagePosition);
    SetIfGiven(style.m_ContentOffset, entry.contentOffset);
    SetIfGiven(style.m_FixedWidth, entry.fixedWidth);
    SetIfGiven(style.m_FixedHeight, entry.fixedHeight);
    SetIfGiven(style.m_StretchWidth, entry.stretchWidth);
    SetIfGiven(style.m_StretchHeight, entry.stretchHeight);
    return style;
}

void FillStyles(GameSkinFields& fields, const SkinTextureReferences& tex)
{
    for (int i = 0; i < kStyleCount; ++i)
    {
        const GUIStyle* like = nullptr;
        // Does not run for an entry without like. For textarea, at index 5, it finds textfield at
        // 4 and points at that finished style; a name not found among the earlier entries leaves
        // like null, and the style starts from NamedStyle.
        for (int j = 0; j < i && kSkinStyles[i].like != nullptr; ++j)
            if (std::strcmp(kSkinStyles[j].name, kSkinStyles[i].like) == 0)
                like = &fields.styles[j];
        fields.styles[i] = MakeStyle(kSkinStyles[i], like, tex);
    }
}

// References to the skin's textures become (0, local ID); any other reference (0, 0).
class SkinReferenceEncoder : public FileLocalReferenceResolver
{
public:
    explicit SkinReferenceEncoder(const GameSkinObjects& skin)
    {
        // Relies on objects and localIDs having the same length and order, as MakeGameSkinObjects
        // fills them.
        for (std::size_t i = 0; i < skin.objects.size(); ++i)
            m_LocalIDs[skin.objects[i]->GetInstanceID()] = skin.localIDs[i];
    }
    std::int32_t FileLocalToInstanceID(std::int32_t, std::int32_t) override { return 0; }
    void InstanceIDToFileLocal(std::int32_t instanceID, std::int32_t& fileID, std::int32_t& pathID) override
    {
        fileID = 0;
        auto found = m_LocalIDs.find(instanceID);
        pathID = found != m_LocalIDs.end() ? found->second : 0;
    }

private:
    std::map<std::int32_t, std::int32_t> m_LocalIDs;
};

bool IsSupplied(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info != nullptr && info->factory != nullptr;
}
} // namespace

// All or nothing: if one of the three classes is missing, no object is made and the returned lists
// are empty. Otherwise the caller owns the objects and has to delete them. Textures come first,
// then the script, then the skin, so deleting from the back removes the skin before what it refers
// to.
GameSkinObjects MakeGameSkinObjects()
{
    GameSkinObjects made;
    if (!IsSupplied(ClassID::Texture2D) || !IsSupplied(ClassID::MonoScript) || !IsSupplied(ClassID::MonoBehaviour))
        return made;
    for (const SkinTexture& texture : kSkinTextures)
    {
        made.objects.push_back(MakeSkinTexture(texture));
        made.localIDs.push_back(texture.localID);
    }
    auto* script = static_cast<MonoScript*>(ProduceObject(ClassID::MonoScript, 0, kMemBaseObject, kCreateObjectDefault));
    script->Init(EngineString(), EngineString("GUISkin"), EngineString("MorvoEngine"), EngineString("MorvoEngine.dll"),
                 false);
    script->SetName("GUISkin");
    // Finds the class when the writing process runs the managed runtime.
    script->Rebuild();
    made.objects.push_back(script);
    made.localIDs.push_back(kGUISkinScriptLocalID);
    auto* skin = static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
    skin->SetName("GameSkin");
    // Without a runtime there is no class to make an instance of, and no need for one: the
    // skin's fields are written from the writer's own record below.
    if (script->GetClass() != nullptr)
        skin->SetScript(script->GetInstanceID(), nullptr);
    else
        skin->SetScriptReferenceOnly(script->GetInstanceID());
    made.objects.push_back(skin);
    made.localIDs.push_back(kGameSkinLocalID);
    made.skin = skin;
    return made;
}

// Replaces the skin's own fields in the description with the ones from kSkinStyles, so the file
// gets these styles whether or not a managed runtime was there. Call it after the objects are
// described and before they are deleted, as it reads their names and instance IDs.
void StoreGameSkinFields(TestSerializedFile& file, const GameSkinObjects& skin)
{
    if (skin.skin == nullptr)
        return;
    // A twin without a script writes the base fields alone; the skin's own data starts with the
    // same fields (its script reference at the same place), followed by what an instance wrote.
    auto* twin = static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
    // Same name as the skin, because the name is among the base fields and another length would
    // move the point where the data is cut.
    twin->SetName(skin.skin->GetName());
    ByteArray twinBytes;
    WriteObjectToMemory(twinBytes, *twin, 0);
    DeleteObject(twin);

    GameSkinFields fields;
    FillStyles(fields, SkinTextureReferences(skin));
    SkinReferenceEncoder encoder(skin);
    // The resolver is global and encoder is a local object, so the earlier one is put back right
    // after the write; left set, it would point at a dead object.
    FileLocalReferenceResolver* previous = GetFileLocalReferenceResolver();
    SetFileLocalReferenceResolver(&encoder);
    const ByteArray fieldBytes = WriteValue(fields, TransferOptions::FileLocalReferences);
    SetFileLocalReferenceResolver(previous);

    for (TestFileObject& object : file.objects)
    {
        if (object.localID != kGameSkinLocalID)
            continue;
        // Cuts the data back to the base fields, which keeps the skin's own script reference, and
        // then the record is appended. If the base takes 40 bytes and the record 900, the entry
        // ends with 940. The data must hold at least the base already, as growing it here would
        // leave bytes unset.
        object.data.resize_uninitialized(twinBytes.size());
        for (std::uint8_t byte : fieldBytes)
            object.data.push_back(byte);
    }
}
