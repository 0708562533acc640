#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

enum
{
    kTextureFormatCount = 60,
    kRenderTextureFormatCount = 21,
};

// What the active graphics device can do. Filled by the back end while its device is created,
// read everywhere afterwards without locking.
struct GraphicsCaps
{
    GraphicsCaps();
    // Back to the start values (a failed back end leaves what it wrote; the next fills over it).
    void ResetToStartValues();

    // deferredLightingCapable from the other fields and the physical memory in MiB (0 = unknown).
    void FinishDerivedFlags(int physicalMemoryMB);
    // False with an argument error for numbers outside 0..20.
    bool SupportsRenderTextureFormat(int format) const;

    EngineString rendererString;
    EngineString vendorString;
    EngineString driverVersionString;
    EngineString fixedVersionString;
    EngineString driverLibraryString;

    int vendorID;
    int rendererID;
    int shaderLevel;
    float videoMemoryMB;
    int maxVSyncCount;
    int maxLights;
    int maxAnisoLevel;
    int maxTexImageUnits;
    int maxTexCoords;
    int maxTexUnits;
    int maxTextureSize;
    int maxCubeMapSize;
    int maxRenderTextureSize;
    int maxMRTs;
    bool hasAnisoFilter;
    bool hasMipLevelBias;
    bool hasFixedFunction;
    bool hasStereo;
    bool hasMultiSample;
    bool hasMultiSampleTextures;
    bool hasBlendSquare;
    bool hasSeparateAlphaBlend;
    bool hasBlendSub;
    bool hasBlendMinMax;
    bool hasBlendLogicOps;
    bool hasS3TCCompression;
    bool hasVertexTextures;
    bool hasTimerQuery;
    bool hasAutoMipMapGeneration;
    bool supportsTextureFormat[kTextureFormatCount];
    bool supportsRenderTextureFormat[kRenderTextureFormatCount];
    bool has3DTexture;
    int npot;
    int npotRenderTextures;
    bool npotRestrictedNoCompressed;
    bool hasSRGBReadWrite;
    bool hasComputeShaders;
    bool hasInstancing;
    bool clearHonoursViewport;
    bool presentsThroughTexture;
    bool hasRenderToTexture;
    bool hasRenderToCubemap;
    bool hasRenderTo3D;
    bool hasStencil;
    bool hasRenderTargetStencil;
    bool hasSampleableDepth;
    bool hasSampleableDepthStencil;
    bool hasNativeShadowMaps;
    bool collectsShadowsInScreenSpace;
    bool gles20PlatformFlag0;
    bool gles20PlatformFlag1;
    bool hasTwoSidedStencil;
    bool usesRGBMLightmaps;
    bool hasHalfFloatVertex;
    bool needsBGRAVertexColors;
    bool noSubTextureUpdates;
    bool hasGrabPass;
    bool deferredLightingCapable;
    int sparseTextureTier;
    bool noSoftShadowScreenBlur;
    bool noCubemapCameraRendering;
    bool d3d9PlatformFlag;
    bool noSampleableRenderTextureDepth;
    bool batchingPlatformFlag;
    bool noCubeRenderTextureMipMaps;
    bool noVolumeRenderTextureMipMaps;
    bool noShadowMapFiltering;
    bool noNativeShadowMapsForSpotLights;

    // Region fields other layers read.
    struct GLRegion
    {
        bool hasGLSL;
        // Desktop OpenGL: major x 10 + minor.
        int glVersion;
        int maxAASamples;
        int glMaxVertexAttribs;
        int glMaxVertexProgramInstructions;
        int maxFragmentProgramInstructions;
        int maxFragmentProgramTexInstructions;
        int maxFragmentProgramALUInstructions;
        int maxFragmentProgramTemporaries;
        bool hasTextureEnvCombine3ATI;
        bool hasTextureEnvCombine3NV;
        bool hasWglPixelFormat;
        bool hasWglSwapControl;
        bool hasMapBufferRange;
        bool hasFrameBufferBlit;
        // Driver workarounds: six flags, cleared by the workaround step; only the first is ever set
        // (depth-only render targets get a substitute colour buffer). The other five keep their
        // places for the render-surface and texture code.
        bool buggyDepthOnlyFBO;
        bool otherDriverWorkarounds[5];
    } gl;
    struct D3D11Region
    {
        unsigned msaaSampleCountsRGBA8;
        unsigned msaaSampleCountsRGBA8SRGB;
        unsigned msaaSampleCountsR16;
        int d3d11FeatureLevel;
    } d3d11;
};

extern GraphicsCaps gGraphicsCaps;

// Whether name occurs as a whole word of a space-separated list.
bool IsWordInExtensionList(const char* list, const char* name);

// The OpenGL ES extension string is fetched through the back end's loaded glGetString, once.
typedef const unsigned char* (*GLGetStringFunction)(unsigned name);
void SetGLESGetStringFunction(GLGetStringFunction function);
bool IsGLExtensionSupported(const char* name);
// Forgets the cached string (tests, context loss of the whole process).
void ResetGLExtensionCache();
