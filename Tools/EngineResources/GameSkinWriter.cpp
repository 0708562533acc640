#include "Tools/EngineResources/GameSkinWriter.h"

#include <map>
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

ColorRGBA8 SkinPixel(const SkinTexture& texture, int x, int y)
{
    const int w = texture.width;
    const int h = texture.height;
    const bool corner = (x == 0 || x == w - 1) && (y == 0 || y == h - 1);
    const bool edge = x == 0 || y == 0 || x == w - 1 || y == h - 1;
    switch (texture.picture)
    {
    case SkinPicture::HorizontalTrack:
        if (y < h / 2 - 2 || y > h / 2 + 1)
            return ColorRGBA8(0, 0, 0, 0);
        return y == h / 2 - 2 || y == h / 2 + 1 ? texture.border : texture.fill;
    case SkinPicture::VerticalTrack:
        if (x < w / 2 - 2 || x > w / 2 + 1)
            return ColorRGBA8(0, 0, 0, 0);
        return x == w / 2 - 2 || x == w / 2 + 1 ? texture.border : texture.fill;
    case SkinPicture::Checked:
        if (x >= 4 && y >= 4 && x < w - 4 && y < h - 4)
            return texture.border;
        break;
    case SkinPicture::Frame:
        break;
    }
    if (corner)
        return ColorRGBA8(0, 0, 0, 0);
    return edge ? texture.border : texture.fill;
}

Texture2D* MakeSkinTexture(const SkinTexture& texture)
{
    auto* made = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    made->SetName(texture.name);
    made->InitTexture(texture.width, texture.height, kTexFormatRGBA32, 0, 1, 0);
    std::vector<ColorRGBA8> pixels;
    for (int y = 0; y < texture.height; ++y)
        for (int x = 0; x < texture.width; ++x)
            pixels.push_back(SkinPixel(texture, x, y));
    made->SetPixels32(0, pixels.data(), static_cast<int>(pixels.size()));
    return made;
}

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
                                    "m_verticalScrollbar",
                                    "m_verticalScrollbarThumb",
                                    "m_ScrollView"};
constexpr int kStyleCount = sizeof(kStyleFields) / sizeof(kStyleFields[0]);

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

class SkinTextureReferences
{
public:
    explicit SkinTextureReferences(const GameSkinObjects& skin)
    {
        for (std::size_t i = 0; i < skin.objects.size(); ++i)
            m_ByName[skin.objects[i]->GetName()] = skin.objects[i]->GetInstanceID();
    }
    PPtr<Texture2D> operator[](const char* name) const
    {
        auto found = m_ByName.find(name);
        return PPtr<Texture2D>(found != m_ByName.end() ? found->second : 0);
    }

private:
    std::map<std::string, std::int32_t> m_ByName;
};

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

void FillStyles(GameSkinFields& fields, const SkinTextureReferences& tex)
{
    GUIStyle* s = fields.styles;
    s[0] = NamedStyle("box");
    s[0].m_Normal.background = tex["box"];
    s[0].m_Border = Offset(6, 6, 6, 6);
    s[0].m_Margin = Offset(4, 4, 4, 4);
    s[0].m_Padding = Offset(4, 4, 4, 4);
    s[0].m_Alignment = 1;

    s[1] = NamedStyle("button");
    s[1].m_Normal.background = tex["button"];
    s[1].m_Hover.background = tex["button hover"];
    s[1].m_Active.background = tex["button active"];
    s[1].m_OnNormal.background = tex["button on"];
    s[1].m_OnHover.background = tex["button on hover"];
    s[1].m_OnActive.background = tex["button active"];
    s[1].m_Border = Offset(6, 6, 6, 4);
    s[1].m_Margin = Offset(4, 4, 4, 4);
    s[1].m_Padding = Offset(6, 6, 3, 3);
    s[1].m_Alignment = 4;

    s[2] = NamedStyle("toggle");
    s[2].m_Normal.background = tex["toggle"];
    s[2].m_Hover.background = tex["toggle hover"];
    s[2].m_Active.background = tex["toggle active"];
    s[2].m_OnNormal.background = tex["toggle on"];
    s[2].m_OnHover.background = tex["toggle on hover"];
    s[2].m_OnActive.background = tex["toggle on active"];
    s[2].m_Border = Offset(14, 0, 14, 0);
    s[2].m_Margin = Offset(4, 4, 4, 4);
    s[2].m_Padding = Offset(16, 0, 0, 0);
    s[2].m_Overflow = Offset(0, 0, 0, 0);
    s[2].m_FixedHeight = 0.0f;

    s[3] = NamedStyle("label");
    s[3].m_Margin = Offset(4, 4, 4, 4);
    s[3].m_Padding = Offset(0, 0, 3, 3);
    s[3].m_WordWrap = true;

    s[4] = NamedStyle("textfield");
    s[4].m_Normal.background = tex["textfield"];
    s[4].m_Hover.background = tex["textfield hover"];
    s[4].m_Focused.background = tex["textfield on"];
    s[4].m_OnNormal.background = tex["textfield on"];
    s[4].m_Border = Offset(3, 3, 3, 3);
    s[4].m_Margin = Offset(4, 4, 4, 4);
    s[4].m_Padding = Offset(3, 3, 3, 3);
    s[4].m_TextClipping = kTextClip;

    s[5] = s[4];
    s[5].m_Name = "textarea";
    s[5].m_WordWrap = true;

    s[6] = NamedStyle("window");
    s[6].m_Normal.background = tex["window"];
    s[6].m_OnNormal.background = tex["window on"];
    s[6].m_Border = Offset(8, 8, 18, 8);
    s[6].m_Padding = Offset(8, 8, 20, 8);
    s[6].m_Alignment = 1;
    s[6].m_ContentOffset = Vector2f(0.0f, -18.0f);

    s[7] = NamedStyle("horizontalslider");
    s[7].m_Normal.background = tex["horizontalslider"];
    s[7].m_Border = Offset(3, 3, 0, 0);
    s[7].m_Margin = Offset(4, 4, 4, 4);
    s[7].m_ImagePosition = kImageOnly;
    s[7].m_FixedHeight = 12.0f;

    s[8] = NamedStyle("horizontalsliderthumb");
    s[8].m_Normal.background = tex["slider thumb"];
    s[8].m_Hover.background = tex["slidert humb hover"];
    s[8].m_Active.background = tex["slider thumb active"];
    s[8].m_Border = Offset(4, 4, 4, 4);
    s[8].m_ImagePosition = kImageOnly;
    s[8].m_FixedWidth = 10.0f;
    s[8].m_FixedHeight = 12.0f;

    s[9] = NamedStyle("verticalslider");
    s[9].m_Normal.background = tex["verticalslider"];
    s[9].m_Border = Offset(0, 0, 3, 3);
    s[9].m_Margin = Offset(4, 4, 4, 4);
    s[9].m_ImagePosition = kImageOnly;
    s[9].m_FixedWidth = 12.0f;
    s[9].m_StretchWidth = false;
    s[9].m_StretchHeight = true;

    s[10] = s[8];
    s[10].m_Name = "verticalsliderthumb";
    s[10].m_FixedWidth = 12.0f;
    s[10].m_FixedHeight = 10.0f;

    s[11] = NamedStyle("horizontalscrollbar");
    s[11].m_Normal.background = tex["horizontal scrollbar"];
    s[11].m_Border = Offset(4, 4, 4, 4);
    s[11].m_Margin = Offset(4, 4, 1, 4);
    s[11].m_ImagePosition = kImageOnly;
    s[11].m_FixedHeight = 12.0f;

    s[12] = NamedStyle("horizontalscrollbarthumb");
    s[12].m_Normal.background = tex["horizontal scrollbar thumb"];
    s[12].m_Border = Offset(4, 4, 4, 4);
    s[12].m_ImagePosition = kImageOnly;
    s[12].m_FixedHeight = 12.0f;

    s[13] = NamedStyle("verticalscrollbar");
    s[13].m_Normal.background = tex["vertical scrollbar"];
    s[13].m_Border = Offset(4, 4, 4, 4);
    s[13].m_Margin = Offset(1, 4, 4, 4);
    s[13].m_ImagePosition = kImageOnly;
    s[13].m_FixedWidth = 12.0f;
    s[13].m_StretchWidth = false;
    s[13].m_StretchHeight = true;

    s[14] = NamedStyle("verticalscrollbarthumb");
    s[14].m_Normal.background = tex["vertical scrollbar thumb"];
    s[14].m_Border = Offset(4, 4, 4, 4);
    s[14].m_ImagePosition = kImageOnly;
    s[14].m_FixedWidth = 12.0f;
    s[14].m_StretchWidth = false;

    s[15] = NamedStyle("scrollview");
    s[15].m_StretchHeight = true;
}

// References to the skin's textures become (0, local ID); any other reference (0, 0).
class SkinReferenceEncoder : public FileLocalReferenceResolver
{
public:
    explicit SkinReferenceEncoder(const GameSkinObjects& skin)
    {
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
    skin->SetScript(script->GetInstanceID(), nullptr);
    made.objects.push_back(skin);
    made.localIDs.push_back(kGameSkinLocalID);
    made.skin = skin;
    return made;
}

void StoreGameSkinFields(TestSerializedFile& file, const GameSkinObjects& skin)
{
    if (skin.skin == nullptr)
        return;
    // A twin without a script writes the base fields alone; the skin's own data starts with the
    // same fields (its script reference at the same place), followed by what an instance wrote.
    auto* twin = static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
    twin->SetName(skin.skin->GetName());
    ByteArray twinBytes;
    WriteObjectToMemory(twinBytes, *twin, 0);
    DeleteObject(twin);

    GameSkinFields fields;
    FillStyles(fields, SkinTextureReferences(skin));
    SkinReferenceEncoder encoder(skin);
    FileLocalReferenceResolver* previous = GetFileLocalReferenceResolver();
    SetFileLocalReferenceResolver(&encoder);
    const ByteArray fieldBytes = WriteValue(fields, TransferOptions::FileLocalReferences);
    SetFileLocalReferenceResolver(previous);

    for (TestFileObject& object : file.objects)
    {
        if (object.localID != kGameSkinLocalID)
            continue;
        object.data.resize_uninitialized(twinBytes.size());
        for (std::uint8_t byte : fieldBytes)
            object.data.push_back(byte);
    }
}
