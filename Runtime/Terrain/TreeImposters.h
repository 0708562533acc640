#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Objects/ObjectReferences.h"

#include <cstdint>
#include <vector>

class Camera;
class RenderTexture;
class TreeDatabase;
namespace Morvo
{
class GameObject;
}

// The billboard images of a terrain's tree prototypes: every prototype drawn from the viewing
// camera's pitch and yaw into its own strip of one shared render texture by a hidden orthographic
// camera. Images are drawn again only when the view turns by 0.1 degree or more, or the texture lost
// its contents. Without render textures there is no texture, no camera and no billboard.
class TreeImposter
{
public:
    static constexpr int kCellHeight = 256;
    static constexpr int kMaximumWidth = 2048;

    explicit TreeImposter(TreeDatabase& database);
    ~TreeImposter();
    TreeImposter(const TreeImposter&) = delete;
    TreeImposter& operator=(const TreeImposter&) = delete;

    // Draws the images again when the drawing camera turned; true when the texture was replaced.
    bool UpdateImposters(Camera& camera);
    // (1 - cos(pitch), how far billboards lean at steep views: 0.1 .. 1).
    void GetBillboardValues(float& first, float& second) const;

    bool IsAvailable() const { return m_Available; }
    // Null when the texture is gone (or never was).
    RenderTexture* GetTexture() const;
    Camera* GetCamera() const;
    const std::vector<Rectf>& GetRectangles() const { return m_Rectangles; }
    int GetTextureWidth() const { return m_TextureWidth; }
    const Matrix4x4f& GetCameraMatrix() const { return m_CameraMatrix; }
    float GetPitch() const { return m_Pitch; }
    float GetYaw() const { return m_Yaw; }

    // Whether images drawn at the stored angles (radians) must be drawn again for the new ones.
    static bool NeedsRedraw(float storedPitch, float storedYaw, float pitch, float yaw, bool textureCreated);
    // The two values for a pitch in radians.
    static void BillboardValuesForPitch(float pitch, float& first, float& second);
    // The strips of prototypes with these aspect ratios and the texture width they share.
    static void LayOut(const std::vector<float>& aspectRatios, std::vector<Rectf>& rectangles, int& width);

private:
    void RenderPrototype(const Rectf& rectangle, int prototype);

    TreeDatabase* m_Database;
    std::vector<Rectf> m_Rectangles;
    PPtr<Morvo::GameObject> m_CameraObject;
    PPtr<Camera> m_Camera;
    PPtr<RenderTexture> m_Texture;
    int m_TextureWidth = 0;
    bool m_Available = false;
    float m_Pitch;
    float m_Yaw;
    Matrix4x4f m_CameraMatrix;
};

// The imposter texture: ARGB32 with a depth buffer and mip maps, sRGB in the linear colour space.
RenderTexture* CreateImposterTexture(int width, int height);
