// Trails and lines through scripts: trail settings stored as given; a line's negative vertex count
// and out-of-range point reported and ignored, its point, widths, byte colours and space stored;
// destroyed renderers.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Particles/LineRenderer.h"
#include "Runtime/Particles/TrailRenderer.h"

#include <gtest/gtest.h>

#include <string>

TEST(StripRendererBindings, TrailAndLineSettingsAndDestroyedRenderers)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    Morvo::GameObject* trailObject = Morvo::GameObject::CreateWithComponents("Trail", "Transform", "TrailRenderer", nullptr);
    Morvo::GameObject* lineObject = Morvo::GameObject::CreateWithComponents("Line", "Transform", "LineRenderer", nullptr);
    ASSERT_NE(trailObject, nullptr);
    ASSERT_NE(lineObject, nullptr);
    // A dynamic_cast gives null for a component of another class, so the asserts below catch a
    // wrong type as well as a missing component.
    auto* trail = dynamic_cast<TrailRenderer*>(trailObject->FindComponentByClassID(ClassID::TrailRenderer));
    auto* line = dynamic_cast<LineRenderer*>(lineObject->FindComponentByClassID(ClassID::LineRenderer));
    ASSERT_NE(trail, nullptr);
    ASSERT_NE(line, nullptr);
    void* trailArguments[] = {WrapperForObject(trail)};
    EXPECT_EQ(RunCheckWith("StripRendererChecks", "Trail", trailArguments, 1), "-2,3,NaN,True");
    // Read from the native renderer, this shows that the script's value reached it.
    EXPECT_TRUE(trail->GetAutodestruct());

    // Capturing starts before the line's script runs, so that both kinds of refusal are counted.
    LogEntryCapture log;
    void* lineArguments[] = {WrapperForObject(line)};
    EXPECT_EQ(RunCheckWith("StripRendererChecks", "Line", lineArguments, 1), "False");
    EXPECT_EQ(log.Containing("LineRenderer.SetVertexCount: Vertex count can't be set to negative value!").size(), 1u);
    // Point 0 of an empty line, and point 1 of a one-point line.
    EXPECT_EQ(log.Containing("LineRenderer.SetPosition index out of bounds!").size(), 2u);
    // Asserted because the next line indexes the list. A size of one also shows that the refused
    // calls left no extra points.
    ASSERT_EQ(line->GetPositions().size(), 1u);
    EXPECT_EQ(line->GetPositions()[0], Vector3f(4, 5, 6));
    EXPECT_EQ(line->GetParameters().startWidth, 0.5f);
    // A negative width is stored as it came, without clamping.
    EXPECT_EQ(line->GetParameters().endWidth, -1.0f);
    EXPECT_EQ(line->GetParameters().startColor, ColorRGBA8(255, 0, 128, 255));
    EXPECT_EQ(line->GetParameters().endColor, ColorRGBA8(0, 0, 0, 0));

    // The native renderers are checked before this call, since afterwards scripts find both gone
    // and the pointers must not be used. Four uses are expected to raise, each with an empty
    // message.
    void* both[] = {WrapperForObject(trail), WrapperForObject(line)};
    const std::string gone = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("StripRendererChecks", "Destroyed", both, 2), gone + "|" + gone + "|" + gone + "|" + gone);
    // The game objects outlive their renderers and still have to be destroyed here.
    DestroyObjectImmediate(trailObject);
    DestroyObjectImmediate(lineObject);
}
