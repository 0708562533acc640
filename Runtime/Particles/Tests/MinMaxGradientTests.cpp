/*
 * Tests a colour source that holds two gradients, two plain colours and a state choosing among
 * them. Expected tables are built from the gradients directly and compared with what
 * BuildOptimized writes, so no table content is spelled out here. A round trip through storage
 * then checks field order, alignment and colour bytes.
 */
#include "Runtime/Particles/MinMaxGradient.h"
#include "Runtime/Particles/Tests/StoredFormTestUtil.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// after follows the gradient in the stream and turns wrong if the gradient consumes too many or
// too few bytes.
struct GradientHolder
{
    MinMaxGradient gradient;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "GradientHolder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gradient, "m_Gradient");
        transfer.Transfer(after, "m_After");
    }
};

// Compares raw bytes, including padding and any entries not in use, so both tables should start
// from {} as they do below.
bool SameTable(const OptimizedGradient& a, const OptimizedGradient& b)
{
    return std::memcmp(&a, &b, sizeof(OptimizedGradient)) == 0;
}

// Red to blue, alpha 1 to 0.25 with an alpha key of its own in the middle.
void SetRedToBlue(Gradient& gradient)
{
    const GradientColorKey colors[2] = {{ColorRGBA(1.0f, 0.0f, 0.0f), 0.0f}, {ColorRGBA(0.0f, 0.0f, 1.0f), 1.0f}};
    // Each pair is value, then time: alpha 0.5 at time 0.4. No colour key shares that time, so the
    // two key lists do not line up.
    const GradientAlphaKey alphas[3] = {{1.0f, 0.0f}, {0.5f, 0.4f}, {0.25f, 1.0f}};
    gradient.SetKeys(colors, 2, alphas, 3);
}
} // namespace

TEST(MinMaxGradient, NewGradientHoldsWhiteColoursAndDefaultGradients)
{
    const MinMaxGradient gradient;
    const ColorRGBA8 white(255, 255, 255, 255);
    EXPECT_EQ(gradient.GetState(), MinMaxGradient::kColor);
    EXPECT_EQ(gradient.GetMinColor(), white);
    EXPECT_EQ(gradient.GetMaxColor(), white);
    const Gradient standard;
    OptimizedGradient expected{}, table{};
    standard.InitializeOptimized(expected);
    for (const Gradient* g : {&gradient.GetMaxGradient(), &gradient.GetMinGradient()})
    {
        EXPECT_EQ(g->GetNumColorKeys(), standard.GetNumColorKeys());
        EXPECT_EQ(g->GetNumAlphaKeys(), standard.GetNumAlphaKeys());
        for (float t : {0.0f, 0.5f, 1.0f})
            EXPECT_EQ(g->Evaluate(t), white);
        g->InitializeOptimized(table);
        EXPECT_TRUE(SameTable(table, expected));
    }
}

TEST(MinMaxGradient, BuildOptimizedBuildsTheMinTableOnlyBetweenTwoGradients)
{
    MinMaxGradient gradient;
    SetRedToBlue(gradient.GetMaxGradient());
    OptimizedGradient expectedMax{}, expectedMin{};
    // The max gradient runs red to blue and the min one stays default, so swapped tables would not
    // match.
    gradient.GetMaxGradient().InitializeOptimized(expectedMax);
    gradient.GetMinGradient().InitializeOptimized(expectedMin);

    for (int state : {MinMaxGradient::kColor, MinMaxGradient::kGradient, MinMaxGradient::kRandomBetweenColors})
    {
        SCOPED_TRACE(state);
        gradient.SetState(state);
        OptimizedGradient maxTable{}, minTable{};
        // A marker value: if BuildOptimized wrote the min table's key count, 99 would be gone.
        minTable.keyCount = 99;
        gradient.BuildOptimized(maxTable, minTable);
        EXPECT_TRUE(SameTable(maxTable, expectedMax));
        EXPECT_EQ(minTable.keyCount, 99u) << "the min table is left alone";
    }
    gradient.SetState(MinMaxGradient::kRandomBetweenGradients);
    OptimizedGradient maxTable{}, minTable{};
    gradient.BuildOptimized(maxTable, minTable);
    EXPECT_TRUE(SameTable(maxTable, expectedMax));
    EXPECT_TRUE(SameTable(minTable, expectedMin));
}

TEST(MinMaxGradient, SerializedFormInBothByteOrdersAndThroughTheSafeReader)
{
    GradientHolder source;
    source.gradient.SetState(MinMaxGradient::kRandomBetweenGradients);
    // Only the min gradient is changed, so a read that swaps the two gradients fails the
    // comparisons below.
    SetRedToBlue(source.gradient.GetMinGradient());
    // Four different bytes, so a swapped or reversed channel order shows.
    source.gradient.GetMinColor() = ColorRGBA8(1, 2, 3, 4);
    source.gradient.GetMaxColor() = ColorRGBA8(200, 150, 100, 50);
    source.after = -7;

    const TypeTree tree = BuildTypeTree(source);
    const TypeTree* node = FindTypeTreeChildByPath(tree, "m_Gradient");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(StoredFields(tree, "m_Gradient"),
              (std::vector<std::string>{"maxGradient:GradientNEW", "minGradient:GradientNEW", "minColor:ColorRGBA",
                                        "maxColor:ColorRGBA", "minMaxState:SInt16"}));
    EXPECT_NE(node->m_Children.back().m_MetaFlag & TransferMetaFlags::AlignAfterField, 0u);

    ReadInEveryForm(source, [&source](const GradientHolder& read) {
        EXPECT_EQ(read.after, -7);
        EXPECT_EQ(read.gradient.GetState(), MinMaxGradient::kRandomBetweenGradients);
        EXPECT_EQ(read.gradient.GetMinColor(), ColorRGBA8(1, 2, 3, 4)) << "colour bytes keep their order";
        EXPECT_EQ(read.gradient.GetMaxColor(), ColorRGBA8(200, 150, 100, 50));
        EXPECT_EQ(read.gradient.GetMinGradient().GetNumAlphaKeys(), 3);
        // 0.3 and 0.7 lie on either side of the alpha key at 0.4.
        for (float t : {0.0f, 0.3f, 0.7f, 1.0f})
        {
            EXPECT_EQ(read.gradient.GetMinGradient().Evaluate(t), source.gradient.GetMinGradient().Evaluate(t)) << t;
            EXPECT_EQ(read.gradient.GetMaxGradient().Evaluate(t), source.gradient.GetMaxGradient().Evaluate(t)) << t;
        }
    });
}
