/*
 * Maps the names of built-in shader parameters to their slot numbers and back. Fixed arrays give
 * the name of a slot by position; BuildBuiltinParamTables turns them, with some aliases, into
 * sorted lists that the Find functions search by bisection. The lists sit behind one shared
 * pointer, so a search finds nothing before the build or after the release, while the name getters
 * read the arrays directly and work at any time.
 */
#include "Runtime/Shaders/BuiltinShaderParams.h"

#include "Runtime/Shaders/FastPropertyName.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// The position in this array is the parameter's index, which FastPropertyName packs into its ids
// and kVectorAliases repeats as plain numbers. Moving an entry therefore changes ids and breaks
// aliases. The count must match kShaderVecCount: a slot left without a name would be null and
// reach strcmp during the sort.
const char* const kBuiltinVectorNames[kShaderVecCount] = {
    "morvo_LightColor0", "morvo_LightColor1", "morvo_LightColor2", "morvo_LightColor3",
    "morvo_LightColor4", "morvo_LightColor5", "morvo_LightColor6", "morvo_LightColor7",
    "morvo_LightPosition0", "morvo_LightPosition1", "morvo_LightPosition2", "morvo_LightPosition3",
    "morvo_LightPosition4", "morvo_LightPosition5", "morvo_LightPosition6", "morvo_LightPosition7",
    "morvo_SpotDirection0", "morvo_SpotDirection1", "morvo_SpotDirection2", "morvo_SpotDirection3",
    "morvo_SpotDirection4", "morvo_SpotDirection5", "morvo_SpotDirection6", "morvo_SpotDirection7",
    "morvo_LightAtten0", "morvo_LightAtten1", "morvo_LightAtten2", "morvo_LightAtten3",
    "morvo_LightAtten4", "morvo_LightAtten5", "morvo_LightAtten6", "morvo_LightAtten7",
    "glstate_lightmodel_ambient", // 32
    "_WorldSpaceLightPos0",
    "_LightColor0",
    "_WorldSpaceCameraPos",
    "_ProjectionParams",
    "_ScreenParams",
    "_ZBufferParams",
    "_LightPositionRange",
    "morvo_Ambient", // 40
    "morvo_LightmapFade",
    "_ShadowOffsets0", "_ShadowOffsets1", "_ShadowOffsets2", "_ShadowOffsets3",
    "_LightShadowData", // 46
    "morvo_LightShadowBias",
    "_LightSplitsNear",
    "_LightSplitsFar",
    "morvo_ShadowSplitSpheres0", "morvo_ShadowSplitSpheres1", "morvo_ShadowSplitSpheres2",
    "morvo_ShadowSplitSpheres3",
    "morvo_ShadowSplitSqRadii", // 54
    "morvo_ShadowFadeCenterAndType",
    "morvo_SHAr", "morvo_SHAg", "morvo_SHAb", "morvo_SHBr", "morvo_SHBg", "morvo_SHBb", "morvo_SHC",
    "_Time", // 63
    "_SinTime",
    "_CosTime",
    "_PiTime",
    "morvo_DeltaTime",
    "morvo_4LightPosX0", "morvo_4LightPosY0", "morvo_4LightPosZ0", "morvo_4LightAtten0",
    "morvo_LightmapST", // 72
    "morvo_FogStart",
    "morvo_FogEnd",
    "morvo_FogDensity",
    "morvo_FogColor",
    "morvo_ColorSpaceGrey",
    "morvo_NPOTScale",
    "morvo_CameraWorldClipPlanes0", "morvo_CameraWorldClipPlanes1", "morvo_CameraWorldClipPlanes2",
    "morvo_CameraWorldClipPlanes3", "morvo_CameraWorldClipPlanes4", "morvo_CameraWorldClipPlanes5",
    "white_TexelSize", // 85
    "black_TexelSize",
    "red_TexelSize",
    "gray_TexelSize",
    "grey_TexelSize",
    "grayscaleRamp_TexelSize",
    "greyscaleRamp_TexelSize",
    "bump_TexelSize",
    "lightmap_TexelSize",
    "morvo_Lightmap_TexelSize",
    "morvo_LightmapInd_TexelSize",
    "morvo_LightmapThird_TexelSize",
    "_LightTextureB0_TexelSize",
    "_GUIClipTexture_TexelSize",
    "_DitherMaskLOD_TexelSize",
    "morvo_RandomRotation16_TexelSize", // 100
    "_glesFFColor",
    "_glesTextureEnvColor0", "_glesTextureEnvColor1", "_glesTextureEnvColor2", "_glesTextureEnvColor3",
    "_glesTextureEnvColor4", "_glesTextureEnvColor5", "_glesTextureEnvColor6", "_glesTextureEnvColor7",
    "_glesFrontMaterial.emission", // 110
    "_glesFrontMaterial.ambient",
    "_glesFrontMaterial.diffuse",
    "_glesFrontMaterial.specular",
    "_glesFrontMaterial.shininess",
    "_glesAlphaTestReference",
    "_glesFogColor",
    "_glesFogParams", // 117
};

// Positions are indices here too; kMatrixAliases relies on _World2Shadow being 5 and the three
// after it 6 to 8.
const char* const kBuiltinMatrixNames[kShaderMatCount] = {
    "morvo_MatrixV", "glstate_matrix_projection", "morvo_MatrixVP", "_WorldToCamera", "_CameraToWorld",
    "_World2Shadow", "_World2Shadow1", "_World2Shadow2", "_World2Shadow3", "morvo_LightmapMatrix",
    "_Projector", "_ProjectorDistance", "_ProjectorClip", "_GUIClipTextureMatrix", "_LightMatrix0",
};

// Spelling variants such as gray and grey are separate slots, 3 and 4, not aliases of one.
const char* const kBuiltinTexEnvNames[kShaderTexEnvCount] = {
    "white", "black", "red", "gray", "grey", "grayscaleRamp", "greyscaleRamp", "bump", "lightmap",
    "morvo_Lightmap", "morvo_LightmapInd", "morvo_LightmapThird", "_DitherMaskLOD", "morvo_RandomRotation16",
};

// The 15 per-draw matrices followed by the per-draw vector.
const char* const kBuiltinPerDrawNames[kShaderPerDrawMatCount + kShaderPerDrawVecCount] = {
    "glstate_matrix_mvp",
    "glstate_matrix_modelview0",
    "_Object2World",
    "_World2Object",
    "glstate_matrix_transpose_modelview0",
    "glstate_matrix_invtrans_modelview0",
    "glstate_matrix_texture0", "glstate_matrix_texture1", "glstate_matrix_texture2", "glstate_matrix_texture3",
    "glstate_matrix_texture4", "glstate_matrix_texture5", "glstate_matrix_texture6", "glstate_matrix_texture7",
    "_glesNormalMatrix",
    "morvo_Scale",
};

// One entry of a lookup list. The name is borrowed, not copied; the stored entries point at string
// literals, which last for the whole run.
struct NamedIndex
{
    const char* name;
    int index;
};

// Second names for slots that already have one. For example, glstate_light0_position leads to 8,
// the slot of morvo_LightPosition0, so both names resolve to the same index.
const NamedIndex kVectorAliases[] = {
    {"glstate_light0_diffuse", 0}, {"glstate_light1_diffuse", 1},
    {"glstate_light2_diffuse", 2}, {"glstate_light3_diffuse", 3},
    {"glstate_light0_position", 8}, {"glstate_light1_position", 9},
    {"glstate_light2_position", 10}, {"glstate_light3_position", 11},
    {"glstate_light0_attenuation", 24}, {"glstate_light1_attenuation", 25},
    {"glstate_light2_attenuation", 26}, {"glstate_light3_attenuation", 27},
    {"glstate_light0_spotDirection", 16}, {"glstate_light1_spotDirection", 17},
    {"glstate_light2_spotDirection", 18}, {"glstate_light3_spotDirection", 19},
};

// morvo_World2Shadow and morvo_World2Shadow0 both lead to 5, the slot of _World2Shadow.
const NamedIndex kMatrixAliases[] = {
    {"morvo_World2Shadow", 5}, {"morvo_World2Shadow0", 5}, {"morvo_World2Shadow1", 6},
    {"morvo_World2Shadow2", 7}, {"morvo_World2Shadow3", 8},
};

typedef std::vector<NamedIndex> LookupList;

// One list for each kind of parameter. Each must be sorted with NameLess before FindInList may
// search it.
struct BuiltinParamTables
{
    LookupList perDrawMatrices;
    LookupList perDrawVectors;
    LookupList vectors;
    LookupList matrices;
    LookupList texEnvs;
};

// Null means not built. There is no locking here; access is guarded by the callers.
BuiltinParamTables* s_BuiltinTables = nullptr;

// Orders by bytes, so case matters. The sort and the search must use this same order, or the
// bisection misses names that are present.
bool NameLess(const NamedIndex& a, const NamedIndex& b)
{
    return std::strcmp(a.name, b.name) < 0;
}

// Appends count names numbered upward from firstIndex. It leaves the list unsorted.
void FillList(LookupList& list, const char* const* names, int count, int firstIndex)
{
    for (int i = 0; i < count; ++i)
        list.push_back({names[i], firstIndex + i});
}

// Bisects a sorted list. Returns false for a missing list, a null name or an unknown name, and
// then leaves outIndex untouched; outIndex may be null when only presence matters.
bool FindInList(const LookupList* list, const char* name, int* outIndex)
{
    if (list == nullptr || name == nullptr)
        return false;
    // Only the name of the key is compared, so its index of 0 has no meaning.
    NamedIndex key = {name, 0};
    LookupList::const_iterator it = std::lower_bound(list->begin(), list->end(), key, NameLess);
    // lower_bound gives the first entry not less than the name, which may be a different, later
    // name, so equality is checked separately.
    if (it == list->end() || std::strcmp(it->name, name) != 0)
        return false;
    if (outIndex != nullptr)
        *outIndex = it->index;
    return true;
}
} // namespace

// Fills the five lists, adds the aliases and sorts. A second call without a release in between
// does nothing.
void BuildBuiltinParamTables()
{
    if (s_BuiltinTables != nullptr)
        return;
    BuiltinParamTables* tables = new BuiltinParamTables();
    FillList(tables->perDrawMatrices, kBuiltinPerDrawNames, kShaderPerDrawMatCount, 0);
    // Skips the 15 matrices at the front of the shared array. Numbering restarts at 0, so
    // morvo_Scale, entry 15 of the array, is vector 0 in this list.
    FillList(tables->perDrawVectors, kBuiltinPerDrawNames + kShaderPerDrawMatCount, kShaderPerDrawVecCount, 0);
    FillList(tables->vectors, kBuiltinVectorNames, kShaderVecCount, 0);
    tables->vectors.insert(tables->vectors.end(), std::begin(kVectorAliases), std::end(kVectorAliases));
    FillList(tables->matrices, kBuiltinMatrixNames, kShaderMatCount, 0);
    tables->matrices.insert(tables->matrices.end(), std::begin(kMatrixAliases), std::end(kMatrixAliases));
    FillList(tables->texEnvs, kBuiltinTexEnvNames, kShaderTexEnvCount, 0);
    // Sorting comes after the aliases are appended, since they have to take their places among the
    // other names.
    for (LookupList* list : {&tables->perDrawMatrices, &tables->perDrawVectors, &tables->vectors,
                             &tables->matrices, &tables->texEnvs})
        std::sort(list->begin(), list->end(), NameLess);
    // Set last, so the shared pointer leads only to complete, sorted lists.
    s_BuiltinTables = tables;
}

// May be called when nothing is built. Clearing the pointer lets a later build start afresh.
void ReleaseBuiltinParamTables()
{
    delete s_BuiltinTables;
    s_BuiltinTables = nullptr;
}

bool AreBuiltinParamTablesBuilt()
{
    return s_BuiltinTables != nullptr;
}

// Accepts aliases as well as canonical names. Without built lists it passes null on, which
// FindInList answers with false.
bool FindBuiltinVectorParam(const char* name, int* outIndex)
{
    return FindInList(s_BuiltinTables ? &s_BuiltinTables->vectors : nullptr, name, outIndex);
}

bool FindBuiltinMatrixParam(const char* name, int* outIndex)
{
    return FindInList(s_BuiltinTables ? &s_BuiltinTables->matrices : nullptr, name, outIndex);
}

bool FindBuiltinTexEnvParam(const char* name, int* outIndex)
{
    return FindInList(s_BuiltinTables ? &s_BuiltinTables->texEnvs : nullptr, name, outIndex);
}

bool FindBuiltinPerDrawMatrixParam(const char* name, int* outIndex)
{
    return FindInList(s_BuiltinTables ? &s_BuiltinTables->perDrawMatrices : nullptr, name, outIndex);
}

bool FindBuiltinPerDrawVectorParam(const char* name, int* outIndex)
{
    return FindInList(s_BuiltinTables ? &s_BuiltinTables->perDrawVectors : nullptr, name, outIndex);
}

// Gives the canonical name even for an index found through an alias: glstate_light1_position is
// found as 9, and 9 gives morvo_LightPosition1.
const char* GetBuiltinVectorParamName(int index)
{
    return kBuiltinVectorNames[index];
}

const char* GetBuiltinMatrixParamName(int index)
{
    return kBuiltinMatrixNames[index];
}

const char* GetBuiltinTexEnvParamName(int index)
{
    return kBuiltinTexEnvNames[index];
}

// Takes a position in the combined array, not an index from the vector search: a per-draw vector's
// index must first be raised by kShaderPerDrawMatCount, so vector 0 is entry 15.
const char* GetBuiltinPerDrawParamName(int index)
{
    return kBuiltinPerDrawNames[index];
}
