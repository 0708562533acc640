/*
 * Recognises program text by its leading characters and routes it to the creator registered for
 * that kind. Classification walks an ordered header table; the result is then weighed against a
 * renderer and, for Direct3D 11, its feature level. Creation repeats both steps, reports text it
 * cannot identify, and only then calls the back end. The creators and the deleter sit in one
 * static record, so a back end has to register before any program can be made.
 */
#include "Runtime/GfxDevice/GpuProgramKinds.h"

#include <cstdio>
#include <cstring>

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"

namespace
{
struct HeaderRow
{
    const char* text;
    GpuProgramKind kind;
    // Set for the rows that only a device below feature level 10 takes.
    bool featureLevel9;
};

// In the order the headers are tested: a header that is a prefix of another ("!!GLES" of
// "!!GLES3", "vs_4_0" of "vs_4_0_level_9") comes after it.
const HeaderRow kHeaders[] = {
    {"!!ARBvp1.0", kGpuProgramARBVertex, false},
    {"3.0-!!ARBvp1.0", kGpuProgramARBVertex, false},
    {"!!ARBfp1.0", kGpuProgramARBFragment, false},
    {"3.0-!!ARBfp1.0", kGpuProgramARBFragment, false},
    {"!!GLSL", kGpuProgramGLSL, false},
    {"!!GLES3", kGpuProgramGLES3, false},
    {"!!GLES", kGpuProgramGLES, false},
    {"!!ATIfs1.0", kGpuProgramATIfs, false},
    {"vs_1_1", kGpuProgramD3D9Vertex, false},
    {"vs_2_0", kGpuProgramD3D9Vertex, false},
    {"vs_3_0", kGpuProgramD3D9Vertex, false},
    {"ps_2_0", kGpuProgramD3D9Pixel, false},
    {"ps_3_0", kGpuProgramD3D9Pixel, false},
    {"vs_4_0_level_9", kGpuProgramD3D11Vertex, true},
    {"ps_4_0_level_9", kGpuProgramD3D11Pixel, true},
    {"vs_dx11", kGpuProgramD3D11Vertex, false},
    {"vs_4_0", kGpuProgramD3D11Vertex, false},
    {"vs_5_0", kGpuProgramD3D11Vertex, false},
    {"ps_dx11", kGpuProgramD3D11Pixel, false},
    {"ps_4_0", kGpuProgramD3D11Pixel, false},
    {"ps_5_0", kGpuProgramD3D11Pixel, false},
    {"gs_4_0", kGpuProgramD3D11Geometry, false},
    {"gs_5_0", kGpuProgramD3D11Geometry, false},
    {"hs_5_0", kGpuProgramD3D11Hull, false},
    {"ds_5_0", kGpuProgramD3D11Domain, false},
    {"vs_360", kGpuProgramOtherPlatform, false},
    {"ps_360", kGpuProgramOtherPlatform, false},
    {"sce_vp_rsx", kGpuProgramOtherPlatform, false},
    {"sce_fp_rsx", kGpuProgramOtherPlatform, false},
    {"agal_vs", kGpuProgramOtherPlatform, false},
    {"agal_ps", kGpuProgramOtherPlatform, false},
    {"sce_vp_psp2", kGpuProgramOtherPlatform, false},
    {"sce_fp_psp2", kGpuProgramOtherPlatform, false},
    {"sce_vs", kGpuProgramOtherPlatform, false},
    {"sce_ps", kGpuProgramOtherPlatform, false},
    {"sce_hs", kGpuProgramOtherPlatform, false},
    {"sce_ds", kGpuProgramOtherPlatform, false},
    {"sce_gs", kGpuProgramOtherPlatform, false},
};

// Feature level values below this one are the 9.x levels.
const int kD3D11FeatureLevel10 = 3;

// Zeroed until SetGpuProgramFactory runs; a null creator makes creation answer null without a
// message.
GpuProgramCreators sProgramCreators;

void ReportATIfs()
{
    PrintConsole("@TODO: found ATIfs1.0 shader; those are not supported anymore\n");
}
} // namespace

GpuProgramHeader ClassifyGpuProgramSource(const char* text)
{
    // The defaults already describe an unknown text of header length 0, so null and unmatched
    // texts both return them.
    GpuProgramHeader header;
    if (text == nullptr)
        return header;
    for (const HeaderRow& row : kHeaders)
    {
        // Only the row's own characters are compared, so a suffix may follow. "vs_4_0_level_9_1"
        // matches "vs_4_0_level_9" with length 14 and featureLevel9 set; had "vs_4_0" been tested
        // first, it would have matched with length 6 and the flag clear.
        const std::size_t length = std::strlen(row.text);
        if (std::strncmp(text, row.text, length) == 0)
        {
            header.kind = row.kind;
            header.length = int(length);
            header.featureLevel9 = row.featureLevel9;
            return header;
        }
    }
    return header;
}

bool IsGpuProgramHeaderAccepted(const GpuProgramHeader& header, GfxDeviceRenderer renderer, int d3d11FeatureLevel)
{
    // The null renderer takes every kind, so this test comes before any kind is looked at.
    if (renderer == kGfxRendererNull)
        return true;
    switch (header.kind)
    {
    case kGpuProgramUnknown:
        return true;
    case kGpuProgramARBVertex:
    case kGpuProgramARBFragment:
    case kGpuProgramGLSL:
        return renderer == kGfxRendererOpenGL;
    case kGpuProgramGLES3:
        return renderer == kGfxRendererOpenGLES30;
    case kGpuProgramGLES:
        return renderer == kGfxRendererOpenGLES20 || renderer == kGfxRendererOpenGLES20Desktop;
    case kGpuProgramD3D9Vertex:
    case kGpuProgramD3D9Pixel:
        return renderer == kGfxRendererD3D9;
    case kGpuProgramD3D11Vertex:
    case kGpuProgramD3D11Pixel:
    case kGpuProgramD3D11Geometry:
    case kGpuProgramD3D11Hull:
    case kGpuProgramD3D11Domain:
        if (renderer != kGfxRendererD3D11)
            return false;
        // The two profile groups exclude each other. At level value 2, "ps_4_0_level_9" is
        // accepted and "ps_4_0" refused; at 3 and above it is the reverse.
        return header.featureLevel9 ? d3d11FeatureLevel < kD3D11FeatureLevel10
                                    : d3d11FeatureLevel >= kD3D11FeatureLevel10;
    // These fall through to the refusal below. Naming them instead of using a default lets a
    // compiler warn when a new kind is not handled here.
    case kGpuProgramATIfs:
    case kGpuProgramOtherPlatform:
    case kGpuProgramKindCount:
        break;
    }
    return false;
}

bool IsGpuProgramSourceSupported(const EngineString& source)
{
    const GfxDeviceRenderer renderer = GetGfxDevice().GetRenderer();
    // Returning before classification also keeps the null device from printing the ATIfs message.
    if (renderer == kGfxRendererNull)
        return true;
    const GpuProgramHeader header = ClassifyGpuProgramSource(source.c_str());
    if (header.kind == kGpuProgramATIfs)
    {
        ReportATIfs();
        return false;
    }
    return IsGpuProgramHeaderAccepted(header, renderer, gGraphicsCaps.d3d11.d3d11FeatureLevel);
}

GpuProgram* CreateGpuProgramFromSource(const EngineString& source, GfxGpuProgramCreateOutput& output)
{
    return CreateGpuProgramFromSource(source, output, GetBackEndGfxDevice().GetRenderer());
}

GpuProgram* CreateGpuProgramFromSource(const EngineString& source, GfxGpuProgramCreateOutput& output,
                                       GfxDeviceRenderer renderer)
{
    const char* text = source.c_str();
    const GpuProgramHeader header = ClassifyGpuProgramSource(text);
    // Handled ahead of the acceptance test, which would refuse the text without a message, or
    // accept it on the null renderer.
    if (header.kind == kGpuProgramATIfs)
    {
        ReportATIfs();
        return nullptr;
    }
    // Unknown text passes the acceptance test, so it has to be stopped here, before its kind is
    // used to pick a creator.
    if (header.kind == kGpuProgramUnknown)
    {
        // The marker may stand anywhere in the text. This case goes to the console only and leaves
        // output without an error, unlike the two below.
        if (std::strstr(text, "!!error") != nullptr)
            PrintConsole("Shader had programs with errors, disabling subshader\n");
        else if (text[0] != '\0')
        {
            // The fixed words take 33 characters and the quoted text at most 10, so the message
            // with its terminator needs 44 of the 64 bytes.
            char message[64];
            std::snprintf(message, sizeof(message), "Unrecognized program string: %.10s ...", text);
            output.CreateErrors().AddShaderError(message, 0, false);
        }
        else
            output.CreateErrors().AddShaderError("Empty program string", 0, false);
        return nullptr;
    }
    if (!IsGpuProgramHeaderAccepted(header, renderer, gGraphicsCaps.d3d11.d3d11FeatureLevel))
        return nullptr;
    // The kind comes from the header table, so it is a valid index into an array of
    // kGpuProgramKindCount creators.
    GpuProgramCreator create = sProgramCreators.create[header.kind];
    if (create == nullptr)
        return nullptr;
    // The GLSL family's programs are built from the text after the header; the other kinds
    // compile the whole text.
    const bool skipHeader =
        header.kind == kGpuProgramGLSL || header.kind == kGpuProgramGLES3 || header.kind == kGpuProgramGLES;
    // For "!!GLES3" the creator's text starts at the eighth character. The pointer leads into
    // source's own characters, so a creator that needs the text later must copy it.
    return create(skipHeader ? text + header.length : text, output);
}

void SetGpuProgramFactory(const GpuProgramCreators* creators)
{
    // Null resets the whole record, the deleter included.
    sProgramCreators = creators != nullptr ? *creators : GpuProgramCreators();
}

void DeleteGpuProgramWithFactory(GpuProgram* program)
{
    if (program == nullptr)
        return;
    // The deleter registered now is used, not the one in force when the program was made.
    // Replacing the factory while programs are alive therefore changes how they are freed.
    if (sProgramCreators.destroy != nullptr)
        sProgramCreators.destroy(program);
    else
        delete program;
}
