#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Textures/Classes/Texture2D.h"

// A Texture2D whose six images are the faces of a cube (+X, -X, +Y, -Y, +Z, -Z): square,
// power-of-two faces, mips rebuilt per face, uploaded as one cube texture with clamp addressing.
// Class 89.
class Cubemap : public Texture2D
{
public:
    static constexpr int kFaceCount = 6;

    Cubemap(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::Cubemap; }
    static constexpr int kClassID = ClassID::Cubemap;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    int GetDimension() const override { return kTexDimCUBE; }
    using Texture2D::InitTexture;
    // Always six images, whatever count is asked.
    bool InitTexture(int width, int height, TextureFormat format, int flags, int imageCount,
                     std::intptr_t nativeTexture) override;
    void RebuildMipMap() override;
    void UploadTexture(bool fresh) override;

    // Makes texels along shared cube edges agree, level by level; `fixupWidth` texels from each
    // edge are pulled towards it. Nothing is uploaded.
    void SmoothEdges(int fixupWidth);

    // The textures the faces came from; kept for the file only.
    const dynamic_array<PPtr<Texture2D>>& GetSourceTextures() const { return m_SourceTextures; }
    dynamic_array<PPtr<Texture2D>>& GetSourceTexturesForWrite() { return m_SourceTextures; }

private:
    dynamic_array<PPtr<Texture2D>> m_SourceTextures;
};

Object* ProduceCubemap(MemoryLabel label, ObjectCreationMode mode);

// Edge fix-up of six square face images of `size` texels with `channels` floats per texel:
// corners get the mean of their three texels, edge texels the mean of both sides, and texels up to
// `width` inwards move by a weight falling off from the edge. Modes 1 and 3 fall off linearly,
// 2 and 4 smoothly; 1 and 2 shift by the edge's change, 3 and 4 pull towards the edge's mean.
void FixupCubemapEdges(float* const faces[Cubemap::kFaceCount], int size, int channels, int mode, int width);

// The unit direction from the cube's centre through the centre of texel (x, y) of a face of
// `size` texels (face order +X, -X, +Y, -Y, +Z, -Z; row 0 first in memory).
Vector3f CubemapTexelDirection(int face, int x, int y, int size);
