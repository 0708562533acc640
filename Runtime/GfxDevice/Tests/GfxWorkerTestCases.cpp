/*
 * Holds a table of command cases that can each be carried out in two ways: as direct calls on a
 * device, or as commands written to a stream for a worker to execute. A CommandSide says which way
 * applies, supplies the random arguments and keeps the objects and result slots that the cases
 * use. BeginCommandSide has to run first, since many cases use its surfaces and buffers, and
 * FinishCommandSide destroys them at the end. Given the same random sequence, both ways are meant
 * to ask the same work of the device, so a change to one branch of a case needs the matching
 * change in the other.
 */
#include "Runtime/GfxDevice/Tests/GfxWorkerTestSupport.h"

#include <cstring>

#include "Runtime/GfxDevice/GfxDevice.h"

// Expects a CommandSide named s in the surrounding scope. Each write is followed by AfterWrite
// with the command's own flags, so the side can react to every command, also inside cases that
// write several. The do/while wrapper makes the two statements one, which the many unbraced else
// branches rely on, and __VA_OPT__ drops the comma for commands without arguments.
#define WRITE(Name, ...)                                                  \
    do                                                                    \
    {                                                                     \
        GfxCommand##Name::Write(*s.stream __VA_OPT__(, ) __VA_ARGS__);    \
        s.AfterWrite(GfxCommand##Name::kFlags);                           \
    } while (0)
// The case body is taken as variadic arguments because braces do not protect commas from the
// preprocessor: a body with a declaration such as int a, b would otherwise be split into several
// macro arguments. The lambda captures nothing, so whatever must outlive one call has to be stored
// in s. Name becomes both the text of the table entry and, by habit of the cases below, the
// command it writes.
#define CASE(Name, ...) {#Name, [](CommandSide & s) __VA_ARGS__}

namespace
{
// Makes the record that stands for a vertex buffer on the writing side. Its buffer pointer starts
// as null, and commands name the buffer through the record's address, so later commands can be
// written before CreateVBO has been executed. The record is handed over with DeleteVBO in
// FinishCommandSide and is not used here after that.
GfxClientVBOCell* NewCell()
{
    return MORVO_NEW(GfxClientVBOCell, kMemGfxThread)(GfxClientVBOCell{nullptr});
}

// Each case draws its random values before it branches on s.direct. Drawing inside one branch
// would shift the sequence, and the two sides would differ from then on. Sizes for 16-bit indices
// have their lowest bit cleared, so 37 bytes become 36, or 18 indices. CreateGpuProgram and
// CreateShaderParameters first put a non-null marker into their result slot; with a waiting worker
// the check for null then shows that the device's answer has really arrived when the write
// returns.
const std::vector<CommandCase> kCases = {
    CASE(InvalidateState, { if (s.direct) s.device->InvalidateState(); else WRITE(InvalidateState); }),
    CASE(SetMaxBufferedFrames, {
        int v = s.Int(-1, 4);
        if (s.direct) s.device->SetMaxBufferedFrames(v); else WRITE(SetMaxBufferedFrames, v);
    }),
    CASE(Clear, {
        GfxClearBlock b{UInt32(s.Int(0, 7)), {s.Float(), s.Float(), s.Float(), s.Float()}, s.Float(), s.Int(0, 255)};
        if (s.direct) s.device->Clear(b.clearFlags, b.color, b.depth, b.stencil); else WRITE(Clear, b);
    }),
    CASE(SetReverseBackfacing, {
        bool v = s.Bool();
        if (s.direct) s.device->SetReverseBackfacing(v); else WRITE(SetReverseBackfacing, v);
    }),
    CASE(SetInvertProjectionMatrix, {
        bool v = s.Bool();
        if (s.direct) s.device->SetInvertProjectionMatrix(v); else WRITE(SetInvertProjectionMatrix, v);
    }),
    CASE(CreateBlendState, {
        s.blend.desc.srcBlend = BlendMode(s.Int(0, 10));
        if (s.direct) s.blend.deviceState = s.device->CreateBlendState(s.blend.desc); else WRITE(CreateBlendState, &s.blend);
    }),
    CASE(CreateDepthState, {
        s.depth.desc.depthFunc = CompareFunction(s.Int(0, 8));
        if (s.direct) s.depth.deviceState = s.device->CreateDepthState(s.depth.desc); else WRITE(CreateDepthState, &s.depth);
    }),
    CASE(CreateStencilState, {
        s.stencil.desc.readMask = UInt8(s.Int(0, 255));
        if (s.direct) s.stencil.deviceState = s.device->CreateStencilState(s.stencil.desc); else WRITE(CreateStencilState, &s.stencil);
    }),
    CASE(CreateRasterState, {
        s.raster.desc.depthBias = s.Int(-4, 4);
        if (s.direct) s.raster.deviceState = s.device->CreateRasterState(s.raster.desc); else WRITE(CreateRasterState, &s.raster);
    }),
    CASE(SetBlendState, {
        float ref = s.Float();
        if (s.direct) s.device->SetBlendState(s.blend.deviceState, ref); else WRITE(SetBlendState, &s.blend, ref);
    }),
    CASE(SetDepthState, { if (s.direct) s.device->SetDepthState(s.depth.deviceState); else WRITE(SetDepthState, &s.depth); }),
    CASE(SetStencilState, {
        int ref = s.Int(0, 255);
        if (s.direct) s.device->SetStencilState(s.stencil.deviceState, ref); else WRITE(SetStencilState, &s.stencil, ref);
    }),
    CASE(SetRasterState, { if (s.direct) s.device->SetRasterState(s.raster.deviceState); else WRITE(SetRasterState, &s.raster); }),
    CASE(SetSRGBWrite, { bool v = s.Bool(); if (s.direct) s.device->SetSRGBWrite(v); else WRITE(SetSRGBWrite, v); }),
    CASE(SetWorldMatrix, { Matrix4x4f m = s.Matrix(); if (s.direct) s.device->SetWorldMatrix(m.GetPtr()); else WRITE(SetWorldMatrix, m); }),
    CASE(SetViewMatrix, { Matrix4x4f m = s.Matrix(); if (s.direct) s.device->SetViewMatrix(m.GetPtr()); else WRITE(SetViewMatrix, m); }),
    CASE(SetProjectionMatrix, { Matrix4x4f m = s.Matrix(); if (s.direct) s.device->SetProjectionMatrix(m); else WRITE(SetProjectionMatrix, m); }),
    CASE(SetInverseScale, { float v = s.Float(); if (s.direct) s.device->SetInverseScale(v); else WRITE(SetInverseScale, v); }),
    CASE(SetNormalizationBackface, {
        GfxNormalizationBlock b{s.Int(0, 3), UInt8(s.Bool())};
        if (s.direct) s.device->SetNormalizationBackface(b.mode, b.backface != 0); else WRITE(SetNormalizationBackface, b);
    }),
    CASE(SetFFLighting, {
        GfxFFLightingBlock b{UInt8(s.Bool()), UInt8(s.Bool()), s.Int(0, 5)};
        if (s.direct) s.device->SetFFLighting(b.on != 0, b.separateSpecular != 0, b.colorMaterial); else WRITE(SetFFLighting, b);
    }),
    CASE(SetMaterial, {
        GfxMaterialBlock b;
        for (float* v : {b.ambient, b.diffuse, b.specular, b.emissive})
            for (int i = 0; i < 4; ++i)
                v[i] = s.Float();
        b.shininess = s.Float();
        if (s.direct) s.device->SetMaterial(b.ambient, b.diffuse, b.specular, b.emissive, b.shininess); else WRITE(SetMaterial, b);
    }),
    CASE(SetColor, { GfxVector4 c = s.Vector(); if (s.direct) s.device->SetColor(c.v); else WRITE(SetColor, c); }),
    CASE(SetViewport, {
        GfxRectBlock r{s.Int(0, 99), s.Int(0, 99), s.Int(0, 999), s.Int(0, 999)};
        if (s.direct) s.device->SetViewport(r.x, r.y, r.width, r.height); else WRITE(SetViewport, r);
    }),
    CASE(SetScissorRect, {
        GfxRectBlock r{s.Int(0, 99), s.Int(0, 99), s.Int(0, 999), s.Int(0, 999)};
        if (s.direct) s.device->SetScissorRect(r.x, r.y, r.width, r.height); else WRITE(SetScissorRect, r);
    }),
    CASE(DisableScissor, { if (s.direct) s.device->DisableScissor(); else WRITE(DisableScissor); }),
    CASE(SetTexture, {
        GfxSetTextureBlock b{s.Int(1, 5), s.Int(0, 7), s.Int(-1, 7), TextureID(s.Int(0, 99)), s.Int(2, 4), s.Float()};
        if (s.direct) s.device->SetTexture(ShaderType(b.shaderType), b.unit, b.samplerUnit, b.texture, TextureDimension(b.dimension), b.bias);
        else WRITE(SetTexture, b);
    }),
    CASE(SetTextureParams, {
        GfxTextureParamsBlock b{TextureID(s.Int(0, 99)), s.Int(2, 4), s.Int(0, 2), s.Int(0, 1), s.Int(0, 9), UInt8(s.Bool()), s.Int(0, 1)};
        if (s.direct) s.device->SetTextureParams(b.texture, TextureDimension(b.dimension), b.filter, b.wrap, b.anisoLevel, b.hasMipMap != 0, b.colorSpace);
        else WRITE(SetTextureParams, b);
    }),
    CASE(SetTextureTransform, {
        GfxTextureTransformBlock b{s.Int(0, 7), s.Int(2, 4), s.Int(0, 5), UInt8(s.Bool()), s.Matrix()};
        if (s.direct) s.device->SetTextureTransform(b.unit, TextureDimension(b.dimension), b.texGen, b.identity != 0, b.matrix.GetPtr());
        else WRITE(SetTextureTransform, b);
    }),
    CASE(SetObjectDebugName, {
        std::string name(s.Int(0, 40), 'a' + char(s.Int(0, 25)));
        if (s.direct) s.device->SetObjectDebugName(nullptr, name.c_str());
        else WRITE(SetObjectDebugName, static_cast<void*>(nullptr), GfxBytes{name.c_str(), UInt32(name.size() + 1)});
    }),
    CASE(DestroySubProgram, { if (s.direct) s.device->DestroySubProgram(nullptr); else WRITE(DestroySubProgram, nullptr); }),
    CASE(DisableLights, { int v = s.Int(0, 8); if (s.direct) s.device->DisableLights(v); else WRITE(DisableLights, v); }),
    CASE(SetLight, {
        int index = s.Int(0, 7);
        GfxVertexLight l;
        for (float* v : {l.position, l.spotDirection, l.color})
            for (int i = 0; i < 4; ++i)
                v[i] = s.Float();
        l.range = s.Float(); l.quadAtten = s.Float(); l.spotAngle = s.Float(); l.type = s.Int(0, 3);
        if (s.direct) s.device->SetLight(index, l); else WRITE(SetLight, index, l);
    }),
    CASE(SetAmbient, { GfxVector4 c = s.Vector(); if (s.direct) s.device->SetAmbient(c.v); else WRITE(SetAmbient, c); }),
    CASE(EnableFog, {
        GfxFogParams f{s.Int(0, 3), {s.Float(), s.Float(), s.Float(), s.Float()}, s.Float(), s.Float(), s.Float()};
        if (s.direct) s.device->EnableFog(f); else WRITE(EnableFog, f);
    }),
    CASE(DisableFog, { if (s.direct) s.device->DisableFog(); else WRITE(DisableFog); }),
    CASE(AddBatchingStats, {
        GfxInt3Block b{s.Int(0, 99), s.Int(0, 99), s.Int(0, 9)};
        if (s.direct) s.device->AddBatchingStats(b.a, b.b, b.c); else WRITE(AddBatchingStats, b);
    }),
    CASE(SetRenderTargets, {
        int pick = s.Int(0, 2);
        GfxRenderTargetsBlock b{{pick < 2 ? s.surfaces[pick] : nullptr, nullptr, nullptr, nullptr}, pick == 0 ? s.surfaces[1] : nullptr, 1, s.Int(0, 3), s.Int(0, 5)};
        if (s.direct)
        {
            // All four slots are filled although the count passed is 1. Null records in the
            // written block correspond to the back buffer here: pick 0 or 1 puts that surface into
            // slot 0, and pick 2 leaves every slot on the back buffer's color surface.
            RenderSurfaceHandle colors[4];
            for (int i = 0; i < 4; ++i)
                colors[i] = i == 0 && pick < 2 ? s.directSurfaces[pick] : s.device->GetBackBufferColorSurface();
            // Only pick 0 names a depth record, entry 1 of the surfaces. For picks 1 and 2 the
            // block holds null, which is matched here by the back buffer's depth surface. The
            // condition has to stay the same as the one in the block's initializer above.
            RenderSurfaceHandle depth = pick == 0 ? s.directSurfaces[1] : s.device->GetBackBufferDepthSurface();
            s.device->SetRenderTargets(1, colors, depth, b.mipLevel, b.face);
        }
        else
            WRITE(SetRenderTargets, b);
    }),
    CASE(SetRenderTarget, {
        UInt32 flags = UInt32(s.Int(0, 7));
        GfxRenderTargetsBlock b{{s.surfaces[1], nullptr, nullptr, nullptr}, s.surfaces[2], 1, 0, 0};
        if (s.direct)
        {
            // Slot 0 is fixed to surface 1, and the loop below gives slots 1 to 3 the back
            // buffer's color surface, the counterpart of the three null records in the block.
            RenderSurfaceHandle colors[4] = {s.directSurfaces[1]};
            for (int i = 1; i < 4; ++i)
                colors[i] = s.device->GetBackBufferColorSurface();
            // The two zeros are the mip level and face that the block carries as its last members.
            // The flags are not part of the block and travel as a separate argument on the writing
            // side.
            s.device->SetRenderTarget(1, colors, s.directSurfaces[2], 0, 0, flags);
        }
        else
            WRITE(SetRenderTarget, b, flags);
    }),
    CASE(ResolveDepthIntoTexture, {
        if (s.direct) s.device->ResolveDepthIntoTexture(s.directSurfaces[0], s.directSurfaces[2]);
        else WRITE(ResolveDepthIntoTexture, s.surfaces[0], s.surfaces[2]);
    }),
    CASE(ResolveColorSurface, {
        if (s.direct) s.device->ResolveColorSurface(s.directSurfaces[0], s.directSurfaces[1]);
        else WRITE(ResolveColorSurface, s.surfaces[0], s.surfaces[1]);
    }),
    CASE(SetSurfaceFlags, {
        UInt32 flags = UInt32(s.Int(0, 15)), keep = UInt32(s.Int(0, 15));
        if (s.direct) s.device->SetSurfaceFlags(s.directSurfaces[0], flags, keep); else WRITE(SetSurfaceFlags, s.surfaces[0], flags, keep);
    }),
    CASE(DiscardContents, {
        if (s.direct) s.device->DiscardContents(s.directSurfaces[1]); else WRITE(DiscardContents, s.surfaces[1]);
    }),
    CASE(UploadTexture2D, {
        std::vector<UInt8> data = s.Bytes(s.BulkSize());
        GfxUpload2DBlock b{TextureID(s.Int(1, 99)), 2, s.Int(1, 64), s.Int(1, 64), s.Int(0, 9), s.Int(1, 7), UInt32(s.Int(0, 3)), 0, s.Int(0, 2), s.Int(0, 1)};
        if (s.direct)
            s.device->UploadTexture2D(b.texture, kTexDim2D, data.data(), int(data.size()), b.width, b.height, b.format, b.mipCount, b.uploadFlags, b.skipMipLevels, b.usageMode, b.colorSpace);
        else
            WRITE(UploadTexture2D, b, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(UploadTextureCube, {
        std::vector<UInt8> data = s.Bytes(s.BulkSize());
        GfxUploadCubeBlock b{TextureID(s.Int(1, 99)), s.Int(0, 99), s.Int(1, 64), s.Int(0, 9), s.Int(1, 7), UInt32(s.Int(0, 3)), s.Int(0, 1)};
        if (s.direct)
            s.device->UploadTextureCube(b.texture, data.data(), int(data.size()), b.faceDataSize, b.size, b.format, b.mipCount, b.uploadFlags, b.colorSpace);
        else
            WRITE(UploadTextureCube, b, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(UploadTextureSubData2D, {
        std::vector<UInt8> data = s.Bytes(s.Int(0, 40));
        GfxUploadSubData2DBlock b{TextureID(s.Int(1, 99)), s.Int(0, 3), s.Int(0, 9), s.Int(0, 9), s.Int(1, 9), s.Int(1, 9), s.Int(0, 9), s.Int(0, 1)};
        if (s.direct)
            s.device->UploadTextureSubData2D(b.texture, data.data(), int(data.size()), b.mipLevel, b.x, b.y, b.width, b.height, b.format, b.colorSpace);
        else
            WRITE(UploadTextureSubData2D, b, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(UploadTexture3D, {
        std::vector<UInt8> data = s.Bytes(s.Int(0, 40));
        GfxUpload3DBlock b{TextureID(s.Int(1, 99)), s.Int(1, 9), s.Int(1, 9), s.Int(1, 9), s.Int(0, 9), s.Int(1, 4), UInt32(s.Int(0, 3))};
        if (s.direct)
            s.device->UploadTexture3D(b.texture, data.data(), int(data.size()), b.width, b.height, b.depth, b.format, b.mipCount, b.uploadFlags);
        else
            WRITE(UploadTexture3D, b, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(DeleteTexture, { TextureID t = TextureID(s.Int(0, 99)); if (s.direct) s.device->DeleteTexture(t); else WRITE(DeleteTexture, t); }),
    CASE(CreateSparseTexture, {
        GfxSparseTextureBlock b{TextureID(s.Int(1, 99)), s.Int(1, 64), s.Int(1, 64), s.Int(0, 9), s.Int(1, 7), s.Int(0, 1), &s.sparseResult};
        if (s.direct) s.sparseResult = s.device->CreateSparseTexture(b.texture, b.width, b.height, b.format, b.mipCount, b.colorSpace);
        else WRITE(CreateSparseTexture, b);
    }),
    CASE(UploadSparseTextureTile, {
        const bool none = s.Int(0, 3) == 0;
        std::vector<UInt8> data = s.Bytes(none ? 0 : s.BulkSize());
        GfxSparseTileBlock b{TextureID(s.Int(1, 99)), s.Int(0, 9), s.Int(0, 9), s.Int(0, 3), s.Int(0, 256), UInt8(none)};
        if (s.direct)
            s.device->UploadSparseTextureTile(b.texture, b.tileX, b.tileY, b.mip, none || data.empty() ? nullptr : data.data(), int(data.size()), b.rowPitch);
        else
            WRITE(UploadSparseTextureTile, b, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(BeginFrame, { if (s.direct) s.device->BeginFrame(); else WRITE(BeginFrame); }),
    CASE(EndFrame, { if (s.direct) s.device->EndFrame(); else WRITE(EndFrame); }),
    CASE(PresentFrame, {
        const bool hasParams = s.Bool();
        GfxPresentParams params;
        params.screenBlit.Bind(s.Int(0, 7), s.Int(0, 7));
        if (s.direct)
        {
            // The parameters are filled in whether or not they are used, so the number of random
            // draws does not depend on hasParams. The command carries them in both cases too, and
            // the flag in GfxPresentBlock tells the reader which of these two calls to make.
            if (hasParams) s.device->PresentFrameFromTexture(&params); else s.device->PresentFrame();
        }
        else
            WRITE(PresentFrame, GfxPresentBlock{0, UInt8(hasParams)}, params);
    }),
    CASE(FinishRendering, { if (s.direct) s.device->FinishRendering(); else WRITE(FinishRendering); }),
    CASE(ImmediateAddVertex, {
        GfxFloat3Block b{s.Float(), s.Float(), s.Float()};
        if (s.direct) s.device->ImmediateAddVertex(b.x, b.y, b.z); else WRITE(ImmediateAddVertex, b);
    }),
    CASE(ImmediateSetNormal, {
        GfxFloat3Block b{s.Float(), s.Float(), s.Float()};
        if (s.direct) s.device->ImmediateSetNormal(b.x, b.y, b.z); else WRITE(ImmediateSetNormal, b);
    }),
    CASE(ImmediateSetColor, {
        GfxVector4 c = s.Vector();
        if (s.direct) s.device->ImmediateSetColor(c.v[0], c.v[1], c.v[2], c.v[3]); else WRITE(ImmediateSetColor, c);
    }),
    CASE(ImmediateSetTexCoordAll, {
        GfxFloat3Block b{s.Float(), s.Float(), s.Float()};
        if (s.direct) s.device->ImmediateSetTexCoordAll(b.x, b.y, b.z); else WRITE(ImmediateSetTexCoordAll, b);
    }),
    CASE(ImmediateSetTexCoord, {
        GfxImmediateTexCoordBlock b{s.Int(0, 7), s.Float(), s.Float(), s.Float()};
        if (s.direct) s.device->ImmediateSetTexCoord(b.unit, b.x, b.y, b.z); else WRITE(ImmediateSetTexCoord, b);
    }),
    CASE(ImmediateBegin, { int m = s.Int(0, 3); if (s.direct) s.device->ImmediateBegin(GfxPrimitiveType(m)); else WRITE(ImmediateBegin, m); }),
    CASE(ImmediateEnd, { if (s.direct) s.device->ImmediateEnd(); else WRITE(ImmediateEnd); }),
    CASE(CaptureScreenshot, {
        GfxScreenshotBlock b{s.Int(0, 9), s.Int(0, 9), s.Int(1, 4), s.Int(1, 4), s.pixels, &s.screenshotResult};
        if (s.direct) s.screenshotResult = s.device->CaptureScreenshot(b.left, b.bottom, b.width, b.height, b.destination);
        else WRITE(CaptureScreenshot, b);
    }),
    CASE(CopyBackBufferIntoRenderTexture, {
        GfxCopyBackBufferBlock b{s.surfaces[0], nullptr, s.Int(0, 9), s.Int(0, 9), s.Int(1, 99), s.Int(1, 99)};
        if (s.direct) s.device->CopyBackBufferIntoRenderTexture(s.directSurfaces[0], nullptr, b.x, b.y, b.width, b.height);
        else WRITE(CopyBackBufferIntoRenderTexture, b);
    }),
    CASE(SetActiveContext, { if (s.direct) s.device->SetActiveContext(nullptr); else WRITE(SetActiveContext, nullptr); }),
    CASE(ResetFrameStats, { if (s.direct) s.device->ResetFrameStats(); else WRITE(ResetFrameStats); }),
    CASE(SaveFrameStats, { if (s.direct) s.device->SaveFrameStats(); else WRITE(SaveFrameStats); }),
    CASE(RestoreFrameStats, { if (s.direct) s.device->RestoreFrameStats(); else WRITE(RestoreFrameStats); }),
    CASE(SetWireframe, { bool v = s.Bool(); if (s.direct) s.device->SetWireframe(v); else WRITE(SetWireframe, v); }),
    CASE(UpdateVertexData, {
        int which = s.Int(0, 2);
        const bool none = s.Int(0, 4) == 0;
        std::vector<UInt8> data = s.Bytes(none ? 0 : s.BulkSize());
        VertexBufferData vd = {};
        vd.vertexCount = UInt32(s.Int(0, 99));
        vd.buffer = none ? nullptr : data.data();
        vd.bufferSize = UInt32(data.size());
        if (s.direct) s.vbos[which]->UpdateVertexData(vd);
        else WRITE(UpdateVertexData, GfxVertexDataBlock{s.cells[which], vd}, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(UpdateIndexData, {
        int which = s.Int(0, 2);
        std::vector<UInt8> data = s.Bytes(s.BulkSize() & ~std::size_t(1));
        IndexBufferData id{reinterpret_cast<const UInt16*>(data.data()), UInt32(data.size() / 2), UInt32(s.Int(0, 15))};
        if (s.direct) s.vbos[which]->UpdateIndexData(id);
        else WRITE(UpdateIndexData, GfxIndexDataBlock{s.cells[which], id.topologyMask, 0}, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(DrawVBO, {
        int which = s.Int(0, 2);
        GfxDrawVBOBlock b{s.cells[which], ChannelBinding(), UInt32(s.Int(0, 99)), UInt32(s.Int(0, 99)), s.Int(0, 5), UInt32(s.Int(0, 9)), UInt32(s.Int(0, 99))};
        b.channels.Bind(s.Int(0, 5), s.Int(0, 28));
        if (s.direct) s.vbos[which]->DrawVBO(b.channels, b.firstIndexByte, b.indexCount, MeshTopology(b.topology), b.firstVertex, b.vertexCount);
        else WRITE(DrawVBO, b);
    }),
    CASE(DrawCustomIndexed, {
        int which = s.Int(0, 2);
        std::vector<UInt8> data = s.Bytes(s.BulkSize() & ~std::size_t(1));
        GfxDrawCustomIndexedBlock b{s.cells[which], ChannelBinding(), s.Int(0, 5), UInt32(s.Int(0, 9)), UInt32(s.Int(0, 99)), UInt32(s.Int(0, 99))};
        if (s.direct)
            s.vbos[which]->DrawCustomIndexed(b.channels, reinterpret_cast<const UInt16*>(data.data()), UInt32(data.size() / 2), MeshTopology(b.topology), b.lowestVertex, b.highestVertex, b.vertexCount);
        else
            WRITE(DrawCustomIndexed, b, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(RecreateVBO, { int which = s.Int(0, 2); if (s.direct) s.vbos[which]->Recreate(); else WRITE(RecreateVBO, s.cells[which]); }),
    CASE(UnmapVertexStream, {
        int which = s.Int(0, 2);
        std::vector<UInt8> data = s.Bytes(s.Int(0, 64));
        // The recording device answers "not valid": the bytes are read and dropped.
        if (s.direct) s.device->IsValidState();
        else WRITE(UnmapVertexStream, GfxUnmapStreamBlock{s.cells[which], 0}, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(SetVertexStreamMode, {
        int which = s.Int(0, 2), stream = s.Int(0, 3), mode = s.Int(0, 2);
        if (s.direct) s.vbos[which]->SetVertexStreamMode(stream, mode); else WRITE(SetVertexStreamMode, GfxStreamModeBlock{s.cells[which], stream, mode});
    }),
    CASE(SetIndicesDynamic, {
        int which = s.Int(0, 2);
        bool v = s.Bool();
        if (s.direct) s.vbos[which]->SetIndicesDynamic(v); else WRITE(SetIndicesDynamic, s.cells[which], v);
    }),
    CASE(UseAsGPUSkinningTarget, { int which = s.Int(0, 2); if (s.direct) s.vbos[which]->UseAsGPUSkinningTarget(); else WRITE(UseAsGPUSkinningTarget, s.cells[which]); }),
    CASE(AcquireAndReleaseDevice, {
        // Always in pairs, so the device ends up where it started.
        if (s.direct) { s.device->ReleaseThreadOwnership(); s.device->AcquireThreadOwnership(); SetBackEndGfxDeviceThread(); }
        else { WRITE(ReleaseDevice); WRITE(AcquireDevice); }
    }),
    CASE(IssuePluginEvent, { int v = s.Int(0, 99); if (s.direct) s.device->IssuePluginEvent(v); else WRITE(IssuePluginEvent, v); }),
    CASE(SetComputeBufferData, {
        ComputeBufferID id = ComputeBufferID(s.Int(1, 9));
        std::vector<UInt8> data = s.Bytes(s.BulkSize());
        if (s.direct) s.device->SetComputeBufferData(id, data.data(), int(data.size()));
        else WRITE(SetComputeBufferData, id, GfxBytes{data.data(), UInt32(data.size())});
    }),
    CASE(GetComputeBufferData, {
        GfxComputeReadBlock b{ComputeBufferID(s.Int(1, 9)), s.Int(0, 64), s.computeOut};
        if (s.direct) s.device->GetComputeBufferData(b.buffer, b.destination, b.size); else WRITE(GetComputeBufferData, b);
    }),
    CASE(CopyComputeBufferCount, {
        GfxInt3Block b{s.Int(1, 9), s.Int(1, 9), s.Int(0, 99)};
        if (s.direct) s.device->CopyComputeBufferCount(b.a, b.b, b.c); else WRITE(CopyComputeBufferCount, b);
    }),
    CASE(SetRandomWriteTargetTexture, {
        int i = s.Int(0, 7); TextureID t = TextureID(s.Int(0, 99));
        if (s.direct) s.device->SetRandomWriteTargetTexture(i, t); else WRITE(SetRandomWriteTargetTexture, i, t);
    }),
    CASE(SetRandomWriteTargetBuffer, {
        int i = s.Int(0, 7); ComputeBufferID b = ComputeBufferID(s.Int(0, 99));
        if (s.direct) s.device->SetRandomWriteTargetBuffer(i, b); else WRITE(SetRandomWriteTargetBuffer, i, b);
    }),
    CASE(ClearRandomWriteTargets, { if (s.direct) s.device->ClearRandomWriteTargets(); else WRITE(ClearRandomWriteTargets); }),
    CASE(CreateComputeBuffer, {
        GfxInt4Block b{s.Int(1, 9), s.Int(1, 99), s.Int(4, 64), s.Int(0, 7)};
        if (s.direct) s.device->CreateComputeBuffer(b.a, b.b, b.c, b.d); else WRITE(CreateComputeBuffer, b);
    }),
    CASE(DestroyComputeBuffer, {
        ComputeBufferID b = ComputeBufferID(s.Int(1, 9));
        if (s.direct) s.device->DestroyComputeBuffer(b); else WRITE(DestroyComputeBuffer, b);
    }),
    CASE(DrawNullGeometry, {
        GfxInt3Block b{s.Int(0, 5), s.Int(0, 99), s.Int(1, 9)};
        if (s.direct) s.device->DrawNullGeometry(MeshTopology(b.a), b.b, b.c); else WRITE(DrawNullGeometry, b);
    }),
    CASE(DrawNullGeometryIndirect, {
        GfxInt3Block b{s.Int(0, 5), s.Int(1, 9), s.Int(0, 99)};
        if (s.direct) s.device->DrawNullGeometryIndirect(MeshTopology(b.a), b.b, b.c); else WRITE(DrawNullGeometryIndirect, b);
    }),
    CASE(DeleteGPUSkinningInfo, { if (s.direct) s.device->DeleteGPUSkinningInfo(nullptr); else WRITE(DeleteGPUSkinningInfo, nullptr); }),
    CASE(SetGPUSkinningSettings, {
        const GPUSkinningSettings settings{s.Int(0, 99), UInt32(s.Int(0, 63)), s.Int(0, 64), s.Int(1, 4)};
        if (s.direct) settings.ApplyTo(s.skinning); else WRITE(SetGPUSkinningSettings, &s.skinning, settings);
    }),
    CASE(SkinOnGPU, {
        const bool last = s.Bool();
        const int destination = s.Int(0, 3);
        if (s.direct)
        {
            // The destination is a property of the skinning object here, but an argument of the
            // command on the other side. A pick of 3 stands for no buffer: null is set explicitly,
            // so that a destination left by an earlier run of this case cannot remain.
            s.skinning.SetDestVBO(destination < 3 ? s.vbos[destination] : nullptr);
            s.device->SkinOnGPU(&s.skinning, last);
        }
        else
            WRITE(SkinOnGPU, &s.skinning, destination < 3 ? s.cells[destination] : nullptr, last);
    }),
    CASE(UpdateComputeResources, {
        GfxComputeBinding textures[16], inBuffers[16];
        UInt32 samplers[16];
        GfxComputeOutputBinding outputs[16];
        const int counts[4] = {s.Int(0, 16), s.Int(0, 16), s.Int(0, 16), s.Int(0, 16)};
        for (int i = 0; i < 16; ++i)
        {
            // All 16 entries are filled whatever the counts are, so the case uses a fixed number
            // of draws: 8 in each round, 128 for the loop, plus the 4 counts. Entries past a count
            // are simply not passed on.
            textures[i] = GfxComputeBinding{UInt32(s.Int(0, 99)), UInt32(s.Int(0, 15))};
            samplers[i] = UInt32(s.Int(0, 9999));
            inBuffers[i] = GfxComputeBinding{UInt32(s.Int(0, 99)), UInt32(s.Int(0, 15))};
            outputs[i] = GfxComputeOutputBinding{UInt32(s.Int(0, 99)), TextureID(s.Int(0, 99)), UInt32(s.Int(0, 15))};
        }
        if (s.direct)
        {
            // The device call takes objects and bind points as parallel arrays, while the command
            // carries them as arrays of pairs or triples. The loop below splits each entry,
            // keeping index i the same in every array so that an object stays with its bind point.
            TextureID ids[16], outTextures[16];
            ComputeBufferID in[16], out[16];
            UInt32 textureSlots[16], inSlots[16], outSlots[16];
            for (int i = 0; i < 16; ++i)
            {
                ids[i] = textures[i].object; textureSlots[i] = textures[i].bindPoint;
                in[i] = inBuffers[i].object; inSlots[i] = inBuffers[i].bindPoint;
                out[i] = outputs[i].buffer; outTextures[i] = outputs[i].texture; outSlots[i] = outputs[i].bindPoint;
            }
            // The counts follow the order in which they were drawn: textures, samplers, input
            // buffers, outputs. The command below uses the same order for its four arrays. With a
            // count of 0 the pointers are still valid, but nothing behind them is meant to be
            // read.
            s.device->UpdateComputeResources(ComputeResourceUpdate{counts[0], ids, textureSlots, counts[1], samplers,
                                                                   counts[2], in, inSlots, counts[3], out, outTextures, outSlots});
        }
        else
            WRITE(UpdateComputeResources, GfxArray<GfxComputeBinding>{textures, UInt32(counts[0])},
                  GfxArray<UInt32>{samplers, UInt32(counts[1])}, GfxArray<GfxComputeBinding>{inBuffers, UInt32(counts[2])},
                  GfxArray<GfxComputeOutputBinding>{outputs, UInt32(counts[3])});
    }),
    CASE(UpdateSkinSourceData, {
        bool dirty = s.Bool();
        if (s.direct) s.device->UpdateSkinSourceData(nullptr, s.pixels, nullptr, dirty);
        else WRITE(UpdateSkinSourceData, GfxSkinSourceBlock{nullptr, s.pixels, nullptr}, dirty);
    }),
    CASE(UpdateSkinBonePoses, {
        std::vector<Matrix4x4f> poses(s.BulkSize() / 64);
        for (Matrix4x4f& m : poses)
            m = s.Matrix();
        if (s.direct) s.device->UpdateSkinBonePoses(nullptr, int(poses.size()), poses.data());
        else WRITE(UpdateSkinBonePoses, nullptr, GfxArray<Matrix4x4f>{poses.data(), UInt32(poses.size())});
    }),
    CASE(TextureCombiners, {
        const int count = s.Int(0, 4);
        const bool lit = s.Bool(), addSpecular = s.Bool();
        std::vector<TexEnvData> bindings(s.Int(0, 3));
        for (TexEnvData& t : bindings)
        {
            // Every field is given a random value, including the matrix, so that a binding which
            // loses or swaps a member on its way through the stream can show up as a difference
            // between the two sides.
            t.texture = TextureID(s.Int(0, 99));
            t.name = s.Int(0, 99);
            t.mipBias = s.Float();
            t.flags = UInt32(s.Int(0, 511));
            t.matrix = s.Matrix();
        }
        std::vector<GfxVector4> colors(s.Int(0, 3));
        for (GfxVector4& c : colors)
            c = s.Vector();
        if (s.direct)
        {
            // Creating, setting and deleting form one case because the handle lives only in this
            // block. No later case could reach it, and none may depend on it.
            TextureCombinersHandle h = s.device->CreateTextureCombiners(count, nullptr, nullptr, lit, addSpecular);
            if (h != nullptr)
            {
                // The null tests turn an empty vector into a null pointer, since data() of an
                // empty vector need not be null. Reading the colors as rows of four floats relies
                // on GfxVector4 being exactly four packed floats. The static_cast is unchecked, so
                // the device behind s must be a GfxThreadableDevice.
                static_cast<GfxThreadableDevice*>(s.device)->SetTextureCombinersThreadable(
                    h, bindings.empty() ? nullptr : bindings.data(),
                    colors.empty() ? nullptr : reinterpret_cast<const float(*)[4]>(colors.data()));
                s.device->DeleteTextureCombiners(h);
            }
        }
        else
        {
            // The record stands in for the handle, which is still null when the commands are
            // written. It is allocated on the heap and not as a local because a recording may be
            // replayed after this case has returned, when a local would be gone.
            GfxClientCombiners* record = MORVO_NEW(GfxClientCombiners, kMemGfxThread)(GfxClientCombiners{nullptr, count, nullptr, nullptr});
            WRITE(CreateTextureCombiners, record, GfxCombinerFlagsBlock{count, UInt8(lit), UInt8(addSpecular)});
            // Both arrays belong to vectors that end with this case, so the command has to take in
            // their contents during the write. Either one may be empty, in which case its count is
            // 0 and its pointer may be null.
            WRITE(SetTextureCombiners, record, GfxArray<TexEnvData>{bindings.data(), UInt32(bindings.size())},
                  GfxArray<GfxVector4>{colors.data(), UInt32(colors.size())});
            // Written last because the commands before it still name the record. After this line
            // the case does not touch the record again.
            WRITE(DeleteTextureCombiners, record);
        }
    }),
    CASE(SetMaterialPropertyBlock, {
        MaterialPropertyBlock block;
        const int properties = s.Int(0, 3);
        for (int i = 0; i < properties; ++i)
        {
            // Ten names for up to three properties mean that a name can come up twice in one
            // block, even once as a float and once as a vector. Both sides build the block with
            // the same calls, so they meet such repeats in the same form.
            const std::string name = "_P" + std::to_string(s.Int(0, 9));
            if (s.Bool())
                block.AddFloat(FastPropertyName(name.c_str()), s.Float());
            else
                block.AddVector(FastPropertyName(name.c_str()), Vector4f(s.Float(), s.Float(), s.Float(), s.Float()));
        }
        if (s.direct) s.device->SetMaterialPropertyBlock(&block);
        else WRITE(SetMaterialPropertyBlock,
                   GfxArray<PropertyBlockEntry>{block.GetEntries().data(), UInt32(block.GetEntries().size())},
                   GfxArray<UInt32>{block.GetValues().data(), UInt32(block.GetValues().size())});
    }),
    CASE(CreateGpuProgram, {
        const std::string text = "program " + std::to_string(s.Int(0, 99));
        // The text travels as a pointer: a recording replayed later must still find it.
        s.kept.emplace_back(text.begin(), text.end());
        s.kept.back().push_back(0);
        const char* source = reinterpret_cast<const char*>(s.kept.back().data());
        GfxGpuProgramCreateOutput& output = s.programOutput;
        // Results go to the side's own slots: a recording is replayed after this case returns.
        s.programResult = reinterpret_cast<GpuProgram*>(&s);
        if (s.direct) s.programResult = s.device->CreateGpuProgram(EngineString(source), output);
        else WRITE(CreateGpuProgram, GfxGpuProgramBlock{source, &output, &s.programResult});
        if (s.waitingWorker != nullptr)
            EXPECT_EQ(s.programResult, nullptr);
    }),
    CASE(SetShadersThreadable, {
        GfxShadersBlock b = {};
        std::vector<UInt8> values[kShaderTypeCount];
        for (std::vector<UInt8>& v : values)
            v = s.Bytes(s.Int(0, 2) == 0 ? 0 : s.Int(1, 48));
        if (s.direct)
        {
            // The device call receives only pointers, with null for a shader type that has no
            // values. The command carries a size as well, so there an empty array is told apart by
            // its size of 0. About a third of the arrays are empty on purpose.
            const UInt8* pointers[kShaderTypeCount];
            for (int i = 0; i < kShaderTypeCount; ++i)
                pointers[i] = values[i].empty() ? nullptr : values[i].data();
            // b was zero-initialized, so programs and params hold no objects and only the value
            // arrays differ from run to run. The pointers must stay valid until the call returns,
            // which they do because values belongs to the case.
            static_cast<GfxThreadableDevice*>(s.device)->SetShadersThreadable(b.programs, b.params, pointers);
        }
        else
        {
            // Pairs one shader type's pointer with its size for the command. It refers to values
            // by reference, so its results are good only while this case is running and are used
            // up in the write below.
            auto bytes = [&](int i) { return GfxBytes{values[i].data(), UInt32(values[i].size())}; };
            // The six arrays are listed by hand, in index order, while the direct branch loops up
            // to kShaderTypeCount. A change to that constant needs the same change here.
            WRITE(SetShadersThreadable, b, bytes(0), bytes(1), bytes(2), bytes(3), bytes(4), bytes(5));
        }
    }),
    CASE(CreateShaderParameters, {
        const int fog = s.Int(0, 3);
        s.parametersResult = reinterpret_cast<GpuProgramParameters*>(&s);
        if (s.direct) s.parametersResult = static_cast<GfxThreadableDevice*>(s.device)->CreateShaderParameters(nullptr, fog);
        else WRITE(CreateShaderParameters, GfxShaderParametersBlock{nullptr, fog, &s.parametersResult});
        if (s.waitingWorker != nullptr)
            EXPECT_EQ(s.parametersResult, nullptr);
    }),
    CASE(EnsureConstantBuffer, {
        const int size = s.Int(0, 4096);
        if (s.direct) s.device->EnsureConstantBuffer(nullptr, size); else WRITE(EnsureConstantBuffer, nullptr, size);
    }),
    CASE(StaticBatch, {
        const int which = s.Int(0, 2);
        GfxStaticBatchBeginBlock begin{ChannelBinding(), s.Int(0, 1)};
        begin.channels.Bind(0, 0);
        const int meshes = s.Int(0, 3);
        std::vector<GfxStaticBatchMeshBlock> blocks;
        for (int m = 0; m < meshes; ++m)
        {
            // The mesh block holds a pointer to the indices and not the indices themselves, so
            // they are stored in s.kept to be there when a recording is replayed. Doubling the
            // random number keeps the byte count even, for 0 to 24 whole indices.
            s.kept.push_back(s.Bytes(2 * s.Int(0, 24)));
            // This reference is used only within the current round, before the next round adds
            // another entry to s.kept. What lasts longer is the pointer to the index data that
            // goes into the block.
            std::vector<UInt8>& indices = s.kept.back();
            // Clears every second byte, starting with the second. On a little-endian machine that
            // is the high byte of each 16-bit index, so the bytes 7 and 200 become the index 7 and
            // no index is above 255.
            for (std::size_t i = 1; i < indices.size(); i += 2)
                indices[i] = 0;
            // The index count is half the byte count, so 10 bytes give 5 indices. The byte offset
            // of the first index is 0, because each mesh has an index array of its own.
            blocks.push_back(GfxStaticBatchMeshBlock{UInt32(s.Int(0, 9)), UInt32(s.Int(1, 99)),
                                                     reinterpret_cast<const UInt16*>(indices.data()), 0,
                                                     UInt32(indices.size() / 2)});
        }
        GfxStaticBatchEndBlock end{s.cells[which], s.Matrix(), UInt32(s.Int(0, 7)), 1u};
        if (s.direct)
        {
            // The order is begin, then the meshes, then end. With no meshes drawn the batch is
            // opened and closed empty, which is a valid outcome of this case and gets the same
            // treatment on both sides.
            s.device->BeginStaticBatching(begin.channels, MeshTopology(begin.topology));
            for (const GfxStaticBatchMeshBlock& b : blocks)
                s.device->StaticBatchMesh(b.firstVertex, b.vertexCount, b.indices, b.firstIndexByte, b.indexCount);
            // The vertex buffer is named only now, at the end of the batch. It is dereferenced, so
            // this case needs a side whose buffers were created by BeginCommandSide.
            s.device->EndStaticBatching(*s.vbos[which], end.matrix, end.transformType, end.channels);
        }
        else
        {
            // The batch becomes one command to open it, one for each mesh and one to close it.
            // AfterWrite therefore runs between them, and the reader may stand in the middle of a
            // batch while the rest is still being written.
            WRITE(BeginStaticBatching, begin);
            for (const GfxStaticBatchMeshBlock& b : blocks)
                WRITE(StaticBatchMesh, b);
            WRITE(EndStaticBatching, end);
        }
    }),
    CASE(DynamicBatch, {
        GfxDynamicBatchBeginBlock begin{ChannelBinding(), 1u, 64u, 192u, kPrimitiveTriangles};
        begin.channels.Bind(0, 0);
        const int vertexCount = s.Int(0, 8);
        s.kept.push_back(std::vector<UInt8>(std::size_t(vertexCount) * 20));
        std::vector<UInt8>& positions = s.kept.back();
        for (std::size_t i = 0; i < positions.size(); i += 4)
        {
            // The buffer has 20 bytes for each vertex, so i moves over whole floats: 8 vertices
            // are 160 bytes or 40 floats. Filling it with floats and not with random bytes keeps
            // odd bit patterns out of the positions, which the batching code may do arithmetic on.
            const float f = s.Float();
            // Copying the bytes avoids writing a float through a pointer to byte storage.
            std::memcpy(&positions[i], &f, 4);
        }
        s.kept.push_back(std::vector<UInt8>(std::size_t(vertexCount) * 2 * 3));
        std::vector<UInt8>& indexBytes = s.kept.back();
        UInt16* indices = reinterpret_cast<UInt16*>(indexBytes.data());
        for (int i = 0; i < vertexCount * 3; ++i)
            indices[i] = UInt16(s.Int(0, vertexCount - 1));
        GfxDynamicBatchMeshBlock mesh = {};
        mesh.matrix = s.Matrix();
        mesh.vertices.channelData[0] = positions.data();
        mesh.vertices.channelStride[0] = 12;
        mesh.firstVertex = 0;
        mesh.vertexCount = UInt32(vertexCount * 20 / 12);
        mesh.indices = indices;
        mesh.indexCount = UInt32(vertexCount * 3);
        GfxDynamicBatchSpriteBlock sprite{s.Matrix(), positions.data(), vertexCount, indices, vertexCount * 3,
                                          ColorRGBA8{UInt8(s.Int(0, 255)), 1, 2, 3}};
        const UInt32 transform = UInt32(s.Int(0, 7));
        if (s.direct)
        {
            // The limits of 64 vertices and 192 indices leave room for the largest case. With 8
            // vertices drawn, the mesh brings 8 * 20 / 12 = 13 vertices and 24 indices and the
            // sprite 8 and 24, together 21 vertices and 48 indices.
            s.device->BeginDynamicBatching(begin.channels, begin.channelMask, begin.maxVertices, begin.maxIndices, kPrimitiveTriangles);
            // The mesh reads the same bytes as the sprite but with a stride of 12 where the sprite
            // has 20 bytes for each vertex. For 8 vertices its 13 steps cover 156 of the 160
            // bytes, so the rounded-down count never reads past the end.
            s.device->DynamicBatchMesh(mesh.matrix, mesh.vertices, mesh.firstVertex, mesh.vertexCount, mesh.indices, 0, mesh.indexCount);
            // The sprite shares positions and indices with the mesh above. Indices are drawn from
            // 0 to vertexCount - 1, so they fit both; when there are no vertices the index list is
            // empty as well and no index is drawn.
            s.device->DynamicBatchSprite(&sprite.matrix, sprite.vertices, sprite.vertexCount, sprite.indices, sprite.indexCount, sprite.color);
            // The transform value is given when the batch is closed, in both branches. It was
            // drawn before the branch like the other random values.
            s.device->EndDynamicBatching(transform);
        }
        else
        {
            // These commands have to follow one another just as the direct calls do. The mesh and
            // sprite blocks point at vertices and indices in s.kept, so those entries must outlive
            // every replay of the commands.
            WRITE(BeginDynamicBatching, begin);
            WRITE(DynamicBatchMesh, mesh);
            WRITE(DynamicBatchSprite, sprite);
            WRITE(EndDynamicBatching, transform);
        }
    }),
    CASE(DynamicChunk, {
        const UInt32 vertexCount = UInt32(s.Int(1, 16));
        const UInt32 indexCount = UInt32(s.Int(0, 24));
        const std::vector<UInt8> vertices = s.Bytes(std::size_t(vertexCount) * 12);
        std::vector<UInt8> indices = s.Bytes(std::size_t(indexCount) * 2);
        ChannelBinding channels;
        channels.Bind(0, s.Int(0, 28));
        if (s.direct)
        {
            // Here the vertices are copied into memory that the device hands out. The writing side
            // has no such memory to ask for, so it sends the finished data in a single command
            // instead.
            DynamicVBO& chunk = s.device->GetDynamicVBO();
            void* v = nullptr;
            void* i = nullptr;
            // If no chunk is given, nothing is copied or released, but the draw after this block
            // still happens. The two pointers are meaningful only after a successful call.
            if (chunk.GetChunk(1u, vertexCount, indexCount, kDrawIndexedTriangles, &v, &i))
            {
                // The vector holds vertexCount * 12 bytes, so the chunk must have a stride of at
                // least 12 bytes for the one channel asked for. The command on the other side
                // states that stride as 12u.
                std::memcpy(v, vertices.data(), vertices.size());
                // Without indices the chunk may come back with a null index pointer, and the
                // vector's own data pointer may be null too. Passing null to memcpy is undefined
                // even for a size of 0, hence both tests.
                if (i != nullptr && !indices.empty())
                    std::memcpy(i, indices.data(), indices.size());
                // Releases exactly the counts that were requested. The chunk has to be released
                // before DrawChunk uses it.
                chunk.ReleaseChunk(vertexCount, indexCount);
            }
            s.device->GetDynamicVBO().DrawChunk(channels);
        }
        else
        {
            // One command takes the place of asking for the chunk, filling it and releasing it. It
            // carries the counts, the stride and both data arrays, so the reader has what it needs
            // to repeat those steps on the device.
            WRITE(ReleaseDynamicChunk, GfxDynamicChunkBlock{1u, 12u, vertexCount, indexCount, kDrawIndexedTriangles},
                  GfxBytes{vertices.data(), UInt32(vertices.size())}, GfxBytes{indices.data(), UInt32(indices.size())});
            // Kept apart from the release, as in the direct branch, so that drawing a chunk is
            // also tested as a command of its own.
            WRITE(DrawDynamicChunk, channels);
        }
    }),
    CASE(ComputeProgram, {
        const std::vector<UInt8> code = s.Bytes(s.BulkSize());
        const int x = s.Int(1, 9), y = s.Int(1, 9), z = s.Int(1, 9);
        if (s.direct)
        {
            // The device may refuse the random bytes and return null. In that case only the
            // dispatch is left out, and the destroy call below is still made with the null handle.
            ComputeProgramHandle program = s.device->CreateComputeProgram(code.data(), int(code.size()));
            if (program != nullptr)
                s.device->DispatchComputeProgram(program, x, y, z);
            s.device->DestroyComputeProgram(program);
        }
        else
        {
            // The cell is filled in when the create command is executed, so the dispatch can
            // already name it while the handle is still unknown. It is on the heap because all
            // three commands may be read after this case has ended.
            GfxClientComputeProgramCell* cell = MORVO_NEW(GfxClientComputeProgramCell, kMemGfxThread)(GfxClientComputeProgramCell{nullptr});
            WRITE(CreateComputeProgram, cell, GfxBytes{code.data(), UInt32(code.size())});
            WRITE(DispatchComputeProgram, GfxDispatchBlock{cell, x, y, z});
            // Has to come after the dispatch, which still uses the cell. The case does not use the
            // cell again once this is written.
            WRITE(DestroyComputeProgram, cell);
        }
    }),
    CASE(ComputeConstantBuffers, {
        const int count = s.Int(0, 16);
        UInt32 sizes[16];
        for (int i = 0; i < count; ++i)
            sizes[i] = UInt32(s.Int(1, 64) * 16);
        // The values of all buffers in one block, each buffer somewhere inside it.
        const std::vector<UInt8> data = s.Bytes(s.BulkSize());
        const UInt32 dirty = UInt32(s.Int(0, 0xFFFF));
        UInt32 offsets[16] = {}, used[16] = {};
        int binds[16] = {};
        for (int i = 0; i < count; ++i)
        {
            // The size is drawn first and the offset from what remains, so a buffer's range always
            // lies inside the shared block. With 100 bytes and a size of 60 the offset is between
            // 0 and 40. Ranges of different buffers may overlap, and a size of 0 is allowed.
            used[i] = UInt32(s.Int(0, int(data.size())));
            offsets[i] = UInt32(s.Int(0, int(data.size() - used[i])));
            // A bind slot of -1 is part of the range on purpose, so the case also covers a
            // negative slot beside 0 to 7.
            binds[i] = s.Int(-1, 7);
        }
        if (s.direct)
        {
            // All handles start as null and the create call fills in the first count of them. The
            // update and destroy calls get the same count, so the remaining entries are never
            // needed.
            ConstantBufferHandle buffers[16] = {};
            s.device->CreateComputeConstantBuffers(count, sizes, buffers);
            // The update passes sizes, offsets and bind slots as separate arrays, each indexed
            // like the handles. The writing side packs the same three numbers with the cell into
            // one entry for each buffer.
            s.device->UpdateComputeConstantBuffers(ComputeConstantBufferUpdate{count, buffers, dirty, int(data.size()),
                                                                               data.data(), used, offsets, binds});
            s.device->DestroyComputeConstantBuffers(count, buffers);
        }
        else
        {
            // Neither array is initialized past count, so each of the three commands below must
            // pass count and not 16. With a count of 0 they are still written, with empty arrays.
            GfxClientConstantBufferCell* cells[16];
            GfxComputeConstantBufferEntry entries[16];
            for (int i = 0; i < count; ++i)
            {
                // The cell remembers the buffer's size next to the still empty handle, which is
                // why the create command needs nothing but the cells. Sizes are multiples of 16,
                // from 16 up to 64 * 16 = 1024 bytes.
                cells[i] = MORVO_NEW(GfxClientConstantBufferCell, kMemGfxThread)(GfxClientConstantBufferCell{nullptr, sizes[i]});
                entries[i] = GfxComputeConstantBufferEntry{cells[i], used[i], offsets[i], binds[i]};
            }
            // The cells array itself is a local, so the command must take over the pointers in it
            // during the write. The cells they point to stay alive for the update and destroy
            // commands that follow.
            WRITE(CreateComputeConstantBuffers, GfxArray<GfxClientConstantBufferCell*>{cells, UInt32(count)});
            // The entries and the data block go along in the same command, since an entry's offset
            // means something only together with the bytes it points into.
            WRITE(UpdateComputeConstantBuffers, dirty, GfxArray<GfxComputeConstantBufferEntry>{entries, UInt32(count)},
                  GfxBytes{data.data(), UInt32(data.size())});
            WRITE(DestroyComputeConstantBuffers, GfxArray<GfxClientConstantBufferCell*>{cells, UInt32(count)});
        }
    }),
    CASE(SetStereoTarget, { int v = s.Int(0, 2); if (s.direct) s.device->SetStereoTarget(v); else WRITE(SetStereoTarget, v); }),
};
} // namespace

// Gives other files the one shared table, by reference and without a copy. The table is filled
// during this file's static initialization, so this must not be called from a static initializer
// in another file, where the order is not fixed.
const std::vector<CommandCase>& RandomCommandCases()
{
    return kCases;
}

// Creates the objects that the cases take for granted, in the same fixed order on both sides:
// first the vertex buffers, then two color surfaces, then a depth surface. It draws no random
// values, so it leaves the sequence for the cases untouched. It must be called once before the
// first case and be paired with FinishCommandSide.
void BeginCommandSide(CommandSide& s)
{
    // The loop condition also tests withBuffers, so a side without buffers skips the loop entirely
    // and its vbos and cells are not set here. Cases that pick a buffer must not be run on such a
    // side.
    for (int i = 0; i < 3 && s.withBuffers; ++i)
    {
        if (s.direct)
            s.vbos[i] = s.device->CreateVBO();
        else
        {
            // The cell is stored before the command is written, so WRITE can pass it on and every
            // later case can reach the buffer through it.
            s.cells[i] = NewCell();
            WRITE(CreateVBO, s.cells[i]);
        }
    }
    for (int i = 0; i < 2; ++i)
    {
        // The two color surfaces differ only in their texture, 20 and 21. Fixed values are used so
        // that both sides describe the same surfaces.
        GfxColorSurfaceBlock b{TextureID(20 + i), 64, 32, 1, 0, kTexDim2D, 0, 0};
        if (s.direct)
            s.directSurfaces[i] = s.device->CreateRenderColorSurface(b.texture, b.width, b.height, b.samples, b.depth,
                                                                     kTexDim2D, b.format, b.createFlags);
        else
        {
            // Like a buffer cell, this record starts with null and is named in commands by its
            // address. Cases may use it at once, without waiting for the surface to be created.
            s.surfaces[i] = MORVO_NEW(GfxClientSurface, kMemGfxThread)(GfxClientSurface{nullptr});
            WRITE(CreateRenderColorSurface, s.surfaces[i], b);
        }
    }
    // The depth surface goes into slot 2 with texture 22, after the color surfaces in slots 0 and
    // 1. Cases that resolve into or bind slot 2 rely on this arrangement, and the size matches the
    // color surfaces at 64 by 32.
    GfxDepthSurfaceBlock d{TextureID(22), 64, 32, 1, kTexDim2D, 2, 0};
    if (s.direct)
        s.directSurfaces[2] = s.device->CreateRenderDepthSurface(d.texture, d.width, d.height, d.samples, kTexDim2D,
                                                                 d.depthFormat, d.createFlags);
    else
    {
        s.surfaces[2] = MORVO_NEW(GfxClientSurface, kMemGfxThread)(GfxClientSurface{nullptr});
        WRITE(CreateRenderDepthSurface, s.surfaces[2], d);
    }
}

// Undoes BeginCommandSide on the same side, with surfaces first and vertex buffers after them. No
// case may run on the side afterwards, because the handles and records in it are not reset and
// would name destroyed objects.
void FinishCommandSide(CommandSide& s)
{
    // Color and depth surfaces are destroyed through the same call, so one loop covers all three
    // slots.
    for (int i = 0; i < 3; ++i)
    {
        if (s.direct)
            s.device->DestroyRenderSurface(s.directSurfaces[i]);
        else
            WRITE(DestroyRenderSurface, s.surfaces[i]);
    }
    // withBuffers must still have the value it had in BeginCommandSide. If it were switched on in
    // between, this would delete buffers that were never created, and if it were switched off the
    // three buffers would be left behind.
    for (int i = 0; i < 3 && s.withBuffers; ++i)
    {
        if (s.direct)
            s.device->DeleteVBO(s.vbos[i]);
        else
            WRITE(DeleteVBO, s.cells[i]);
    }
}
