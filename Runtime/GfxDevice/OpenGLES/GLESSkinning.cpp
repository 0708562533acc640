/*
 * Skins meshes on the GPU by drawing their vertices as points through a generated vertex shader
 * and capturing the results with transform feedback in the destination vertex buffer. Source
 * vertices and bone influences are interleaved into one buffer, while bone matrices travel through
 * a uniform array, a uniform block or a texture, chosen by bone count and driver limits. For a new
 * mesh the source data has to come first, then the bone poses, which pick the program and record
 * the vertex layout, and then SkinOnGPU. Linked programs are kept in one cache and lent to the
 * skinning infos.
 */
#include "Runtime/GfxDevice/OpenGLES/GLESSkinning.h"

#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESCaps.h"
#include "Runtime/GfxDevice/OpenGLES/GLESDataBuffers.h"
#include "Runtime/GfxDevice/OpenGLES/GLESEntryPoints.h"
#include "Runtime/GfxDevice/OpenGLES/GLESGfxDevice.h"
#include "Runtime/GfxDevice/OpenGLES/GLESPrograms.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace
{
// Indexes the program record's attribute locations; the order must match the name list in
// GetSkinningProgram.
enum
{
    kAttributeVertex = 0,
    kAttributeNormal,
    kAttributeTangent,
    kAttributeBoneIndices,
    kAttributeBoneWeights,
};

// Linking a program in OpenGL ES 3.0 takes a fragment shader, although rasterization is switched
// off while skinning and this one never produces a pixel.
const char* const kFragmentText = "#version 300 es\n\nprecision lowp float;\nout vec4 outcol;\nvoid main(void) { outcol = vec4(1.0, 1.0, 1.0, 1.0); }\n";

// Device-wide scratch for the CPU-side bone stores.
std::vector<float>& SharedBoneScratch()
{
    static std::vector<float> scratch;
    return scratch;
}

std::string ShaderLog(GLuint shader)
{
    char log[513] = {};
    GLsizei length = 0;
    GLES_CALL(glGetShaderInfoLog)(shader, 512, &length, log);
    // The driver's length is clamped so that a bad value cannot take the string outside the
    // buffer.
    return std::string(log, std::size_t(std::clamp<GLsizei>(length, 0, 512)));
}

bool Compile(GLuint shader, const std::string& text)
{
    const char* source = text.c_str();
    GLES_CALL(glShaderSource)(shader, 1, &source, nullptr);
    GLES_CALL(glCompileShader)(shader);
    GLint compiled = 0;
    GLES_CALL(glGetShaderiv)(shader, GL_COMPILE_STATUS, &compiled);
    return compiled != 0;
}

// Keeps the matrices in CPU memory and sends them as plain uniforms when drawing. Uniform values
// belong to the program, so they are sent again for each draw and meshes sharing a program do not
// see each other's bones.
class BoneUniformArray : public BoneStorageGLES30
{
public:
    float* Reserve(int floats) override
    {
        m_Floats.assign(std::size_t(floats), 0.0f);
        return m_Floats.data();
    }
    void Commit() override {}
    void Bind(int location) override
    {
        // Writes to the current program, so that program must be in use before Bind. The count is
        // in vec4s: 16 bones are 192 floats, or 48 vectors.
        GLES_CALL(glUniform4fv)(location, GLsizei(m_Floats.size() / 4), m_Floats.data());
    }
    void AfterDraw() override {}
    bool CanHold(int bones) const override
    {
        // A bone takes three vec4s, and 10 vectors are held back. With 1024 components that is
        // (256 - 10) / 3 = 82, so at most 81 bones fit. NewStorage repeats this test, and the two
        // have to agree.
        return bones < (gGraphicsCapsGLES.maxVertexUniformComponents / 4 - 10) / 3;
    }
    int Kind() const override { return kBoneUniformArray; }

private:
    std::vector<float> m_Floats;
};

// Takes a pooled buffer for each set of poses. AfterDraw hands it back, so a new Reserve and
// Commit are needed before the next draw.
class BoneUniformBlock : public BoneStorageGLES30
{
public:
    ~BoneUniformBlock() override
    {
        if (m_Buffer != nullptr)
            DataBufferPoolGLES30::Get().Release(m_Buffer);
    }
    float* Reserve(int floats) override
    {
        // Poses that were reserved but never drawn still hold a buffer, which goes back to the
        // pool before a new one is taken.
        if (m_Buffer != nullptr)
            DataBufferPoolGLES30::Get().Release(m_Buffer);
        const std::size_t bytes = std::size_t(floats) * sizeof(float);
        m_Buffer = DataBufferPoolGLES30::Get().Acquire(bytes, kDataBufferDynamicUniform);
        m_Bytes = bytes;
        if (gGLESDriverFlags.adreno)
        {
            SharedBoneScratch().assign(std::size_t(floats), 0.0f);
            return SharedBoneScratch().data();
        }
        return static_cast<float*>(m_Buffer->Map(0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT));
    }
    void Commit() override
    {
        if (m_Buffer == nullptr)
            return;
        if (gGLESDriverFlags.adreno)
            m_Buffer->Update(0, m_Bytes, SharedBoneScratch().data());
        else
            m_Buffer->Unmap();
    }
    void Bind(int) override
    {
        // Binding point 0 is the one GetSkinningProgram assigns to MtxBlock, so the location
        // argument is not needed.
        if (m_Buffer != nullptr)
            GLES_CALL(glBindBufferBase)(GL_UNIFORM_BUFFER, 0, m_Buffer->GetName());
    }
    void AfterDraw() override
    {
        if (m_Buffer == nullptr)
            return;
        m_Buffer->NoteUse();
        DataBufferPoolGLES30::Get().Release(m_Buffer);
        m_Buffer = nullptr;
    }
    bool CanHold(int bones) const override
    {
        // A bone is 12 floats, or 48 bytes: a 16384-byte block holds 341 bones.
        return !gGLESDriverFlags.adreno && gGraphicsCapsGLES.maxUniformBlockSize / 48 >= bones;
    }
    int Kind() const override { return kBoneUniformBlock; }

private:
    DataBufferGLES30* m_Buffer = nullptr;
    std::size_t m_Bytes = 0;
};

// Stores one bone per row, three RGBA32F texels wide, with each texel holding one matrix row.
// Three textures take turns, so the upload after a draw goes to a different texture than the one
// just drawn from.
class BoneTexture : public BoneStorageGLES30
{
public:
    BoneTexture() { GLES_CALL(glGenTextures)(3, m_Textures); }
    ~BoneTexture() override { GLES_CALL(glDeleteTextures)(3, m_Textures); }
    float* Reserve(int floats) override
    {
        m_Rows = floats / 12;
        SharedBoneScratch().assign(std::size_t(floats), 0.0f);
        return SharedBoneScratch().data();
    }
    void Commit() override
    {
        GLES_CALL(glBindTexture)(GL_TEXTURE_2D, m_Textures[m_Current]);
        const float* data = SharedBoneScratch().data();
        // Heights start at 0, so the first upload to each texture comes through here and creates
        // its storage. Nearest filtering is required because RGBA32F textures cannot be filtered
        // linearly in OpenGL ES 3.0.
        if (m_Heights[m_Current] < m_Rows)
        {
            GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
            GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
            GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_BASE_LEVEL, 0);
            GLES_CALL(glTexParameteri)(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
            GLES_CALL(glTexImage2D)(GL_TEXTURE_2D, 0, GL_RGBA32F, 3, m_Rows, 0, GL_RGBA, GL_FLOAT, data);
        }
        else
            GLES_CALL(glTexSubImage2D)(GL_TEXTURE_2D, 0, 0, 0, 3, m_Rows, GL_RGBA, GL_FLOAT, data);
        m_Heights[m_Current] = std::max(m_Heights[m_Current], m_Rows);
    }
    void Bind(int) override
    {
        GLES_CALL(glActiveTexture)(GL_TEXTURE0);
        GLES_CALL(glBindTexture)(GL_TEXTURE_2D, m_Textures[m_Current]);
    }
    void AfterDraw() override
    {
        GLES_CALL(glBindTexture)(GL_TEXTURE_2D, 0);
        // Moves on only after the draw; Commit and Bind before it must see the same index.
        m_Current = (m_Current + 1) % 3;
    }
    bool CanHold(int bones) const override { return gGraphicsCaps.maxTextureSize >= bones; }
    int Kind() const override { return kBoneTexture; }

private:
    GLuint m_Textures[3] = {};
    int m_Heights[3] = {};
    int m_Current = 0;
    int m_Rows = 0;
};

struct SkinningCache
{
    std::map<std::uint64_t, SkinningProgramGLES30*> programs;
    GLuint fragmentShader = 0;
};
SkinningCache gCache;

// Packs the choices into separate bit ranges: the mask below bit 16, bones per vertex from bit 16,
// storage from bit 19 and bone count from bit 25. Mask 7, 4 bones per vertex, storage 1 and 16
// bones give 0x200C0007. A mask of 16 bits or more would run into the next field and make keys
// collide.
std::uint64_t ProgramKey(UInt32 mask, int bonesPerVertex, int storage, int bones)
{
    return std::uint64_t(mask) + (std::uint64_t(bonesPerVertex) << 16) + (std::uint64_t(storage) << 19) +
           (std::uint64_t(bones) << 25);
}

// Returns the cached program for this combination or builds it. The cache owns the record, and
// callers borrow it until DeleteSkinningProgramsGLES30. A failed build returns null and is not
// remembered, so the next call tries again.
const SkinningProgramGLES30* GetSkinningProgram(UInt32 mask, int bonesPerVertex, int bones, int storage)
{
    const std::uint64_t key = ProgramKey(mask, bonesPerVertex, storage, bones);
    auto found = gCache.programs.find(key);
    if (found != gCache.programs.end())
        return found->second;
    if (gCache.fragmentShader == 0)
    {
        const GLuint shader = GLES_CALL(glCreateShader)(GL_FRAGMENT_SHADER);
        if (!Compile(shader, kFragmentText))
        {
            PrintConsole("ERROR: Unable to compile Transform Feedback fragment shader!\n Error log:\n%s", ShaderLog(shader).c_str());
            GLES_CALL(glDeleteShader)(shader);
            return nullptr;
        }
        gCache.fragmentShader = shader;
    }
    const GLuint vertex = GLES_CALL(glCreateShader)(GL_VERTEX_SHADER);
    if (!Compile(vertex, BuildSkinningVertexShaderGLES30(mask, bonesPerVertex, bones, storage)))
    {
        PrintConsole("ERROR: Unable to compile Transform Feedback vertex shader!\n Error log:\n%s", ShaderLog(vertex).c_str());
        GLES_CALL(glDeleteShader)(vertex);
        return nullptr;
    }
    const GLuint program = GLES_CALL(glCreateProgram)();
    GLES_CALL(glAttachShader)(program, vertex);
    GLES_CALL(glAttachShader)(program, gCache.fragmentShader);
    const char* varyings[3];
    GLsizei count = 0;
    if (mask & kVertexBit)
        varyings[count++] = "out_pos";
    if (mask & kNormalBit)
        varyings[count++] = "out_normal";
    if (mask & kTangentBit)
        varyings[count++] = "out_tangent";
    // Has to come before the link, which fixes the captured outputs. The interleaved order is
    // position, normal, tangent, so with all three a captured vertex takes 12 + 12 + 16 = 40
    // bytes, and the destination's vertex layout must match.
    GLES_CALL(glTransformFeedbackVaryings)(program, count, varyings, GL_INTERLEAVED_ATTRIBS);
    GLES_CALL(glLinkProgram)(program);
    GLint linked = 0;
    GLES_CALL(glGetProgramiv)(program, GL_LINK_STATUS, &linked);
    if (!linked)
    {
        char log[513] = {};
        GLsizei length = 0;
        GLES_CALL(glGetProgramInfoLog)(program, 512, &length, log);
        PrintConsole("ERROR: Unable to link Transform Feedback shader! Error: \n%s", log);
        GLES_CALL(glDeleteProgram)(program);
        GLES_CALL(glDeleteShader)(vertex);
        return nullptr;
    }
    SkinningProgramGLES30* record = new SkinningProgramGLES30;
    record->program = program;
    record->vertexShader = vertex;
    if (storage == kBoneUniformBlock)
    {
        const GLuint block = GLES_CALL(glGetUniformBlockIndex)(program, "MtxBlock");
        GLES_CALL(glUniformBlockBinding)(program, block, 0);
        // Holds the block index here but a uniform location for the other storages.
        record->bonesLocation = int(block);
    }
    else
    {
        record->bonesLocation = GLES_CALL(glGetUniformLocation)(program, "bones");
        if (storage == kBoneTexture)
        {
            // glUniform1i acts on the program in use. Unit 0 is the one BoneTexture::Bind selects.
            UseProgramGLES(program);
            GLES_CALL(glUniform1i)(record->bonesLocation, 0);
        }
    }
    const char* names[5] = {"in_vertex", "in_normal", "in_tangent", "in_boneIndices", "in_boneWeights"};
    for (int i = 0; i < 5; ++i)
        record->attributes[i] = GLES_CALL(glGetAttribLocation)(program, names[i]);
    // Empties the GL error queue, so errors raised during the build do not show up in a later
    // check.
    while (GLES_CALL(glGetError)() != GL_NO_ERROR)
    {
    }
    gCache.programs[key] = record;
    return record;
}

// Prefers uniforms, then a uniform block, and falls back to a texture. Each test mirrors the
// CanHold of its class.
BoneStorageGLES30* NewStorage(int bones)
{
    if (bones < (gGraphicsCapsGLES.maxVertexUniformComponents / 4 - 10) / 3)
        return new BoneUniformArray;
    if (!gGLESDriverFlags.adreno && gGraphicsCapsGLES.maxUniformBlockSize / 48 >= bones)
        return new BoneUniformBlock;
    return new BoneTexture;
}
} // namespace

// Writes the shader for one combination of channels, influences and storage. Its input and output
// names are the ones GetSkinningProgram looks up and captures, so they have to change together.
std::string BuildSkinningVertexShaderGLES30(UInt32 mask, int bonesPerVertex, int boneCount, int storage)
{
    const bool normals = (mask & kNormalBit) != 0, tangents = (mask & kTangentBit) != 0;
    std::string text = "#version 300 es\n\nconst int max_bone_count = " + std::to_string(boneCount) +
                       ";\nconst highp float max_bone_count_inv = 1.0 / float(max_bone_count); \nconst highp float "
                       "half_texel = 0.5 * max_bone_count_inv; \nin vec3 in_vertex;\n";
    if (normals)
        text += "in vec3 in_normal;\n";
    if (tangents)
        text += "in vec4 in_tangent;\n";
    if (bonesPerVertex == 2)
        text += "in ivec2 in_boneIndices;\nin vec2  in_boneWeights;\n";
    else if (bonesPerVertex == 4)
        text += "in ivec4 in_boneIndices;\nin vec4  in_boneWeights;\n";
    else
        text += "in int in_boneIndices;\n";
    text += "out vec3 out_pos;\n";
    if (normals)
        text += "out vec3 out_normal;\n";
    if (tangents)
        text += "out vec4 out_tangent;\n";
    text += "\n";
    if (storage == kBoneUniformArray)
        text += "uniform vec4 bones[max_bone_count*3];\n";
    else if (storage == kBoneUniformBlock)
        text += "uniform MtxBlock { vec4 bones[max_bone_count*3]; } Matrices;\n";
    else
        text += "uniform sampler2D bones;\n";
    // GLSL builds a mat4 from columns, but the stored vectors are matrix rows, so the result is
    // transposed. That is why positions are multiplied from the left below: with row 0 = (1, 0, 0,
    // 5), x = 2 becomes 2 * 1 + 5 = 7.
    text += "#define GET_MATRIX(idx) ";
    if (storage == kBoneUniformArray)
        text += "mat4( bones[int(idx)*3 + 0], bones[int(idx)*3 + 1], bones[int(idx)*3 + 2]";
    else if (storage == kBoneUniformBlock)
        text += "mat4( Matrices.bones[int(idx)*3 + 0], Matrices.bones[int(idx)*3 + 1], Matrices.bones[int(idx)*3 + 2]";
    else
        text += "mat4(textureLod(bones, vec2(0.166, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
                "textureLod(bones, vec2(0.5, (float(idx) * max_bone_count_inv) + half_texel), 0.0), "
                "textureLod(bones, vec2(0.833, (float(idx) * max_bone_count_inv) + half_texel), 0.0) ";
    text += ", vec4(0.0, 0.0, 0.0, 1.0))\n\nvoid main(void)\n{\n\tvec4 inpos = vec4(in_vertex.xyz, 1.0);\n";
    if (bonesPerVertex == 2 || bonesPerVertex == 4)
    {
        text += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices.x) * in_boneWeights[0];\n";
        const char* components[3] = {"y", "z", "w"};
        // The first influence is applied unconditionally; the others are skipped at weight 0,
        // which saves their matrix fetches.
        for (int i = 1; i < bonesPerVertex; ++i)
        {
            const std::string weight = std::to_string(i);
            text += "\tif(in_boneWeights[" + weight + "] > 0.0)\n";
            text += std::string("\t\tlocalToWorldMatrix += GET_MATRIX(in_boneIndices.") + components[i - 1] +
                    ") * in_boneWeights[" + weight + "] ;\n ";
        }
    }
    else
        text += " mat4 localToWorldMatrix = GET_MATRIX(in_boneIndices);\n";
    text += "\tout_pos = (inpos * localToWorldMatrix).xyz;\n\tgl_Position = vec4(out_pos.xyz, 1.0);\n";
    // With w = 0 the translation drops out, leaving just the turn and scale of the bones. The
    // tangent's own w is passed through unchanged.
    if (normals)
        text += "\tout_normal = normalize( ( vec4(in_normal.xyz, 0.0) * localToWorldMatrix)).xyz;\n";
    if (tangents)
        text += "\tout_tangent = vec4( normalize( ( vec4(in_tangent.xyz, 0.0) * localToWorldMatrix)).xyz, in_tangent.w);\n";
    text += "}\n";
    return text;
}

// Size in bytes of one interleaved source vertex: mesh data in whole words, then the influence.
// Four bones add 4 weights and 4 indices, two add 2 and 2, and any other number adds a single
// index. A 40-byte vertex with 4 bones takes (10 + 8) * 4 = 72 bytes.
int SkinningSourceStrideGLES30(int meshStride, int bonesPerVertex)
{
    const int influenceWords = bonesPerVertex == 4 ? 8 : bonesPerVertex == 2 ? 4 : 1;
    return (meshStride / 4 + influenceWords) * 4;
}

// Needs the GL context. Infos that still point at a cached record must not be drawn afterwards.
// The cache is left empty but usable, and the next request rebuilds what it needs.
void DeleteSkinningProgramsGLES30()
{
    for (auto& entry : gCache.programs)
    {
        GLES_CALL(glDeleteProgram)(entry.second->program);
        GLES_CALL(glDeleteShader)(entry.second->vertexShader);
        delete entry.second;
    }
    gCache.programs.clear();
    if (gCache.fragmentShader != 0)
        GLES_CALL(glDeleteShader)(gCache.fragmentShader);
    gCache.fragmentShader = 0;
}

// The program is not deleted here, because it belongs to the cache. Deleting the bone storage can
// also release GL objects, so the context must be current.
GPUSkinningInfoGLES30::~GPUSkinningInfoGLES30()
{
    if (m_SourceBuffer != 0)
        GLES_CALL(glDeleteBuffers)(1, &m_SourceBuffer);
    if (m_VertexArray != 0)
        GLES_CALL(glDeleteVertexArrays)(1, &m_VertexArray);
    if (m_TransformFeedback != 0)
        GLES_CALL(glDeleteTransformFeedbacks)(1, &m_TransformFeedback);
    delete m_Bones;
}

// Device operations --------------------------------------------------------------------------------

GPUSkinningInfo* GLESGfxDevice::CreateGPUSkinningInfo()
{
    if (!m_GLES3 || !gGraphicsCapsGLES.hasTransformFeedbackSkinning)
        return nullptr;
    return new GPUSkinningInfoGLES30;
}

void GLESGfxDevice::DeleteGPUSkinningInfo(GPUSkinningInfo* info)
{
    if (!m_GLES3 || info == nullptr)
        return;
    // The pending list holds plain pointers until a flush, so a deleted info has to leave it
    // first.
    m_PendingSkins.erase(std::remove(m_PendingSkins.begin(), m_PendingSkins.end(), info), m_PendingSkins.end());
    delete static_cast<GPUSkinningInfoGLES30*>(info);
}

void GLESGfxDevice::UpdateSkinSourceData(GPUSkinningInfo* baseInfo, const void* vertices, const void* influences,
                                         bool dirty)
{
    if (!m_GLES3 || baseInfo == nullptr || vertices == nullptr || influences == nullptr)
        return;
    GPUSkinningInfoGLES30& info = *static_cast<GPUSkinningInfoGLES30*>(baseInfo);
    const int bones = info.GetBonesPerVertex();
    const int meshStride = info.GetStride();
    const int count = info.GetVertexCount();
    if (count <= 0 || meshStride <= 0)
        return;
    const int stride = SkinningSourceStrideGLES30(meshStride, bones);
    const std::size_t size = std::size_t(stride) * count;
    bool fresh = false;
    if (info.m_SourceBuffer == 0)
    {
        GLES_CALL(glGenBuffers)(1, &info.m_SourceBuffer);
        fresh = true;
    }
    // The uniform buffer target serves just for the upload and leaves the GL_ARRAY_BUFFER binding
    // alone.
    GLES_CALL(glBindBuffer)(GL_UNIFORM_BUFFER, info.m_SourceBuffer);
    // The buffer only ever grows and keeps its name, so a vertex array that refers to it stays
    // attached. New storage has undefined contents, hence the upload even when the caller reports
    // nothing dirty.
    if (size > info.m_SourceSize)
    {
        GLES_CALL(glBufferData)(GL_UNIFORM_BUFFER, GLsizeiptr(size), nullptr, GL_STATIC_DRAW);
        info.m_SourceSize = size;
        fresh = true;
    }
    if (!fresh && !dirty)
    {
        GLES_CALL(glBindBuffer)(GL_UNIFORM_BUFFER, 0);
        return;
    }
    const int dataBytes = meshStride / 4 * 4;
    const int influenceBytes = stride - dataBytes;
    std::vector<UInt8> interleaved(size);
    const UInt8* source = static_cast<const UInt8*>(vertices);
    const UInt8* weights = static_cast<const UInt8*>(influences);
    // Influences are read as a tightly packed array. With a 40-byte mesh stride and 4 bones, each
    // vertex gets 40 bytes of mesh data and 32 of influence, and vertex 2 starts at byte 144.
    for (int v = 0; v < count; ++v)
    {
        UInt8* at = interleaved.data() + std::size_t(v) * stride;
        std::memcpy(at, source + std::size_t(v) * meshStride, std::size_t(dataBytes));
        std::memcpy(at + dataBytes, weights + std::size_t(v) * influenceBytes, std::size_t(influenceBytes));
    }
    GLES_CALL(glBufferSubData)(GL_UNIFORM_BUFFER, 0, GLsizeiptr(size), interleaved.data());
    GLES_CALL(glBindBuffer)(GL_UNIFORM_BUFFER, 0);
}

void GLESGfxDevice::UpdateSkinBonePoses(GPUSkinningInfo* baseInfo, int boneCount, const Matrix4x4f* poses)
{
    if (!m_GLES3 || baseInfo == nullptr || poses == nullptr || boneCount <= 0)
        return;
    GPUSkinningInfoGLES30& info = *static_cast<GPUSkinningInfoGLES30*>(baseInfo);
    // Rounds up to a multiple of 8, so 9 bones become 16. The count is compiled into the shader,
    // and rounding lets nearby counts share a program.
    const int rounded = (boneCount + 7) / 8 * 8;
    if (rounded != info.m_BoneCount)
    {
        if (info.m_Bones != nullptr && !info.m_Bones->CanHold(rounded))
        {
            delete info.m_Bones;
            info.m_Bones = nullptr;
        }
        // The vertex array stores attribute locations of the old program, so a new bone count
        // invalidates it. Setting it to 0 also makes the code below choose a program again, which
        // keeps the program and the storage kind in step.
        if (info.m_VertexArray != 0)
            GLES_CALL(glDeleteVertexArrays)(1, &info.m_VertexArray);
        info.m_VertexArray = 0;
        info.m_BoneCount = rounded;
    }
    if (info.m_Bones == nullptr)
        info.m_Bones = NewStorage(rounded);
    float* rows = info.m_Bones->Reserve(rounded * 12);
    if (rows != nullptr)
        for (int bone = 0; bone < std::min(boneCount, rounded); ++bone)
            for (int row = 0; row < 3; ++row)
                for (int column = 0; column < 4; ++column)
                    rows[bone * 12 + row * 4 + column] = poses[bone].Get(row, column);
    info.m_Bones->Commit();
    // An existing vertex array means the program and layout are already set up for this count. If
    // building the program fails it stays 0, so the next call tries again and SkinOnGPU passes
    // over the info.
    if (info.m_VertexArray != 0)
        return;
    const UInt32 mask = info.GetChannelMask();
    const int bones = info.GetBonesPerVertex();
    info.m_Program = GetSkinningProgram(mask, bones, rounded, info.m_Bones->Kind());
    if (info.m_Program == nullptr)
        return;
    const GLsizei stride = SkinningSourceStrideGLES30(info.GetStride(), bones);
    const int* attributes = info.m_Program->attributes;
    GLES_CALL(glGenVertexArrays)(1, &info.m_VertexArray);
    GLES_CALL(glBindVertexArray)(info.m_VertexArray);
    // Each attribute pointer call captures the buffer bound here, so the source buffer must
    // already exist.
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, info.m_SourceBuffer);
    const auto floats = [&](int attribute, int components, int offset) {
        if (attribute < 0)
            return;
        GLES_CALL(glEnableVertexAttribArray)(attribute);
        GLES_CALL(glVertexAttribPointer)(attribute, components, GL_FLOAT, GL_FALSE, stride,
                                         reinterpret_cast<const void*>(std::intptr_t(offset)));
    };
    int offset = 0;
    floats(attributes[kAttributeVertex], 3, 0);
    offset += 12;
    if (mask & kNormalBit)
    {
        floats(attributes[kAttributeNormal], 3, offset);
        offset += 12;
    }
    if (mask & kTangentBit)
    {
        floats(attributes[kAttributeTangent], 4, offset);
        offset += 16;
    }
    // Influences start behind the whole mesh vertex, even if it has further channels. With a
    // 40-byte stride and 4 bones the weights lie at 40 and the indices at 56.
    offset = info.GetStride() / 4 * 4;
    if (bones == 2 || bones == 4)
    {
        floats(attributes[kAttributeBoneWeights], bones, offset);
        offset += bones * 4;
    }
    if (attributes[kAttributeBoneIndices] >= 0)
    {
        GLES_CALL(glEnableVertexAttribArray)(attributes[kAttributeBoneIndices]);
        // The shader declares the indices as integers, so they need the integer call;
        // glVertexAttribPointer would convert them to float.
        GLES_CALL(glVertexAttribIPointer)(attributes[kAttributeBoneIndices], bones == 4 ? 4 : bones == 2 ? 2 : 1, GL_INT,
                                          stride, reinterpret_cast<const void*>(std::intptr_t(offset)));
    }
    GLES_CALL(glBindVertexArray)(0);
    GLES_CALL(glBindBuffer)(GL_ARRAY_BUFFER, 0);
}

// Queues the mesh and, when flush is set, skins everything queued so far. An info is queued once
// however often it is passed in.
void GLESGfxDevice::SkinOnGPU(GPUSkinningInfo* baseInfo, bool flush)
{
    if (!m_GLES3 || baseInfo == nullptr)
        return;
    GPUSkinningInfoGLES30& info = *static_cast<GPUSkinningInfoGLES30*>(baseInfo);
    if (info.m_TransformFeedback == 0)
        GLES_CALL(glGenTransformFeedbacks)(1, &info.m_TransformFeedback);
    if (std::find(m_PendingSkins.begin(), m_PendingSkins.end(), &info) == m_PendingSkins.end())
        m_PendingSkins.push_back(&info);
    if (!flush)
        return;
    GLES_CALL(glEnable)(GL_RASTERIZER_DISCARD);
    for (GPUSkinningInfoGLES30* pending : m_PendingSkins)
    {
        GLESVBO* destination = static_cast<GLESVBO*>(pending->GetDestVBO());
        // Infos without a program, layout, bones or destination are passed over, and the clear
        // below drops them from the queue as well.
        if (pending->m_Program == nullptr || pending->m_VertexArray == 0 || destination == nullptr ||
            pending->m_Bones == nullptr)
            continue;
        if (gGraphicsCapsGLES.isEmulator)
            GLES_CALL(glFlush)();
        const std::size_t bytes = std::size_t(pending->GetVertexCount()) * pending->GetStride();
        DataBufferGLES30* output = destination->TakeSkinningOutput(bytes);
        // The feedback object is bound before the buffer, because the indexed buffer binding is
        // stored in it.
        GLES_CALL(glBindTransformFeedback)(GL_TRANSFORM_FEEDBACK, pending->m_TransformFeedback);
        GLES_CALL(glBindBufferBase)(GL_TRANSFORM_FEEDBACK_BUFFER, 0, output->GetName());
        UseProgramGLES(pending->m_Program->program);
        pending->m_Bones->Bind(pending->m_Program->bonesLocation);
        GLES_CALL(glBindVertexArray)(pending->m_VertexArray);
        // With points each input vertex gives exactly one output vertex, in the same order, so
        // index data for the mesh remains valid.
        GLES_CALL(glBeginTransformFeedback)(GL_POINTS);
        GLES_CALL(glDrawArrays)(GL_POINTS, 0, pending->GetVertexCount());
        GLES_CALL(glEndTransformFeedback)();
        GLES_CALL(glBindTransformFeedback)(GL_TRANSFORM_FEEDBACK, 0);
        // Must follow the draw: it gives up the bone buffer or moves to the next texture.
        pending->m_Bones->AfterDraw();
        GLES_CALL(glBindBufferBase)(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    }
    m_PendingSkins.clear();
    // Left enabled, this would make later draws produce no pixels.
    GLES_CALL(glDisable)(GL_RASTERIZER_DISCARD);
    GLES_CALL(glBindBufferBase)(GL_UNIFORM_BUFFER, 0, 0);
    GLES_CALL(glBindVertexArray)(0);
    GLES_CALL(glBindBufferBase)(GL_TRANSFORM_FEEDBACK_BUFFER, 0, 0);
    GLES_CALL(glBindTransformFeedback)(GL_TRANSFORM_FEEDBACK, 0);
}
