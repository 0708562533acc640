/*
 * Describes the calls that pass through the device command stream as one table of rows and expands
 * that table twice: into the GfxCommand ids and into one GfxCommandFormat type per row. The
 * structs ahead of the table are the fixed-size items its rows name; data of varying length
 * follows a block as a separate data, array or streamed item. Buffers, surfaces and programs are
 * mostly named by the address of a client-side cell, so a record does not depend on the client
 * knowing the device's own handle. Memory that a record points to must stay valid until the worker
 * has run it.
 */
#pragma once

#include "Runtime/GfxDevice/GPUSkinningInfo.h"
#include "Runtime/GfxDevice/GfxCommandFormat.h"
#include "Runtime/GfxDevice/GfxDisplayList.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

// The device command list: the one definition of what the recording client writes and the
// render worker reads. Blocks are the natural x86-64 layouts of the records below; pointers are
// 8 bytes and travel as raw addresses of this process.

struct GfxVector4
{
    // Four plain floats: SetColor, SetAmbient and ImmediateSetColor send one of these, and
    // SetTextureCombiners sends an array of them.
    float v[4];
};
struct GfxClearBlock
{
    // Members are all four bytes wide, so there is no padding: 4 + 16 + 4 + 4 gives the 28 bytes
    // checked below.
    UInt32 clearFlags;
    float color[4];
    float depth;
    int stencil;
};
struct GfxRectBlock
{
    // SetViewport and SetScissorRect both use this block, so a change for one of them changes the
    // other's record as well.
    int x, y, width, height;
};
struct GfxNormalizationBlock
{
    // Takes the two values of SetNormalizationBackface; GfxDevice::SetWorldMatrixAndType passes a
    // mode from 0 to 3, the low two bits of its transform type.
    int mode;
    UInt8 backface;
};
struct GfxFFLightingBlock
{
    UInt8 on;
    UInt8 separateSpecular;
    // The two flag bytes are followed by two bytes of padding, which puts this int at offset 4 and
    // makes the block 8 bytes long.
    int colorMaterial;
};
struct GfxMaterialBlock
{
    float ambient[4];
    float diffuse[4];
    float specular[4];
    float emissive[4];
    float shininess;
};
struct GfxSetTextureBlock
{
    int shaderType;
    int unit;
    int samplerUnit;
    TextureID texture;
    int dimension;
    float bias;
};
struct GfxTextureParamsBlock
{
    TextureID texture;
    int dimension;
    int filter;
    int wrap;
    int anisoLevel;
    // Three bytes of padding follow this flag, because the next int must start on a multiple of
    // four: 20 + 1 + 3 + 4 = 28.
    UInt8 hasMipMap;
    int colorSpace;
};
struct GfxTextureTransformBlock
{
    int unit;
    int dimension;
    int texGen;
    // The matrix is sent whether or not this flag is set, since a fixed block has one size: 12 + 1
    // + 3 bytes of padding + 64 = 80.
    UInt8 identity;
    Matrix4x4f matrix;
};
// Upload arguments in operation order without the data pointer and its size: the data item
// that follows carries both.
struct GfxUpload2DBlock
{
    TextureID texture;
    int dimension;
    int width, height, format, mipCount;
    UInt32 uploadFlags;
    int skipMipLevels, usageMode, colorSpace;
};
struct GfxUploadSubData2DBlock
{
    TextureID texture;
    int mipLevel, x, y, width, height, format, colorSpace;
};
struct GfxUploadCubeBlock
{
    TextureID texture;
    // The data item that follows has a byte count of its own; this field is a separate argument of
    // the upload and has to be sent besides it.
    int faceDataSize, size, format, mipCount;
    UInt32 uploadFlags;
    int colorSpace;
};
struct GfxUpload3DBlock
{
    TextureID texture;
    int width, height, depth, format, mipCount;
    UInt32 uploadFlags;
};
struct GfxSparseTextureBlock
{
    TextureID texture;
    int width, height, format, mipCount, colorSpace;
    // GfxDevice::CreateSparseTexture returns its record by value, which a command cannot do. The
    // block carries the address where the answer goes, so the caller's record must still exist
    // when the worker writes it.
    SparseTextureInfo* result;
};
struct GfxSparseTileBlock
{
    TextureID texture;
    int tileX, tileY, mip, rowPitch;
    // The caller's data pointer was null: the operation gets null, whatever the size.
    UInt8 noData;
};
struct GfxPresentBlock
{
    UInt8 signal;
    // The row for PresentFrame includes a GfxPresentParams item in any case, so this byte is what
    // can tell a call with parameters from one without.
    UInt8 hasParams;
};
struct GfxScreenshotBlock
{
    int left, bottom, width, height;
    // Both pointers lead to memory of the caller: the pixels and the success value do not come
    // back through the stream, so neither may go away before the command has run.
    UInt8* destination;
    bool* result;
};
struct GfxImmediateTexCoordBlock
{
    int unit;
    float x, y, z;
};
struct GfxColorSurfaceBlock
{
    TextureID texture;
    int width, height, samples, depth, dimension, format;
    UInt32 createFlags;
};
struct GfxDepthSurfaceBlock
{
    TextureID texture;
    int width, height, samples, dimension, depthFormat;
    UInt32 createFlags;
};
struct GfxRenderTargetsBlock
{
    // The array has a fixed length of four, so count must not exceed 4. SetRenderTargets and
    // SetRenderTarget share this block; the second adds its flags as a separate UInt32 item.
    GfxClientSurface* colors[4];
    GfxClientSurface* depth;
    int count, mipLevel, face;
};
struct GfxCopyBackBufferBlock
{
    GfxClientSurface* color;
    GfxClientSurface* depth;
    int x, y, width, height;
};
struct GfxVertexDataBlock
{
    // The vertex bytes are not part of this block; they come in the data item after it, which lets
    // the block keep a fixed 96 bytes: 8 for the cell and 88 for the description.
    GfxClientVBOCell* cell;
    // The buffer field keeps the caller's address only to tell "no data" from "no bytes".
    VertexBufferData data;
};
struct GfxIndexDataBlock
{
    GfxClientVBOCell* cell;
    UInt32 topologyMask;
    // Needed because a data item of zero bytes cannot by itself show whether the caller passed no
    // pointer or an empty range.
    UInt8 noData;
};
struct GfxDrawVBOBlock
{
    GfxClientVBOCell* cell;
    ChannelBinding channels;
    UInt32 firstIndexByte, indexCount;
    int topology;
    // These two fields end at byte 68; the block is rounded up to 72 because it starts with an
    // 8-byte pointer and takes that alignment.
    UInt32 firstVertex, vertexCount;
};
struct GfxDrawCustomIndexedBlock
{
    GfxClientVBOCell* cell;
    ChannelBinding channels;
    int topology;
    // The block has no index count: the indices come as the streamed item after it, so their
    // number has to follow from that item's size.
    UInt32 lowestVertex, highestVertex, vertexCount;
};
struct GfxStreamModeBlock
{
    GfxClientVBOCell* cell;
    int stream;
    int mode;
};
struct GfxUnmapStreamBlock
{
    GfxClientVBOCell* cell;
    // The contents written to the stream of the buffer arrive as the streamed item behind this
    // block; the block says just where they belong.
    int stream;
};
struct GfxComputeReadBlock
{
    ComputeBufferID buffer;
    int size;
    // Data flows against the stream here. SetComputeBufferData sends its bytes along, while this
    // command gives an address that must have room for size bytes until the read has been done.
    void* destination;
};
struct GfxSkinSourceBlock
{
    GPUSkinningInfo* info;
    // The two source arrays are passed by address without a length, so nothing is copied and they
    // must stay unchanged until the worker has read them. UpdateSkinBonePoses differs: its
    // matrices travel as an array item.
    const void* vertices;
    const void* boneInfluences;
};
struct GfxCombinerFlagsBlock
{
    int count;
    UInt8 hasVertexColorOrLighting;
    UInt8 usesAddSpecular;
};
struct GfxGpuProgramBlock
{
    // Zero-terminated source text, the caller's output record and the slot for the program.
    const char* source;
    GfxGpuProgramCreateOutput* output;
    // GfxDevice::CreateGpuProgram returns a pointer; as a command it has no return value, so the
    // pointer is stored through this address.
    GpuProgram** result;
};
struct GfxShadersBlock
{
    // Two pointers per shader type give 16 bytes each, so the 96 bytes checked below hold for a
    // kShaderTypeCount of 6. The row has six data items after this block; a new shader type means
    // changing the row and the check together.
    GpuProgram* programs[kShaderTypeCount];
    const GpuProgramParameters* params[kShaderTypeCount];
};
struct GfxShaderParametersBlock
{
    ShaderSubProgram* program;
    int fogMode;
    // Same arrangement as the result of GfxGpuProgramBlock: the caller gives a slot, and the slot
    // must outlive the command.
    GpuProgramParameters** result;
};
struct GfxStaticBatchBeginBlock
{
    // Channels and topology are sent once for the batch. The StaticBatchMesh records that follow
    // do not repeat them, so they make sense only after this command.
    ChannelBinding channels;
    int topology;
};
struct GfxStaticBatchMeshBlock
{
    UInt32 firstVertex, vertexCount;
    // The mesh's indices: the caller keeps them until the worker has used them.
    const UInt16* indices;
    UInt32 firstIndexByte, indexCount;
};
struct GfxStaticBatchEndBlock
{
    GfxClientVBOCell* cell;
    // A static batch has a single matrix, given at its end, which is why GfxStaticBatchMeshBlock
    // has none. A dynamic batch sends one matrix per mesh or sprite instead.
    Matrix4x4f matrix;
    UInt32 transformType;
    UInt32 channels;
};
struct GfxDynamicBatchBeginBlock
{
    ChannelBinding channels;
    // The limits are stated before the first mesh is sent. The meshes and sprites that follow have
    // to fit in them together: with maxVertices at 100, two meshes of 60 vertices are too many.
    UInt32 channelMask, maxVertices, maxIndices;
    int topology;
};
struct GfxDynamicBatchMeshBlock
{
    Matrix4x4f matrix;
    // Holds addresses of the caller's vertex data by value; at 72 bytes it brings the block to 64
    // + 72 + 8 + 8 + 8 = 160.
    BatchVertexData vertices;
    UInt32 firstVertex, vertexCount;
    const UInt16* indices;
    UInt32 firstIndexByte, indexCount;
};
struct GfxDynamicBatchSpriteBlock
{
    Matrix4x4f matrix;
    const UInt8* vertices;
    // Four bytes of padding follow, since the index pointer has to start at offset 80. The count
    // and the colour at the end then fill the block to exactly 96 bytes.
    int vertexCount;
    const UInt16* indices;
    int indexCount;
    ColorRGBA8 color;
};
struct GfxDynamicChunkBlock
{
    // Describes the two streamed items sent with ReleaseDynamicChunk. Four vertices with a stride
    // of 24, for example, take 96 bytes. DrawDynamicChunk carries nothing but a channel binding,
    // so it depends on a chunk released before it.
    UInt32 channelMask, stride, vertexCount, indexCount;
    int renderMode;
};
struct GfxDispatchBlock
{
    // The same kind of cell is passed to CreateComputeProgram and DestroyComputeProgram, so stream
    // order matters: the create command must come before a dispatch that names the cell, and the
    // destroy command after it.
    GfxClientComputeProgramCell* cell;
    int x, y, z;
};
// One constant buffer of a compute dispatch: the client's cell and where its values lie in the
// data that follows.
struct GfxComputeConstantBufferEntry
{
    GfxClientConstantBufferCell* cell;
    UInt32 size;
    // The values of all buffers in one update share a single streamed item, so an entry needs its
    // own start as well as its size.
    UInt32 offset;
    // Four bytes of padding come after this field, so in the array the entries are 24 bytes apart
    // and not 20.
    int bindPoint;
};
// A texture or an input buffer with its bind point.
struct GfxComputeBinding
{
    // Nothing in the entry tells a texture from a buffer; that has to follow from which array of
    // UpdateComputeResources it is in. The two kinds of id come from separate counters, so the
    // number 11 can name one of each.
    UInt32 object;
    UInt32 bindPoint;
};
// A random-write output: a buffer or a texture, and its bind point.
struct GfxComputeOutputBinding
{
    // Unlike GfxComputeBinding, this entry has a field for each kind of id, because buffers and
    // textures are mixed in one output array.
    ComputeBufferID buffer;
    TextureID texture;
    UInt32 bindPoint;
};
struct GfxInt3Block
{
    // The meaning of a, b and c depends on the command. AddBatchingStats sends three counts,
    // CopyComputeBufferCount two buffer ids and an unsigned value, and the two DrawNullGeometry
    // commands put the topology first. Writer and reader must agree on the order, as the compiler
    // cannot check it.
    int a, b, c;
};
struct GfxInt4Block
{
    // Used by CreateComputeBuffer, whose arguments are a buffer id, two ints and an unsigned flags
    // value.
    int a, b, c, d;
};
struct GfxFloat3Block
{
    // Shared by ImmediateAddVertex, ImmediateSetNormal and ImmediateSetTexCoordAll; the id of the
    // command is all that tells them apart.
    float x, y, z;
};

// Natural sizes on this target; the writer and the reader share them through the list below.
static_assert(sizeof(GfxClearBlock) == 28 && sizeof(GfxMaterialBlock) == 68 && sizeof(GfxSetTextureBlock) == 24);
static_assert(sizeof(GfxTextureParamsBlock) == 28 && sizeof(GfxTextureTransformBlock) == 80);
static_assert(sizeof(GfxNormalizationBlock) == 8 && sizeof(GfxFFLightingBlock) == 8 && sizeof(GfxFogParams) == 32);
static_assert(sizeof(ChannelBinding) == 40 && sizeof(GfxVertexLight) == 64);
static_assert(sizeof(GfxScreenshotBlock) == 32 && sizeof(GfxSparseTextureBlock) == 32);
// GfxRenderTargetsBlock has 52 bytes of members, five pointers and three ints, and is rounded up
// to 56 for pointer alignment.
static_assert(sizeof(GfxRenderTargetsBlock) == 56 && sizeof(GfxDrawVBOBlock) == 72);
static_assert(sizeof(VertexBufferData) == 88 && sizeof(GfxVertexDataBlock) == 96);
static_assert(sizeof(TexEnvData) == 80 && sizeof(PropertyBlockEntry) == 16 && sizeof(GfxShadersBlock) == 96);
static_assert(sizeof(GfxDynamicBatchMeshBlock) == 160 && sizeof(GfxDynamicBatchSpriteBlock) == 96);
static_assert(sizeof(GfxPresentParams) == 40 && sizeof(GfxComputeConstantBufferEntry) == 24);

// Puts a comma in front of the items when there are some and yields nothing for an empty list.
// Without this, a row with () would leave a trailing comma in the template arguments.
#define GFX_COMMAND_ITEMS(...) __VA_OPT__(, ) __VA_ARGS__

// X(id, Name, flags, (items)). Ids without a command have no row.
// clang-format off
#define GFX_COMMANDS(X) \
    X(10001, InvalidateState, kGfxCmdNone, ()) \
    X(10003, SetMaxBufferedFrames, kGfxCmdNone, (GfxItem<int>)) \
    X(10004, Clear, kGfxCmdP | kGfxCmdR, (GfxItem<GfxClearBlock>)) \
    X(10005, SetReverseBackfacing, kGfxCmdNone, (GfxBoolItem)) \
    X(10006, SetInvertProjectionMatrix, kGfxCmdNone, (GfxBoolItem)) \
    X(10008, CreateBlendState, kGfxCmdP | kGfxCmdR, (GfxItem<GfxClientBlendState*>)) \
    X(10009, CreateDepthState, kGfxCmdP | kGfxCmdR, (GfxItem<GfxClientDepthState*>)) \
    X(10010, CreateStencilState, kGfxCmdP | kGfxCmdR, (GfxItem<GfxClientStencilState*>)) \
    X(10011, CreateRasterState, kGfxCmdP | kGfxCmdR, (GfxItem<GfxClientRasterState*>)) \
    X(10012, SetBlendState, kGfxCmdNone, (GfxItem<GfxClientBlendState*>, GfxItem<float>)) \
    X(10013, SetDepthState, kGfxCmdNone, (GfxItem<GfxClientDepthState*>)) \
    X(10014, SetStencilState, kGfxCmdNone, (GfxItem<GfxClientStencilState*>, GfxItem<int>)) \
    X(10015, SetRasterState, kGfxCmdNone, (GfxItem<GfxClientRasterState*>)) \
    X(10016, SetSRGBWrite, kGfxCmdNone, (GfxBoolItem)) \
    X(10017, SetWorldMatrix, kGfxCmdNone, (GfxItem<Matrix4x4f>)) \
    X(10018, SetViewMatrix, kGfxCmdNone, (GfxItem<Matrix4x4f>)) \
    X(10019, SetProjectionMatrix, kGfxCmdNone, (GfxItem<Matrix4x4f>)) \
    X(10020, SetInverseScale, kGfxCmdNone, (GfxItem<float>)) \
    X(10021, SetNormalizationBackface, kGfxCmdNone, (GfxItem<GfxNormalizationBlock>)) \
    X(10022, SetFFLighting, kGfxCmdNone, (GfxItem<GfxFFLightingBlock>)) \
    X(10023, SetMaterial, kGfxCmdNone, (GfxItem<GfxMaterialBlock>)) \
    X(10024, SetColor, kGfxCmdNone, (GfxItem<GfxVector4>)) \
    X(10025, SetViewport, kGfxCmdNone, (GfxItem<GfxRectBlock>)) \
    X(10026, SetScissorRect, kGfxCmdNone, (GfxItem<GfxRectBlock>)) \
    X(10027, DisableScissor, kGfxCmdNone, ()) \
    X(10028, CreateTextureCombiners, kGfxCmdNone, (GfxItem<GfxClientCombiners*>, GfxItem<GfxCombinerFlagsBlock>)) \
    X(10029, DeleteTextureCombiners, kGfxCmdNone, (GfxItem<GfxClientCombiners*>)) \
    X(10030, SetTextureCombiners, kGfxCmdP, (GfxItem<GfxClientCombiners*>, GfxArrayItem<TexEnvData>, GfxArrayItem<GfxVector4>)) \
    X(10031, SetTexture, kGfxCmdNone, (GfxItem<GfxSetTextureBlock>)) \
    X(10032, SetTextureParams, kGfxCmdP | kGfxCmdR, (GfxItem<GfxTextureParamsBlock>)) \
    X(10033, SetTextureTransform, kGfxCmdNone, (GfxItem<GfxTextureTransformBlock>)) \
    X(10034, SetObjectDebugName, kGfxCmdNone, (GfxItem<void*>, GfxDataItem)) \
    X(10035, SetMaterialPropertyBlock, kGfxCmdNone, (GfxArrayItem<PropertyBlockEntry>, GfxArrayItem<UInt32>)) \
    X(10036, CreateGpuProgram, kGfxCmdT | kGfxCmdP | kGfxCmdW | kGfxCmdR, (GfxItem<GfxGpuProgramBlock>)) \
    X(10037, SetShadersThreadable, kGfxCmdNone, (GfxItem<GfxShadersBlock>, GfxDataItem, GfxDataItem, GfxDataItem, GfxDataItem, GfxDataItem, GfxDataItem)) \
    X(10038, CreateShaderParameters, kGfxCmdT | kGfxCmdP | kGfxCmdW, (GfxItem<GfxShaderParametersBlock>)) \
    X(10039, DestroySubProgram, kGfxCmdNone, (GfxItem<ShaderSubProgram*>)) \
    X(10040, EnsureConstantBuffer, kGfxCmdNone, (GfxItem<const ConstantBufferName*>, GfxItem<int>)) \
    X(10041, DisableLights, kGfxCmdNone, (GfxItem<int>)) \
    X(10042, SetLight, kGfxCmdNone, (GfxItem<int>, GfxItem<GfxVertexLight>)) \
    X(10043, SetAmbient, kGfxCmdNone, (GfxItem<GfxVector4>)) \
    X(10044, EnableFog, kGfxCmdNone, (GfxItem<GfxFogParams>)) \
    X(10045, DisableFog, kGfxCmdNone, ()) \
    X(10046, BeginSkinning, kGfxCmdT, (GfxItem<int>)) \
    X(10047, SkinMesh, kGfxCmdT | kGfxCmdP | kGfxCmdR, (GfxDataItem, GfxItem<GfxClientVBOCell*>)) \
    X(10048, EndSkinning, kGfxCmdT, ()) \
    X(10049, BeginStaticBatching, kGfxCmdT, (GfxItem<GfxStaticBatchBeginBlock>)) \
    X(10050, StaticBatchMesh, kGfxCmdT | kGfxCmdR, (GfxItem<GfxStaticBatchMeshBlock>)) \
    X(10051, EndStaticBatching, kGfxCmdT | kGfxCmdP | kGfxCmdR, (GfxItem<GfxStaticBatchEndBlock>)) \
    X(10052, BeginDynamicBatching, kGfxCmdT, (GfxItem<GfxDynamicBatchBeginBlock>)) \
    X(10053, DynamicBatchMesh, kGfxCmdT | kGfxCmdP | kGfxCmdR, (GfxItem<GfxDynamicBatchMeshBlock>)) \
    X(10054, DynamicBatchSprite, kGfxCmdT | kGfxCmdP | kGfxCmdR, (GfxItem<GfxDynamicBatchSpriteBlock>)) \
    X(10055, EndDynamicBatching, kGfxCmdT | kGfxCmdP | kGfxCmdR, (GfxItem<UInt32>)) \
    X(10056, AddBatchingStats, kGfxCmdT | kGfxCmdR, (GfxItem<GfxInt3Block>)) \
    X(10057, CreateRenderColorSurface, kGfxCmdR, (GfxItem<GfxClientSurface*>, GfxItem<GfxColorSurfaceBlock>)) \
    X(10058, CreateRenderDepthSurface, kGfxCmdR, (GfxItem<GfxClientSurface*>, GfxItem<GfxDepthSurfaceBlock>)) \
    X(10059, DestroyRenderSurface, kGfxCmdR, (GfxItem<GfxClientSurface*>)) \
    X(10060, DiscardContents, kGfxCmdR, (GfxItem<GfxClientSurface*>)) \
    X(10061, SetRenderTargets, kGfxCmdP | kGfxCmdR, (GfxItem<GfxRenderTargetsBlock>)) \
    X(10062, SetRenderTarget, kGfxCmdP | kGfxCmdR, (GfxItem<GfxRenderTargetsBlock>, GfxItem<UInt32>)) \
    X(10063, ResolveColorSurface, kGfxCmdR, (GfxItem<GfxClientSurface*>, GfxItem<GfxClientSurface*>)) \
    X(10064, ResolveDepthIntoTexture, kGfxCmdR, (GfxItem<GfxClientSurface*>, GfxItem<GfxClientSurface*>)) \
    X(10065, SetSurfaceFlags, kGfxCmdR, (GfxItem<GfxClientSurface*>, GfxItem<UInt32>, GfxItem<UInt32>)) \
    X(10066, UploadTexture2D, kGfxCmdR, (GfxItem<GfxUpload2DBlock>, GfxDataItem)) \
    X(10067, UploadTextureSubData2D, kGfxCmdR, (GfxItem<GfxUploadSubData2DBlock>, GfxDataItem)) \
    X(10068, UploadTextureCube, kGfxCmdR, (GfxItem<GfxUploadCubeBlock>, GfxDataItem)) \
    X(10069, UploadTexture3D, kGfxCmdR, (GfxItem<GfxUpload3DBlock>, GfxDataItem)) \
    X(10070, DeleteTexture, kGfxCmdR, (GfxItem<TextureID>)) \
    X(10071, CreateSparseTexture, kGfxCmdP | kGfxCmdW | kGfxCmdR, (GfxItem<GfxSparseTextureBlock>)) \
    X(10072, UploadSparseTextureTile, kGfxCmdR, (GfxItem<GfxSparseTileBlock>, GfxDataItem)) \
    X(10073, BeginFrame, kGfxCmdNone, ()) \
    X(10074, EndFrame, kGfxCmdNone, ()) \
    X(10075, PresentFrame, kGfxCmdP | kGfxCmdR, (GfxItem<GfxPresentBlock>, GfxItem<GfxPresentParams>)) \
    X(10077, FinishRendering, kGfxCmdP | kGfxCmdW, ()) \
    X(10078, InsertCPUFence, kGfxCmdT | kGfxCmdP | kGfxCmdR, ()) \
    X(10079, ImmediateAddVertex, kGfxCmdP | kGfxCmdR, (GfxItem<GfxFloat3Block>)) \
    X(10080, ImmediateSetNormal, kGfxCmdR, (GfxItem<GfxFloat3Block>)) \
    X(10081, ImmediateSetColor, kGfxCmdR, (GfxItem<GfxVector4>)) \
    X(10082, ImmediateSetTexCoordAll, kGfxCmdR, (GfxItem<GfxFloat3Block>)) \
    X(10083, ImmediateSetTexCoord, kGfxCmdR, (GfxItem<GfxImmediateTexCoordBlock>)) \
    X(10084, ImmediateBegin, kGfxCmdP, (GfxItem<int>)) \
    X(10085, ImmediateEnd, kGfxCmdP | kGfxCmdR, ()) \
    X(10086, CaptureScreenshot, kGfxCmdP | kGfxCmdW | kGfxCmdR, (GfxItem<GfxScreenshotBlock>)) \
    X(10088, CopyBackBufferIntoRenderTexture, kGfxCmdP | kGfxCmdR, (GfxItem<GfxCopyBackBufferBlock>)) \
    X(10089, SetActiveContext, kGfxCmdP | kGfxCmdW, (GfxItem<void*>)) \
    X(10090, ResetFrameStats, kGfxCmdNone, ()) \
    X(10091, BeginFrameStats, kGfxCmdNone, ()) \
    X(10092, EndFrameStats, kGfxCmdNone, ()) \
    X(10093, SaveFrameStats, kGfxCmdNone, ()) \
    X(10094, RestoreFrameStats, kGfxCmdNone, ()) \
    X(10095, SynchronizeStats, kGfxCmdT, ()) \
    X(10097, SetWireframe, kGfxCmdNone, (GfxBoolItem)) \
    X(10099, Quit, kGfxCmdT | kGfxCmdP | kGfxCmdW, ()) \
    X(10100, UpdateVertexData, kGfxCmdR, (GfxItem<GfxVertexDataBlock>, GfxDataItem)) \
    X(10101, UpdateIndexData, kGfxCmdR, (GfxItem<GfxIndexDataBlock>, GfxDataItem)) \
    X(10102, DrawVBO, kGfxCmdP | kGfxCmdR, (GfxItem<GfxDrawVBOBlock>)) \
    X(10103, DrawCustomIndexed, kGfxCmdNone, (GfxItem<GfxDrawCustomIndexedBlock>, GfxStreamedItem)) \
    X(10104, RecreateVBO, kGfxCmdNone, (GfxItem<GfxClientVBOCell*>)) \
    X(10105, UnmapVertexStream, kGfxCmdR, (GfxItem<GfxUnmapStreamBlock>, GfxStreamedItem)) \
    X(10107, SetVertexStreamMode, kGfxCmdNone, (GfxItem<GfxStreamModeBlock>)) \
    X(10108, SetIndicesDynamic, kGfxCmdNone, (GfxItem<GfxClientVBOCell*>, GfxBoolItem)) \
    X(10113, CreateVBO, kGfxCmdT | kGfxCmdP, (GfxItem<GfxClientVBOCell*>)) \
    X(10114, DeleteVBO, kGfxCmdT, (GfxItem<GfxClientVBOCell*>)) \
    X(10115, UseAsGPUSkinningTarget, kGfxCmdNone, (GfxItem<GfxClientVBOCell*>)) \
    X(10116, ReleaseDynamicChunk, kGfxCmdP | kGfxCmdR, (GfxItem<GfxDynamicChunkBlock>, GfxStreamedItem, GfxStreamedItem)) \
    X(10117, DrawDynamicChunk, kGfxCmdP | kGfxCmdR, (GfxItem<ChannelBinding>)) \
    X(10118, CallDisplayList, kGfxCmdR, (GfxItem<GfxDisplayList*>, GfxDataItem)) \
    X(10119, EndDisplayList, kGfxCmdNone, ()) \
    X(10126, AcquireDevice, kGfxCmdT | kGfxCmdP | kGfxCmdW, ()) \
    X(10127, ReleaseDevice, kGfxCmdT | kGfxCmdP | kGfxCmdW, ()) \
    X(10137, IssuePluginEvent, kGfxCmdNone, (GfxItem<int>)) \
    X(10138, SetComputeBufferData, kGfxCmdNone, (GfxItem<ComputeBufferID>, GfxStreamedItem)) \
    X(10139, GetComputeBufferData, kGfxCmdP | kGfxCmdW | kGfxCmdR, (GfxItem<GfxComputeReadBlock>)) \
    X(10140, CopyComputeBufferCount, kGfxCmdNone, (GfxItem<GfxInt3Block>)) \
    X(10141, SetRandomWriteTargetTexture, kGfxCmdNone, (GfxItem<int>, GfxItem<TextureID>)) \
    X(10142, SetRandomWriteTargetBuffer, kGfxCmdNone, (GfxItem<int>, GfxItem<ComputeBufferID>)) \
    X(10143, ClearRandomWriteTargets, kGfxCmdNone, ()) \
    X(10144, CreateComputeProgram, kGfxCmdNone, (GfxItem<GfxClientComputeProgramCell*>, GfxStreamedItem)) \
    X(10145, DestroyComputeProgram, kGfxCmdNone, (GfxItem<GfxClientComputeProgramCell*>)) \
    X(10146, CreateComputeConstantBuffers, kGfxCmdR, (GfxArrayItem<GfxClientConstantBufferCell*>)) \
    X(10147, DestroyComputeConstantBuffers, kGfxCmdR, (GfxArrayItem<GfxClientConstantBufferCell*>)) \
    X(10148, CreateComputeBuffer, kGfxCmdNone, (GfxItem<GfxInt4Block>)) \
    X(10149, DestroyComputeBuffer, kGfxCmdNone, (GfxItem<ComputeBufferID>)) \
    X(10150, UpdateComputeConstantBuffers, kGfxCmdR, (GfxItem<UInt32>, GfxArrayItem<GfxComputeConstantBufferEntry>, GfxStreamedItem)) \
    X(10151, UpdateComputeResources, kGfxCmdR, (GfxArrayItem<GfxComputeBinding>, GfxArrayItem<UInt32>, GfxArrayItem<GfxComputeBinding>, GfxArrayItem<GfxComputeOutputBinding>)) \
    X(10152, DispatchComputeProgram, kGfxCmdNone, (GfxItem<GfxDispatchBlock>)) \
    X(10153, DrawNullGeometry, kGfxCmdNone, (GfxItem<GfxInt3Block>)) \
    X(10154, DrawNullGeometryIndirect, kGfxCmdNone, (GfxItem<GfxInt3Block>)) \
    X(10157, DeleteGPUSkinningInfo, kGfxCmdT | kGfxCmdP, (GfxItem<GPUSkinningInfo*>)) \
    X(10158, SkinOnGPU, kGfxCmdT | kGfxCmdP, (GfxItem<GPUSkinningInfo*>, GfxItem<GfxClientVBOCell*>, GfxByteBoolItem)) \
    X(10159, UpdateSkinSourceData, kGfxCmdT | kGfxCmdP, (GfxItem<GfxSkinSourceBlock>, GfxByteBoolItem)) \
    X(10160, UpdateSkinBonePoses, kGfxCmdT | kGfxCmdP, (GfxItem<GPUSkinningInfo*>, GfxArrayItem<Matrix4x4f>)) \
    X(10162, SetStereoTarget, kGfxCmdNone, (GfxItem<int>)) \
    X(10163, SetGPUSkinningSettings, kGfxCmdT, (GfxItem<GPUSkinningInfo*>, GfxItem<GPUSkinningSettings>))
// clang-format on

enum GfxCommand : int
{
// Turns a row into an enumerator, for example kGfxCommandClear = 10004. An enum accepts equal
// values, so a repeated id is not reported here and ids must be kept unique by hand.
#define GFX_COMMAND_ID(id, Name, flags, items) kGfxCommand##Name = id,
    GFX_COMMANDS(GFX_COMMAND_ID)
#undef GFX_COMMAND_ID
    kGfxCommandFirst = 10001,
    // Both bounds are written as numbers and do not follow the table: a row with an id above 10163
    // needs this one raised. Ids inside the range may still have no row, such as 10002.
    kGfxCommandLast = 10163,
};

// GfxCommandSetColor::Write(stream, color) and so on.
#define GFX_COMMAND_TYPE(id, Name, flags, items) \
    using GfxCommand##Name = GfxCommandFormat<id, flags GFX_COMMAND_ITEMS items>;
// Makes GfxCommandClear, for example, the type GfxCommandFormat<10004, kGfxCmdP | kGfxCmdR,
// GfxItem<GfxClearBlock>>, and GfxCommandInvalidateState the type GfxCommandFormat<10001,
// kGfxCmdNone>.
GFX_COMMANDS(GFX_COMMAND_TYPE)
#undef GFX_COMMAND_TYPE

// True for the ids that have a row above.
bool IsGfxCommand(int id);
const char* GetGfxCommandName(int id);
