// The skinned mesh renderer's skinning: one request per renderer, the frame's step over the skin
// list, skinning at draw time, baking, and the draw itself.
#include <algorithm>
#include <cstring>

#include "Runtime/Foundation/Jobs/JobScheduler.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GPUSkinningInfo.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/PlayerSettings.h"

// Skins meshes on the CPU or GPU in two steps. PrepareSkin checks the mesh, readies the vertex
// buffer and fills a request; SubmitSkin hands that request to the device. SkinAll does this for
// the listed renderers and SkinNow for one at draw time, both between BeginSkinning and
// EndSkinning and followed by a CPU fence; BakeMesh prepares a request but deforms it directly
// into another mesh. The steps share the renderer's vertex buffer, channel mask and change flags.
// A prepared request holds a memory block that has to be submitted or freed exactly once.
IntrusiveList* GetSkinList();

namespace
{
// Position, normal and tangent: what the skinned stream may hold.
constexpr std::uint32_t kSkinnedStreamChannels = 0x23;

ClothSkinUpdate gClothSkinUpdate = nullptr;

// Missing player settings count as GPU skinning being off.
bool GPUSkinningEnabled()
{
    const PlayerSettings* settings = PlayerSettings::Get();
    return settings != nullptr && settings->gpuSkinning;
}

// A float channel of stream 0 with at least `dimension` components whose bytes lie inside the
// vertex, read as the kernels read it.
bool UsableStreamChannel(const VertexData& data, int channel, int dimension, std::uint32_t bytes)
{
    const ChannelInfo& info = data.GetChannel(channel);
    // The last test keeps a read inside one vertex: a 16-byte tangent at offset 24 fits a stride
    // of 40 (24 + 16 = 40) but not one of 36.
    return info.dimension >= dimension && info.stream == 0 && info.format == kChannelFormatFloat &&
           std::uint32_t(info.offset) + bytes <= data.GetStream(0).stride;
}

// The kernels read positions as three floats at the start of every vertex of stream 0: a layout
// that does not have them (damaged or hand-made data) is not skinned.
bool SkinnableLayout(const VertexData& data)
{
    const StreamInfo& stream = data.GetStream(0);
    if (data.GetDataPtr() == nullptr || data.GetVertexCount() == 0 || stream.stride < 12 ||
        !UsableStreamChannel(data, kShaderChannelVertex, 3, 12) || data.GetChannel(kShaderChannelVertex).offset != 0)
        return false;
    // Summed in 64 bits, as stride times vertex count can pass the 32-bit range and wrap to a
    // small value that would fit. 1000 vertices of stride 40 at offset 0 need 40000 bytes.
    const std::uint64_t end = std::uint64_t(stream.offset) + std::uint64_t(stream.stride) * data.GetVertexCount();
    return end <= data.GetDataSize();
}

// World space to root space, built from position and rotation, so the root's scale is not taken
// out. A null root gives identity, which leaves the bones in world space.
Matrix4x4f RootMatrix(Transform* root, int flags)
{
    Matrix4x4f matrix;
    matrix.SetIdentity();
    if (root == nullptr)
        return matrix;
    Vector3f position;
    Quaternionf rotation;
    root->GetPositionAndRotation(position, rotation);
    // A root at (2, 0, 5) gives a translation by (-2, 0, -5) here, and its rotation stays in the
    // skinned vertices.
    if ((flags & kSkinRootPositionOnly) != 0)
        matrix.SetTranslate(Vector3f(-position.x, -position.y, -position.z));
    else
        matrix.SetInverseTR(position, rotation);
    return matrix;
}

// A renderer kept by the frame's step, re-found by ID before its request is handed on.
struct KeptSkin
{
    // The pointer is compared with what the ID finds before it is used, so a renderer destroyed in
    // between is noticed without touching its memory.
    std::int32_t instanceID;
    SkinnedMeshRenderer* renderer;
};
} // namespace

void SetClothSkinUpdate(ClothSkinUpdate update)
{
    gClothSkinUpdate = update;
}

// Records the size, stride and mask it filled with, which PrepareVertexBuffer later compares with
// the mesh. On failure the change flag stays as it was, so a pending refill is not lost.
bool SkinnedMeshRenderer::FillVertexBuffer()
{
    Mesh* mesh = m_CachedMesh;
    if (m_VBO == nullptr || mesh == nullptr || !mesh->FillVBO(m_MeshChannelMask, *m_VBO))
        return false;
    const VertexData& data = mesh->GetVertexData();
    m_FilledVertexCount = data.GetVertexCount();
    m_FilledStride = data.GetStream(0).stride;
    m_FilledChannelMask = m_MeshChannelMask;
    m_MeshChanged = 0;
    return true;
}

void SkinnedMeshRenderer::DeleteVertexBuffer()
{
    if (m_VBO == nullptr)
        return;
    // The skinning info must let go of the buffer before it is deleted, or it would keep a
    // dangling destination.
    if (m_GPUSkinningInfo != nullptr && m_GPUSkinningInfo->GetDestVBO() == m_VBO)
        m_GPUSkinningInfo->SetDestVBO(nullptr);
    if (IsGfxDeviceCreated())
        GetGfxDevice().DeleteVBO(m_VBO);
    m_VBO = nullptr;
    // SkinnableLayout refuses meshes of zero vertices, so a filled count of 0 never matches a mesh
    // that gets as far as the layout comparison.
    m_FilledVertexCount = 0;
}

// Makes the buffer fit the way this request will be skinned. True means the request may go on,
// which under kSkinNoBufferCreation can be with no buffer at all; false stops the preparation.
bool SkinnedMeshRenderer::PrepareVertexBuffer(bool doSkin, bool doBlend, bool gpu, int flags)
{
    const bool mayCreate = (flags & kSkinNoBufferCreation) == 0;
    if (!doSkin && !doBlend)
        return false;
    bool created = false;
    if (doBlend)
    {
        if (m_VBO == nullptr && mayCreate && IsGfxDeviceCreated())
        {
            m_VBO = GetGfxDevice().CreateVBO();
            if (m_VBO != nullptr)
            {
                m_VBO->SetVertexStreamMode(0, 2);
                m_VBO->SetIndicesDynamic(false);
                created = true;
            }
        }
    }
    else
    {
        // A GPU target is a static stream; a CPU target a dynamic one. The wrong kind goes.
        if (m_VBO != nullptr && gpu == (m_VBO->GetVertexStreamMode(0) != 0))
            DeleteVertexBuffer();
        if (m_VBO == nullptr && mayCreate && IsGfxDeviceCreated())
        {
            m_VBO = GetGfxDevice().CreateVBO();
            if (m_VBO != nullptr)
            {
                if (gpu)
                    m_VBO->UseAsGPUSkinningTarget();
                else
                {
                    m_VBO->SetVertexStreamMode(0, 2);
                    m_VBO->SetIndicesDynamic(false);
                }
                created = true;
            }
        }
    }
    // A missing buffer is a failure just for callers that allowed creating one; BakeMesh brings
    // its own destination and goes on.
    if (mayCreate && m_VBO == nullptr)
        return false;
    if (gpu)
    {
        if (created || (mayCreate && m_MeshChanged != 0))
            FillVertexBuffer();
        return true;
    }
    if (!created)
    {
        // Without leave to create, an existing buffer is also left unfilled.
        if (!mayCreate)
            return true;
        const VertexData& data = m_CachedMesh->GetVertexData();
        const bool sameLayout = m_FilledVertexCount == data.GetVertexCount() &&
                                m_FilledStride == data.GetStream(0).stride && m_FilledChannelMask == m_MeshChannelMask;
        // m_VBO cannot be null here: with creation allowed, a missing buffer has already returned
        // above. A buffer filled for 500 vertices is refilled when the mesh now has 600, and so is
        // one whose contents the device has lost.
        if (m_MeshChanged == 0 && sameLayout && !m_VBO->IsVertexBufferLost())
            return true;
    }
    return FillVertexBuffer();
}

// Turns the current mesh and pose into a request. On true the caller owns the request's block and
// must submit or free it; each failure after the allocation frees the block first, so on false
// there is nothing to release.
bool SkinnedMeshRenderer::PrepareSkin(std::uint32_t channelMask, int flags, SkinMeshInfo& request, BoneJob* boneJob)
{
    // Cleared before any check, so a failed preparation also counts as this frame's attempt.
    // Render then skins again only if the mesh changed or the buffer is missing or lost.
    m_SkinPending = 0;
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0)
        return false;
    const int bones = int(mesh->GetBindPoses().size());
    const int active = GetActiveBlendShapeCount();
    const bool hasWeights = !mesh->GetSkin().empty();
    bool doSkin = false;
    bool doBlend = m_BlendShapeChannelCount > 0;
    if (bones > 0)
    {
        // Influences index the matrix array directly: with 20 bind poses the highest valid index
        // is 19, and an index of 20 would read past the end.
        if (mesh->GetMaxBoneIndex() >= bones)
        {
            ErrorString("Bone influences do not match bones.");
            return false;
        }
        doSkin = hasWeights;
        // A weighted mesh blends only while shapes are active, which leaves it open to the GPU
        // path otherwise. A mesh without weights keeps blending on even with no active shape,
        // because PrepareVertexBuffer refuses a request that neither skins nor blends.
        doBlend = doSkin ? active > 0 : m_BlendShapeChannelCount > 0;
    }
    // Cloth is kept off the GPU because its update reads the skinned vertices from the output
    // array. Callers that leave out kSkinAllowGPU, such as SkinNow and BakeMesh, get CPU skinning
    // here.
    const bool gpu = m_Cloth == nullptr && m_GPUSkinningInfo != nullptr && GPUSkinningEnabled() &&
                     (flags & kSkinAllowGPU) != 0 && doSkin && !doBlend;

    // Comes before the mask and the vertex data are read, so both reflect whatever this call does
    // to the mesh. The stored mask is what the mesh has, not what the caller asked for.
    mesh->EnsureColorChannel(channelMask);
    m_MeshChannelMask = mesh->GetAvailableChannels();
    const VertexData& data = mesh->GetVertexData();
    // Checked before a buffer is made or a block allocated, so a refused mesh costs neither.
    if (!SkinnableLayout(data))
        return false;
    if (!PrepareVertexBuffer(doSkin, doBlend, gpu, flags))
        return false;

    request = SkinMeshInfo();
    // Bind poses without weights deform nothing: the request carries no bones then.
    request.boneCount = doSkin ? bones : 0;
    request.blendShapeCount = doBlend ? active : 0;
    request.vertexCount = std::int32_t(data.GetVertexCount());
    request.gpu = gpu;
    // The counts above have to be set first: the matrices and blend weights written below go into
    // the room this call provides.
    AllocateSkinBlock(request);

    if (doSkin)
    {
        request.bonesPerVertex = GetBonesPerVertex();
        request.influences = mesh->GetSkinWeights(request.bonesPerVertex);
        const Matrix4x4f rootMatrix = RootMatrix(GetRootBoneTransform(), flags);
        bool matricesDone = false;
        if (request.influences == nullptr)
        {
            FreeSkinBlock(request);
            return false;
        }
        // SkinAll passes a bone job so that animator matrices can be computed on workers. Callers
        // passing null have them computed on the spot by GetSkinMatrices.
        if (boneJob != nullptr && UsesAnimatorBones())
        {
            if (GetBoundBoneCount() == 0)
            {
                FreeSkinBlock(request);
                return false;
            }
            AnimationModuleInterface* module = AnimationModuleInterface::Get();
            Animator* animator = GetBoundAnimator();
            const void* skeleton =
                module != nullptr && animator != nullptr ? module->GetSkinningSkeleton(animator) : nullptr;
            // The job is given one binding index per bind pose, so 18 bound bones for 20 bind
            // poses do not qualify and fall through to GetSkinMatrices.
            if (skeleton != nullptr && GetBoundBoneCount() >= bones)
            {
                boneJob->skeleton = skeleton;
                // The job borrows this array and the mesh's bind poses, so neither may be resized
                // or freed until SkinAll has waited for the jobs.
                boneJob->bindingIndices = m_AnimatorBinding.data();
                boneJob->rootMatrix = rootMatrix;
                boneJob->boneCount = bones;
                boneJob->bindPoses = mesh->GetBindPoses().empty() ? nullptr : mesh->GetBindPoses().data();
                boneJob->outMatrices = request.matrices;
                // Here this means promised rather than written: request.matrices stays unfilled
                // until the job has run.
                matricesDone = true;
            }
        }
        if (!matricesDone && !GetSkinMatrices(rootMatrix, request.matrices, bones))
        {
            FreeSkinBlock(request);
            return false;
        }
    }
    if (request.blendShapeCount > 0)
    {
        // Takes the leading weights: a count of 3 copies 12 bytes, channels 0, 1 and 2, whatever
        // their values.
        std::memcpy(request.blendShapeWeights, m_BlendShapeWeights.data(),
                    std::size_t(request.blendShapeCount) * sizeof(float));
        request.blendShapes = &mesh->GetBlendShapes();
    }

    const StreamInfo& stream = data.GetStream(0);
    request.source = data.GetDataPtr() + stream.offset;
    request.sourceStride = stream.stride;
    // The output keeps the source layout, so the same channel offsets hold on both sides.
    request.destinationStride = stream.stride;
    // Extra channels are logged but do not stop the skinning. A mask of 0x27 leaves 0x04 after the
    // allowed bits are removed and is reported; 0x03 leaves nothing.
    if ((stream.channelMask & ~kSkinnedStreamChannels) != 0)
        ErrorString(FormatString("Skinned mesh stream should contain only positions, normals and tangents. "
                                 "channelMask was %x",
                                 stream.channelMask));
    if (!gpu)
    {
        // The offsets are stored even when a channel is absent or unusable, so they mean something
        // only while the matching has flag is set.
        request.hasNormals = UsableStreamChannel(data, kShaderChannelNormal, 3, 12);
        request.normalOffset = data.GetChannel(kShaderChannelNormal).offset;
        request.hasTangents = UsableStreamChannel(data, kShaderChannelTangent, 4, 16);
        request.tangentOffset = data.GetChannel(kShaderChannelTangent).offset;
        if ((flags & kSkinToOutputArray) != 0)
        {
            // One full stride per vertex: 1000 vertices of stride 40 take 40000 bytes. Without
            // this flag no destination is set here, as SubmitSkin passes the vertex buffer and
            // BakeMesh fills in its own address.
            if (!m_SkinnedOutput.resize(std::size_t(request.vertexCount) * stream.stride))
            {
                FreeSkinBlock(request);
                return false;
            }
            request.destination = m_SkinnedOutput.data();
        }
        return true;
    }
    if (!m_GPUSkinningInfo->HasSourceData() || m_MeshChanged != 0)
    {
        VertexBufferData buffer;
        mesh->BuildVertexBufferData(buffer, m_MeshChannelMask);
        m_GPUSkinningInfo->SetVertexCount(request.vertexCount);
        m_GPUSkinningInfo->SetChannelMask(buffer.streams[0].channelMask);
        m_GPUSkinningInfo->SetStride(request.sourceStride);
        m_GPUSkinningInfo->SetDestVBO(m_VBO);
        m_GPUSkinningInfo->SetBonesPerVertex(request.bonesPerVertex);
        GetGfxDevice().UpdateSkinSourceData(m_GPUSkinningInfo, buffer.buffer + buffer.streams[0].offset,
                                            request.influences, m_MeshChanged != 0);
    }
    request.gpuSkinningInfo = m_GPUSkinningInfo;
    m_MeshChanged = 0;
    return true;
}

// Consumes the request on each path: the block is freed here for GPU and dropped requests and
// handed to the device for CPU ones. Call it between BeginSkinning and EndSkinning.
void SkinnedMeshRenderer::SubmitSkin(SkinMeshInfo& request, bool lastGpu, std::uint32_t fence, int flags)
{
    GfxDevice& device = GetGfxDevice();
    if (request.gpu)
    {
        GPUSkinningInfo* info = static_cast<GPUSkinningInfo*>(request.gpuSkinningInfo);
        device.UpdateSkinBonePoses(info, request.boneCount, request.matrices);
        FreeSkinBlock(request);
        device.SkinOnGPU(info, lastGpu);
        GfxDeviceStats& stats = device.GetFrameStats();
        if (stats.collecting)
            stats.vertices += request.vertexCount;
        return;
    }
    // Without the mesh layer's job hooks the device cannot take the request: it is dropped here.
    if (GetGfxSkinningHooks().skinJob == nullptr)
    {
        FreeSkinBlock(request);
        return;
    }
    // Set before the device starts reading the mesh, so that code about to change the mesh can
    // wait for that fence, as BakeMesh does with its output.
    if (m_CachedMesh != nullptr)
        m_CachedMesh->SetGpuFence(fence);
    // The device owns the request's block from here (a refused request is released by it).
    device.SkinMesh(request, (flags & kSkinToOutputArray) != 0 ? nullptr : m_VBO);
    // The caller's copy must forget the block, since freeing it again would release memory the
    // device now owns.
    request.block = nullptr;
}

// Runs in fixed stages: collect the IDs, prepare the requests, compute the animator matrices,
// submit, then hand out the results. Each stage finishes for all kept renderers before the next
// begins.
void SkinnedMeshRenderer::SkinAll(bool clothPass, dynamic_array<SkinnedMeshRenderer*>* outList)
{
    IntrusiveList* list = GetSkinList();
    if (list == nullptr || !IsGfxDeviceCreated())
        return;
    const int flags = clothPass ? (kSkinToOutputArray | kSkinRootPositionOnly) : kSkinAllowGPU;
    // The listed renderers by ID: a preparation may log, and log listeners run scripts.
    dynamic_array<std::int32_t> listed(kMemTempAlloc);
    for (IntrusiveListNode* node = list->First(); node != nullptr; node = list->After(*node))
        listed.push_back(static_cast<SkinListNode*>(node)->owner->GetInstanceID());
    dynamic_array<KeptSkin> kept(kMemTempAlloc);
    dynamic_array<SkinMeshInfo> requests(kMemTempAlloc);
    dynamic_array<BoneJob> boneJobs(kMemTempAlloc);
    // Reserved before anything is prepared, so running out of memory leaves no blocks to free, and
    // the arrays do not have to grow while they are filled.
    if (!kept.reserve(listed.size()) || !requests.reserve(listed.size()) || !boneJobs.reserve(listed.size()))
        return;
    int lastGpu = -1;
    int skeletonJobs = 0;
    for (std::int32_t id : listed)
    {
        SkinnedMeshRenderer* renderer =
            dynamic_cast<SkinnedMeshRenderer*>(InstanceIDToObjectOfClass(id, ClassID::SkinnedMeshRenderer));
        // Each pass takes its own kind: renderers with cloth in the cloth pass, the others in the
        // normal one.
        if (renderer == nullptr || clothPass != (renderer->m_Cloth != nullptr))
            continue;
        SkinMeshInfo request;
        BoneJob boneJob;
        if (!renderer->PrepareSkin(renderer->m_MeshChannelMask, flags, request, &boneJob))
            continue;
        if (boneJob.skeleton != nullptr)
            ++skeletonJobs;
        // The index in kept of the latest GPU request. For GPU, CPU, GPU, CPU it ends as 2, and
        // submission marks that one as the last.
        if (request.gpu)
            lastGpu = int(kept.size());
        // The three arrays grow together, so index i means the same renderer in each. Copying a
        // job is harmless because outMatrices points into the request's block, not into the
        // request itself.
        kept.push_back(KeptSkin{id, renderer});
        requests.push_back(request);
        boneJobs.push_back(boneJob);
    }

    AnimationModuleInterface* module = AnimationModuleInterface::Get();
    AnimationModuleInterface::SkinMatricesJob job = module != nullptr ? module->GetSkinMatricesJob() : nullptr;
    if (skeletonJobs > 0 && job != nullptr)
    {
        JobScheduler* scheduler = GetJobScheduler();
        const int group = scheduler != nullptr ? scheduler->OpenGroup(skeletonJobs) : -1;
        // Jobs run right here when there is no scheduler or group, or when the scheduler refuses
        // one, so a full queue costs time but no matrices.
        for (BoneJob& boneJob : boneJobs)
            if (boneJob.skeleton != nullptr && (group < 0 || !scheduler->AddJob(group, job, &boneJob)))
                job(&boneJob);
        // Submission reads the matrices, so the jobs have to be finished first. The wait also ends
        // their use of the addresses into boneJobs.
        if (group >= 0)
            scheduler->WaitGroup(group);
    }

    GfxDevice& device = GetGfxDevice();
    // The number of the fence inserted after EndSkinning, fetched early so that the submitted
    // meshes can carry it.
    const std::uint32_t fence = device.GetNextCPUFence();
    device.BeginSkinning(int(kept.size()));
    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        // A renderer that went while others were prepared leaves its request unsubmitted.
        if (InstanceIDToObject(kept[i].instanceID) != kept[i].renderer)
        {
            FreeSkinBlock(requests[i]);
            // Makes the results loop below pass over this renderer.
            kept[i].renderer = nullptr;
            continue;
        }
        kept[i].renderer->SubmitSkin(requests[i], int(i) == lastGpu, fence, flags);
    }
    // Has to come before the loop below, which gives cloth the skinned vertices the workers were
    // writing.
    device.EndSkinning();
    device.InsertCPUFence();

    for (std::size_t i = 0; i < kept.size(); ++i)
    {
        SkinnedMeshRenderer* renderer = kept[i].renderer;
        if (renderer == nullptr)
            continue;
        if (clothPass && gClothSkinUpdate != nullptr && renderer->m_CachedMesh != nullptr)
        {
            const VertexData& data = renderer->m_CachedMesh->GetVertexData();
            std::uint8_t* vertices = renderer->m_SkinnedOutput.data();
            // Still readable after submission, which gave away the block but not the flags and
            // offsets. With a normal offset of 12, the cloth's normals start at vertices + 12 and
            // step by the stride.
            const SkinMeshInfo& request = requests[i];
            gClothSkinUpdate(renderer->m_Cloth, vertices,
                             request.hasNormals ? vertices + request.normalOffset : nullptr,
                             request.hasTangents ? vertices + request.tangentOffset : nullptr,
                             int(data.GetStream(0).stride));
        }
        if (outList != nullptr)
            outList->push_back(renderer);
    }
}

void SkinnedMeshRenderer::SkinAllVisible()
{
    SkinAll(false, nullptr);
}

// Skins a single renderer outside the frame's step. Flags of 0 mean CPU skinning into the vertex
// buffer, creating it if needed, relative to the root's position and rotation.
bool SkinnedMeshRenderer::SkinNow(std::uint32_t channelMask)
{
    GfxDevice& device = GetGfxDevice();
    const std::uint32_t fence = device.GetNextCPUFence();
    device.BeginSkinning(1);
    SkinMeshInfo request;
    const bool prepared = PrepareSkin(channelMask, 0, request, nullptr);
    // A failed preparation still falls through to EndSkinning and the fence, so the bracket opened
    // above is closed either way.
    if (prepared)
        SubmitSkin(request, false, fence, 0);
    device.EndSkinning();
    device.InsertCPUFence();
    return prepared;
}

void SkinnedMeshRenderer::UploadSkinnedOutput(SkinnedMeshRenderer* const* renderers, int count)
{
    for (int i = 0; i < count; ++i)
    {
        SkinnedMeshRenderer* renderer = renderers[i];
        if (renderer == nullptr || renderer->m_SkinnedOutput.empty() || renderer->m_VBO == nullptr)
            continue;
        VertexStreamData stream = {};
        if (!renderer->m_VBO->MapVertexStream(stream, 0))
            continue;
        // The copy stops at the smaller side: 40000 bytes of output into a mapped stream of 900
        // vertices at stride 40 copies 36000. Bytes are copied raw, so both sides need the same
        // vertex layout.
        const std::size_t bytes =
            std::min<std::size_t>(renderer->m_SkinnedOutput.size(), std::size_t(stream.stride) * stream.vertexCount);
        std::memcpy(stream.buffer, renderer->m_SkinnedOutput.data(), bytes);
        renderer->m_VBO->UnmapVertexStream(0);
    }
}

void SkinnedMeshRenderer::Render(int subsetIndex, const ChannelBinding& channels)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    // Such a mesh has nothing to deform, so it is reported and not drawn.
    if (mesh->GetSkin().empty() && m_BlendShapeChannelCount == 0)
    {
        ErrorStringObject("SkinnedMeshRenderer requires a mesh with skinning or blendshape information.",
                          GetInstanceID());
        return;
    }
    std::uint32_t mask = channels.sourceMask;
    if (m_Cloth != nullptr)
        mask |= kNormalBit;
    // The buffer is reused only if no skin is pending, the mesh is unchanged, and the buffer
    // exists with its contents intact. Otherwise it is skinned now, and a failure there draws
    // nothing.
    const bool current = m_SkinPending == 0 && m_MeshChanged == 0 && m_VBO != nullptr && !m_VBO->IsVertexBufferLost();
    if (!current && !SkinNow(mask))
        return;
    // Skinning may have dropped the mesh (a deletion heard meanwhile) or found no buffer.
    mesh = m_CachedMesh;
    if (mesh == nullptr || m_VBO == nullptr || mesh->GetSubMeshCount() == 0)
        return;
    GfxDevice& device = GetGfxDevice();
    if (m_CustomProperties != nullptr)
        device.SetMaterialPropertyBlock(m_CustomProperties);
    const int last = int(mesh->GetSubMeshCount()) - 1;
    // Out-of-range subsets are clamped: with 3 sub-meshes, 7 draws number 2 and -1 draws number 0.
    // The zero-count return above keeps last from being negative.
    const int index = subsetIndex < 0 ? 0 : std::min(subsetIndex, last);
    const SubMesh& sub = mesh->GetSubMesh(std::uint32_t(index));
    m_VBO->DrawVBO(channels, sub.firstByte, sub.indexCount, static_cast<MeshTopology>(sub.topology), sub.firstVertex,
                   sub.vertexCount);
}

void SkinnedMeshRenderer::Render(int subsetIndex)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    ChannelBinding channels;
    const std::uint32_t available = mesh->GetAvailableChannels();
    // Binds each channel the mesh has to itself, so bit n of the mask becomes channel n as both
    // source and target.
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        if ((available >> channel) & 1u)
            channels.Bind(channel, channel);
    Render(subsetIndex, channels);
}

// Deforms on the calling thread into the other mesh, then copies the channels and indices skinning
// does not write. The renderer's root bone is cleared meanwhile, so each return after that point
// has to restore it.
void SkinnedMeshRenderer::BakeMesh(Mesh& out)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    // The request reads the source while the output is resized: they must be two meshes.
    if (&out == mesh)
    {
        ErrorStringObject("BakeMesh needs a mesh other than the renderer's own.", GetInstanceID());
        return;
    }
    const PPtr<Transform> savedRoot = m_RootBone;
    m_RootBone = PPtr<Transform>();
    SkinMeshInfo request;
    if (!PrepareSkin(mesh->GetAvailableChannels(), kSkinNoBufferCreation, request, nullptr))
    {
        m_RootBone = savedRoot;
        return;
    }
    const VertexData& source = mesh->GetVertexData();
    // Workers may still be reading the output mesh from an earlier skinning, so its storage must
    // not be resized before they are done.
    out.WaitForGpuFence();
    // The baked vertices are already posed; weights left from earlier use would no longer match
    // them.
    out.SetBoneWeights(nullptr, 0);
    // Uses the source's stream masks and channel layout, so that the offsets in the request fit
    // the output too.
    out.ResizeVertexStorage(std::uint32_t(request.vertexCount), m_MeshChannelMask, source.GetStreamMasks(),
                            source.GetChannelLayout());
    const VertexData& target = out.GetVertexData();
    const StreamInfo& targetStream = target.GetStream(0);
    // Catches a resize that did not give the expected storage; deforming into it could write past
    // its end.
    if (target.GetDataPtr() == nullptr || target.GetVertexCount() != std::uint32_t(request.vertexCount) ||
        targetStream.stride != std::uint32_t(request.sourceStride))
    {
        FreeSkinBlock(request);
        m_RootBone = savedRoot;
        return;
    }
    request.destination = target.GetDataPtr() + targetStream.offset;
    request.destinationStride = targetStream.stride;
    // Called directly rather than through the device, so the result is complete on return and the
    // block can be freed at once.
    DeformSkinnedMesh(request);
    FreeSkinBlock(request);

    // Deforming writes stream 0, so the channels outside it are copied. With a mesh mask of 0x2B
    // and a stream 0 mask of 0x23, that is 0x08.
    VertexData::CopyChannelsFrom(target.GetVertexCount(), m_MeshChannelMask & ~source.GetStream(0).channelMask,
                                 source, const_cast<VertexData&>(target));
    out.SetSubMeshCount(mesh->GetSubMeshCount());
    dynamic_array<std::uint32_t> indices(kMemTempAlloc);
    for (std::uint32_t s = 0; s < mesh->GetSubMeshCount(); ++s)
    {
        indices.clear();
        mesh->GetIndices(indices, s);
        out.SetIndices(indices.data(), std::uint32_t(indices.size()), s, mesh->GetSubMesh(s).topology, 0);
    }
    // The colours were copied as they stand, so the flag for their byte order has to come along.
    out.SetColoursInDeviceOrderFlag(mesh->AreColoursInDeviceOrder());
    out.SetChannelsDirty(kVertexBit, true);

    Transform* transform = GetRenderingTransform();
    Matrix4x4f toRenderer;
    toRenderer.SetIdentity();
    if (transform != nullptr)
    {
        Vector3f position;
        Quaternionf rotation;
        transform->GetPositionAndRotation(position, rotation);
        toRenderer.SetInverseTR(position, rotation);
    }
    MinMaxBounds bounds;
    // The bounds are taken in the renderer's space, without its scale, or in world space when it
    // has no transform. If none can be computed, SetBounds is not called.
    if (ComputePoseBounds(toRenderer, bounds))
        out.SetBounds(AABB::FromMinMaxBounds(bounds));
    m_RootBone = savedRoot;
}
