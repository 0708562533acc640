#pragma once

// What a block of memory is for. The label picks the allocator that serves
// it (see MemorySystem) and names the memory in reports.
//
// The list below is the one source of the labels: the enumeration and the
// name table are both expanded from it, in this order (ids 0 to 85).
#define MORVO_MEMORY_LABELS(X)                                                                          \
    X(Default) X(Permanent) X(NewDelete) X(MallocFree) X(Thread) X(PVS) X(Manager) X(DynamicGeometry)   \
    X(VertexData) X(ImmediateGeometry) X(Geometry) X(BatchedGeometry) X(Particles) X(Texture)           \
    X(Shader) X(TextureCache) X(GfxDevice) X(GfxThread) X(Animation) X(Audio) X(AudioData)              \
    X(AudioProcessing) X(AudioKit) X(AudioKitStream) X(AudioKitSample) X(AudioKitExtraDSP) X(Font)      \
    X(Physics) X(Serialization) X(Input) X(IO) X(IO2) X(ThreadStack) X(TextAsset) X(GarbageCollector)   \
    X(GLib) X(GLibImage) X(Mono) X(MonoCode) X(BaseObject) X(Resource) X(Renderer) X(Transform)         \
    X(File) X(TempOverflow) X(Network) X(WebCam) X(Profiler) X(MemoryProfiler) X(MemoryProfilerString)  \
    X(Culling) X(Skinning) X(Terrain) X(Shadow) X(STL) X(String) X(StaticString) X(DynamicArray)        \
    X(UTF16String) X(Utility) X(Curl) X(PoolAlloc) X(Navigation) X(AssetServerCache) X(TypeTree)        \
    X(ScriptManager) X(Procedural) X(Sprites) X(ClusterRenderer) X(EditorGui) X(EditorUtility)          \
    X(VersionControl) X(UndoBuffer) X(Undo) X(AssetDatabase) X(PreviewImage) X(AssetImporter)           \
    X(FBXImporter) X(TempAlloc) X(PS3VideoMemory) X(PS3RingBuffers) X(PS3RSXBuffers)                    \
    X(PS3DelayedRelease) X(PSP2GXMBuffers) X(PSP2GXMVertexData) X(WinRTTLS)

#define MORVO_MEMORY_LABEL_ENUM(name) kMem##name,
enum MemoryLabel : int
{
    MORVO_MEMORY_LABELS(MORVO_MEMORY_LABEL_ENUM)
    kMemLabelCount
};
#undef MORVO_MEMORY_LABEL_ENUM

static_assert(kMemLabelCount == 86, "the label list has 86 entries");

// The label's name as reports print it; "Custom" for ids outside 0..85.
const char* MemoryLabelName(int label);
