// The device's side of GPU programs: which program each stage has bound, the parameter values of
// a pass, and the per-draw built-in values and property-block overrides.
#include "Runtime/GfxDevice/OpenGL/GLGfxDevice.h"

#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/OpenGL/GLDispatch.h"
#include "Runtime/GfxDevice/OpenGL/GLPrograms.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace
{
// Stage 1 (vertex) caches at index 0, stage 2 (fragment) at index 1.
const unsigned kARBStageTargets[2] = {GL_VERTEX_PROGRAM_ARB, GL_FRAGMENT_PROGRAM_ARB};

// Checks both the stage value and the concrete class, because BindStageProgram and
// SetShadersThreadable later cast on the stage value alone. A linked GLSL program is accepted for
// the vertex stage only; offered for the fragment stage it is rejected, since its fragment shader
// already comes with the vertex binding.
bool AcceptedOnStage(const GpuProgram& program, int stage)
{
    if (stage == kShaderVertex)
        return (program.stage == kGLProgramARBVertex && dynamic_cast<const ARBGpuProgram*>(&program) != nullptr) ||
               (program.stage == kGLProgramGLSL && dynamic_cast<const GLSLGpuProgram*>(&program) != nullptr);
    return program.stage == kGLProgramARBFragment && dynamic_cast<const ARBGpuProgram*>(&program) != nullptr;
}

// Maps a fog mode to an index that fits arrays of kGLFogModeCount entries: 1 to 3 stay as they
// are, while 0, negative values and 4 or more become 0, the base program.
int ProgramFogIndex(int fogMode)
{
    return fogMode > 0 && fogMode < kGLFogModeCount ? fogMode : 0;
}

// The values double as indexes into BuiltinShaderParamIndices::entries and into the computed
// arrays of PrepareForDraw, so they must keep matching the order of those entries.
enum PerDrawMatrix
{
    kPerDrawMVP = 0,
    kPerDrawModelView = 1,
    kPerDrawObjectToWorld = 2,
    kPerDrawWorldToObject = 3,
    kPerDrawTransposeModelView = 4,
    kPerDrawInverseModelView = 5,
    kPerDrawComputedCount = 6, // texture and GLES normal matrices are not per-draw values here
};

// Leaves the fourth row and column alone, so the translation keeps its length while the axes are
// scaled.
void ScaleUpper3x3InPlace(Matrix4x4f& m, float scale)
{
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m.Get(row, column) *= scale;
}
} // namespace

// Clears the cached name but keeps the cached kind: the target is still enabled, only the name
// bound to it is no longer known. The next BindStageProgram with a program of that kind then sees
// a different name and binds again without toggling the target. GLSL clears the vertex slot
// because linked programs are cached there.
void GLGfxDevice::ForgetStageProgram(int kind)
{
    if (kind == kGLProgramARBVertex || kind == kGLProgramGLSL)
        m_State.program[0] = 0;
    if (kind == kGLProgramARBFragment)
        m_State.program[1] = 0;
}

// Reads the cached kind to know what to switch off, so it must run before BindStageProgram
// overwrites that kind. Updating the cache is left to the caller.
void GLGfxDevice::TurnStageProgramOff(int stage)
{
    const int slot = stage - 1;
    const int kind = m_State.shaderKind[slot];
    if (kind == kGLProgramGLSL)
    {
        gl::glUseProgramObjectARB(0);
    }
    else if (kind == kGLProgramARBVertex || kind == kGLProgramARBFragment)
    {
        gl::glDisable(GLProgramTarget(kind));
    }
    else
    {
        // With no kind cached, nothing tells which sort of program is active, so both are switched
        // off; the GLSL call is made only where the capability exists.
        if (gGraphicsCaps.gl.hasGLSL)
            gl::glUseProgramObjectARB(0);
        gl::glDisable(kARBStageTargets[slot]);
    }
}

// Brings GL and the cache for one stage to the given program with few calls: the same kind and
// name issue none, a new name of the same kind only rebinds, and a new kind first turns the old
// one off. The program must already have passed AcceptedOnStage, because the casts below are
// unchecked.
void GLGfxDevice::BindStageProgram(int fogMode, int stage, GpuProgram* program)
{
    const int slot = stage - 1;
    int& cachedKind = m_State.shaderKind[slot];
    unsigned& cachedName = m_State.program[slot];
    if (program == nullptr)
    {
        // A kind still cached means its target may be enabled even when its name was forgotten.
        if (cachedName != 0 || cachedKind != kGLProgramNone)
            TurnStageProgramOff(stage);
        cachedKind = kGLProgramNone;
        cachedName = 0;
        return;
    }
    const int kind = program->stage;
    // Must come before the comparisons below. The first request for a fog mode may compile an ARB
    // variant, which binds it in GL and calls ForgetStageProgram. As cachedName is a reference,
    // the name comparison then sees 0 and binds again, even when the variant failed and the base
    // name comes back.
    const unsigned name = kind == kGLProgramGLSL ? static_cast<GLSLGpuProgram*>(program)->GetProgram(fogMode, nullptr)
                                                 : static_cast<ARBGpuProgram*>(program)->GetProgramName(fogMode);
    if (kind != cachedKind)
    {
        // The old kind goes off first, because an active GLSL program takes precedence over ARB
        // programs: going from GLSL to ARB releases the program object before the ARB target is
        // enabled.
        TurnStageProgramOff(stage);
        if (kind == kGLProgramGLSL)
        {
            gl::glUseProgramObjectARB(name);
        }
        else
        {
            gl::glEnable(GLProgramTarget(kind));
            gl::glBindProgramARB(GLProgramTarget(kind), name);
        }
    }
    else if (name != cachedName)
    {
        if (kind == kGLProgramGLSL)
            gl::glUseProgramObjectARB(name);
        else
            gl::glBindProgramARB(GLProgramTarget(kind), name);
    }
    cachedKind = kind;
    cachedName = name;
}

// Filters the programs, binds both stages, then records and uploads the parameters. Binding has to
// precede the upload, since ApplyParameters writes to whatever program is bound at that moment.
// Each of the three arrays may be null; one that is given is indexed by shader type.
void GLGfxDevice::SetShadersThreadable(GpuProgram* const* programs, const GpuProgramParameters* const* params,
                                       const UInt8* const* paramValues)
{
    const int fogMode = ProgramFogIndex(m_CurrentFogMode);
    // Only programs of this device, supported, of the stage's kind: anything else would enable a
    // target with no valid program behind it.
    GpuProgram* usable[kShaderTypeCount] = {};
    for (int type = kShaderVertex; type <= kShaderFragment; ++type)
    {
        GpuProgram* program = programs != nullptr ? programs[type] : nullptr;
        if (program != nullptr && !program->failed && AcceptedOnStage(*program, type))
            usable[type] = program;
    }
    if (usable[kShaderVertex] != nullptr && usable[kShaderVertex]->stage == kGLProgramGLSL)
        usable[kShaderFragment] = nullptr; // the linked program holds both shaders
    BindStageProgram(fogMode, kShaderVertex, usable[kShaderVertex]);
    // After a switch to a GLSL program this entry is null, so an ARB fragment program left by the
    // previous pass gets its target disabled here.
    BindStageProgram(fogMode, kShaderFragment, usable[kShaderFragment]);

    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        GpuProgram* program = usable[type];
        const GpuProgramParameters* block = params != nullptr && program != nullptr ? params[type] : nullptr;
        m_StagePrograms[type] = program;
        // Never null: a stage without a program or block points at the empty block, so
        // PrepareForDraw can follow the pointer unchecked. The block is referred to, not copied,
        // and so has to stay alive while bound; DestroySubProgram resets the pointer before that
        // ends.
        m_StageParams[type] = block != nullptr ? block : &m_EmptyParams;
        m_ProgramParamIndices[type] = block != nullptr ? &block->builtinIndices : &m_DefaultParamIndices;
        // A program without a block stays bound and simply receives no values.
        if (program == nullptr || block == nullptr)
            continue;
        const UInt8* values = paramValues != nullptr ? paramValues[type] : nullptr;
        if (program->stage == kGLProgramGLSL)
            static_cast<GLSLGpuProgram*>(program)->ApplyParameters(*this, *block, values);
        else
            static_cast<ARBGpuProgram*>(program)->ApplyParameters(*this, *block, values);
    }
}

// Hands out the subprogram's own block rather than a copy. Out-of-range fog modes get the block of
// mode 0.
GpuProgramParameters* GLGfxDevice::CreateShaderParameters(ShaderSubProgram* subprogram, int fogMode)
{
    if (subprogram == nullptr)
        return nullptr;
    const int fogIndex = ProgramFogIndex(fogMode);
    GpuProgramParameters& block = subprogram->GetParams(fogIndex);
    GLSLGpuProgram* glsl = dynamic_cast<GLSLGpuProgram*>(subprogram->program);
    // A fog block of its own starts empty: it gets the uniforms of the variant that serves the
    // mode, or of the base program when that variant cannot be built.
    if (glsl != nullptr && fogIndex > 0 && &block != &subprogram->GetParams(0) &&
        block.state == GpuProgramParameters::kStateEmpty)
    {
        // The variant is built before its uniforms are read, because separately linked objects can
        // place the same uniform at different locations. Without this step the block would be
        // filled from the base program.
        glsl->GetProgram(fogIndex, nullptr);
        glsl->ReadUniforms(fogIndex, block);
    }
    block.MakeReady();
    return &block;
}

void GLGfxDevice::DestroySubProgram(ShaderSubProgram* subprogram)
{
    if (subprogram == nullptr)
        return;
    GpuProgram* program = subprogram->program;
    for (int type = 0; type < kShaderTypeCount; ++type)
    {
        // The null test keeps a subprogram without a program from matching every stage that has
        // nothing bound.
        const bool programGoes = program != nullptr && m_StagePrograms[type] == program;
        // Checked apart from the program, since the stage holds a bare pointer to the block that
        // would dangle after the delete.
        const bool blockGoes = std::find(std::begin(subprogram->params), std::end(subprogram->params),
                                         m_StageParams[type]) != std::end(subprogram->params);
        if (!programGoes && !blockGoes)
            continue;
        // Still bound: unbind through the cache so that nothing refers to the freed program.
        if (type == kShaderVertex || type == kShaderFragment)
            BindStageProgram(0, type, nullptr);
        m_StagePrograms[type] = nullptr;
        m_StageParams[type] = &m_EmptyParams;
        m_ProgramParamIndices[type] = &m_DefaultParamIndices;
    }
    delete subprogram;
}

// Sends the built-in matrices and scale first and the property block second, so an override aimed
// at the same parameter wins. It relies on SetShadersThreadable having bound the programs and
// recorded their blocks.
void GLGfxDevice::PrepareForDraw(bool)
{
    // The programs GL has bound for this draw, with their parameter blocks.
    struct Bound
    {
        int kind;
        const GpuProgramParameters* params;
    } bound[kShaderTypeCount];
    int boundCount = 0;
    for (int type = kShaderVertex; type <= kShaderFragment; ++type)
    {
        // A linked GLSL program is recorded for the vertex stage only, so it appears once and gets
        // each value once.
        if (m_StagePrograms[type] != nullptr && m_State.shaderKind[type - 1] != kGLProgramNone)
            bound[boundCount++] = Bound{m_StagePrograms[type]->stage, m_StageParams[type]};
    }

    Matrix4x4f computed[kPerDrawComputedCount];
    bool haveComputed[kPerDrawComputedCount] = {};
    Matrix4x4f worldView;
    MatrixProduct4x4(m_View, m_World, worldView);
    // Computes a matrix only when a program asks for it and at most once per draw; both stages
    // share the result.
    auto perDrawMatrix = [&](int which) -> const Matrix4x4f& {
        if (haveComputed[which])
            return computed[which];
        Matrix4x4f& m = computed[which];
        switch (which)
        {
            case kPerDrawMVP: MatrixProduct4x4(m_DeviceProjection, worldView, m); break;
            case kPerDrawModelView: m = worldView; break;
            case kPerDrawObjectToWorld: m = m_World; break;
            case kPerDrawTransposeModelView: TransposeMatrix4x4(worldView, m); break;
            default:
            {
                // The inverse of the object's transform; under rescaled normals the normals were
                // shrunk by the inverse scale, so the inverse takes that scale out first.
                Matrix4x4f source = which == kPerDrawWorldToObject ? m_World : worldView;
                // With m_InverseScale[3] at 0.5, the axes of a uniformly doubled object return to
                // unit length before the inversion, while the translation stays as it was.
                if (m_State.normalization == 1)
                    ScaleUpper3x3InPlace(source, m_InverseScale[3]);
                // When the inversion reports failure, the program gets the identity instead of an
                // unusable result.
                if (!InvertAffineMatrix(source, m))
                    m.SetIdentity();
                break;
            }
        }
        haveComputed[which] = true;
        return m;
    };

    for (int i = 0; i < boundCount; ++i)
    {
        const BuiltinShaderParamIndices& indices = bound[i].params->builtinIndices;
        for (int which = 0; which < kPerDrawComputedCount; ++which)
        {
            if (indices.IsUsed(which))
                SendGLProgramMatrix(bound[i].kind, indices.entries[which].index, indices.entries[which].rows,
                                    perDrawMatrix(which).GetPtr());
        }
        if (indices.IsUsed(BuiltinShaderParamIndices::kScaleEntry))
        {
            const BuiltinShaderParamIndices::Entry& scale = indices.entries[BuiltinShaderParamIndices::kScaleEntry];
            // The clamp keeps the component count within what the sender can pick a call for; an
            // entry with 0 columns is sent as one component.
            SendGLProgramVector(bound[i].kind, scale.index, 0, std::clamp<int>(scale.columns, 1, 4), m_InverseScale);
        }
    }

    // The property block overrides values for this one draw.
    if (m_PropertyBlock.IsEmpty())
        return;
    const dynamic_array<std::uint32_t>& words = m_PropertyBlock.GetValues();
    for (const PropertyBlockEntry& entry : m_PropertyBlock.GetEntries())
    {
        // A count of 0 stands for a single value, so a 4x4 matrix with count 0 still takes 16
        // words.
        const std::size_t size = std::size_t(entry.rows) * entry.columns * std::max<std::uint32_t>(entry.count, 1);
        // An entry reaching past the stored words is skipped. At offset 20 a 4x4 matrix needs at
        // least 36 words; a texture entry with 0 rows still needs one, because its texture is read
        // from there.
        if (std::size_t(entry.offset) + std::max<std::size_t>(size, 1) > words.size())
            continue;
        const float* floats = reinterpret_cast<const float*>(words.data() + entry.offset);
        FastPropertyName name;
        name.index = entry.name;
        // An entry is offered to each bound program, so a name used by both ARB stages is set in
        // both.
        for (int i = 0; i < boundCount; ++i)
        {
            const GpuProgramParameters& params = *bound[i].params;
            if (entry.textureDimension != 0)
            {
                const GpuProgramParameters::TextureParameter* texture = params.FindTextureParam(name, entry.textureDimension);
                if (texture == nullptr)
                    continue;
                int unit = texture->index;
                if (bound[i].kind == kGLProgramGLSL)
                {
                    // For GLSL the index packs two numbers: the low 8 bits are the texture unit,
                    // the rest the sampler uniform's location. An index of 0x305 sets the uniform
                    // at location 3 to unit 5, and the texture is then bound to unit 5.
                    unit = texture->index & 0xFF;
                    gl::glUniform1ivARB(texture->index >> 8, 1, &unit);
                }
                SetTexture(kShaderFragment, unit, texture->samplerIndex, words[entry.offset],
                           TextureDimension(entry.textureDimension), std::numeric_limits<float>::infinity());
                continue;
            }
            int constantBuffer = -1;
            const GpuProgramParameters::ValueParameter* param = params.FindValueParam(name, constantBuffer);
            // The senders reach only plain uniforms and local parameters, so a match reported
            // inside a constant buffer is passed over.
            if (param == nullptr || constantBuffer >= 0)
                continue;
            if (entry.rows * entry.columns >= 16)
            {
                // The row count comes from the program's parameter, not from the entry, so an ARB
                // program that reserved three rows gets three.
                SendGLProgramMatrix(bound[i].kind, param->index, param->rows, floats);
            }
            else
            {
                const float vector[4] = {floats[0], entry.columns == 4 ? floats[1] : 0.0f,
                                         entry.columns == 4 ? floats[2] : 0.0f, entry.columns == 4 ? floats[3] : 0.0f};
                SendGLProgramVector(bound[i].kind, param->index, param->type, param->columns, vector);
            }
        }
    }
    // Emptied once sent, so the next draw starts without these overrides.
    m_PropertyBlock.Clear();
}
