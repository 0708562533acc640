/*
 * Declares the Direct3D 11 and DXGI surface the back end calls. A caller fills a descriptor
 * record, passes it to a creation call on the device or factory, checks the HRESULT and gets an
 * interface through the last pointer. Resources are then wrapped in views, and views, buffers and
 * state objects are bound through the context before a draw or dispatch. Most context calls come
 * from three macro lists, so a change to a list changes the interface and whatever else expands
 * it. Constants must keep the platform's numbers, while field order in the records may differ from
 * it.
 */
#pragma once

#include "Runtime/GfxDevice/D3D11/D3D11ShaderApi.h"

// The Direct3D 11 device, its immediate context and DXGI, as interfaces of our own holding the
// calls the back end makes, with the descriptor records and constants it passes. Values are the
// platform's; record layouts are ours (the interfaces are never handed to the real runtime).

typedef std::uint32_t DXGI_FORMAT;
// In a view descriptor, UNKNOWN asks for the resource's own format, which works only if that
// format is typed. The numbers have gaps and the list is not sorted: the R8 pair (60, 61) stands
// before the R16 group (53 to 57).
constexpr DXGI_FORMAT DXGI_FORMAT_UNKNOWN = 0;
// A typeless format fixes the bit layout but not the meaning. A texture made with one needs views
// that name a typed format of the same family, such as 2, 3 or 4 here.
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32B32A32_TYPELESS = 1;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32B32A32_FLOAT = 2;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32B32A32_UINT = 3;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32B32A32_SINT = 4;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32B32_FLOAT = 6;
constexpr DXGI_FORMAT DXGI_FORMAT_R16G16B16A16_TYPELESS = 9;
constexpr DXGI_FORMAT DXGI_FORMAT_R16G16B16A16_FLOAT = 10;
constexpr DXGI_FORMAT DXGI_FORMAT_R16G16B16A16_UNORM = 11;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32_TYPELESS = 15;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32_FLOAT = 16;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32_UINT = 17;
constexpr DXGI_FORMAT DXGI_FORMAT_R32G32_SINT = 18;
constexpr DXGI_FORMAT DXGI_FORMAT_R10G10B10A2_TYPELESS = 23;
constexpr DXGI_FORMAT DXGI_FORMAT_R10G10B10A2_UNORM = 24;
// One texture made as 27 can be viewed as 28 for raw values or as 29 for sRGB conversion on read
// and write, without a copy.
constexpr DXGI_FORMAT DXGI_FORMAT_R8G8B8A8_TYPELESS = 27;
constexpr DXGI_FORMAT DXGI_FORMAT_R8G8B8A8_UNORM = 28;
constexpr DXGI_FORMAT DXGI_FORMAT_R8G8B8A8_UNORM_SRGB = 29;
constexpr DXGI_FORMAT DXGI_FORMAT_R16G16_TYPELESS = 33;
constexpr DXGI_FORMAT DXGI_FORMAT_R16G16_FLOAT = 34;
constexpr DXGI_FORMAT DXGI_FORMAT_R32_TYPELESS = 39;
constexpr DXGI_FORMAT DXGI_FORMAT_R32_FLOAT = 41;
constexpr DXGI_FORMAT DXGI_FORMAT_R32_UINT = 42;
constexpr DXGI_FORMAT DXGI_FORMAT_R32_SINT = 43;
// Depth that is also sampled needs all three: the texture is created as 44, its depth view uses
// 45, and its shader view uses 46, which reads the 24 depth bits and ignores stencil.
constexpr DXGI_FORMAT DXGI_FORMAT_R24G8_TYPELESS = 44;
constexpr DXGI_FORMAT DXGI_FORMAT_D24_UNORM_S8_UINT = 45;
constexpr DXGI_FORMAT DXGI_FORMAT_R24_UNORM_X8_TYPELESS = 46;
constexpr DXGI_FORMAT DXGI_FORMAT_R8_TYPELESS = 60;
constexpr DXGI_FORMAT DXGI_FORMAT_R8_UNORM = 61;
// The 16-bit counterpart of the depth trio: texture 53, depth view 55, shader view 56.
constexpr DXGI_FORMAT DXGI_FORMAT_R16_TYPELESS = 53;
constexpr DXGI_FORMAT DXGI_FORMAT_R16_FLOAT = 54;
constexpr DXGI_FORMAT DXGI_FORMAT_D16_UNORM = 55;
constexpr DXGI_FORMAT DXGI_FORMAT_R16_UNORM = 56;
constexpr DXGI_FORMAT DXGI_FORMAT_R16_UINT = 57;
constexpr DXGI_FORMAT DXGI_FORMAT_A8_UNORM = 65;
// BC formats store 4x4 texel blocks, 8 bytes each for BC1 and 16 for BC2 and BC3, so a row pitch
// covers a row of blocks. A BC1 level 256 texels wide has 64 blocks per row, or 512 bytes.
constexpr DXGI_FORMAT DXGI_FORMAT_BC1_UNORM = 71;
constexpr DXGI_FORMAT DXGI_FORMAT_BC1_UNORM_SRGB = 72;
constexpr DXGI_FORMAT DXGI_FORMAT_BC2_UNORM = 74;
constexpr DXGI_FORMAT DXGI_FORMAT_BC2_UNORM_SRGB = 75;
constexpr DXGI_FORMAT DXGI_FORMAT_BC3_UNORM = 77;
constexpr DXGI_FORMAT DXGI_FORMAT_BC3_UNORM_SRGB = 78;
constexpr DXGI_FORMAT DXGI_FORMAT_B8G8R8A8_UNORM = 87;
constexpr DXGI_FORMAT DXGI_FORMAT_B8G8R8A8_TYPELESS = 90;
constexpr DXGI_FORMAT DXGI_FORMAT_B8G8R8A8_UNORM_SRGB = 91;

typedef std::uint32_t D3D_FEATURE_LEVEL;
// The values grow with the level, so levels can be compared as integers: 10.1 (0xA100) is above
// 10.0 (0xA000) and below 11.0 (0xB000).
constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_9_1 = 0x9100;
constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_9_2 = 0x9200;
constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_9_3 = 0x9300;
constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_10_0 = 0xA000;
constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_10_1 = 0xA100;
constexpr D3D_FEATURE_LEVEL D3D_FEATURE_LEVEL_11_0 = 0xB000;

// Device creation wants UNKNOWN when an adapter is passed and rejects HARDWARE with one; HARDWARE
// goes with a null adapter.
constexpr std::uint32_t D3D_DRIVER_TYPE_UNKNOWN = 0;
constexpr std::uint32_t D3D_DRIVER_TYPE_HARDWARE = 1;
// Drops the runtime's own locking, so the caller must keep device and context calls from
// overlapping on several threads.
constexpr std::uint32_t D3D11_CREATE_DEVICE_SINGLETHREADED = 1;
constexpr std::uint32_t D3D11_SDK_VERSION = 7;

// Usage decides who may touch the memory. IMMUTABLE needs its data at creation, DYNAMIC needs CPU
// write access and is filled through Map, and STAGING can be mapped for reading but takes no bind
// flags.
enum D3D11_USAGE
{
    D3D11_USAGE_DEFAULT = 0,
    D3D11_USAGE_IMMUTABLE = 1,
    D3D11_USAGE_DYNAMIC = 2,
    D3D11_USAGE_STAGING = 3,
};
// Bind flags are bits and may be combined: a texture both rendered to and sampled uses 0x20 | 0x8
// = 0x28. The constant buffer flag is the exception and must stand alone.
constexpr std::uint32_t D3D11_BIND_VERTEX_BUFFER = 0x1;
constexpr std::uint32_t D3D11_BIND_INDEX_BUFFER = 0x2;
constexpr std::uint32_t D3D11_BIND_CONSTANT_BUFFER = 0x4;
constexpr std::uint32_t D3D11_BIND_SHADER_RESOURCE = 0x8;
constexpr std::uint32_t D3D11_BIND_STREAM_OUTPUT = 0x10;
constexpr std::uint32_t D3D11_BIND_RENDER_TARGET = 0x20;
constexpr std::uint32_t D3D11_BIND_DEPTH_STENCIL = 0x40;
constexpr std::uint32_t D3D11_BIND_UNORDERED_ACCESS = 0x80;
constexpr std::uint32_t D3D11_CPU_ACCESS_WRITE = 0x10000;
constexpr std::uint32_t D3D11_CPU_ACCESS_READ = 0x20000;
// GenerateMips works on a texture created with this flag and with both the render target and
// shader resource bind flags.
constexpr std::uint32_t D3D11_RESOURCE_MISC_GENERATE_MIPS = 0x1;
// Cube faces are array slices, so the texture's ArraySize must be a multiple of 6.
constexpr std::uint32_t D3D11_RESOURCE_MISC_TEXTURECUBE = 0x4;
constexpr std::uint32_t D3D11_RESOURCE_MISC_DRAWINDIRECT_ARGS = 0x10;
// Raw and structured are exclusive: a buffer may carry this flag or the structured one, not both.
constexpr std::uint32_t D3D11_RESOURCE_MISC_BUFFER_ALLOW_RAW_VIEWS = 0x20;
constexpr std::uint32_t D3D11_RESOURCE_MISC_BUFFER_STRUCTURED = 0x40;
constexpr std::uint32_t D3D11_RESOURCE_MISC_GDI_COMPATIBLE = 0x200;
// The pool is a buffer that holds the memory; a resource with the tiled flag below starts with no
// memory and has tiles of a pool mapped into it.
constexpr std::uint32_t D3D11_RESOURCE_MISC_TILE_POOL = 0x20000;
constexpr std::uint32_t D3D11_RESOURCE_MISC_TILED = 0x40000;

struct DXGI_SAMPLE_DESC
{
    // Count 1 with Quality 0 means no multisampling. Quality must be below the number that
    // CheckMultisampleQualityLevels reports for the format and count.
    std::uint32_t Count;
    std::uint32_t Quality;
};

struct D3D11_BUFFER_DESC
{
    // A constant buffer's size must be a multiple of 16, so 70 bytes of constants need a buffer of
    // 80.
    std::uint32_t ByteWidth;
    D3D11_USAGE Usage;
    std::uint32_t BindFlags;
    std::uint32_t CPUAccessFlags;
    std::uint32_t MiscFlags;
    // Size of one element, read for structured buffers; it must be a multiple of 4.
    std::uint32_t StructureByteStride;
};

// Initial contents of one subresource. Textures take an array of these, all mips of slice 0 first,
// then those of slice 1: with 5 mips, mip 2 of slice 3 is entry 2 + 3 * 5 = 17.
struct D3D11_SUBRESOURCE_DATA
{
    const void* pSysMem;
    // Bytes from one row to the next, and below from one depth slice to the next. Buffers ignore
    // both; the slice pitch matters for 3D textures.
    std::uint32_t SysMemPitch;
    std::uint32_t SysMemSlicePitch;
};

struct D3D11_TEXTURE2D_DESC
{
    std::uint32_t Width;
    std::uint32_t Height;
    // Zero asks for the full chain down to 1x1: 1024x512 gives 11 levels. Initial data must then
    // cover each level, and a multisampled texture must use 1.
    std::uint32_t MipLevels;
    std::uint32_t ArraySize;
    DXGI_FORMAT Format;
    DXGI_SAMPLE_DESC SampleDesc;
    D3D11_USAGE Usage;
    std::uint32_t BindFlags;
    std::uint32_t CPUAccessFlags;
    std::uint32_t MiscFlags;
};

// A volume has neither array slices nor multisampling. Depth halves with each mip as width and
// height do, so 32x32x8 becomes 16x16x4 at mip 1.
struct D3D11_TEXTURE3D_DESC
{
    std::uint32_t Width;
    std::uint32_t Height;
    std::uint32_t Depth;
    std::uint32_t MipLevels;
    DXGI_FORMAT Format;
    D3D11_USAGE Usage;
    std::uint32_t BindFlags;
    std::uint32_t CPUAccessFlags;
    std::uint32_t MiscFlags;
};

enum D3D11_RTV_DIMENSION
{
    D3D11_RTV_DIMENSION_UNKNOWN = 0,
    D3D11_RTV_DIMENSION_TEXTURE2D = 4,
    D3D11_RTV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_RTV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_RTV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_RTV_DIMENSION_TEXTURE3D = 8,
};
// The view's union flattened: each dimension reads the fields it has.
struct D3D11_RENDER_TARGET_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_RTV_DIMENSION ViewDimension;
    // Ignored by the multisampled dimensions, since those textures have a single level.
    std::uint32_t MipSlice;
    std::uint32_t FirstArraySlice; // also the first depth slice of a 3D view
    std::uint32_t ArraySize;       // also the depth-slice count of a 3D view
};

// The numbers differ from the other view enums: a plain 2D texture is 3 here but 4 for render
// target, shader and random-write views, so a value must not be cast from one enum to another.
enum D3D11_DSV_DIMENSION
{
    D3D11_DSV_DIMENSION_UNKNOWN = 0,
    D3D11_DSV_DIMENSION_TEXTURE2D = 3,
    D3D11_DSV_DIMENSION_TEXTURE2DARRAY = 4,
    D3D11_DSV_DIMENSION_TEXTURE2DMS = 5,
};
struct D3D11_DEPTH_STENCIL_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_DSV_DIMENSION ViewDimension;
    // Zero gives a writable view. Bits can make depth or stencil read-only, which lets the same
    // texture be sampled while it is bound for testing.
    std::uint32_t Flags;
    std::uint32_t MipSlice;
    std::uint32_t FirstArraySlice;
    std::uint32_t ArraySize;
};

enum D3D11_SRV_DIMENSION
{
    D3D11_SRV_DIMENSION_UNKNOWN = 0,
    D3D11_SRV_DIMENSION_BUFFER = 1,
    D3D11_SRV_DIMENSION_TEXTURE2D = 4,
    D3D11_SRV_DIMENSION_TEXTURE2DARRAY = 5,
    D3D11_SRV_DIMENSION_TEXTURE2DMS = 6,
    D3D11_SRV_DIMENSION_TEXTURE2DMSARRAY = 7,
    D3D11_SRV_DIMENSION_TEXTURE3D = 8,
    D3D11_SRV_DIMENSION_TEXTURECUBE = 9,
    // The buffer form that honours BufferFlags, needed for raw views; plain BUFFER views have no
    // flags.
    D3D11_SRV_DIMENSION_BUFFEREX = 11,
};
struct D3D11_SHADER_RESOURCE_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_SRV_DIMENSION ViewDimension;
    std::uint32_t MostDetailedMip;
    // Counted from MostDetailedMip, not from level 0. The value 0xFFFFFFFF takes all levels from
    // there down: on a 10-level texture with MostDetailedMip 3, that is 7.
    std::uint32_t MipLevels;
    std::uint32_t FirstArraySlice;
    std::uint32_t ArraySize;
    // FirstElement and NumElements count elements of the view's format or structure, not bytes:
    // byte offset 256 in a buffer with a 16-byte stride is element 16.
    std::uint32_t FirstElement; // buffers
    std::uint32_t NumElements;
    std::uint32_t BufferFlags;
};

enum D3D11_UAV_DIMENSION
{
    D3D11_UAV_DIMENSION_UNKNOWN = 0,
    D3D11_UAV_DIMENSION_BUFFER = 1,
    D3D11_UAV_DIMENSION_TEXTURE2D = 4,
    D3D11_UAV_DIMENSION_TEXTURE3D = 8,
};
struct D3D11_UNORDERED_ACCESS_VIEW_DESC
{
    DXGI_FORMAT Format;
    D3D11_UAV_DIMENSION ViewDimension;
    std::uint32_t MipSlice;
    std::uint32_t FirstSlice; // first depth slice of a 3D view
    std::uint32_t SliceCount;
    std::uint32_t FirstElement;
    std::uint32_t NumElements;
    // Applies to buffer views and selects raw, append or counter behaviour. The last two give the
    // view a hidden counter, which CopyStructureCount reads.
    std::uint32_t Flags;
};

struct D3D11_RENDER_TARGET_BLEND_DESC
{
    std::int32_t BlendEnable;
    std::uint32_t SrcBlend, DestBlend, BlendOp;
    std::uint32_t SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    // One bit per channel in the order red, green, blue, alpha, so 0xF writes all and 0 writes
    // none.
    std::uint8_t RenderTargetWriteMask;
};
struct D3D11_BLEND_DESC
{
    std::int32_t AlphaToCoverageEnable;
    // While this is zero the runtime reads RenderTarget[0] alone and applies it to all targets;
    // entries 1 to 7 count only when it is set.
    std::int32_t IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC RenderTarget[8];
};
struct D3D11_DEPTH_STENCILOP_DESC
{
    // The cases follow the order of the tests: stencil failed, stencil passed but depth failed,
    // both passed. StencilFunc is the stencil comparison itself.
    std::uint32_t StencilFailOp, StencilDepthFailOp, StencilPassOp, StencilFunc;
};
struct D3D11_DEPTH_STENCIL_DESC
{
    std::int32_t DepthEnable;
    std::uint32_t DepthWriteMask;
    std::uint32_t DepthFunc;
    std::int32_t StencilEnable;
    // The read mask is applied to both the reference and the stored value before comparing; the
    // write mask limits which stored bits may change. Both faces share them.
    std::uint8_t StencilReadMask;
    std::uint8_t StencilWriteMask;
    D3D11_DEPTH_STENCILOP_DESC FrontFace;
    D3D11_DEPTH_STENCILOP_DESC BackFace;
};
struct D3D11_RASTERIZER_DESC
{
    std::uint32_t FillMode, CullMode;
    std::int32_t FrontCounterClockwise;
    // Counted in the smallest steps of the depth format rather than in depth units, so the same
    // number shifts a 16-bit depth buffer further than a 24-bit one.
    std::int32_t DepthBias;
    float DepthBiasClamp, SlopeScaledDepthBias;
    std::int32_t DepthClipEnable, ScissorEnable, MultisampleEnable, AntialiasedLineEnable;
};
struct D3D11_SAMPLER_DESC
{
    std::uint32_t Filter;
    std::uint32_t AddressU, AddressV, AddressW;
    float MipLODBias;
    std::uint32_t MaxAnisotropy;
    // Takes effect only with a comparison filter; other filters ignore it.
    std::uint32_t ComparisonFunc;
    float BorderColor[4];
    // Bounds on the mip level after the bias is added; level 0 is the most detailed, so raising
    // MinLOD drops detail.
    float MinLOD, MaxLOD;
};
struct D3D11_INPUT_ELEMENT_DESC
{
    // Name and index together are matched to the vertex shader's input signature, so TEXCOORD with
    // index 1 feeds TEXCOORD1.
    const char* SemanticName;
    std::uint32_t SemanticIndex;
    DXGI_FORMAT Format;
    std::uint32_t InputSlot;
    std::uint32_t AlignedByteOffset;
    std::uint32_t InputSlotClass;
    // Must be 0 for per-vertex data. For per-instance data it is the number of instances drawn
    // before the element advances: with 2, instances 0 and 1 read the same entry.
    std::uint32_t InstanceDataStepRate;
};
// EVENT and TIMESTAMP are issued with End alone. TIMESTAMP_DISJOINT brackets them with Begin and
// End, and supplies the tick frequency and whether the timestamps between can be compared.
enum D3D11_QUERY
{
    D3D11_QUERY_EVENT = 0,
    D3D11_QUERY_TIMESTAMP = 2,
    D3D11_QUERY_TIMESTAMP_DISJOINT = 3,
};
struct D3D11_QUERY_DESC
{
    D3D11_QUERY Query;
    std::uint32_t MiscFlags;
};
struct D3D11_VIEWPORT
{
    float TopLeftX, TopLeftY, Width, Height, MinDepth, MaxDepth;
};
// Right and bottom are exclusive: a 64x64 area at (16, 16) has right and bottom 80.
struct D3D11_RECT
{
    std::int32_t left, top, right, bottom;
};
// Exclusive at right, bottom and back, so a 2D copy needs front 0 and back 1. With equal bounds
// the box is empty and the copy does nothing.
struct D3D11_BOX
{
    std::uint32_t left, top, front, right, bottom, back;
};
// WRITE_DISCARD hands back fresh memory with undefined contents, so everything needed must be
// rewritten. WRITE_NO_OVERWRITE keeps the contents without waiting, on the caller's promise not to
// touch ranges the GPU may still read.
enum D3D11_MAP
{
    D3D11_MAP_READ = 1,
    D3D11_MAP_WRITE = 2,
    D3D11_MAP_WRITE_DISCARD = 4,
    D3D11_MAP_WRITE_NO_OVERWRITE = 5,
};
struct D3D11_MAPPED_SUBRESOURCE
{
    void* pData;
    // May be larger than the row's own bytes, so texture rows must be copied one at a time,
    // stepping by this value. A 100-texel RGBA8 row holds 400 bytes but may be 512 apart.
    std::uint32_t RowPitch;
    std::uint32_t DepthPitch;
};
constexpr std::uint32_t D3D11_CLEAR_DEPTH = 1;
constexpr std::uint32_t D3D11_CLEAR_STENCIL = 2;
enum D3D11_FEATURE
{
    D3D11_FEATURE_D3D11_OPTIONS = 7,
    D3D11_FEATURE_D3D11_OPTIONS1 = 14,
};
// The answers of the two feature queries the back end makes, the fields it reads first.
struct D3D11_FEATURE_DATA_D3D11_OPTIONS
{
    std::int32_t OutputMergerLogicOp;
    // Pads the answer to 14 values of 4 bytes, 56 in all. CheckFeatureSupport is given the
    // record's size and rejects one that does not match the feature.
    std::int32_t Other[13];
};
struct D3D11_FEATURE_DATA_D3D11_OPTIONS1
{
    // Zero means tiled resources are not supported, so the tile calls below must not be used.
    std::uint32_t TiledResourcesTier;
    std::int32_t Other[3];
};

// Numbering starts at 1, so a zeroed blend descriptor is not valid even with blending off. The
// COLOR factors are not accepted in the alpha slots, where the ALPHA ones take their place.
enum D3D11_BLEND
{
    D3D11_BLEND_ZERO = 1,
    D3D11_BLEND_ONE = 2,
    D3D11_BLEND_SRC_COLOR = 3,
    D3D11_BLEND_INV_SRC_COLOR = 4,
    D3D11_BLEND_SRC_ALPHA = 5,
    D3D11_BLEND_INV_SRC_ALPHA = 6,
    D3D11_BLEND_DEST_ALPHA = 7,
    D3D11_BLEND_INV_DEST_ALPHA = 8,
    D3D11_BLEND_DEST_COLOR = 9,
    D3D11_BLEND_INV_DEST_COLOR = 10,
    D3D11_BLEND_SRC_ALPHA_SAT = 11,
};
// SUBTRACT is source minus destination and REV_SUBTRACT the reverse. MIN and MAX ignore the blend
// factors.
enum D3D11_BLEND_OP
{
    D3D11_BLEND_OP_ADD = 1,
    D3D11_BLEND_OP_SUBTRACT = 2,
    D3D11_BLEND_OP_REV_SUBTRACT = 3,
    D3D11_BLEND_OP_MIN = 4,
    D3D11_BLEND_OP_MAX = 5,
};
// The new value stands on the left: LESS passes when the incoming depth is below the stored one.
// Stencil compares the reference with the stored value in the same way.
enum D3D11_COMPARISON_FUNC
{
    D3D11_COMPARISON_NEVER = 1,
    D3D11_COMPARISON_LESS = 2,
    D3D11_COMPARISON_EQUAL = 3,
    D3D11_COMPARISON_LESS_EQUAL = 4,
    D3D11_COMPARISON_GREATER = 5,
    D3D11_COMPARISON_NOT_EQUAL = 6,
    D3D11_COMPARISON_GREATER_EQUAL = 7,
    D3D11_COMPARISON_ALWAYS = 8,
};
// The SAT forms stop at the ends while the plain ones wrap: incrementing 255 gives 255 with
// INCR_SAT and 0 with INCR.
enum D3D11_STENCIL_OP
{
    D3D11_STENCIL_OP_KEEP = 1,
    D3D11_STENCIL_OP_ZERO = 2,
    D3D11_STENCIL_OP_REPLACE = 3,
    D3D11_STENCIL_OP_INCR_SAT = 4,
    D3D11_STENCIL_OP_DECR_SAT = 5,
    D3D11_STENCIL_OP_INVERT = 6,
    D3D11_STENCIL_OP_INCR = 7,
    D3D11_STENCIL_OP_DECR = 8,
};
constexpr std::uint32_t D3D11_FILL_WIREFRAME = 2;
constexpr std::uint32_t D3D11_FILL_SOLID = 3;
constexpr std::uint32_t D3D11_CULL_NONE = 1;
constexpr std::uint32_t D3D11_CULL_FRONT = 2;
constexpr std::uint32_t D3D11_CULL_BACK = 3;
constexpr std::uint32_t D3D11_DEPTH_WRITE_MASK_ZERO = 0;
constexpr std::uint32_t D3D11_DEPTH_WRITE_MASK_ALL = 1;
// Filter values are built from bits: 0x10 linear minification, 0x4 linear magnification, 0x1
// linear between mips, 0x80 comparison. So 0x14 becomes 0x15 by adding the mip bit, and 0x94 is
// 0x80 | 0x14.
constexpr std::uint32_t D3D11_FILTER_MIN_MAG_MIP_POINT = 0;
constexpr std::uint32_t D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT = 0x14;
constexpr std::uint32_t D3D11_FILTER_MIN_MAG_MIP_LINEAR = 0x15;
constexpr std::uint32_t D3D11_FILTER_ANISOTROPIC = 0x55;
constexpr std::uint32_t D3D11_FILTER_COMPARISON_MIN_MAG_MIP_POINT = 0x80;
constexpr std::uint32_t D3D11_FILTER_COMPARISON_MIN_MAG_LINEAR_MIP_POINT = 0x94;
constexpr std::uint32_t D3D11_TEXTURE_ADDRESS_WRAP = 1;
constexpr std::uint32_t D3D11_TEXTURE_ADDRESS_CLAMP = 3;

enum D3D11_RESOURCE_DIMENSION
{
    D3D11_RESOURCE_DIMENSION_UNKNOWN = 0,
    D3D11_RESOURCE_DIMENSION_BUFFER = 1,
    D3D11_RESOURCE_DIMENSION_TEXTURE2D = 3,
    D3D11_RESOURCE_DIMENSION_TEXTURE3D = 4,
};
class ID3D11Resource : public ID3D11DeviceChild
{
public:
    // Tells which derived interface a plain resource pointer has, for example one got from a
    // view's GetResource, before it is cast to a buffer or texture.
    virtual void GetType(D3D11_RESOURCE_DIMENSION* dimension) = 0;
};
class ID3D11Buffer : public ID3D11Resource
{
public:
    virtual void GetDesc(D3D11_BUFFER_DESC* desc) = 0;
};
class ID3D11Texture2D : public ID3D11Resource
{
public:
    virtual void GetDesc(D3D11_TEXTURE2D_DESC* desc) = 0;
};
class ID3D11Texture3D : public ID3D11Resource {};
class ID3D11View : public ID3D11DeviceChild
{
public:
    // Adds a reference to the viewed resource.
    virtual void GetResource(ID3D11Resource** resource) = 0;
};
// The view classes add no calls; being distinct types, they let the compiler reject a view passed
// to the wrong binding call.
class ID3D11RenderTargetView : public ID3D11View {};
class ID3D11DepthStencilView : public ID3D11View {};
class ID3D11ShaderResourceView : public ID3D11View {};
class ID3D11UnorderedAccessView : public ID3D11View {};
class ID3D11BlendState : public ID3D11DeviceChild {};
class ID3D11DepthStencilState : public ID3D11DeviceChild {};
class ID3D11RasterizerState : public ID3D11DeviceChild {};
class ID3D11SamplerState : public ID3D11DeviceChild {};
class ID3D11InputLayout : public ID3D11DeviceChild {};
class ID3D11Asynchronous : public ID3D11DeviceChild {};
// Never made by the back end: shaders are set without class instances.
class ID3D11ClassInstance : public ID3D11DeviceChild {};
class ID3D11Query : public ID3D11Asynchronous {};

// Creates objects; nothing here binds or draws. A successful creation call gives the caller one
// reference to release, and a failed HRESULT means the returned pointer must not be used.
class ID3D11Device : public ID3D11ShaderCreator
{
public:
    // Null initialData leaves the contents undefined, and is an error for an IMMUTABLE buffer.
    virtual HRESULT CreateBuffer(const D3D11_BUFFER_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                 ID3D11Buffer** buffer) = 0;
    virtual HRESULT CreateTexture2D(const D3D11_TEXTURE2D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture2D** texture) = 0;
    virtual HRESULT CreateTexture3D(const D3D11_TEXTURE3D_DESC* desc, const D3D11_SUBRESOURCE_DATA* initialData,
                                    ID3D11Texture3D** texture) = 0;
    // A null desc views the whole resource in its own format, so typeless resources need an
    // explicit one. The same holds for the other view calls.
    virtual HRESULT CreateShaderResourceView(ID3D11Resource* resource, const D3D11_SHADER_RESOURCE_VIEW_DESC* desc,
                                             ID3D11ShaderResourceView** view) = 0;
    virtual HRESULT CreateRenderTargetView(ID3D11Resource* resource, const D3D11_RENDER_TARGET_VIEW_DESC* desc,
                                           ID3D11RenderTargetView** view) = 0;
    virtual HRESULT CreateDepthStencilView(ID3D11Resource* resource, const D3D11_DEPTH_STENCIL_VIEW_DESC* desc,
                                           ID3D11DepthStencilView** view) = 0;
    virtual HRESULT CreateUnorderedAccessView(ID3D11Resource* resource, const D3D11_UNORDERED_ACCESS_VIEW_DESC* desc,
                                              ID3D11UnorderedAccessView** view) = 0;
    // The runtime returns the same object, with another reference, for an equal descriptor, so two
    // creations may yield one pointer and each still needs its own release.
    virtual HRESULT CreateBlendState(const D3D11_BLEND_DESC* desc, ID3D11BlendState** state) = 0;
    virtual HRESULT CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC* desc, ID3D11DepthStencilState** state) = 0;
    virtual HRESULT CreateRasterizerState(const D3D11_RASTERIZER_DESC* desc, ID3D11RasterizerState** state) = 0;
    virtual HRESULT CreateSamplerState(const D3D11_SAMPLER_DESC* desc, ID3D11SamplerState** state) = 0;
    // The signature is the compiled vertex shader's input signature. The layout is checked against
    // it here, so it can be reused with another shader only if the inputs are compatible.
    virtual HRESULT CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC* elements, std::uint32_t count,
                                      const void* signature, std::size_t signatureSize, ID3D11InputLayout** layout) = 0;
    virtual HRESULT CreateQuery(const D3D11_QUERY_DESC* desc, ID3D11Query** query) = 0;
    // An unsupported combination is reported as zero quality levels rather than as a failed call,
    // so the result must be checked as well as the HRESULT.
    virtual HRESULT CheckMultisampleQualityLevels(DXGI_FORMAT format, std::uint32_t samples,
                                                  std::uint32_t* qualityLevels) = 0;
    virtual HRESULT CheckFeatureSupport(D3D11_FEATURE feature, void* data, std::uint32_t size) = 0;
    virtual D3D_FEATURE_LEVEL GetFeatureLevel() = 0;
};

// Blending with logical operations (device revision 1).
struct D3D11_RENDER_TARGET_BLEND_DESC1
{
    std::int32_t BlendEnable;
    // Must not be set together with BlendEnable. Logic operations also need IndependentBlendEnable
    // to be zero, so one setting serves all targets.
    std::int32_t LogicOpEnable;
    std::uint32_t SrcBlend, DestBlend, BlendOp;
    std::uint32_t SrcBlendAlpha, DestBlendAlpha, BlendOpAlpha;
    std::uint32_t LogicOp;
    std::uint8_t RenderTargetWriteMask;
};
struct D3D11_BLEND_DESC1
{
    std::int32_t AlphaToCoverageEnable;
    std::int32_t IndependentBlendEnable;
    D3D11_RENDER_TARGET_BLEND_DESC1 RenderTarget[8];
};
// Deriving from the older state lets an object from CreateBlendState1 be bound through the
// ordinary OMSetBlendState.
class ID3D11BlendState1 : public ID3D11BlendState {};

// Newer revisions of the device and context; the back end keeps them when the runtime has them.
class ID3D11Device1 : public ID3DUnknown
{
public:
    virtual HRESULT CreateBlendState1(const D3D11_BLEND_DESC1* desc, ID3D11BlendState1** state) = 0;
};

// Tiled resources (device revision 2): textures whose memory is bound tile by tile from a pool.
struct D3D11_TILED_RESOURCE_COORDINATE
{
    // Measured in tiles, not texels: with tiles 128 texels wide, texel column 300 lies in tile
    // column 2.
    std::uint32_t X, Y, Z;
    std::uint32_t Subresource;
};
struct D3D11_TILE_REGION_SIZE
{
    std::uint32_t NumTiles;
    // When set, the region is a box and NumTiles must equal Width * Height * Depth, as in 4 * 2 *
    // 1 = 8. When zero, the box fields are ignored and NumTiles are taken in order from the start,
    // running on into following subresources.
    std::int32_t bUseBox;
    std::uint32_t Width;
    std::uint16_t Height;
    std::uint16_t Depth;
};
// Mips too small to fill whole tiles are packed together into a shared set of tiles. These have no
// per-level tile grid and must be mapped as a unit before any of them is used.
struct D3D11_PACKED_MIP_DESC
{
    std::uint8_t NumStandardMips;
    std::uint8_t NumPackedMips;
    std::uint32_t NumTilesForPackedMips;
    std::uint32_t StartTileIndexInOverallResource;
};
// Depends on the texel size: a 2D format of 4 bytes per texel gives 128x128 tiles, since 128 * 128
// * 4 = 65536.
struct D3D11_TILE_SHAPE
{
    std::uint32_t WidthInTexels, HeightInTexels, DepthInTexels;
};
struct D3D11_SUBRESOURCE_TILING
{
    // Rounded up to whole tiles: a level 300 texels wide with 128-texel tiles needs 3. Packed mips
    // have no grid, so their entries report zero sizes.
    std::uint32_t WidthInTiles;
    std::uint16_t HeightInTiles;
    std::uint16_t DepthInTiles;
    std::uint32_t StartTileIndexInOverallResource;
};
// NULL unmaps the range, SKIP leaves its present mapping alone, and REUSE_SINGLE_TILE points each
// tile of the range at one pool tile. A plain range, flag 0, uses consecutive pool tiles.
constexpr std::uint32_t D3D11_TILE_RANGE_NULL = 0x1;
constexpr std::uint32_t D3D11_TILE_RANGE_SKIP = 0x2;
constexpr std::uint32_t D3D11_TILE_RANGE_REUSE_SINGLE_TILE = 0x4;
constexpr std::uint32_t D3D11_TILE_MAPPING_NO_OVERWRITE = 0x1;
// Every tile is 64 KiB whatever the format; the format gives its shape in texels.
constexpr std::uint32_t D3D11_2_TILED_RESOURCE_TILE_SIZE_IN_BYTES = 65536;

class ID3D11Device2 : public ID3DUnknown
{
public:
    // The tiling count is both input and output: it gives the room in subresourceTilings on entry
    // and the number of entries written on return.
    virtual void GetResourceTiling(ID3D11Resource* resource, std::uint32_t* tilesForResource,
                                   D3D11_PACKED_MIP_DESC* packedMips, D3D11_TILE_SHAPE* standardTileShape,
                                   std::uint32_t* subresourceTilingCount, std::uint32_t firstSubresource,
                                   D3D11_SUBRESOURCE_TILING* subresourceTilings) = 0;
};
class ID3D11DeviceContext2 : public ID3DUnknown
{
public:
    // Regions and ranges are two lists walked side by side, so their tile totals must agree:
    // regions of 3 and 5 tiles can be served by a single range of 8. Offsets into the pool are in
    // tiles.
    virtual HRESULT UpdateTileMappings(ID3D11Resource* resource, std::uint32_t regionCount,
                                       const D3D11_TILED_RESOURCE_COORDINATE* regionStarts,
                                       const D3D11_TILE_REGION_SIZE* regionSizes, ID3D11Buffer* pool,
                                       std::uint32_t rangeCount, const std::uint32_t* rangeFlags,
                                       const std::uint32_t* poolStartOffsets, const std::uint32_t* rangeTileCounts,
                                       std::uint32_t flags) = 0;
    // The size must be a multiple of the 64 KiB tile. Growing keeps existing mappings; shrinking
    // leaves tiles that are mapped past the new end without memory.
    virtual HRESULT ResizeTilePool(ID3D11Buffer* pool, std::uint64_t newSizeInBytes) = 0;
    // Reads NumTiles x 64 KiB from data.
    virtual void UpdateTiles(ID3D11Resource* resource, const D3D11_TILED_RESOURCE_COORDINATE* start,
                             const D3D11_TILE_REGION_SIZE* size, const void* data, std::uint32_t flags) = 0;
};

// The immediate context's calls that record a command and answer nothing: one list, expanded into
// the interface here and into the recording stand-in. X(Name, (parameters), (arguments)).
#define D3D11_CONTEXT_COMMANDS(X)                                                                                     \
    X(ClearState, (), ())                                                                                             \
    X(Flush, (), ())                                                                                                  \
    X(OMSetBlendState, (ID3D11BlendState * state, const float* factor, std::uint32_t sampleMask),                     \
      (state, factor, sampleMask))                                                                                    \
    X(OMSetDepthStencilState, (ID3D11DepthStencilState * state, std::uint32_t reference), (state, reference))         \
    X(RSSetState, (ID3D11RasterizerState * state), (state))                                                           \
    X(RSSetViewports, (std::uint32_t count, const D3D11_VIEWPORT* viewports), (count, viewports))                     \
    X(RSSetScissorRects, (std::uint32_t count, const D3D11_RECT* rects), (count, rects))                              \
    X(ClearRenderTargetView, (ID3D11RenderTargetView * view, const float* color), (view, color))                      \
    X(ClearDepthStencilView, (ID3D11DepthStencilView * view, std::uint32_t flags, float depth, std::uint8_t stencil), \
      (view, flags, depth, stencil))                                                                                  \
    X(ResolveSubresource,                                                                                             \
      (ID3D11Resource * destination, std::uint32_t destinationSubresource, ID3D11Resource* source,                    \
       std::uint32_t sourceSubresource, DXGI_FORMAT format),                                                          \
      (destination, destinationSubresource, source, sourceSubresource, format))                                      \
    X(CopyResource, (ID3D11Resource * destination, ID3D11Resource* source), (destination, source))                    \
    X(Begin, (ID3D11Asynchronous * query), (query))                                                                   \
    X(End, (ID3D11Asynchronous * query), (query))                                                                     \
    X(VSSetConstantBuffers, (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers),                  \
      (slot, count, buffers))                                                                                         \
    X(PSSetConstantBuffers, (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers),                  \
      (slot, count, buffers))                                                                                         \
    X(GSSetConstantBuffers, (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers),                  \
      (slot, count, buffers))                                                                                         \
    X(HSSetConstantBuffers, (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers),                  \
      (slot, count, buffers))                                                                                         \
    X(DSSetConstantBuffers, (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers),                  \
      (slot, count, buffers))                                                                                         \
    X(CSSetConstantBuffers, (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers),                  \
      (slot, count, buffers))                                                                                         \
    X(VSSetShader, (ID3D11VertexShader * shader, ID3D11ClassInstance* const* instances, std::uint32_t count),          \
      (shader, instances, count))                                                                                     \
    X(PSSetShader, (ID3D11PixelShader * shader, ID3D11ClassInstance* const* instances, std::uint32_t count),           \
      (shader, instances, count))                                                                                     \
    X(GSSetShader, (ID3D11GeometryShader * shader, ID3D11ClassInstance* const* instances, std::uint32_t count),        \
      (shader, instances, count))                                                                                     \
    X(HSSetShader, (ID3D11HullShader * shader, ID3D11ClassInstance* const* instances, std::uint32_t count),            \
      (shader, instances, count))                                                                                     \
    X(DSSetShader, (ID3D11DomainShader * shader, ID3D11ClassInstance* const* instances, std::uint32_t count),          \
      (shader, instances, count))

// Texture and sampler binding, and region copies.
#define D3D11_TEXTURE_COMMANDS(X)                                                                                    \
    X(VSSetShaderResources, (std::uint32_t slot, std::uint32_t count, ID3D11ShaderResourceView* const* views),        \
      (slot, count, views))                                                                                           \
    X(PSSetShaderResources, (std::uint32_t slot, std::uint32_t count, ID3D11ShaderResourceView* const* views),        \
      (slot, count, views))                                                                                           \
    X(GSSetShaderResources, (std::uint32_t slot, std::uint32_t count, ID3D11ShaderResourceView* const* views),        \
      (slot, count, views))                                                                                           \
    X(HSSetShaderResources, (std::uint32_t slot, std::uint32_t count, ID3D11ShaderResourceView* const* views),        \
      (slot, count, views))                                                                                           \
    X(DSSetShaderResources, (std::uint32_t slot, std::uint32_t count, ID3D11ShaderResourceView* const* views),        \
      (slot, count, views))                                                                                           \
    X(VSSetSamplers, (std::uint32_t slot, std::uint32_t count, ID3D11SamplerState* const* samplers),                  \
      (slot, count, samplers))                                                                                        \
    X(PSSetSamplers, (std::uint32_t slot, std::uint32_t count, ID3D11SamplerState* const* samplers),                  \
      (slot, count, samplers))                                                                                        \
    X(GSSetSamplers, (std::uint32_t slot, std::uint32_t count, ID3D11SamplerState* const* samplers),                  \
      (slot, count, samplers))                                                                                        \
    X(HSSetSamplers, (std::uint32_t slot, std::uint32_t count, ID3D11SamplerState* const* samplers),                  \
      (slot, count, samplers))                                                                                        \
    X(DSSetSamplers, (std::uint32_t slot, std::uint32_t count, ID3D11SamplerState* const* samplers),                  \
      (slot, count, samplers))                                                                                        \
    X(CSSetShader, (ID3D11ComputeShader * shader, ID3D11ClassInstance* const* instances, std::uint32_t count),         \
      (shader, instances, count))                                                                                     \
    X(Dispatch, (std::uint32_t x, std::uint32_t y, std::uint32_t z), (x, y, z))                                        \
    X(CSSetUnorderedAccessViews,                                                                                      \
      (std::uint32_t slot, std::uint32_t count, ID3D11UnorderedAccessView* const* views,                               \
       const std::uint32_t* initialCounts),                                                                           \
      (slot, count, views, initialCounts))                                                                            \
    X(CSSetShaderResources, (std::uint32_t slot, std::uint32_t count, ID3D11ShaderResourceView* const* views),        \
      (slot, count, views))                                                                                           \
    X(CSSetSamplers, (std::uint32_t slot, std::uint32_t count, ID3D11SamplerState* const* samplers),                  \
      (slot, count, samplers))                                                                                        \
    X(CopyStructureCount, (ID3D11Buffer * destination, std::uint32_t offset, ID3D11UnorderedAccessView* source),      \
      (destination, offset, source))                                                                                  \
    X(GenerateMips, (ID3D11ShaderResourceView * view), (view))                                                       \
    X(CopySubresourceRegion,                                                                                          \
      (ID3D11Resource * destination, std::uint32_t destinationSubresource, std::uint32_t x, std::uint32_t y,           \
       std::uint32_t z, ID3D11Resource* source, std::uint32_t sourceSubresource, const D3D11_BOX* box),              \
      (destination, destinationSubresource, x, y, z, source, sourceSubresource, box))

// Input-assembler and draw commands.
#define D3D11_DRAW_COMMANDS(X)                                                                                       \
    X(IASetVertexBuffers,                                                                                             \
      (std::uint32_t slot, std::uint32_t count, ID3D11Buffer* const* buffers, const std::uint32_t* strides,           \
       const std::uint32_t* offsets),                                                                                 \
      (slot, count, buffers, strides, offsets))                                                                       \
    X(IASetIndexBuffer, (ID3D11Buffer * buffer, DXGI_FORMAT format, std::uint32_t offset), (buffer, format, offset))  \
    X(IASetInputLayout, (ID3D11InputLayout * layout), (layout))                                                       \
    X(IASetPrimitiveTopology, (std::uint32_t topology), (topology))                                                   \
    X(Draw, (std::uint32_t vertexCount, std::uint32_t firstVertex), (vertexCount, firstVertex))                       \
    X(DrawIndexed, (std::uint32_t indexCount, std::uint32_t firstIndex, std::int32_t baseVertex),                     \
      (indexCount, firstIndex, baseVertex))                                                                           \
    X(DrawInstanced,                                                                                                  \
      (std::uint32_t vertexCount, std::uint32_t instanceCount, std::uint32_t firstVertex, std::uint32_t firstInstance), \
      (vertexCount, instanceCount, firstVertex, firstInstance))                                                     \
    X(DrawInstancedIndirect, (ID3D11Buffer * arguments, std::uint32_t offset), (arguments, offset))               \
    X(SOSetTargets, (std::uint32_t count, ID3D11Buffer* const* buffers, const std::uint32_t* offsets),                \
      (count, buffers, offsets))

constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED = 0;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_POINTLIST = 1;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_LINELIST = 2;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_LINESTRIP = 3;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST = 4;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP = 5;
// Patch topologies are 32 plus the number of control points, so 3 points give 35. They require
// hull and domain shaders to be bound.
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_1_CONTROL_POINT_PATCHLIST = 33;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_2_CONTROL_POINT_PATCHLIST = 34;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_3_CONTROL_POINT_PATCHLIST = 35;
constexpr std::uint32_t D3D11_PRIMITIVE_TOPOLOGY_4_CONTROL_POINT_PATCHLIST = 36;

// Turns a list entry into a pure virtual and drops its argument list, which serves expansions that
// forward the call. The Draw entry becomes virtual void Draw(std::uint32_t vertexCount,
// std::uint32_t firstVertex) = 0.
#define D3D11_DECLARE_CONTEXT_COMMAND(Name, Parameters, Arguments) virtual void Name Parameters = 0;

// Calls run in the order made, and bindings persist until replaced or cleared by ClearState. A
// resource cannot be bound for output and shader input at once: the runtime drops the conflicting
// input, so it must be unbound from one side before it is used on the other.
class ID3D11DeviceContext : public ID3D11DeviceChild
{
public:
    // A new entry in any of the three lists becomes a pure virtual here, so a class deriving from
    // this one stays abstract until it implements it.
    D3D11_CONTEXT_COMMANDS(D3D11_DECLARE_CONTEXT_COMMAND)
    D3D11_DRAW_COMMANDS(D3D11_DECLARE_CONTEXT_COMMAND)
    D3D11_TEXTURE_COMMANDS(D3D11_DECLARE_CONTEXT_COMMAND)
    virtual void OMSetRenderTargets(std::uint32_t count, ID3D11RenderTargetView* const* views,
                                    ID3D11DepthStencilView* depth) = 0;
    // Render targets with random-write views in the slots from firstRandomWriteSlot on.
    virtual void OMSetRenderTargetsAndUnorderedAccessViews(std::uint32_t count, ID3D11RenderTargetView* const* views,
                                                           ID3D11DepthStencilView* depth,
                                                           std::uint32_t firstRandomWriteSlot,
                                                           std::uint32_t randomWriteCount,
                                                           ID3D11UnorderedAccessView* const* randomWriteViews,
                                                           const std::uint32_t* initialCounts) = 0;
    // The views bound now, each with a reference added.
    virtual void OMGetRenderTargets(std::uint32_t count, ID3D11RenderTargetView** views,
                                    ID3D11DepthStencilView** depth) = 0;
    // Takes its copy of data before returning, so the caller may free the memory at once. A null
    // box updates the whole subresource. DYNAMIC and IMMUTABLE resources are not accepted; dynamic
    // ones go through Map.
    virtual void UpdateSubresource(ID3D11Resource* resource, std::uint32_t subresource, const D3D11_BOX* box,
                                   const void* data, std::uint32_t rowPitch, std::uint32_t depthPitch) = 0;
    // S_OK with the data when the query finished, S_FALSE while it runs.
    virtual HRESULT GetData(ID3D11Asynchronous* query, void* data, std::uint32_t size, std::uint32_t flags) = 0;
    // Reading waits until the GPU has finished with the resource, unless the flags ask for an
    // immediate answer. The pointer in mapped is valid only until the matching Unmap, and only if
    // the call succeeded.
    virtual HRESULT Map(ID3D11Resource* resource, std::uint32_t subresource, D3D11_MAP type, std::uint32_t flags,
                        D3D11_MAPPED_SUBRESOURCE* mapped) = 0;
    virtual void Unmap(ID3D11Resource* resource, std::uint32_t subresource) = 0;
};

// DXGI -----------------------------------------------------------------------------------------------

struct DXGI_RATIONAL
{
    // A fraction, so that rates which are not whole stay exact: 60000 / 1001 is about 59.94 Hz.
    std::uint32_t Numerator;
    std::uint32_t Denominator;
};
constexpr std::uint32_t DXGI_MODE_SCANLINE_ORDER_UNSPECIFIED = 0;
constexpr std::uint32_t DXGI_MODE_SCALING_UNSPECIFIED = 0;
struct DXGI_MODE_DESC
{
    std::uint32_t Width;
    std::uint32_t Height;
    DXGI_RATIONAL RefreshRate;
    DXGI_FORMAT Format;
    std::uint32_t ScanlineOrdering;
    std::uint32_t Scaling;
};
constexpr std::uint32_t DXGI_USAGE_SHADER_INPUT = 0x10;
constexpr std::uint32_t DXGI_USAGE_RENDER_TARGET_OUTPUT = 0x20;
constexpr std::uint32_t DXGI_SWAP_EFFECT_DISCARD = 0;
// The flip model presents buffers without copying them. It needs at least two buffers and no
// multisampling in the swap chain, so multisampled rendering must be resolved into the back buffer
// first.
constexpr std::uint32_t DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL = 3;
// Lets a switch to fullscreen change the display mode to fit the buffers. ResizeBuffers must be
// given the same flag again if the chain was made with it.
constexpr std::uint32_t DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH = 2;
constexpr std::uint32_t DXGI_SCALING_STRETCH = 0;
constexpr std::uint32_t DXGI_ALPHA_MODE_UNSPECIFIED = 0;
// Stops DXGI from watching the window's messages altogether, while the next flag only turns off
// its Alt+Enter switch.
constexpr std::uint32_t DXGI_MWA_NO_WINDOW_CHANGES = 1;
constexpr std::uint32_t DXGI_MWA_NO_ALT_ENTER = 2;

struct DXGI_SWAP_CHAIN_DESC
{
    DXGI_MODE_DESC BufferDesc;
    DXGI_SAMPLE_DESC SampleDesc;
    std::uint32_t BufferUsage;
    std::uint32_t BufferCount;
    void* OutputWindow;
    std::int32_t Windowed;
    std::uint32_t SwapEffect;
    std::uint32_t Flags;
};
struct DXGI_SWAP_CHAIN_DESC1
{
    // Zero width or height takes the size of the window's client area when the chain is created
    // for a window.
    std::uint32_t Width;
    std::uint32_t Height;
    DXGI_FORMAT Format;
    std::int32_t Stereo;
    DXGI_SAMPLE_DESC SampleDesc;
    std::uint32_t BufferUsage;
    std::uint32_t BufferCount;
    std::uint32_t Scaling;
    std::uint32_t SwapEffect;
    std::uint32_t AlphaMode;
    std::uint32_t Flags;
};
// Passed beside the main descriptor for a chain that may go fullscreen; a null pointer makes it
// windowed.
struct DXGI_SWAP_CHAIN_FULLSCREEN_DESC
{
    DXGI_RATIONAL RefreshRate;
    std::uint32_t ScanlineOrdering;
    std::uint32_t Scaling;
    std::int32_t Windowed;
};
struct DXGI_ADAPTER_DESC
{
    // char16_t keeps the platform's 2-byte characters where wchar_t is 4 bytes, as on Linux. The
    // text ends with a zero.
    char16_t Description[128];
    std::uint32_t VendorId;
    std::uint32_t DeviceId;
    std::uint32_t SubSysId;
    std::uint32_t Revision;
    std::size_t DedicatedVideoMemory;
    std::size_t DedicatedSystemMemory;
    std::size_t SharedSystemMemory;
};

class IDXGIObject : public ID3DUnknown
{
public:
    // Goes one step up the chain from device to adapter to factory. Going through it reaches the
    // factory that made the device's adapter, which a swap chain for that device should come from.
    // The returned parent carries a reference.
    virtual HRESULT GetParent(D3DInterfaceId id, void** parent) = 0;
};
class IDXGIOutput : public IDXGIObject {};
class IDXGIAdapter : public IDXGIObject
{
public:
    // DXGI_ERROR_NOT_FOUND past the last output.
    virtual HRESULT EnumOutputs(std::uint32_t index, IDXGIOutput** output) = 0;
    virtual HRESULT GetDesc(DXGI_ADAPTER_DESC* desc) = 0;
};
class IDXGIDevice : public IDXGIObject {};
// The top bit is set, so the value tests as a failure, yet in an enumeration loop it is the normal
// end of the list and not an error to report.
constexpr HRESULT DXGI_ERROR_NOT_FOUND = HRESULT(0x887A0002u);

class IDXGISwapChain : public IDXGIObject
{
public:
    // With syncInterval 0 the frame is shown without waiting; 1 or more waits for that many
    // vertical blanks.
    virtual HRESULT Present(std::uint32_t syncInterval, std::uint32_t flags) = 0;
    // Adds a reference to the surface, and each such reference, views included, must be released
    // before ResizeBuffers can succeed.
    virtual HRESULT GetBuffer(std::uint32_t index, D3DInterfaceId id, void** surface) = 0;
    // A null output lets DXGI choose one from the window's position. The chain must be returned to
    // windowed mode before it is released.
    virtual HRESULT SetFullscreenState(std::int32_t fullscreen, IDXGIOutput* output) = 0;
    // Zero count and UNKNOWN format keep the present values, and zero sizes follow the window.
    // Back buffers and their views must be fetched and made anew afterwards.
    virtual HRESULT ResizeBuffers(std::uint32_t count, std::uint32_t width, std::uint32_t height, DXGI_FORMAT format,
                                  std::uint32_t flags) = 0;
    // Changes the window's size, or the display mode when fullscreen, but not the buffers, so
    // ResizeBuffers is still needed for them.
    virtual HRESULT ResizeTarget(const DXGI_MODE_DESC* mode) = 0;
};
class IDXGISwapChain1 : public IDXGISwapChain
{
public:
    virtual HRESULT GetDesc1(DXGI_SWAP_CHAIN_DESC1* desc) = 0;
};

class IDXGIFactory : public IDXGIObject
{
public:
    // Called with index 0, 1, 2 and so on until it returns DXGI_ERROR_NOT_FOUND; each adapter
    // returned holds a reference to release.
    virtual HRESULT EnumAdapters(std::uint32_t index, IDXGIAdapter** adapter) = 0;
    virtual HRESULT CreateSwapChain(ID3DUnknown* device, DXGI_SWAP_CHAIN_DESC* desc, IDXGISwapChain** swapChain) = 0;
    virtual HRESULT MakeWindowAssociation(void* window, std::uint32_t flags) = 0;
};
class IDXGIFactory2 : public IDXGIFactory
{
public:
    // Takes the window as an argument because DXGI_SWAP_CHAIN_DESC1 has no field for it. A null
    // restrictToOutput leaves the chain free to show on any output.
    virtual HRESULT CreateSwapChainForHwnd(ID3DUnknown* device, void* window, const DXGI_SWAP_CHAIN_DESC1* desc,
                                           const DXGI_SWAP_CHAIN_FULLSCREEN_DESC* fullscreenDesc,
                                           IDXGIOutput* restrictToOutput, IDXGISwapChain1** swapChain) = 0;
    virtual std::int32_t IsWindowedStereoEnabled() = 0;
};

// Entry points of "d3d11.dll" and "dxgi.dll", looked up by these names.
typedef HRESULT (*D3D11CreateDeviceFunction)(IDXGIAdapter* adapter, std::uint32_t driverType, void* software,
                                             std::uint32_t flags, const D3D_FEATURE_LEVEL* levels,
                                             std::uint32_t levelCount, std::uint32_t sdkVersion,
                                             ID3D11Device** device, D3D_FEATURE_LEVEL* obtainedLevel,
                                             ID3D11DeviceContext** context);
// The id selects the factory interface wanted, and the matching pointer comes back untyped, so the
// id and the type it is cast to must agree.
typedef HRESULT (*CreateDXGIFactoryFunction)(D3DInterfaceId id, void** factory);
