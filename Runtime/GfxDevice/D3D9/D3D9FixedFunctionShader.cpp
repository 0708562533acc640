/*
 * Turns a 64-bit fixed-function key into a vs_2_0 vertex shader and keeps the result per key.
 * BuildFixedFunctionFragments picks pieces of assembly from a static library, and AddFragment puts
 * each piece after the ones it depends on. GenerateVertexShaderText walks that list: it numbers
 * the inputs, finds how long each named value lives, hands out registers and fills in the
 * placeholders. GetFixedFunctionVertexShader assembles the text and stores shader, constant mask
 * and text in one shared map. The map owns the shaders until ClearFixedFunctionVertexShaderCache,
 * which the device's destructor calls before the device goes.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/GfxDevice/D3D9/D3D9FixedFunction.h"
#include "Runtime/GfxDevice/D3D9/D3D9ShaderProgram.h"

// The generated vertex shader of the fixed-function path: a library of text fragments, the list a
// key asks for, and the text with registers allocated over the list.

namespace
{
enum Input : std::uint32_t
{
    kInPosition = 0x1,
    kInNormal = 0x2,
    kInUV0 = 0x4,
    kInUV1 = 0x8,
    kInColor = 0x10,
};
// The bit positions index kDependencyFragments, so a new bit needs an entry at the same place
// there and a higher loop bound in AddFragment.
enum Dependency : std::uint32_t
{
    kDepCPOS = 0x1,
    kDepCNOR = 0x2,
    kDepVIEW = 0x4,
    kDepREFL = 0x8,
    kDepNORM = 0x10,
};

// The w of the eye normal serves as the register offset of the loop, since dp3 reads only xyz. c48
// gives the first offset for the light type, the integer register the number of passes, and
// LOOP_TAIL adds c45.y per pass. That step has to equal the spacing of the lights: with a step of
// 4, offset 0 reads c60 to c63 and the next pass c64 to c67.
#define LOOP_HEAD(reg, counter) "mov $O_CNOR.w, c48." reg "\nrep " counter "\n  mova a0.x, $O_CNOR.w\n"
#define LOOP_TAIL "  add $O_CNOR.w, $O_CNOR.w, c45.y\nendrep\n"
// The vector from the vertex to the light in TMP1 (normalised, length in TMP1.w) and the squared
// distance in TMP0.w.
#define TO_LIGHT                                                                                                       \
    "  add $TMP1.xyz, -$O_CPOS, c60[a0.x]\n  dp3 $TMP0.w, $TMP1, $TMP1\n  rsq $TMP1.w, $TMP0.w\n"                   \
    "  mul $TMP1.xyz, $TMP1, $TMP1.w\n"

// The second field must follow the registers the text reads: 0x1 is c0 to c3, 0x2 c4 to c7, 0x4 c8
// to c10, 0x8 the texture matrices, 0x10 c44, 0x20 c57, 0x40 c45, 0x80 c46, 0x100 c47, and 0x200
// c48 with the lights from c60 on. The dp4 form needs matrix rows in c0 to c3, whereas kCPOS and
// kCNOR multiply by columns.
const FFFragment kPosition = {kInPosition, 0x1, 0, 0, 0, "", "",
                              "dp4 oPos.x, $IPOS, c0\ndp4 oPos.y, $IPOS, c1\ndp4 oPos.z, $IPOS, c2\n"
                              "dp4 oPos.w, $IPOS, c3\n"};
const FFFragment kNORM = {kInNormal, 0, 0, 0, 0, "", "NORM", "mov $O_NORM, $INOR\n"};
// NORM is rewritten in place, so later pieces see unit normals. The detour through TMP0 is needed
// because nrm may not write the register it reads.
const FFFragment kNormalizeNormals = {0, 0, kDepNORM, 0, 1, "NORM", "NORM", "nrm $TMP0.xyz, $O_NORM\nmov $O_NORM.xyz, $TMP0\n"};
const FFFragment kOPOS = {kInPosition, 0, 0, 0, 0, "", "OPOS", "mov $O_OPOS, $IPOS\n"};
const FFFragment kCPOS = {kInPosition, 0x2, 0, 0, 0, "", "CPOS",
                          "mul $O_CPOS, $IPOS.y, c5\nmad $O_CPOS, c4, $IPOS.x, $O_CPOS\n"
                          "mad $O_CPOS, c6, $IPOS.z, $O_CPOS\nmad $O_CPOS, c7, $IPOS.w, $O_CPOS\n"};
// Only three columns take part, so a translation cannot reach the normal. The result is not
// normalised again, so its length depends on the scale in c8 to c10.
const FFFragment kCNOR = {0, 0x4, kDepNORM, 0, 0, "NORM", "CNOR",
                          "mul $O_CNOR, $O_NORM.y, c9\nmad $O_CNOR, c8, $O_NORM.x, $O_CNOR\n"
                          "mad $O_CNOR, c10, $O_NORM.z, $O_CNOR\n"};
// The eye is the origin of view space, so the direction to it is the negated position divided by
// its length.
const FFFragment kVIEW = {0, 0, kDepCPOS, 0, 0, "CPOS", "VIEW",
                          "dp3 $O_VIEW.w, $O_CPOS, $O_CPOS\nrsq $O_VIEW.w, $O_VIEW.w\nmul $O_VIEW, -$O_CPOS, $O_VIEW.w\n"};
// Computes R = 2(N.V)N - V, with the doubled dot product held in w. For N = (0, 0, 1) and V =
// (0.6, 0, 0.8), w is 1.6 and R is (-0.6, 0, 0.8).
const FFFragment kREFL = {0, 0, kDepCNOR | kDepVIEW, 0, 0, "CNOR VIEW", "REFL",
                          "mov $O_REFL.xyz, $O_VIEW\ndp3 $O_REFL.w, $O_REFL, $O_CNOR\n"
                          "add $O_REFL.w, $O_REFL.w, $O_REFL.w\nmad $O_REFL.xyz, $O_REFL.w, $O_CNOR, -$O_REFL\n"};
// Sphere mapping divides x and y by twice the length of (x, y, z + 1) and adds a half, which takes
// c45.y = 4, c45.z = 1 and c45.w = 0.5. For R = (-0.6, 0, 0.8) the squares sum to 3.6, four times
// that is 14.4, rsq gives about 0.264 and the coordinate is about (0.342, 0.5).
const FFFragment kSPHR = {0, 0x40, kDepREFL, 0, 1, "REFL", "SPHR",
                          "mul $TMP0.xy, $O_REFL, $O_REFL\nadd $O_SPHR.w, $TMP0.y, $TMP0.x\n"
                          "add $O_SPHR.z, $O_REFL.z, c45.z\nmad $O_SPHR.z, $O_SPHR.z, $O_SPHR.z, $O_SPHR.w\n"
                          "mul $O_SPHR.z, $O_SPHR.z, c45.y\nrsq $O_SPHR.z, $O_SPHR.z\n"
                          "mad $O_SPHR.xy, $O_REFL, $O_SPHR.z, c45.w\n"};
const FFFragment kUV0 = {kInUV0, 0, 0, 0, 0, "", "UV0", "mov $O_UV0, $IUV0\n"};
const FFFragment kUV1 = {kInUV1, 0, 0, 0, 0, "", "UV1", "mov $O_UV1, $IUV1\n"};
const FFFragment kTexcoordCopy = {0, 0, 0, 0, 0, "$0", "", "mov oT$PARAM, $I_0\n"};
// The source's z and w are not read, and the translation in $TMPARAM3 is added whole, as if the
// last coordinate were one.
const FFFragment kTexcoordMatrix2 = {0, 0x8, 0, 1, 1, "$0", "",
                                     "mul $TMP0, $I_0.y, $TMPARAM1\nmad $TMP0, $TMPARAM0, $I_0.x, $TMP0\n"
                                     "add oT$PARAM, $TMPARAM3, $TMP0\n"};
// Serves matrix kinds 2 and 3 alike; the source's w is not read here either.
const FFFragment kTexcoordMatrix3 = {0, 0x8, 0, 1, 1, "$0", "",
                                     "mul $TMP0, $I_0.y, $TMPARAM1\nmad $TMP0, $TMPARAM0, $I_0.x, $TMP0\n"
                                     "mad $TMP0, $TMPARAM2, $I_0.z, $TMP0\nadd oT$PARAM, $TMPARAM3, $TMP0\n"};
const FFFragment kColorCopy = {kInColor, 0, 0, 0, 0, "", "", "mov oD0, $ICOL\n"};
const FFFragment kWhite = {0, 0x40, 0, 0, 0, "", "", "mov oD0, c45.z\n"};
// Colour starts at c45.x and alpha at c45.z. The light loops add to xyz only, so alpha keeps its
// start value until the closing piece scales it.
const FFFragment kDiffuseStart = {0, 0x40, 0, 0, 0, "", "DIFF", "mov $O_DIFF, c45.xxxz\n"};
const FFFragment kDiffuseSpecularStart = {0, 0x40, 0, 0, 0, "", "DIFF SPEC", "mov $O_DIFF, c45.xxxz\nmov $O_SPEC, c45.x\n"};

// Lights behind the surface are dropped by arithmetic, not by a branch: slt yields 1 or 0 as a
// factor. An N.L of 0.5 adds half of c62, and one of -0.3 adds nothing.
const FFFragment kDirectionalLights = {
    0, 0x240, kDepCNOR, 0, 1, "CNOR", "DIFF",
    LOOP_HEAD("y", "i1") "  dp3 $TMP0.x, $O_CNOR, c61[a0.x]\n  slt $TMP0.w, c45.x, $TMP0.x\n"
                         "  mul $TMP0.xyz, $TMP0.x, c62[a0.x]\n  mad $O_DIFF.xyz, $TMP0.w, $TMP0, $O_DIFF\n" LOOP_TAIL};
// The falloff is 1 / (1 + c63.w * d2), forced to zero once the squared distance d2 exceeds c63.z.
// With c63.w = 0.25 and c63.z = 25, d2 = 4 gives 0.5, while d2 = 36 gives 0.1 and is cut to 0.
// c45.z goes through a temporary because a vs_2_0 instruction can read only one constant register.
const FFFragment kPointLights = {
    0, 0x240, kDepCPOS | kDepCNOR, 0, 3, "CNOR CPOS", "DIFF",
    LOOP_HEAD("z", "i2") TO_LIGHT "  dp3 $TMP1.x, $O_CNOR, $TMP1\n  slt $TMP1.y, c63[a0.x].z, $TMP0.w\n"
                                  "  mov $TMP1.z, c45.z\n  mad $TMP0.w, c63[a0.x].w, $TMP0.w, $TMP1.z\n"
                                  "  rcp $TMP0.w, $TMP0.w\n  mad $TMP0.w, $TMP1.y, -$TMP0.w, $TMP0.w\n"
                                  "  sge $TMP1.y, $TMP1.x, c45.x\n  mul $TMP2, $TMP1.x, c62[a0.x]\n"
                                  "  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP1.y, $TMP2, $O_DIFF\n" LOOP_TAIL};
const FFFragment kSpotLights = {
    0, 0x240, kDepCPOS | kDepCNOR, 0, 3, "CNOR CPOS", "DIFF",
    LOOP_HEAD("x", "i0") TO_LIGHT "  dp3 $TMP1.w, $O_CNOR, $TMP1\n  dp3 $TMP1.x, $TMP1, c61[a0.x]\n"
                                  "  add $TMP1.x, $TMP1.x, -c63[a0.x].y\n  mul $TMP1.x, $TMP1.x, c63[a0.x].x\n"
                                  "  mov $TMP1.z, c45.z\n  mad $TMP1.y, c63[a0.x].w, $TMP0.w, $TMP1.z\n"
                                  "  rcp $TMP1.y, $TMP1.y\n  slt $TMP0.w, c63[a0.x].z, $TMP0.w\n"
                                  "  mad $TMP0.w, $TMP0.w, -$TMP1.y, $TMP1.y\n  max $TMP1.x, $TMP1.x, c45.x\n"
                                  "  min $TMP1.x, $TMP1.x, c45.z\n  mul $TMP0.w, $TMP0.w, $TMP1.x\n"
                                  "  sge $TMP1.x, $TMP1.w, c45.x\n  mul $TMP2, $TMP1.w, c62[a0.x]\n"
                                  "  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP1.x, $TMP2, $O_DIFF\n" LOOP_TAIL};
// The highlight is the normal dotted with the normalised sum of light and view direction, raised
// to c47.w. max keeps a negative base out of pow, and the factor in TMP0.w removes the highlight
// where the surface faces away from the light.
const FFFragment kDirectionalLightsSpecular = {
    0, 0x340, kDepCNOR | kDepVIEW, 0, 2, "CNOR VIEW", "DIFF SPEC",
    LOOP_HEAD("y", "i1") "  mov $TMP0.xyz, c61[a0.x]\n  dp3 $TMP1.x, $O_CNOR, $TMP0\n  slt $TMP0.w, c45.x, $TMP1.x\n"
                         "  mul $TMP1, $TMP1.x, c62[a0.x]\n  mad $O_DIFF.xyz, $TMP0.w, $TMP1, $O_DIFF\n"
                         "  add $TMP0.xyz, $TMP0, $O_VIEW\n  nrm $TMP1.xyz, $TMP0\n  dp3 $TMP1.w, $TMP1, $O_CNOR\n"
                         "  max $TMP1.w, $TMP1.w, c45.x\n  pow $TMP1.w, $TMP1.w, c47.w\n"
                         "  mul $TMP1.w, $TMP1.w, $TMP0.w\n  mad $O_SPEC.xyz, $TMP1.w, c62[a0.x], $O_SPEC\n" LOOP_TAIL};
// N.L and the falloff live in TMP0 here, because TMP1 must keep the light direction until the half
// vector is formed.
const FFFragment kPointLightsSpecular = {
    0, 0x340, kDepCPOS | kDepCNOR | kDepVIEW, 0, 3, "CNOR CPOS VIEW", "DIFF SPEC",
    LOOP_HEAD("z", "i2") TO_LIGHT "  dp3 $TMP0.x, $O_CNOR, $TMP1\n  slt $TMP0.y, c63[a0.x].z, $TMP0.w\n"
                                  "  mov $TMP0.z, c45.z\n  mad $TMP0.w, c63[a0.x].w, $TMP0.w, $TMP0.z\n"
                                  "  rcp $TMP0.w, $TMP0.w\n  mad $TMP0.w, $TMP0.y, -$TMP0.w, $TMP0.w\n"
                                  "  sge $TMP0.y, $TMP0.x, c45.x\n  mul $TMP2, $TMP0.x, c62[a0.x]\n"
                                  "  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP0.y, $TMP2, $O_DIFF\n"
                                  "  add $TMP2.xyz, $TMP1, $O_VIEW\n  nrm $TMP1.xyz, $TMP2\n"
                                  "  dp3 $TMP1.w, $TMP1, $O_CNOR\n  max $TMP1.w, $TMP1.w, c45.x\n"
                                  "  pow $TMP1.w, $TMP1.w, c47.w\n  mul $TMP1.w, $TMP1.w, $TMP0.w\n"
                                  "  mul $TMP1.w, $TMP1.w, $TMP0.y\n  mad $O_SPEC.xyz, $TMP1.w, c62[a0.x], $O_SPEC\n" LOOP_TAIL};
// TMP0.x is used twice: first for the cone factor and, once that is multiplied into TMP0.w, for
// the facing test that gates both the diffuse and the specular sum.
const FFFragment kSpotLightsSpecular = {
    0, 0x340, kDepCPOS | kDepCNOR | kDepVIEW, 0, 3, "CNOR CPOS VIEW", "DIFF SPEC",
    LOOP_HEAD("x", "i0") TO_LIGHT "  dp3 $TMP1.w, $O_CNOR, $TMP1\n  dp3 $TMP0.x, $TMP1, c61[a0.x]\n"
                                  "  add $TMP0.x, $TMP0.x, -c63[a0.x].y\n  mul $TMP0.x, $TMP0.x, c63[a0.x].x\n"
                                  "  mov $TMP0.z, c45.z\n  mad $TMP0.y, c63[a0.x].w, $TMP0.w, $TMP0.z\n"
                                  "  rcp $TMP0.y, $TMP0.y\n  slt $TMP0.w, c63[a0.x].z, $TMP0.w\n"
                                  "  mad $TMP0.w, $TMP0.w, -$TMP0.y, $TMP0.y\n  max $TMP0.x, $TMP0.x, c45.x\n"
                                  "  min $TMP0.x, $TMP0.x, c45.z\n  mul $TMP0.w, $TMP0.w, $TMP0.x\n"
                                  "  sge $TMP0.x, $TMP1.w, c45.x\n  mul $TMP2, $TMP1.w, c62[a0.x]\n"
                                  "  mul $TMP2, $TMP0.w, $TMP2\n  mad $O_DIFF.xyz, $TMP0.x, $TMP2, $O_DIFF\n"
                                  "  add $TMP2.xyz, $TMP1, $O_VIEW\n  nrm $TMP1.xyz, $TMP2\n"
                                  "  dp3 $TMP1.w, $TMP1, $O_CNOR\n  max $TMP1.w, $TMP1.w, c45.x\n"
                                  "  pow $TMP2.x, $TMP1.w, c47.w\n  mul $TMP2.x, $TMP2.x, $TMP0.w\n"
                                  "  mul $TMP2.x, $TMP2.x, $TMP0.x\n  mad $O_SPEC.xyz, $TMP2.x, c62[a0.x], $O_SPEC\n" LOOP_TAIL};
#undef LOOP_HEAD
#undef LOOP_TAIL
#undef TO_LIGHT

// c44 is added to xyz only, so it does not change alpha, which comes from c46.w. min caps the
// channels at c45.z.
const FFFragment kDiffuseEnd = {0, 0xD0, 0, 0, 0, "DIFF", "",
                                "mul $O_DIFF, $O_DIFF, c46\nadd $O_DIFF.xyz, $O_DIFF, c44\nmin oD0, $O_DIFF, c45.z\n"};
const FFFragment kDiffuseEndEmission = {kInColor, 0xD0, 0, 0, 0, "DIFF", "",
                                        "mul $O_DIFF, $O_DIFF, c46\nadd $O_DIFF.xyz, c44, $O_DIFF\n"
                                        "add $O_DIFF, $O_DIFF, $ICOL\nmin oD0, $O_DIFF, c45.z\n"};
// The vertex colour stands in for c46 on the lit part and also scales c57, which is why the mask
// has 0x20 and lacks 0x80.
const FFFragment kDiffuseEndAmbientDiffuse = {kInColor, 0x70, 0, 0, 0, "DIFF", "",
                                              "mul $O_DIFF, $O_DIFF, $ICOL\nmad $O_DIFF.xyz, $ICOL, c57, $O_DIFF\n"
                                              "add $O_DIFF.xyz, $O_DIFF, c44\nmin oD0, $O_DIFF, c45.z\n"};
const FFFragment kSpecularEnd = {0, 0x140, 0, 0, 0, "SPEC", "", "mul $O_SPEC, $O_SPEC, c47\nmin oD1, $O_SPEC, c45.z\n"};

// The dependency bits, lowest first.
const FFFragment* const kDependencyFragments[5] = {&kCPOS, &kCNOR, &kVIEW, &kREFL, &kNORM};

// By coordinate source 0-6: the fragment that makes the coordinates and the value it names.
const FFFragment* const kSourceFragments[7] = {&kUV0, &kUV1, &kSPHR, &kOPOS, &kCPOS, &kREFL, &kCNOR};
// Each name has to match the output name of the fragment in the same slot, since a unit's
// coordinate entry finds its register through it.
const char* const kSourceNames[7] = {"UV0", "UV1", "SPHR", "OPOS", "CPOS", "REFL", "CNOR"};

bool SameParameter(const char* a, const char* b)
{
    if (a == nullptr || b == nullptr)
        return a == b;
    return std::strcmp(a, b) == 0;
}

std::vector<std::string> Words(const char* text)
{
    std::vector<std::string> words;
    std::string word;
    for (const char* c = text; c != nullptr && *c != 0; ++c)
    {
        if (*c == ' ')
        {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        }
        else
            word += *c;
    }
    if (!word.empty())
        words.push_back(word);
    return words;
}

// The search resumes behind the inserted text, so a replacement is not scanned again. Matches are
// plain substrings, so no placeholder may be the beginning of another; $TMP0 and $TMPARAM0 differ
// early enough.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A value handed from fragment to fragment. first and last are list indices, both inclusive, and
// reg stays -1 when no register was free, in which case the placeholder remains in the text.
struct NamedValue
{
    std::string placeholder; // "$O_" and the name
    int first, last;
    int reg = -1;
};

// Finds the value or starts one that lives for the given entry alone. The reference points into
// the vector, so a later call that appends may invalidate it; use it at once.
NamedValue& ValueNamed(std::vector<NamedValue>& values, const std::string& placeholder, int entry)
{
    for (NamedValue& value : values)
        if (value.placeholder == placeholder)
            return value;
    values.push_back(NamedValue{placeholder, entry, entry});
    return values.back();
}

// The name a fragment's input word stands for at an entry: "$n" is the n-th word of the
// parameter.
std::string InputValueName(const std::string& word, const FFFragmentEntry& entry)
{
    // With the parameter "UV1", $0 names UV1. A digit past the last word gives an empty name,
    // which the generator skips.
    if (word.size() == 2 && word[0] == '$' && word[1] >= '0' && word[1] <= '9')
    {
        const std::vector<std::string> parameter = Words(entry.parameter);
        const std::size_t n = std::size_t(word[1] - '0');
        return n < parameter.size() ? parameter[n] : std::string();
    }
    return word;
}

// vs_2_0 offers r0 to r11, and named values and scratch temporaries share them.
enum { kTempRegisters = 12 };

struct CachedVertexShader
{
    IDirect3DVertexShader9* shader;
    std::uint32_t constantMask;
    std::string text;
};
std::map<std::uint64_t, CachedVertexShader> sVertexShaders;
} // namespace

// Adding kREFL to an empty list gives kNORM, kCNOR, kCPOS, kVIEW, kREFL. Dependencies go in
// without parameter and with key -1, the same form as the coordinate sources, so a value wanted
// twice is computed once. The recursion relies on the dependencies having no cycle.
void AddFragment(FFFragmentList& list, const FFFragment* fragment, const char* parameter, int key)
{
    for (int i = 0; i < list.count; ++i)
        if (list.entries[i].fragment == fragment && list.entries[i].key == key &&
            SameParameter(list.entries[i].parameter, parameter))
            return;
    for (int bit = 0; bit < 5; ++bit)
        if ((fragment->dependencies & (1u << bit)) != 0)
            AddFragment(list, kDependencyFragments[bit], nullptr, -1);
    // The library's combinations stay well below the list's size.
    if (list.count < FFFragmentList::kMaxEntries)
        list.entries[list.count++] = FFFragmentEntry{fragment, parameter, key};
}

void BuildFixedFunctionFragments(std::uint64_t key, FFFragmentList& list)
{
    list.count = 0;
    AddFragment(list, &kPosition, nullptr, -1);
    const bool vertexColors = (key & D3D9FFKey::kVertexColors) != 0;
    const bool normalize = (key & D3D9FFKey::kNormalize) != 0;
    if ((key & D3D9FFKey::kLighting) != 0)
    {
        const bool specular = (key & D3D9FFKey::kSpecular) != 0;
        // Has to come before the lights, which pull in kCNOR: a normalisation listed after that
        // would no longer affect the eye normal.
        if (normalize)
            AddFragment(list, &kNormalizeNormals, nullptr, -1);
        // The light loops only add to DIFF and SPEC, so the start values must be written first;
        // with no light type set, the closing piece uses them as they are.
        AddFragment(list, specular ? &kDiffuseSpecularStart : &kDiffuseStart, nullptr, -1);
        if ((key & D3D9FFKey::kDirectionalLights) != 0)
            AddFragment(list, specular ? &kDirectionalLightsSpecular : &kDirectionalLights, nullptr, -1);
        if ((key & D3D9FFKey::kPointLights) != 0)
            AddFragment(list, specular ? &kPointLightsSpecular : &kPointLights, nullptr, -1);
        if ((key & D3D9FFKey::kSpotLights) != 0)
            AddFragment(list, specular ? &kSpotLightsSpecular : &kSpotLights, nullptr, -1);
        const int colorMaterial = vertexColors ? D3D9FFKey::ColorMaterial(key) : 0;
        AddFragment(list,
                    colorMaterial == 1   ? &kDiffuseEndEmission
                    : colorMaterial == 2 ? &kDiffuseEndAmbientDiffuse
                                         : &kDiffuseEnd,
                    nullptr, -1);
        if (specular)
            AddFragment(list, &kSpecularEnd, nullptr, -1);
    }
    else
        AddFragment(list, vertexColors ? &kColorCopy : &kWhite, nullptr, -1);

    // A source value outside the table reads coordinate set 0.
    const int units = std::min(D3D9FFKey::UnitCount(key), int(FFVertexState::kMaxUnits));
    // One pass makes the values and a second writes the outputs, so units with the same source
    // share one computation. The count field can hold 15, hence the cap at 8.
    for (int unit = 0; unit < units; ++unit)
    {
        const int source = D3D9FFKey::Source(key, unit) < 7 ? D3D9FFKey::Source(key, unit) : 0;
        // These three sources depend on the normal. In an unlit key nothing has asked for
        // normalisation yet; in a lit one the call finds the entry already listed.
        if (normalize && (source == 2 || source == 5 || source == 6))
            AddFragment(list, &kNormalizeNormals, nullptr, -1);
        AddFragment(list, kSourceFragments[source], nullptr, -1);
    }
    static const FFFragment* const kCoordinateFragments[4] = {&kTexcoordCopy, &kTexcoordMatrix2, &kTexcoordMatrix3,
                                                              &kTexcoordMatrix3};
    for (int unit = 0; unit < units; ++unit)
    {
        const int source = D3D9FFKey::Source(key, unit) < 7 ? D3D9FFKey::Source(key, unit) : 0;
        AddFragment(list, kCoordinateFragments[D3D9FFKey::MatrixKind(key, unit)], kSourceNames[source], unit);
    }
}

// Gathers inputs, lifetimes and the constant mask, then gives out registers, then writes the text.
// The lifetimes must be complete before the first register is given, because the last reader of a
// value may come far down the list.
void GenerateVertexShaderText(const FFFragmentList& list, std::string& text, std::uint32_t* constantMask)
{
    static const std::uint32_t kInputBits[5] = {kInPosition, kInNormal, kInUV0, kInUV1, kInColor};
    static const char* const kInputPlaceholders[5] = {"$IPOS", "$INOR", "$IUV0", "$IUV1", "$ICOL"};
    static const char* const kDeclarations[5] = {"dcl_position", "dcl_normal", "dcl_texcoord0", "dcl_texcoord1",
                                                 "dcl_color"};
    // Inputs in order of first use: the k-th is v<k>.
    int inputRegister[5] = {-1, -1, -1, -1, -1};
    int inputOrder[5];
    int inputCount = 0;
    std::vector<NamedValue> values;
    std::uint32_t mask = 0;
    for (int e = 0; e < list.count; ++e)
    {
        const FFFragmentEntry& entry = list.entries[e];
        for (int i = 0; i < 5; ++i)
            if ((entry.fragment->inputs & kInputBits[i]) != 0 && inputRegister[i] < 0)
            {
                inputRegister[i] = inputCount;
                inputOrder[inputCount++] = i;
            }
        // A value written by several entries, such as DIFF, keeps its first index and only extends
        // last, so it stays in one register from the start piece to the closing one.
        for (const std::string& name : Words(entry.fragment->outputNames))
            ValueNamed(values, "$O_" + name, e).last = e;
        for (const std::string& word : Words(entry.fragment->inputNames))
        {
            const std::string name = InputValueName(word, entry);
            if (!name.empty())
                ValueNamed(values, "$O_" + name, e).last = e;
        }
        mask |= entry.fragment->constants;
    }
    // Each value takes the lowest register free over its whole life.
    std::vector<std::vector<bool>> busy(kTempRegisters, std::vector<bool>(std::size_t(list.count), false));
    // Both ends count as busy, so an entry's output never shares a register with a value that
    // entry reads. A value living over entries 1 to 4 takes r0, one over 2 to 3 takes r1, and one
    // starting at 5 can have r0 again.
    for (NamedValue& value : values)
        for (int reg = 0; reg < kTempRegisters && value.reg < 0; ++reg)
        {
            bool free = true;
            for (int e = value.first; free && e <= value.last; ++e)
                free = !busy[std::size_t(reg)][std::size_t(e)];
            if (!free)
                continue;
            value.reg = reg;
            for (int e = value.first; e <= value.last; ++e)
                busy[std::size_t(reg)][std::size_t(e)] = true;
        }

    text = "vs_2_0\n";
    for (int k = 0; k < inputCount; ++k)
        text += std::string(kDeclarations[inputOrder[k]]) + " v" + std::to_string(k) + "\n";
    for (int e = 0; e < list.count; ++e)
    {
        const FFFragmentEntry& entry = list.entries[e];
        std::string code = entry.fragment->text;
        for (int i = 0; i < 5; ++i)
            if (inputRegister[i] >= 0)
                ReplaceAll(code, kInputPlaceholders[i], "v" + std::to_string(inputRegister[i]));
        for (const std::string& word : Words(entry.fragment->inputNames))
        {
            const std::string name = InputValueName(word, entry);
            const std::string placeholder = word[0] == '$' ? "$I_" + word.substr(1) : "$O_" + word;
            for (const NamedValue& value : values)
                if (value.placeholder == "$O_" + name && value.reg >= 0)
                    ReplaceAll(code, placeholder, "r" + std::to_string(value.reg));
        }
        if (entry.fragment->outputNames[0] != 0)
            for (const NamedValue& value : values)
                if (value.reg >= 0)
                    ReplaceAll(code, value.placeholder, "r" + std::to_string(value.reg));
        // Scratch registers are those no value holds at this entry. They are not marked busy, so
        // the next entry can reuse them. With r0 and r2 taken, $TMP0 becomes r1 and $TMP1 becomes
        // r3.
        for (int t = 0, reg = 0; t < entry.fragment->temporaries && reg < kTempRegisters; ++reg)
        {
            if (busy[std::size_t(reg)][std::size_t(e)])
                continue;
            ReplaceAll(code, "$TMP" + std::to_string(t), "r" + std::to_string(reg));
            ++t;
        }
        if (entry.key >= 0)
            ReplaceAll(code, "$PARAM", std::to_string(entry.key));
        // Each unit has four registers from c12 on: unit 2 reads c20 to c23, and unit 7 ends at
        // c43, just below the c44 of the lighting pieces.
        if ((entry.fragment->flags & 1) != 0)
            for (int i = 0; i < 4; ++i)
                ReplaceAll(code, "$TMPARAM" + std::to_string(i), "c" + std::to_string(12 + 4 * entry.key + i));
        text += "\n" + code;
    }
    if (constantMask != nullptr)
        *constantMask = mask;
}

// The pointer is lent without an added reference and holds until the cache is cleared. The whole
// key is the index, so keys that differ only in bits without effect on the program still get
// separate entries.
IDirect3DVertexShader9* GetFixedFunctionVertexShader(std::uint64_t key, IDirect3DDevice9* device,
                                                     std::uint32_t* constantMask)
{
    auto found = sVertexShaders.find(key);
    // An unknown key is not recorded without a device, so a later call with one can still build
    // it. constantMask is left untouched in this case.
    if (found == sVertexShaders.end() && device == nullptr)
        return nullptr;
    if (found == sVertexShaders.end())
    {
        FFFragmentList list;
        BuildFixedFunctionFragments(key, list);
        CachedVertexShader entry = {nullptr, 0, std::string()};
        GenerateVertexShaderText(list, entry.text, &entry.constantMask);
        if (ID3DXBuffer* tokens = AssembleD3D9Shader(entry.text))
        {
            if (FAILED(device->CreateVertexShader(static_cast<const std::uint32_t*>(tokens->GetBufferPointer()),
                                                  &entry.shader)))
                entry.shader = nullptr;
            tokens->Release();
        }
        // Stored even after a failure, which spares a new attempt on each request and keeps the
        // text available to GetFixedFunctionVertexShaderText.
        found = sVertexShaders.emplace(key, std::move(entry)).first;
    }
    if (constantMask != nullptr)
        *constantMask = found->second.constantMask;
    return found->second.shader;
}

std::string GetFixedFunctionVertexShaderText(std::uint64_t key)
{
    auto found = sVertexShaders.find(key);
    return found != sVertexShaders.end() ? found->second.text : std::string();
}

// Pointers obtained earlier must not be used after this. Failed entries go too, so their keys are
// tried again.
void ClearFixedFunctionVertexShaderCache()
{
    for (auto& entry : sVertexShaders)
        if (entry.second.shader != nullptr)
            entry.second.shader->Release();
    sVertexShaders.clear();
}
