#pragma once

// What the OpenGL ES device finds out about its driver beyond the shared GraphicsCaps record: the
// limits and flags the OpenGL ES shader, program and device code reads. Filled while the device
// starts.
struct GraphicsCapsGLES
{
    int maxVertexAttribs = 16;
    int maxVaryingVectors = 8;
    int maxVertexTextureUnits = 0;
    bool hasHighPrecisionFragment = true;
    // Generated programs declare their built-in matrices in a uniform block.
    bool hasUniformBuffers = false;
    bool hasProgramBinaryCache = false;
    // PowerVR drivers reject textureCubeLodEXT; the fragment compile retries with the core names.
    bool buggyTextureCubeLodEXT = false;
    // Some drivers lose uniforms unless a bound program is bound again.
    bool rebindProgram = false;

    unsigned halfFloatType = 0x8D61;
    bool hasMultisampleRenderbuffersApple = false;
    bool hasMultisampleRenderToTexture = false;
    unsigned samplesQuery = 0x8D57;
    bool hasMapBuffer = false;
    bool hasMapBufferRange = false;
    bool hasDiscardFramebuffer = false;
    bool hasDrawBuffersNV = false;
    bool hasDepth24 = false;
    bool hasNonLinearDepth = false;
    // PowerVR and Adreno: a "greater than almost nothing" alpha test is dropped.
    bool alphaTestTweak = false;
    // Small dynamic vertex and index data drawn straight from client memory.
    bool clientMemoryDynamicData = false;
    bool clientMemoryDynamicIndices = false;
    bool flushAfterTextureUpload = false;
    bool mapDynamicBuffers = false;
    bool keepLargeBatchesInCPU = false;
    bool hasTransformFeedbackSkinning = false;
    bool skinBonesInUniformBlock = false;
    bool isEmulator = false;
    int maxUniformBlockSize = 0;
    int maxVertexUniformComponents = 0;
};

extern GraphicsCapsGLES gGraphicsCapsGLES;

// The table of entry points that ES 2.0 has only as extensions and ES 3.0 in its core. Each
// version has its own; gGLESExtensions names the one of the device created last.
struct GLESExtensionFunctions
{
    void* debugAnnotation[2];
    void* genQueries;
    void* deleteQueries;
    void* beginQuery;
    void* endQuery;
    void* getQueryObjectuiv;
    void* getProgramBinary;
    void* programBinary;
    void* getActiveUniformBlockiv;
    void* getActiveUniformBlockName;
    void* uniformBlockBinding;
    void* getActiveUniformsiv;
    void* bindBufferBase;
    void* mapBufferRange;
    void* unmapBuffer;
    void* flushMappedBufferRange;
    void* renderbufferStorageMultisample;
    void* alphaFuncQCOM;
    void* debugOutput[2];
    void* discardFramebuffer;
    void* mapBufferOES;
    void* resolveMultisampleFramebufferApple;
    void* framebufferTexture2DMultisample;
    void* drawBuffersNV;
};
extern GLESExtensionFunctions* gGLESExtensions;

// The ES 2.0 extension lookup: no entry point for any name on this platform.
void* GetGLESProcAddress(const char* name);
// Replaces the lookup (tests of the ES 2.0 extension paths); null restores the empty one.
typedef void* (*GLESProcAddressLookup)(const char* name);
void SetGLESProcAddressLookup(GLESProcAddressLookup lookup);

void LoadGLES20ExtensionFunctions();
void LoadGLES30ExtensionFunctions();
void LoadGLES20MultisampleFunctions(bool& renderbuffers, bool& renderToTexture, unsigned& samplesQuery);

struct GraphicsCaps;
// Fill caps (and gGraphicsCapsGLES) from the current context; run before the device is made.
void FillGLES20Caps(GraphicsCaps& caps);
void FillGLES30Caps(GraphicsCaps& caps);
