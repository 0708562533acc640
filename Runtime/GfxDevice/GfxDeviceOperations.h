// The one list of device operations, in interface order. Each row:
//   X(ordinal, Name, Result, (parameters), (arguments), base, null)
// base: BASE when GfxDevice has a default body, PURE when every device supplies it.
// null: NONE when the null device answers "no effect" / a zero value, KEEP when it keeps the
// base body, SPECIAL when its body is written by hand.
// The list is expanded into the GfxDevice interface, the null device's overrides and the
// recording test device. Ordinal 0 is the destructor and ordinal 139 has no operation; neither
// appears as a row, so the list has 180 rows.
// (No include guard: the list is meant to be included where it is expanded.)

#define GFX_DEVICE_OPERATIONS(X) \
    X(1, InvalidateState, void, (), (), PURE, NONE) \
    X(2, BeforePluginEvent, void, (), (), BASE, KEEP) \
    X(3, AfterPluginEvent, void, (), (), BASE, KEEP) \
    X(4, SetMaxBufferedFrames, void, (int frames), (frames), BASE, KEEP) \
    X(5, Clear, void, (UInt32 clearFlags, const float* color, float depth, int stencil), (clearFlags, color, depth, stencil), PURE, NONE) \
    X(6, SetInvertProjectionMatrix, void, (bool invert), (invert), BASE, SPECIAL) \
    X(7, CreateBlendState, const DeviceBlendState*, (const BlendStateDesc& desc), (desc), PURE, SPECIAL) \
    X(8, CreateDepthState, const DeviceDepthState*, (const DepthStateDesc& desc), (desc), PURE, SPECIAL) \
    X(9, CreateStencilState, const DeviceStencilState*, (const StencilStateDesc& desc), (desc), PURE, SPECIAL) \
    X(10, CreateRasterState, const DeviceRasterState*, (const RasterStateDesc& desc), (desc), PURE, SPECIAL) \
    X(11, RecordSetBlendState, void, (const DeviceBlendState* state, const ShaderFloatValue* alphaRef, const ShaderPropertySheet* props), (state, alphaRef, props), BASE, KEEP) \
    X(12, SetBlendState, void, (const DeviceBlendState* state, float alphaRef), (state, alphaRef), PURE, NONE) \
    X(13, SetRasterState, void, (const DeviceRasterState* state), (state), PURE, NONE) \
    X(14, SetDepthState, void, (const DeviceDepthState* state), (state), PURE, NONE) \
    X(15, SetStencilState, void, (const DeviceStencilState* state, int stencilRef), (state, stencilRef), PURE, NONE) \
    X(16, SetSRGBWrite, void, (bool enable), (enable), PURE, NONE) \
    X(17, GetSRGBWrite, bool, (), (), PURE, NONE) \
    X(18, SetReverseBackfacing, void, (bool enable), (enable), PURE, NONE) \
    X(19, SetWireframe, void, (bool enable), (enable), PURE, NONE) \
    X(20, GetWireframe, bool, (), (), PURE, NONE) \
    X(21, SetWorldMatrixAndType, void, (const float* matrix, TransformType type), (matrix, type), BASE, KEEP) \
    X(22, SetWorldMatrix, void, (const float* matrix), (matrix), PURE, NONE) \
    X(23, SetViewMatrix, void, (const float* matrix), (matrix), PURE, NONE) \
    X(24, SetProjectionMatrix, void, (const Matrix4x4f& matrix), (matrix), PURE, NONE) \
    X(25, GetWorldViewMatrix, void, (float* out), (out), PURE, SPECIAL) \
    X(26, GetWorldMatrix, const float*, (), (), PURE, SPECIAL) \
    X(27, GetViewMatrix, const float*, (), (), PURE, SPECIAL) \
    X(28, GetProjectionMatrix, const float*, (), (), PURE, SPECIAL) \
    X(29, GetDeviceProjectionMatrix, const float*, (), (), PURE, SPECIAL) \
    X(30, SetInverseScale, void, (float invScale), (invScale), BASE, KEEP) \
    X(31, SetNormalizationBackface, void, (int mode, bool backface), (mode, backface), PURE, NONE) \
    X(32, SetFFLighting, void, (bool on, bool separateSpecular, int colorMaterial), (on, separateSpecular, colorMaterial), PURE, NONE) \
    X(33, RecordSetMaterial, void, (const ShaderVectorValue* ambient, const ShaderVectorValue* diffuse, const ShaderVectorValue* specular, const ShaderVectorValue* emission, const ShaderFloatValue* shininess, const ShaderPropertySheet* props), (ambient, diffuse, specular, emission, shininess, props), BASE, KEEP) \
    X(34, SetMaterial, void, (const float* ambient, const float* diffuse, const float* specular, const float* emission, float shininess), (ambient, diffuse, specular, emission, shininess), PURE, NONE) \
    X(35, RecordSetColor, void, (const ShaderVectorValue* color, const ShaderPropertySheet* props), (color, props), BASE, KEEP) \
    X(36, SetColor, void, (const float* color), (color), PURE, NONE) \
    X(37, SetViewport, void, (int x, int y, int width, int height), (x, y, width, height), PURE, NONE) \
    X(38, GetViewport, void, (int* out), (out), PURE, SPECIAL) \
    X(39, SetScissorRect, void, (int x, int y, int width, int height), (x, y, width, height), PURE, NONE) \
    X(40, DisableScissor, void, (), (), PURE, NONE) \
    X(41, IsScissorEnabled, bool, (), (), PURE, NONE) \
    X(42, GetScissorRect, void, (int* out), (out), PURE, SPECIAL) \
    X(43, CreateTextureCombiners, TextureCombinersHandle, (int count, const ShaderLabTextureStages* stages, const ShaderPropertySheet* props, bool hasVertexColorOrLighting, bool usesAddSpecular), (count, stages, props, hasVertexColorOrLighting, usesAddSpecular), PURE, SPECIAL) \
    X(44, DeleteTextureCombiners, void, (TextureCombinersHandle& combiners), (combiners), PURE, SPECIAL) \
    X(45, SetTextureCombiners, void, (TextureCombinersHandle combiners, const ShaderPropertySheet* props), (combiners, props), PURE, NONE) \
    X(46, SetTexture, void, (ShaderType stage, int unit, int samplerUnit, TextureID texture, TextureDimension dim, float mipBias), (stage, unit, samplerUnit, texture, dim, mipBias), PURE, NONE) \
    X(47, SetTextureParams, void, (TextureID texture, TextureDimension dim, int filter, int wrap, int anisoLevel, bool hasMipMap, int colorSpace), (texture, dim, filter, wrap, anisoLevel, hasMipMap, colorSpace), PURE, NONE) \
    X(48, SetTextureTransform, void, (int unit, TextureDimension dim, int texGen, bool identity, const float* matrix), (unit, dim, texGen, identity, matrix), PURE, NONE) \
    X(49, SetObjectDebugName, void, (void* object, const char* name), (object, name), PURE, NONE) \
    X(50, SetMaterialPropertyBlock, void, (const MaterialPropertyBlock* block), (block), BASE, KEEP) \
    X(51, CreateGpuProgram, GpuProgram*, (const EngineString& source, GfxGpuProgramCreateOutput& output), (source, output), BASE, KEEP) \
    X(52, SetShadersMainThread, void, (ShaderSubProgram* const* programs, const ShaderPropertySheet* props), (programs, props), PURE, NONE) \
    X(53, IsShaderActive, bool, (ShaderType type), (type), PURE, NONE) \
    X(54, DestroySubProgram, void, (ShaderSubProgram* subprogram), (subprogram), PURE, SPECIAL) \
    X(55, DestroyGpuProgram, void, (GpuProgram* program), (program), BASE, KEEP) \
    X(56, EnsureConstantBuffer, void, (const ConstantBufferName* name, int sizeInBytes), (name, sizeInBytes), BASE, KEEP) \
    X(57, DisableLights, void, (int startLight), (startLight), PURE, NONE) \
    X(58, SetLight, void, (int light, const GfxVertexLight& data), (light, data), PURE, NONE) \
    X(59, SetAmbient, void, (const float* ambient), (ambient), PURE, NONE) \
    X(60, RecordEnableFog, void, (int fogMode, const ShaderFloatValue* start, const ShaderFloatValue* end, const ShaderFloatValue* density, const ShaderVectorValue* color, const ShaderPropertySheet* props), (fogMode, start, end, density, color, props), BASE, KEEP) \
    X(61, EnableFog, void, (const GfxFogParams& fog), (fog), PURE, NONE) \
    X(62, DisableFog, void, (), (), PURE, NONE) \
    X(63, CreateVBO, VBO*, (), (), PURE, SPECIAL) \
    X(64, DeleteVBO, void, (VBO* vbo), (vbo), PURE, SPECIAL) \
    X(65, GetDynamicVBO, DynamicVBO&, (), (), PURE, SPECIAL) \
    X(66, BeginSkinning, void, (int maxSkinCount), (maxSkinCount), BASE, KEEP) \
    X(67, SkinMesh, bool, (const SkinMeshInfo& skin, VBO* vbo), (skin, vbo), BASE, KEEP) \
    X(68, EndSkinning, void, (), (), BASE, KEEP) \
    X(69, BeginStaticBatching, void, (const ChannelBinding& channels, MeshTopology topology), (channels, topology), BASE, KEEP) \
    X(70, StaticBatchMesh, void, (UInt32 firstVertex, UInt32 vertexCount, const UInt16* indices, UInt32 firstIndexByte, UInt32 indexCount), (firstVertex, vertexCount, indices, firstIndexByte, indexCount), BASE, KEEP) \
    X(71, EndStaticBatching, void, (VBO& vbo, const Matrix4x4f& matrix, TransformType transformType, UInt32 channels), (vbo, matrix, transformType, channels), BASE, KEEP) \
    X(72, BeginDynamicBatching, void, (const ChannelBinding& channels, UInt32 channelMask, UInt32 maxVertices, UInt32 maxIndices, MeshTopology topology), (channels, channelMask, maxVertices, maxIndices, topology), BASE, KEEP) \
    X(73, DynamicBatchMesh, void, (const Matrix4x4f& matrix, const BatchVertexData& vertices, UInt32 firstVertex, UInt32 vertexCount, const UInt16* indices, UInt32 firstIndexByte, UInt32 indexCount), (matrix, vertices, firstVertex, vertexCount, indices, firstIndexByte, indexCount), BASE, KEEP) \
    X(74, EndDynamicBatching, void, (TransformType transformType), (transformType), BASE, KEEP) \
    X(75, DynamicBatchSprite, void, (const Matrix4x4f* matrix, const UInt8* vertices, int vertexCount, const UInt16* indices, int indexCount, ColorRGBA8 color), (matrix, vertices, vertexCount, indices, indexCount, color), BASE, KEEP) \
    X(76, AddBatchingStats, void, (int primitives, int vertices, int objects), (primitives, vertices, objects), BASE, KEEP) \
    X(77, CreateGPUSkinningInfo, GPUSkinningInfo*, (), (), PURE, NONE) \
    X(78, DeleteGPUSkinningInfo, void, (GPUSkinningInfo* info), (info), PURE, NONE) \
    X(79, SkinOnGPU, void, (GPUSkinningInfo* info, bool lastThisFrame), (info, lastThisFrame), PURE, NONE) \
    X(80, UpdateSkinSourceData, void, (GPUSkinningInfo* info, const void* vertices, const void* boneInfluences, bool dirty), (info, vertices, boneInfluences, dirty), PURE, NONE) \
    X(81, UpdateSkinBonePoses, void, (GPUSkinningInfo* info, int boneCount, const Matrix4x4f* poses), (info, boneCount, poses), PURE, NONE) \
    X(82, CreateRenderColorSurface, RenderSurfaceHandle, (TextureID texture, int width, int height, int samples, int depth, TextureDimension dim, int format, UInt32 createFlags), (texture, width, height, samples, depth, dim, format, createFlags), PURE, SPECIAL) \
    X(83, CreateRenderDepthSurface, RenderSurfaceHandle, (TextureID texture, int width, int height, int samples, TextureDimension dim, int depthFormat, UInt32 createFlags), (texture, width, height, samples, dim, depthFormat, createFlags), PURE, SPECIAL) \
    X(84, DestroyRenderSurface, void, (RenderSurfaceHandle& surface), (surface), PURE, NONE) \
    X(85, SetRenderTarget, void, (int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel, int cubeFace, UInt32 flags), (count, colors, depth, mipLevel, cubeFace, flags), BASE, KEEP) \
    X(86, SetRenderTargets, void, (int count, RenderSurfaceHandle* colors, RenderSurfaceHandle depth, int mipLevel, int cubeFace), (count, colors, depth, mipLevel, cubeFace), PURE, NONE) \
    X(87, ResolveColorSurface, void, (RenderSurfaceHandle src, RenderSurfaceHandle dst), (src, dst), PURE, NONE) \
    X(88, DiscardContents, void, (RenderSurfaceHandle& surface), (surface), PURE, NONE) \
    X(89, MarkActiveSurfacesRestoreExpected, void, (), (), BASE, KEEP) \
    X(90, MarkSurfaceRestoreExpected, void, (RenderSurfaceHandle surface), (surface), BASE, KEEP) \
    X(91, ResolveDepthIntoTexture, void, (RenderSurfaceHandle color, RenderSurfaceHandle depth), (color, depth), BASE, KEEP) \
    X(92, GetActiveRenderColorSurface, RenderSurfaceHandle, (int index), (index), PURE, NONE) \
    X(93, GetActiveRenderDepthSurface, RenderSurfaceHandle, (), (), PURE, NONE) \
    X(94, GetBackBufferColorSurface, RenderSurfaceHandle, (), (), BASE, KEEP) \
    X(95, GetBackBufferDepthSurface, RenderSurfaceHandle, (), (), BASE, KEEP) \
    X(96, SetBackBufferColorSurface, void, (RenderSurfaceHandle surface), (surface), BASE, KEEP) \
    X(97, SetBackBufferDepthSurface, void, (RenderSurfaceHandle surface), (surface), BASE, KEEP) \
    X(98, IsRenderSizeSupported, bool, (int width, int height, int colorFormat, int depthFormat), (width, height, colorFormat, depthFormat), BASE, KEEP) \
    X(99, SetSurfaceFlags, void, (RenderSurfaceHandle surface, UInt32 flags, UInt32 keepFlags), (surface, flags, keepFlags), PURE, NONE) \
    X(100, CreateTextureID, TextureID, (), (), BASE, KEEP) \
    X(101, FreeTextureID, void, (TextureID texture), (texture), BASE, KEEP) \
    X(102, WrapExternalTexture, std::intptr_t, (std::intptr_t nativeTexture), (nativeTexture), BASE, KEEP) \
    X(103, UpdateExternalTexture, void, (TextureID texture, std::intptr_t nativeTexture), (texture, nativeTexture), BASE, KEEP) \
    X(104, UploadTexture2D, void, (TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width, int height, int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode, int colorSpace), (texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags, skipMipLevels, usageMode, colorSpace), PURE, NONE) \
    X(105, UploadTextureSubData2D, void, (TextureID texture, const UInt8* data, int dataSize, int mipLevel, int x, int y, int width, int height, int format, int colorSpace), (texture, data, dataSize, mipLevel, x, y, width, height, format, colorSpace), PURE, NONE) \
    X(106, UploadTextureCube, void, (TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format, int mipCount, UInt32 uploadFlags, int colorSpace), (texture, data, dataSize, faceDataSize, size, format, mipCount, uploadFlags, colorSpace), PURE, NONE) \
    X(107, UploadTexture3D, void, (TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth, int format, int mipCount, UInt32 uploadFlags), (texture, data, dataSize, width, height, depth, format, mipCount, uploadFlags), PURE, NONE) \
    X(108, DeleteTexture, void, (TextureID texture), (texture), PURE, NONE) \
    X(109, CreateSparseTexture, SparseTextureInfo, (TextureID texture, int width, int height, int format, int mipCount, int colorSpace), (texture, width, height, format, mipCount, colorSpace), BASE, KEEP) \
    X(110, UploadSparseTextureTile, void, (TextureID texture, int tileX, int tileY, int mip, const UInt8* data, int dataSize, int rowPitch), (texture, tileX, tileY, mip, data, dataSize, rowPitch), BASE, KEEP) \
    X(111, IsThreaded, bool, (), (), PURE, NONE) \
    X(112, BeginFrame, void, (), (), PURE, SPECIAL) \
    X(113, EndFrame, void, (), (), PURE, SPECIAL) \
    X(114, PresentFrameFromTexture, void, (const GfxPresentParams* params), (params), BASE, KEEP) \
    X(115, PresentFrame, void, (), (), PURE, NONE) \
    X(116, IsValidState, bool, (), (), PURE, SPECIAL) \
    X(117, HandleInvalidState, bool, (), (), PURE, SPECIAL) \
    X(118, ResetDynamicResources, void, (), (), BASE, KEEP) \
    X(119, FinishRendering, void, (), (), PURE, NONE) \
    X(120, InsertCPUFence, UInt32, (), (), BASE, KEEP) \
    X(121, GetNextCPUFence, UInt32, (), (), BASE, KEEP) \
    X(122, WaitOnCPUFence, void, (UInt32 fence), (fence), BASE, KEEP) \
    X(123, AcquireThreadOwnership, void, (), (), BASE, KEEP) \
    X(124, ReleaseThreadOwnership, void, (), (), BASE, KEEP) \
    X(125, DrawImmediateShape, void, (float x, float y, float z, float scale, int shape), (x, y, z, scale, shape), BASE, KEEP) \
    X(126, ImmediateAddVertex, void, (float x, float y, float z), (x, y, z), PURE, NONE) \
    X(127, ImmediateSetNormal, void, (float x, float y, float z), (x, y, z), PURE, NONE) \
    X(128, ImmediateSetColor, void, (float r, float g, float b, float a), (r, g, b, a), PURE, NONE) \
    X(129, ImmediateSetTexCoordAll, void, (float x, float y, float z), (x, y, z), PURE, NONE) \
    X(130, ImmediateSetTexCoord, void, (int unit, float x, float y, float z), (unit, x, y, z), PURE, NONE) \
    X(131, ImmediateBegin, void, (GfxPrimitiveType type), (type), PURE, NONE) \
    X(132, ImmediateEnd, void, (), (), PURE, NONE) \
    X(133, BeginRecording, bool, (), (), BASE, KEEP) \
    X(134, EndRecording, bool, (GfxDisplayList** outList), (outList), BASE, KEEP) \
    X(135, CaptureScreenshot, bool, (int left, int bottom, int width, int height, UInt8* rgba), (left, bottom, width, height, rgba), PURE, SPECIAL) \
    X(136, ReadPixelsIntoImage, bool, (ImageReference& image, int left, int bottom, int width, int height, int destX, int destY), (image, left, bottom, width, height, destX, destY), PURE, SPECIAL) \
    X(137, CopyBackBufferIntoRenderTexture, void, (RenderSurfaceHandle color, RenderSurfaceHandle depth, int x, int y, int width, int height), (color, depth, x, y, width, height), PURE, NONE) \
    X(138, PrepareForDraw, void, (bool immediate), (immediate), PURE, NONE) \
    X(140, TexGenNeedsPosition, bool, (), (), PURE, NONE) \
    X(141, TexGenNeedsPositionOnUnit, bool, (int unit), (unit), PURE, NONE) \
    X(142, TexGenNeedsNormal, bool, (), (), PURE, NONE) \
    X(143, TexGenNeedsNormalOnUnit, bool, (int unit), (unit), PURE, NONE) \
    X(144, SetActiveContext, void, (void* context), (context), BASE, KEEP) \
    X(145, ResetFrameStats, void, (), (), BASE, KEEP) \
    X(146, BeginFrameStats, void, (), (), BASE, KEEP) \
    X(147, EndFrameStats, void, (), (), BASE, KEEP) \
    X(148, SaveFrameStats, void, (), (), BASE, KEEP) \
    X(149, RestoreFrameStats, void, (), (), BASE, KEEP) \
    X(150, SynchronizeStats, void, (), (), BASE, KEEP) \
    X(151, GetCurrentTargetWidth, int, (), (), BASE, KEEP) \
    X(152, GetCurrentTargetHeight, int, (), (), BASE, KEEP) \
    X(153, SetCurrentTargetSize, void, (int width, int height), (width, height), BASE, KEEP) \
    X(154, SetBackBufferSize, void, (int width, int height), (width, height), BASE, KEEP) \
    X(155, ResetContextState, void, (), (), BASE, KEEP) \
    X(156, GetDefaultRenderTextureFormat, int, (), (), BASE, KEEP) \
    X(157, GetDefaultHDRRenderTextureFormat, int, (), (), BASE, KEEP) \
    X(158, GetNativeGfxDevice, void*, (), (), BASE, KEEP) \
    X(159, GetNativeTexturePointer, void*, (TextureID texture), (texture), BASE, KEEP) \
    X(160, GetNativeTextureID, std::intptr_t, (TextureID texture), (texture), BASE, KEEP) \
    X(161, IssuePluginEvent, void, (int eventId), (eventId), BASE, KEEP) \
    X(162, CreateComputeBufferID, ComputeBufferID, (), (), BASE, KEEP) \
    X(163, FreeComputeBufferID, void, (ComputeBufferID id), (id), BASE, KEEP) \
    X(164, SetComputeBufferData, void, (ComputeBufferID id, const void* data, int size), (id, data, size), BASE, KEEP) \
    X(165, GetComputeBufferData, void, (ComputeBufferID id, void* dest, int size), (id, dest, size), BASE, KEEP) \
    X(166, CopyComputeBufferCount, void, (ComputeBufferID src, ComputeBufferID dst, UInt32 dstOffset), (src, dst, dstOffset), BASE, KEEP) \
    X(167, SetRandomWriteTargetTexture, void, (int index, TextureID texture), (index, texture), BASE, KEEP) \
    X(168, SetRandomWriteTargetBuffer, void, (int index, ComputeBufferID id), (index, id), BASE, KEEP) \
    X(169, ClearRandomWriteTargets, void, (), (), BASE, KEEP) \
    X(170, CreateComputeProgram, ComputeProgramHandle, (const UInt8* code, int size), (code, size), BASE, KEEP) \
    X(171, DestroyComputeProgram, void, (ComputeProgramHandle& program), (program), BASE, KEEP) \
    X(172, CreateComputeConstantBuffers, void, (int count, const UInt32* sizes, ConstantBufferHandle* out), (count, sizes, out), BASE, KEEP) \
    X(173, DestroyComputeConstantBuffers, void, (int count, ConstantBufferHandle* buffers), (count, buffers), BASE, KEEP) \
    X(174, CreateComputeBuffer, void, (ComputeBufferID id, int count, int stride, UInt32 flags), (id, count, stride, flags), BASE, KEEP) \
    X(175, DestroyComputeBuffer, void, (ComputeBufferID id), (id), BASE, KEEP) \
    X(176, UpdateComputeConstantBuffers, void, (const ComputeConstantBufferUpdate& update), (update), BASE, KEEP) \
    X(177, UpdateComputeResources, void, (const ComputeResourceUpdate& update), (update), BASE, KEEP) \
    X(178, DispatchComputeProgram, void, (ComputeProgramHandle program, int x, int y, int z), (program, x, y, z), BASE, KEEP) \
    X(179, DrawNullGeometry, void, (MeshTopology topology, int vertexCount, int instanceCount), (topology, vertexCount, instanceCount), BASE, KEEP) \
    X(180, DrawNullGeometryIndirect, void, (MeshTopology topology, ComputeBufferID bufferHandle, UInt32 bufferOffset), (topology, bufferHandle, bufferOffset), BASE, KEEP) \
    X(181, SetStereoTarget, void, (int target), (target), BASE, KEEP)

// Operations the real back ends add for the render worker, in interface order after the list
// above. Same columns; none has a base body.
#define GFX_THREADABLE_DEVICE_OPERATIONS(X) \
    X(182, ActivateMainContext, void, (bool onWorkerThread), (onWorkerThread), PURE, NONE) \
    X(183, IsCombineModeSupported, bool, (UInt32 combineMode), (combineMode), PURE, NONE) \
    X(184, SetTextureCombinersThreadable, void, (TextureCombinersHandle combiners, const TexEnvData* bindings, const float (*texColors)[4]), (combiners, bindings, texColors), PURE, NONE) \
    X(185, SetShadersThreadable, void, (GpuProgram* const* programs, const GpuProgramParameters* const* params, const UInt8* const* paramValues), (programs, params, paramValues), PURE, NONE) \
    X(186, CreateShaderParameters, GpuProgramParameters*, (ShaderSubProgram* program, int fogMode), (program, fogMode), PURE, NONE)
