/*
 * Pins down how shader property names become integer ids: built-in names map to fixed ids made of
 * a kind and a table index, and other names get rising user ids on first use. The tests share one
 * process-wide registry, so a name registered by one test is still known to the next. That is why
 * user ids are compared with each other and not with fixed numbers, and why each test picks names
 * of its own. The clean-up test empties the registry, and names used later register themselves
 * again.
 */
#include "Runtime/Shaders/FastPropertyName.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
int IdOf(const char* name)
{
    return FastPropertyName(name).index;
}

// The two top bits of an id give its kind and the rest the index in that kind's table, so _Time,
// vector 63, is 0x4000003F. With the top bit set, matrix and texture environment ids are negative
// as int, so the sign alone does not mark an invalid id.
const int kVector = 0x40000000;
const int kMatrix = int(0x80000000u);
const int kTexEnv = int(0xC0000000u);

struct BuiltinCase
{
    const char* label;
    const char* name;
    int id;
    const char* reportedName;
};

class FastPropertyNameBuiltins : public testing::TestWithParam<BuiltinCase>
{
};

// Checks both directions: text to id, then id back to text. An alias shares the id of its main
// name, so the text that comes back is the main name and not the one passed in.
TEST_P(FastPropertyNameBuiltins, ResolveToKindAndIndex)
{
    const BuiltinCase& row = GetParam();
    FastPropertyName name(row.name);
    EXPECT_EQ(name.index, row.id);
    EXPECT_TRUE(name.IsBuiltin());
    EXPECT_STREQ(name.GetName(), row.reportedName);
}

// Numbered families add their digit to a base: light positions start at 8, so
// glstate_light2_position is vector 10. World2Shadow names start at matrix 5, so number 3 is
// matrix 8, and the form without a digit equals number 0. The rows labelled Last mark the end of
// each table.
const BuiltinCase kBuiltinCases[] = {
    {"FirstLightColor", "morvo_LightColor0", kVector | 0, "morvo_LightColor0"},
    {"Time", "_Time", kVector | 63, "_Time"},
    {"FogColor", "morvo_FogColor", kVector | 76, "morvo_FogColor"},
    {"MaterialShininess", "_glesFrontMaterial.shininess", kVector | 114, "_glesFrontMaterial.shininess"},
    {"LastVector", "_glesFogParams", kVector | 117, "_glesFogParams"},
    {"LightPositionAlias", "glstate_light2_position", kVector | 10, "morvo_LightPosition2"},
    {"DiffuseAlias", "glstate_light3_diffuse", kVector | 3, "morvo_LightColor3"},
    {"AttenuationAlias", "glstate_light0_attenuation", kVector | 24, "morvo_LightAtten0"},
    {"SpotAlias", "glstate_light1_spotDirection", kVector | 17, "morvo_SpotDirection1"},
    {"ViewMatrix", "morvo_MatrixV", kMatrix | 0, "morvo_MatrixV"},
    {"Shadow", "_World2Shadow", kMatrix | 5, "_World2Shadow"},
    {"ShadowAlias0", "morvo_World2Shadow0", kMatrix | 5, "_World2Shadow"},
    {"ShadowAlias", "morvo_World2Shadow", kMatrix | 5, "_World2Shadow"},
    {"ShadowAlias3", "morvo_World2Shadow3", kMatrix | 8, "_World2Shadow3"},
    {"LastMatrix", "_LightMatrix0", kMatrix | 14, "_LightMatrix0"},
    {"White", "white", kTexEnv | 0, "white"},
    {"Lightmap", "morvo_Lightmap", kTexEnv | 9, "morvo_Lightmap"},
    {"LastTexEnv", "morvo_RandomRotation16", kTexEnv | 13, "morvo_RandomRotation16"},
};

INSTANTIATE_TEST_SUITE_P(Names, FastPropertyNameBuiltins, testing::ValuesIn(kBuiltinCases),
                         [](const testing::TestParamInfo<BuiltinCase>& info) { return info.param.label; });

// The unset index -1 has both kind bits set, yet it must not count as built-in, so a test of the
// bits alone would not be enough.
TEST(FastPropertyName, DefaultIsNotInitialised)
{
    FastPropertyName name;
    EXPECT_EQ(name.index, -1);
    EXPECT_FALSE(name.IsBuiltin());
    EXPECT_STREQ(name.GetName(), "<noninit>");
}

TEST(FastPropertyName, UserNamesGetConsecutiveIdsAndKeepThem)
{
    int first = IdOf("_UserTestFirst");
    int second = IdOf("_UserTestSecond");
    EXPECT_GE(first, 0);
    // Holds only if neither name was registered before and nothing registers in between, so these
    // two names must stay unique to this test.
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(IdOf("_UserTestFirst"), first);
    FastPropertyName name;
    name.index = second;
    EXPECT_STREQ(name.GetName(), "_UserTestSecond");
    EXPECT_FALSE(name.IsBuiltin());
}

TEST(FastPropertyName, NamesAreCaseSensitive)
{
    EXPECT_EQ(IdOf("_Time"), kVector | 63);
    // Differs from the built-in _Time only in case, so it becomes an ordinary user property.
    int lower = IdOf("_time");
    EXPECT_GE(lower, 0);
    EXPECT_FALSE(FastPropertyName::IsBuiltinID(lower));
}

// Per-draw names get plain user ids from the registry; only the separate Find calls know them as
// built-in. Matrices and vectors count from 0 on their own there.
TEST(FastPropertyName, PerDrawNamesAreUserPropertiesButFoundByBinding)
{
    int mvp = IdOf("glstate_matrix_mvp");
    int scale = IdOf("morvo_Scale");
    EXPECT_FALSE(FastPropertyName::IsBuiltinID(mvp));
    EXPECT_FALSE(FastPropertyName::IsBuiltinID(scale));
    int index = -1;
    EXPECT_TRUE(FindBuiltinPerDrawMatrixParam("glstate_matrix_mvp", &index));
    EXPECT_EQ(index, 0);
    EXPECT_TRUE(FindBuiltinPerDrawMatrixParam("_glesNormalMatrix", &index));
    EXPECT_EQ(index, 14);
    EXPECT_TRUE(FindBuiltinPerDrawVectorParam("morvo_Scale", &index));
    EXPECT_EQ(index, 0);
    EXPECT_FALSE(FindBuiltinPerDrawVectorParam("glstate_matrix_mvp", nullptr));
    // Here matrices and vectors are numbered in one run: the normal matrix is 14, so the first
    // vector follows at 15.
    EXPECT_STREQ(GetBuiltinPerDrawParamName(15), "morvo_Scale");
}

TEST(FastPropertyName, BuiltinLookupsAreExact)
{
    // The Find calls do not build the lookup tables themselves, so some name has to be registered
    // before the first search.
    IdOf("_AnyNameBuildsTheTables");
    int index = -1;
    EXPECT_TRUE(FindBuiltinVectorParam("white_TexelSize", &index));
    EXPECT_EQ(index, 85);
    EXPECT_TRUE(FindBuiltinVectorParam("glstate_light0_position", &index));
    EXPECT_EQ(index, 8);
    EXPECT_FALSE(FindBuiltinVectorParam("white_texelsize", &index));
    // The trailing space is intended: a near match must fail.
    EXPECT_FALSE(FindBuiltinMatrixParam("_World2Shadow ", &index));
    EXPECT_TRUE(FindBuiltinTexEnvParam("grey", &index));
    EXPECT_EQ(index, 4);
}

TEST(FastPropertyName, UnregisteredIdsNameThemselvesNoninit)
{
    FastPropertyName name;
    // Lies below the kind bits, so it reads as a user id, but far beyond the ids handed out so
    // far.
    name.index = 0x3FFFFFF0;
    EXPECT_STREQ(name.GetName(), "<noninit>");
    // Built-in kinds with an index past the table are not read out of bounds.
    name.index = kVector | 500;
    EXPECT_STREQ(name.GetName(), "<noninit>");
}

TEST(FastPropertyName, NameHashIsMaskedCrc32)
{
    EXPECT_EQ(GetPropertyNameHash("_MainTex"), 0x0d6a83c9u);
    EXPECT_EQ(GetPropertyNameHash("_Color"), 0x0daf8b71u);
    EXPECT_EQ(GetPropertyNameHash(""), 0u);
}

TEST(FastPropertyName, InitFromNameHashFindsRegisteredName)
{
    int id = IdOf("_MainTex");
    FastPropertyName fromHash;
    fromHash.InitFromNameHash(GetPropertyNameHash("_MainTex"));
    EXPECT_EQ(fromHash.index, id);
    // A lookup by hash only searches and does not register the name. A miss also overwrites the id
    // found before with -1.
    fromHash.InitFromNameHash(GetPropertyNameHash("_NeverRegisteredName_"));
    EXPECT_EQ(fromHash.index, -1);
}

// Clean-up frees every name; user ids handed out afterwards are new and
// larger, while built-in ids keep their meaning. Runs the before-any-Init
// case too, since clean-up returns the registry to that state.
TEST(FastPropertyName, CleanupNeverReusesUserIds)
{
    int before = IdOf("_BeforeCleanup");
    CleanupPropertyNames();

    FastPropertyName fromHash;
    fromHash.InitFromNameHash(GetPropertyNameHash("_BeforeCleanup"));
    EXPECT_EQ(fromHash.index, -1);
    FastPropertyName old;
    // An id kept across the clean-up must not resolve to anything, and since later ids are larger
    // it cannot come to mean another name.
    old.index = before;
    EXPECT_STREQ(old.GetName(), "<noninit>");
    // The built-in tables are gone as well, until the next registration brings them back with the
    // same ids.
    EXPECT_FALSE(FindBuiltinVectorParam("_Time", nullptr));

    int after = IdOf("_BeforeCleanup");
    EXPECT_GT(after, before);
    EXPECT_EQ(IdOf("_Time"), kVector | 63);
    EXPECT_TRUE(FindBuiltinVectorParam("_Time", nullptr));
}
} // namespace
