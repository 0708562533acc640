/*
 * Builds a small engine for GUI and text tests and hands out objects to test with. GUITest
 * registers the component classes, starts the base fixture and the built-in resource manager, then
 * sets suppliers that make two shaders and a font when those resources are asked for. The static
 * helpers assemble game objects while inactive and switch them on once placed. Suppliers, the
 * frame-count source and the rebuild hooks are global, so TearDown puts them back, and LogEntries
 * keeps its text in one static list.
 */
#pragma once

// The object runtime with shaders, materials, textures, meshes and renderers, cameras, fonts and
// the GUI classes on a recording device; the built-in GUI texture shader and the built-in font are
// small stand-ins made by the test (a monospace font whose default material has one pass).
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/Fuzz/TextLayoutFuzz.h"
#include "Runtime/Text/GUIElement.h"
#include "Runtime/Text/GUIText.h"
#include "Runtime/Text/GUITexture.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Text/TextMesh.h"
#include "Runtime/Textures/Classes/Texture2D.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace GUITesting
{
inline const char kGUITextureShader[] = R"(Shader "Hidden/Internal-GUITexture" {
    Properties { _MainTex ("Texture", 2D) = "white" {} }
    SubShader { Pass { } }
})";
inline const char kFontShader[] = R"(Shader "GUI/Text Shader" {
    Properties { _MainTex ("Font Texture", 2D) = "white" {} }
    SubShader { Pass { } }
})";

// A supplier passes on the ID it was asked to fill; a caller with no ID to keep, such as
// SupplyBuiltinFont for the font's shader, passes 0.
inline Shader* ProduceShader(std::int32_t instanceID, const char* text)
{
    Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, instanceID, kMemBaseObject, kCreateObjectDefault));
    shader->SetTextChecked(EngineString(text), false);
    return shader;
}

inline Object* SupplyGUITextureShader(std::int32_t instanceID)
{
    return ProduceShader(instanceID, kGUITextureShader);
}

inline Object* SupplyErrorShader(std::int32_t instanceID)
{
    return ProduceShader(instanceID, R"(Shader "Hidden/InternalErrorShader" { SubShader { Pass { } } })");
}

// The monospace font of the layout tests under the built-in font's ID, with a material.
inline Object* SupplyBuiltinFont(std::int32_t instanceID)
{
    // The model has an ID of its own, so its values are copied field by field to a font made under
    // the requested ID.
    Font* model = MakeMonospaceFont();
    Font* font = static_cast<Font*>(ProduceObject(ClassID::Font, instanceID, kMemBaseObject, kCreateObjectDefault));
    // Reset comes before the copies; after them it could put default values over the copied ones.
    font->Reset();
    font->m_FontSize = model->m_FontSize;
    font->m_LineSpacing = model->m_LineSpacing;
    font->m_Ascent = model->m_Ascent;
    font->m_AsciiStartOffset = model->m_AsciiStartOffset;
    font->m_CharacterRects = model->m_CharacterRects;
    // The lookup is derived from m_CharacterRects, so it has to follow the assignment above.
    font->RebuildCharacterLookup();
    // The model's values are copied by now, and leaving it would keep a second font object alive.
    DeleteObject(model);
    Material* material = Material::CreateMaterial(*ProduceShader(0, kFontShader), 0);
    // The font refers to its material by instance ID and not by pointer.
    font->m_DefaultMaterial = PPtr<Material>(material->GetInstanceID());
    return font;
}

// Every log entry's text, plain log entries included.
class LogEntries
{
public:
    // The list outlives each instance, so it is emptied before listening starts; otherwise a test
    // would count entries of the test before. Two instances alive at once would share the list.
    LogEntries()
    {
        Captured().clear();
        AddLogListener(&Listen);
    }
    ~LogEntries() { RemoveLogListener(&Listen); }
    // Counts entries and not occurrences: an entry that holds the text twice adds one. An empty
    // text matches each entry.
    int Count(const std::string& text) const
    {
        int n = 0;
        for (const std::string& entry : Captured())
            n += entry.find(text) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    static std::vector<std::string>& Captured()
    {
        static std::vector<std::string> entries;
        return entries;
    }
    static bool Listen(LogSeverity, const char* format, va_list args)
    {
        // Longer messages are cut to 1023 characters and the terminator, so Count cannot find text
        // beyond that point.
        char buffer[1024];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        Captured().push_back(buffer);
        return true;
    }
};
} // namespace GUITesting

using GUITesting::LogEntries;

// Fixture for GUI components. A derived fixture that overrides SetUp or TearDown has to call
// these, as the helpers below rely on the registered classes and the global suppliers.
class GUITest : public MaterialTesting::MaterialTest
{
protected:
    void SetUp() override
    {
        Meshes::SupplyClassImplementations();
        MeshRenderers::SupplyClassImplementations();
        Cameras::SupplyClassImplementations();
        TextClasses::SupplyClassImplementations();
        GUIClasses::SupplyClassImplementations();
        MaterialTest::SetUp();
        CreateBuiltinResourceManager();
        RegisterBuiltinResources();
        // Set after RegisterBuiltinResources, so that these suppliers are the last ones set for
        // their names.
        SetBuiltinResourceSupplier(ClassID::Shader, "Internal-GUITexture.shader", &GUITesting::SupplyGUITextureShader);
        SetBuiltinResourceSupplier(ClassID::Font, kBuiltinFontName, &GUITesting::SupplyBuiltinFont);
        SetBuiltinResourceSupplier(ClassID::Shader, "Internal-ErrorShader.shader", &GUITesting::SupplyErrorShader);
        // A fixed window keeps pixel results independent of any real screen.
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
        // The frame count stands still at 0, so cached texts do not age during a test.
        SetTextFrameCountSourceForTests([] { return 0; });
    }

    void TearDown() override
    {
        // Cached texts hold meshes, so they are let go while the object runtime of the base
        // fixture still stands.
        ReleaseAllGeneratedTexts();
        SetTextFrameCountSourceForTests(nullptr);
        SetBuiltinResourceSupplier(ClassID::Shader, "Internal-GUITexture.shader", nullptr);
        SetBuiltinResourceSupplier(ClassID::Shader, "Internal-ErrorShader.shader", nullptr);
        // The font's supplier is installed again and not just cleared, so later tests in the same
        // process find the regular built-in font, even after RemoveBuiltinFont.
        InstallBuiltinFontSupplier();
        MaterialTest::TearDown();
        DestroyBuiltinResourceManager();
        ClearClassImplementations();
        // A test may have set callbacks that point at its own state; a default value drops them
        // before the next test.
        GetFontRebuildHooks() = FontRebuildHooks();
    }

    static void RemoveBuiltinFont() { SetBuiltinResourceSupplier(ClassID::Font, kBuiltinFontName, nullptr); }
    static Font* BuiltinFont()
    {
        return static_cast<Font*>(ResourceManager::FindBuiltinResource(ClassID::Font, kBuiltinFontName));
    }

    // Returns the object still inactive, with its components attached in list order. The caller
    // places it and then calls Activate. Transform stands first in the lists used here, and Place
    // needs it.
    static Morvo::GameObject* MakeObject(const char* name, std::initializer_list<int> classes)
    {
        Morvo::GameObject* gameObject = MakeGameObject(name);
        gameObject->Deactivate(0);
        for (int classID : classes)
        {
            Component* component =
                static_cast<Component*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
            // Default values are set before the component is attached to its object.
            component->Reset();
            gameObject->AddComponentInternal(component);
        }
        return gameObject;
    }

    // A camera over the whole window with an enabled GUI layer.
    static Camera* MakeGUICamera()
    {
        Morvo::GameObject* gameObject = MakeObject("Camera", {ClassID::Transform, ClassID::Camera, ClassID::GUILayer});
        gameObject->Activate();
        return static_cast<Camera*>(gameObject->FindComponentByClassID(ClassID::Camera));
    }

    // The object must have a Transform already; the pointer is used without a check.
    static Transform* Place(Morvo::GameObject& gameObject, const Vector3f& position, const Vector3f& scale)
    {
        Transform* transform = static_cast<Transform*>(gameObject.GetTransformComponent());
        transform->SetLocalPosition(position);
        transform->SetLocalScale(scale);
        return transform;
    }

    static GUITexture* MakeGUITexture(const Vector3f& position, const Vector3f& scale, Texture* texture)
    {
        Morvo::GameObject* gameObject = MakeObject("GUITexture", {ClassID::Transform, ClassID::GUITexture});
        // Placed before activation, so the element becomes active at its final position and scale.
        Place(*gameObject, position, scale);
        gameObject->Activate();
        GUITexture* element = static_cast<GUITexture*>(gameObject->FindComponentByClassID(ClassID::GUITexture));
        element->SetTexture(texture);
        return element;
    }

    static GUIText* MakeGUIText(const Vector3f& position, const char* text)
    {
        Morvo::GameObject* gameObject = MakeObject("GUIText", {ClassID::Transform, ClassID::GUIText});
        Place(*gameObject, position, Vector3f(1.0f, 1.0f, 1.0f));
        gameObject->Activate();
        GUIText* element = static_cast<GUIText*>(gameObject->FindComponentByClassID(ClassID::GUIText));
        element->SetText(text);
        return element;
    }

    // The texels are neither filled nor uploaded here; a test that looks at them has to do that
    // itself.
    static Texture2D* MakeTexture(int width, int height)
    {
        Texture2D* texture =
            static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
        texture->Reset();
        texture->InitTexture(width, height, kTexFormatRGBA32, 0, 1, 0);
        return texture;
    }

    // Makes an object that belongs to no game object. T has to offer kClassID and Reset.
    template <typename T>
    static T* MakeLooseObject()
    {
        T* object = static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
        object->Reset();
        return object;
    }
};
