#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/NamedObject.h"

#include <cstdint>

class Texture;
struct ChannelBinding;

// One quad of a flare chain.
struct FlareElement
{
    // Image of the flare texture's layout.
    std::uint32_t m_ImageIndex = 0;
    // Place along the chain: 0 at the source, 1 at the screen centre, 2 mirrored across it.
    float m_Position = 0.0f;
    // Half-size of the quad in hundredths of the view depth.
    float m_Size = 0.0f;
    ColorRGBA m_Color{0.0f, 0.0f, 0.0f, 0.0f};
    // Multiply by the source colour.
    bool m_UseLightColor = false;
    // Turn the quad toward the source direction.
    bool m_Rotate = false;
    // Scale the size with brightness.
    bool m_Zoom = false;
    // With the source colour: scale the colour with brightness.
    bool m_Fade = true;

    static const char* GetTypeString() { return "FlareElement"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};
static_assert(sizeof(FlareElement) == 32, "stored flare elements are 32 bytes");

// Texture rectangle of one image of a flare texture layout (u right, v up), before any inset.
struct FlareImageRect
{
    float uMin, vMin, uMax, vMax;
};
FlareImageRect GetFlareImageRect(int layout, std::uint32_t image);

// A lens flare (class 121): a chain of textured quads laid along the line from a bright source's
// screen position through the screen centre, all images taken from one texture.
class Flare : public NamedObject
{
public:
    Flare(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::Flare; }
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;

    // Draws the chain for a source at `center` in camera space (the device's view matrix is the
    // identity, its projection the camera's) with the channels of the applied flare pass.
    void Render(const Vector3f& center, float brightness, const ColorRGBA& sourceColor, const ChannelBinding& channels);

    dynamic_array<FlareElement>& GetElements() { return m_Elements; }
    const dynamic_array<FlareElement>& GetElements() const { return m_Elements; }
    PPtr<Texture> GetTexture() const { return m_FlareTexture; }
    void SetTexture(PPtr<Texture> texture);
    // The texture when it resolves.
    Texture* ResolveTexture() const;
    int GetTextureLayout() const { return m_TextureLayout; }
    void SetTextureLayout(int layout) { m_TextureLayout = layout; }
    bool GetUseFog() const { return m_UseFog; }
    void SetUseFog(bool useFog) { m_UseFog = useFog; }

    static const char* GetPPtrTypeString() { return "PPtr<Flare>"; }
    static constexpr int kClassID = ClassID::Flare;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    dynamic_array<FlareElement> m_Elements;
    PPtr<Texture> m_FlareTexture;
    int m_TextureLayout = 0;
    bool m_UseFog = true;
    // Half a texel of the texture in u and v; (-1, -1) until the next draw works it out.
    float m_TexelInset[2] = {0.0f, 0.0f};
};

Object* ProduceFlare(MemoryLabel label, ObjectCreationMode mode);
