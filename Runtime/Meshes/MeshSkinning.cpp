/*
 * Deforms meshes on the CPU: DeformSkinnedMesh adds weighted blend-shape frames to a temporary
 * copy of the source vertices, then SkinVertices transforms that copy into the destination with
 * blended bone matrices. Bone count and channels are chosen once per request and become template
 * arguments, so the vertex loops need no such tests. RunKernel picks the four-wide or scalar loop
 * and handles the last vertex apart. The block must be allocated and filled and the destination
 * set before deformation, and the block freed only afterwards. InstallSkinningHooks hands these
 * steps to the graphics device as callbacks.
 */
#include "Runtime/Meshes/MeshSkinning.h"

#include <cstring>
#include <emmintrin.h>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxDeviceBatching.h"
#include "Runtime/Meshes/Mesh.h"

namespace
{
// Weights at or below this add nothing; the tests are written as !(w > limit) so that NaN is
// skipped too.
const float kSmallestBlendWeight = 0.0001f;

// The palette entry of a bone; an index outside the palette (weights edited after the renderer
// sized it) takes bone 0 rather than memory past the matrices.
const float* BoneMatrix(const SkinMeshInfo& info, std::int32_t bone)
{
    // The unsigned compare also catches negative indices: -1 becomes 4294967295. Bone 0 must
    // exist, so boneCount has to be at least 1.
    return info.matrices[std::uint32_t(bone) < std::uint32_t(info.boneCount) ? bone : 0].m_Data;
}

// The weights and bones of one vertex, for one, two or four bones.
template <int kBones>
struct VertexBones
{
    // Used as given, without normalizing: weights that total 0.5 would yield half the transformed
    // position.
    float weight[kBones];
    // Points into the request's palette, so it is valid only as long as the request's block.
    const float* matrix[kBones];
};

// influences is untyped, so kBones must agree with bonesPerVertex: it decides which record type
// the array is indexed as. SkinVertices keeps the two in step.
template <int kBones>
VertexBones<kBones> BonesOf(const SkinMeshInfo& info, int vertex)
{
    VertexBones<kBones> out;
    if constexpr (kBones == 1)
    {
        out.weight[0] = 1.0f;
        out.matrix[0] = BoneMatrix(info, static_cast<const std::int32_t*>(info.influences)[vertex]);
    }
    else if constexpr (kBones == 2)
    {
        const TwoBoneInfluence& in = static_cast<const TwoBoneInfluence*>(info.influences)[vertex];
        out.weight[0] = in.weight0;
        out.weight[1] = in.weight1;
        out.matrix[0] = BoneMatrix(info, in.boneIndex0);
        out.matrix[1] = BoneMatrix(info, in.boneIndex1);
    }
    else
    {
        const BoneInfluence& in = static_cast<const BoneInfluence*>(info.influences)[vertex];
        for (int j = 0; j < 4; ++j)
        {
            out.weight[j] = in.weight[j];
            out.matrix[j] = BoneMatrix(info, in.boneIndex[j]);
        }
    }
    return out;
}

// 1/sqrt(x): the bit-level estimate refined by one Newton step.
float FastInverseSqrt(float x)
{
    std::uint32_t bits;
    std::memcpy(&bits, &x, sizeof(bits));
    // Shifting halves the exponent and the subtraction negates it, which approximates the power
    // -1/2. For x = 4 the estimate is about 0.4831.
    bits = 0x5F3759DFu - (bits >> 1);
    float y;
    std::memcpy(&y, &bits, sizeof(y));
    // The step takes 0.4831 to about 0.4992, against an exact 0.5. For x = 0 the result is huge
    // but finite, so a zero vector scaled by it stays zero.
    return y * (1.5f - 0.5f * x * y * y);
}

// source and destination point at vertex first, not at vertex 0, while bones are looked up by the
// vertex's index in the whole mesh. That lets RunKernel pass a pointer to a single vertex along
// with its true index.
template <int kBones, bool kNormals, bool kTangents>
void SkinScalar(const SkinMeshInfo& info, const std::uint8_t* source, std::uint8_t* destination, int first, int count)
{
    for (int v = first; v < first + count; ++v)
    {
        const VertexBones<kBones> bones = BonesOf<kBones>(info, v);
        // Upper three rows of each column of the weighted matrix.
        float s[12] = {};
        // Matrices are stored by column, row r of column c at c * 4 + r. Blending them first
        // leaves one transform per attribute, however many bones there are.
        for (int j = 0; j < kBones; ++j)
            for (int c = 0; c < 4; ++c)
                for (int r = 0; r < 3; ++r)
                    s[c * 3 + r] += bones.weight[j] * bones.matrix[j][c * 4 + r];
        const std::uint8_t* in = source + std::size_t(info.sourceStride) * (v - first);
        std::uint8_t* out = destination + std::size_t(info.destinationStride) * (v - first);
        // w = 1 adds the translation column, for positions; w = 0 leaves it out, for directions.
        auto transform = [&](const std::uint8_t* from, float w, float result[3]) {
            float d[3];
            std::memcpy(d, from, sizeof(d));
            for (int r = 0; r < 3; ++r)
                result[r] = s[r] * d[0] + s[3 + r] * d[1] + s[6 + r] * d[2] + s[9 + r] * w;
        };
        // Blended or scaling matrices change a direction's length, so it is brought back to about
        // 1.
        auto normalized = [](float d[3]) {
            const float scale = FastInverseSqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
            for (int r = 0; r < 3; ++r)
                d[r] *= scale;
        };
        float p[3];
        transform(in, 1.0f, p);
        std::memcpy(out, p, sizeof(p));
        if constexpr (kNormals)
        {
            float n[3];
            transform(in + info.normalOffset, 0.0f, n);
            normalized(n);
            std::memcpy(out + info.normalOffset, n, sizeof(n));
        }
        if constexpr (kTangents)
        {
            float t[4];
            transform(in + info.tangentOffset, 0.0f, t);
            normalized(t);
            // The fourth float is not part of the direction: it is carried over from the source,
            // and t[3] is unset until this copy.
            std::memcpy(&t[3], in + info.tangentOffset + 12, sizeof(float));
            std::memcpy(out + info.tangentOffset, t, sizeof(t));
        }
    }
}

// The shuffle needs its lanes as compile-time constants, hence the switch. Lane must be 0, 1 or 2.
__m128 Splat(__m128 v, int lane)
{
    switch (lane)
    {
    case 0:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 1, 1, 1));
    default:
        return _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2));
    }
}

// Writes the x, y, z lanes only.
void Store3(std::uint8_t* out, __m128 v)
{
    // Eight bytes for x and y, then four for z. A 16-byte store would overwrite the float that
    // follows, such as the start of the normal after a position.
    _mm_storel_pi(reinterpret_cast<__m64*>(out), v);
    _mm_store_ss(reinterpret_cast<float*>(out + 8), _mm_shuffle_ps(v, v, _MM_SHUFFLE(2, 2, 2, 2)));
}

// Every attribute is read as a whole 16-byte group, so a position or normal read takes 4 bytes
// beyond it: the caller keeps the last vertex away from the end of its buffer.
template <int kBones, bool kNormals, bool kTangents>
void SkinVector(const SkinMeshInfo& info, const std::uint8_t* source, std::uint8_t* destination, int first, int count)
{
    // Set bits in x, y and z, clear in w; _mm_set_epi32 takes the highest lane first.
    const __m128 xyzMask = _mm_castsi128_ps(_mm_set_epi32(0, -1, -1, -1));
    for (int v = first; v < first + count; ++v)
    {
        const VertexBones<kBones> bones = BonesOf<kBones>(info, v);
        __m128 c[4];
        // The first bone seeds the columns, so the loop over further bones starts at 1 and does
        // nothing for one bone.
        for (int k = 0; k < 4; ++k)
            c[k] = _mm_mul_ps(_mm_set1_ps(bones.weight[0]), _mm_loadu_ps(bones.matrix[0] + k * 4));
        for (int j = 1; j < kBones; ++j)
        {
            const __m128 w = _mm_set1_ps(bones.weight[j]);
            for (int k = 0; k < 4; ++k)
                c[k] = _mm_add_ps(c[k], _mm_mul_ps(w, _mm_loadu_ps(bones.matrix[j] + k * 4)));
        }
        const std::uint8_t* in = source + std::size_t(info.sourceStride) * (v - first);
        std::uint8_t* out = destination + std::size_t(info.destinationStride) * (v - first);
        auto direction = [&](__m128 d) {
            return _mm_add_ps(_mm_add_ps(_mm_mul_ps(c[0], Splat(d, 0)), _mm_mul_ps(c[1], Splat(d, 1))),
                              _mm_mul_ps(c[2], Splat(d, 2)));
        };
        auto normalized = [&](__m128 d) {
            // The w lane holds the matrices' fourth row and must not count towards the length.
            const __m128 squares = _mm_and_ps(_mm_mul_ps(d, d), xyzMask);
            // Swapping neighbours leaves x*x + y*y in lane 0 and z*z in lane 2, and the next line
            // adds those two. For (1, 2, 2) that is 5 + 4 = 9, giving a scale of about 1/3.
            __m128 sum = _mm_add_ps(squares, _mm_shuffle_ps(squares, squares, _MM_SHUFFLE(2, 3, 0, 1)));
            sum = _mm_add_ss(sum, _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(1, 0, 3, 2)));
            // _mm_rcp_ss is an estimate good to about 12 bits, so results differ slightly from the
            // scalar kernel's.
            const __m128 scale = _mm_rcp_ss(_mm_sqrt_ss(sum));
            return _mm_mul_ps(d, _mm_shuffle_ps(scale, scale, _MM_SHUFFLE(0, 0, 0, 0)));
        };
        const __m128 p = _mm_loadu_ps(reinterpret_cast<const float*>(in));
        // Lane 3 of p holds whatever follows the position in memory. direction ignores it, and the
        // translation column is added on its own.
        Store3(out, _mm_add_ps(direction(p), c[3]));
        if constexpr (kNormals)
        {
            const __m128 n = _mm_loadu_ps(reinterpret_cast<const float*>(in + info.normalOffset));
            Store3(out + info.normalOffset, normalized(direction(n)));
        }
        if constexpr (kTangents)
        {
            const __m128 t = _mm_loadu_ps(reinterpret_cast<const float*>(in + info.tangentOffset));
            // The direction comes from the skinned value and w from the source bits. A tangent has
            // four floats, so the full 16-byte store stays within it.
            const __m128 skinned = _mm_and_ps(normalized(direction(t)), xyzMask);
            const __m128 w = _mm_andnot_ps(xyzMask, t);
            _mm_storeu_ps(reinterpret_cast<float*>(out + info.tangentOffset), _mm_or_ps(skinned, w));
        }
    }
}

template <int kBones, bool kNormals, bool kTangents>
void RunKernel(const SkinMeshInfo& info, SkinKernels kernels)
{
    const std::uint8_t* source = static_cast<const std::uint8_t*>(info.source);
    std::uint8_t* destination = static_cast<std::uint8_t*>(info.destination);
    const int count = info.vertexCount;
    if (count <= 0)
        return;
    if (kernels == SkinKernels::Scalar)
    {
        SkinScalar<kBones, kNormals, kTangents>(info, source, destination, 0, count);
        return;
    }
    // Runs no vertices when count is 1. For the vertices it does run, the extra bytes read fall in
    // the next vertex.
    SkinVector<kBones, kNormals, kTangents>(info, source, destination, 0, count - 1);
    // The last vertex is skinned in local copies, so that no read passes the end of either buffer;
    // the destination copy keeps the bytes the kernel does not write.
    const int last = count - 1;
    const std::size_t inBytes = std::size_t(info.sourceStride);
    const std::size_t outBytes = std::size_t(info.destinationStride);
    const std::uint8_t* lastIn = source + inBytes * last;
    std::uint8_t* lastOut = destination + outBytes * last;
    alignas(16) std::uint8_t localIn[256] = {};
    alignas(16) std::uint8_t localOut[256] = {};
    // A 16-byte access may start near the end of a vertex, so the copies need 16 bytes of slack:
    // strides up to 240 fit. Beyond that the scalar kernel, which reads just the attribute's own
    // bytes, takes this vertex.
    if (inBytes + 16 > sizeof(localIn) || outBytes + 16 > sizeof(localOut))
    {
        SkinScalar<kBones, kNormals, kTangents>(info, lastIn, lastOut, last, 1);
        return;
    }
    std::memcpy(localIn, lastIn, inBytes);
    std::memcpy(localOut, lastOut, outBytes);
    // Passing last with a count of 1 fetches the right bones while the pointers start at the local
    // copies.
    SkinVector<kBones, kNormals, kTangents>(info, localIn, localOut, last, 1);
    std::memcpy(lastOut, localOut, outBytes);
}

template <int kBones>
void RunForBones(const SkinMeshInfo& info, SkinKernels kernels)
{
    // Tangents are skinned only with normals; without normals only positions.
    if (info.hasNormals && info.hasTangents)
        RunKernel<kBones, true, true>(info, kernels);
    else if (info.hasNormals)
        RunKernel<kBones, true, false>(info, kernels);
    else
        RunKernel<kBones, false, false>(info, kernels);
}

// Adds one frame's scaled offsets to the vertices already in out, which has the source's stride
// and offsets because skinning later reads it in place of the source.
void ApplyFrame(const SkinMeshInfo& info, std::uint8_t* out, std::int32_t frame, float weight)
{
    if (!(weight > kSmallestBlendWeight))
        return;
    // Overshoot is capped: a weight of 1.4 adds the frame once in full.
    weight = weight < 1.0f ? weight : 1.0f;
    const BlendShapeData& data = *info.blendShapes;
    if (frame < 0 || std::size_t(frame) >= data.shapes.size())
        return;
    const MeshBlendShape& shape = data.shapes[frame];
    // A channel is changed only if both the request and the frame have it; tangents also require
    // normals, as in RunForBones.
    const bool normals = info.hasNormals && shape.hasNormals;
    const bool tangents = normals && info.hasTangents && shape.hasTangents;
    // Clips the run to the stored vertices; a first index past the end runs no iterations.
    const std::size_t end = std::min<std::size_t>(std::size_t(shape.firstVertex) + shape.vertexCount, data.vertices.size());
    for (std::size_t i = shape.firstVertex; i < end; ++i)
    {
        const BlendShapeVertex& delta = data.vertices[i];
        // Shapes edited after loading are not trusted to name vertices of this request.
        if (delta.index >= std::uint32_t(info.vertexCount))
            continue;
        std::uint8_t* vertex = out + std::size_t(info.sourceStride) * delta.index;
        auto add = [&](std::uint8_t* at, const Vector3f& d) {
            float v[3];
            std::memcpy(v, at, sizeof(v));
            v[0] += weight * d.x;
            v[1] += weight * d.y;
            v[2] += weight * d.z;
            std::memcpy(at, v, sizeof(v));
        };
        add(vertex, delta.vertex);
        if (normals)
            add(vertex + info.normalOffset, delta.normal);
        // Changes three floats, so the tangent's fourth keeps its source value.
        if (tangents)
            add(vertex + info.tangentOffset, delta.tangent);
    }
}

std::uint32_t SkinJob(void* record)
{
    DeformSkinnedMesh(*static_cast<SkinMeshInfo*>(record));
    return 0;
}

// A shallow copy: both records then name the same block, so only one of them may be released.
void CopySkinRecord(void* destination, const SkinMeshInfo& source)
{
    std::memcpy(destination, &source, sizeof(SkinMeshInfo));
}

// DeformSkinnedMesh returns at once while destination is null, so this has to come before the job
// runs.
void SetSkinOutput(void* record, void* output)
{
    static_cast<SkinMeshInfo*>(record)->destination = output;
}

void ReleaseSkinRecord(void* record)
{
    FreeSkinBlock(*static_cast<SkinMeshInfo*>(record));
}
} // namespace

// Negative counts are taken as 0. Existing pointers are overwritten without being freed, so a
// record that still owns a block must go through FreeSkinBlock first. The caller fills in the
// matrices and weights.
void AllocateSkinBlock(SkinMeshInfo& info)
{
    const std::size_t matrixBytes = std::size_t(std::max(info.boneCount, 0)) * sizeof(Matrix4x4f);
    const std::size_t bytes = matrixBytes + std::size_t(std::max(info.blendShapeCount, 0)) * sizeof(float);
    info.block = nullptr;
    info.matrices = nullptr;
    info.blendShapeWeights = nullptr;
    if (bytes == 0)
        return;
    info.block = AllocateWithLabel(bytes, 64, kMemSkinning, 0, __FILE__, __LINE__);
    std::uint8_t* start = static_cast<std::uint8_t*>(info.block);
    if (info.boneCount > 0)
        info.matrices = reinterpret_cast<Matrix4x4f*>(start);
    // Placing the weights last keeps the matrices on the 64-byte boundary. With 64-byte matrices,
    // 2 bones and 3 shapes take 140 bytes and the weights start at 128.
    if (info.blendShapeCount > 0)
        info.blendShapeWeights = reinterpret_cast<float*>(start + matrixBytes);
}

// Clearing the pointers makes a second call on the same record harmless; copies of the record keep
// their old pointers.
void FreeSkinBlock(SkinMeshInfo& info)
{
    if (info.block != nullptr)
        FreeWithLabel(info.block, kMemSkinning);
    info.block = nullptr;
    info.matrices = nullptr;
    info.blendShapeWeights = nullptr;
}

// out must hold vertexCount * sourceStride bytes and must not overlap the source. Channels are
// applied one after another, so their offsets add up.
void ApplyBlendShapes(const SkinMeshInfo& info, std::uint8_t* out)
{
    std::memcpy(out, info.source, std::size_t(info.vertexCount) * std::size_t(info.sourceStride));
    if (info.blendShapes == nullptr)
        return;
    const BlendShapeData& data = *info.blendShapes;
    // There may be more weights than channels or fewer; the surplus of either is ignored.
    const std::size_t channels = std::min<std::size_t>(std::size_t(info.blendShapeCount), data.channels.size());
    for (std::size_t i = 0; i < channels; ++i)
    {
        const float w = info.blendShapeWeights[i];
        if (!(w > kSmallestBlendWeight))
            continue;
        const MeshBlendShapeChannel& channel = data.channels[i];
        const std::int32_t f = channel.frameIndex;
        const std::int32_t n = channel.frameCount;
        // Guards the fullWeights reads below; the sum is taken in std::size_t so that it cannot
        // wrap as a 32-bit one could. ApplyFrame checks shapes itself.
        if (f < 0 || n < 1 || std::size_t(f) + std::size_t(n) > data.fullWeights.size())
            continue;
        const float* fw = &data.fullWeights[f];
        // Below the first frame the blend starts from the unshaped mesh: w = 25 with a full weight
        // of 50 applies half of it. A single frame pushed past its full weight is capped in
        // ApplyFrame.
        if (w < fw[0] || n == 1)
        {
            ApplyFrame(info, out, f, w / fw[0]);
            continue;
        }
        int t = 0;
        // Finds the pair of frames around w. With full weights 50 and 100, w = 75 stops at t = 0
        // and gives b = 0.5, half of each frame.
        while (t < n - 1 && w > fw[t + 1])
            ++t;
        // Past the last frame t steps back so that t + 1 stays valid. With 50 and 100, w = 120
        // gives b = 1.4: the first frame's -0.4 is skipped and the second is capped at 1.
        t = t < n - 2 ? t : n - 2;
        // Two frames at the same full weight are a step: the later one from that weight on.
        const float span = fw[t + 1] - fw[t];
        const float b = span != 0.0f ? (w - fw[t]) / span : (w >= fw[t + 1] ? 1.0f : 0.0f);
        ApplyFrame(info, out, f + t, 1.0f - b);
        ApplyFrame(info, out, f + t + 1, b);
    }
}

// For a bonesPerVertex other than 1, 2 or 4 nothing runs and the destination keeps its contents.
void SkinVertices(const SkinMeshInfo& info, SkinKernels kernels)
{
    if (info.bonesPerVertex == 1)
        RunForBones<1>(info, kernels);
    else if (info.bonesPerVertex == 2)
        RunForBones<2>(info, kernels);
    else if (info.bonesPerVertex == 4)
        RunForBones<4>(info, kernels);
}

// Blend shapes come first because their offsets are in the space of the source vertices, which the
// bone matrices then transform.
void DeformSkinnedMesh(SkinMeshInfo& info)
{
    if (info.gpu || info.vertexCount <= 0 || info.destination == nullptr)
        return;
    const std::size_t bytes = std::size_t(info.vertexCount) * std::size_t(info.sourceStride);
    const bool bones = info.boneCount > 0;
    if (info.blendShapeCount <= 0)
    {
        // With no shapes the source is read directly, without a temporary. Lacking bones too, the
        // vertices are copied as one block at the source stride; destinationStride is not
        // consulted.
        if (bones)
            SkinVertices(info);
        else
            std::memcpy(info.destination, info.source, bytes);
        return;
    }
    std::uint8_t* shaped = static_cast<std::uint8_t*>(AllocateWithLabel(bytes, 4, kMemTempAlloc, 0, __FILE__, __LINE__));
    ApplyBlendShapes(info, shaped);
    if (bones)
    {
        // A shallow copy that differs only in its source; the block still belongs to info, so it
        // is not freed through this one.
        SkinMeshInfo fromShaped = info;
        fromShaped.source = shaped;
        SkinVertices(fromShaped);
    }
    else
        std::memcpy(info.destination, shaped, bytes);
    FreeWithLabel(shaped, kMemTempAlloc);
}

namespace Meshes
{
void InstallSkinningHooks()
{
    // CopySkinRecord writes sizeof(SkinMeshInfo) bytes, so the size passed here must stay that of
    // the same type the callbacks cast to.
    SetGfxSkinningHooks(
        GfxSkinningHooks{sizeof(SkinMeshInfo), &CopySkinRecord, &SetSkinOutput, &SkinJob, &ReleaseSkinRecord});
}
} // namespace Meshes
