// Every row of every built table called from C# with a null self, a destroyed self and default
// arguments: nothing crashes, and each answers as the binding conventions say. Rows with string
// arguments are called again on a live self with a long text; the array- and wrapper-returning
// rows are called under forced collections.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/Tests/BindingInventory.h"
#include "Runtime/Bindings/Tests/BindingSweep.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Memory/MemoryAllocator.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Mono/ManagedExceptions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace
{
const std::string kNullReference = "System.NullReferenceException: ";

// Rows the sweep never calls: they end the process on purpose, or hand their text to the desktop.
const std::map<std::string, const char*> kRowsLeftOut = {
    {"MorvoEngine.Application::CommitSuicide", "ends the process on purpose"},
    // A constructor is no method the sweep's call stub can take; its body is empty and every
    // script component the tests create chains to it.
    {"MorvoEngine.MonoBehaviour::.ctor", "constructor"},
    // The constructor's own call: it gives a fresh managed object its native one and never
    // resolves self (null and already bound objects pass through); ScriptableObjectTests drive it.
    {"MorvoEngine.ScriptableObject::Internal_CreateScriptableObject", "constructor"},
    // The cached-download constructor; WWWBindingTests drive the requests.
    {"MorvoEngine.WWW::.ctor", "constructor"},
    // Gives a fresh managed ping its native one and starts it; NetworkServicesScriptTests drive it.
    {"MorvoEngine.Ping::.ctor", "constructor"},
    // Gives a fresh managed path its native record; NavigationBindingTests drive it.
    {"MorvoEngine.NavMeshPath::.ctor", "constructor"},
    // The clip constructor's call binds a fresh managed object to a new clip and never resolves
    // self; LegacyAnimationBindingTests make clips through it.
    {"MorvoEngine.AnimationClip::Internal_CreateAnimationClip", "constructor"},
    // The camera texture constructor's call binds a fresh managed object to a new texture and never
    // resolves self; WebCamTextureBindingTests make textures through it.
    {"MorvoEngine.WebCamTexture::Internal_CreateWebCamTexture", "constructor"},
    // The override controller constructor's call binds a fresh managed object to a new controller
    // and never resolves self; AnimatorOverrideControllerBindingTests make controllers through it.
    {"MorvoEngine.AnimatorOverrideController::Internal_CreateAnimationSet", "constructor"},
};
const std::set<std::string> kLeftOutOfTheTextPass = {
    "MorvoEngine.Application::OpenURL",            // would open the text with the desktop's handler
    "MorvoEngine.Application::CaptureScreenshot",  // writes a file named by the text
    "MorvoEngine.WWW::GetURL",                     // would request the text as a URL
};

const std::string kEventIsLent =
    "MorvoEngine.MorvoException: AnimationEvents sent by an Animation Event callback may not modify the AnimationEvent data";

// Rows whose destroyed-self answer is not the plain null-reference exception, and why.
const std::map<std::string, std::string> kDestroyedSelfAnswers = {
    // Camera calls that check their arguments before self: null arguments are logged (or the null
    // array raised) before the destroyed camera is looked at.
    {"MorvoEngine.Camera::CopyFrom", "ok"},
    {"MorvoEngine.Camera::Internal_RenderToCubemapRT", "ok"},
    {"MorvoEngine.Camera::Internal_RenderToCubemapTexture", "ok"},
    {"MorvoEngine.Camera::SetTargetBuffersMRTImpl", "ok"},
    {"MorvoEngine.Camera::set_layerCullDistances", "System.NullReferenceException: (null)"},
    // The block's constructor and finalizer calls: a fresh or released block passes through.
    {"MorvoEngine.MaterialPropertyBlock::InitBlock", "ok"},
    {"MorvoEngine.MaterialPropertyBlock::DestroyBlock", "ok"},
    // The gradient's constructor and finalizer calls, likewise.
    {"MorvoEngine.Gradient::Init", "ok"},
    {"MorvoEngine.Gradient::Cleanup", "ok"},
    // The GUI event's constructor and finalizer calls and the bridge's pointer store, likewise.
    {"MorvoEngine.Event::Init", "ok"},
    {"MorvoEngine.Event::Cleanup", "ok"},
    {"MorvoEngine.Event::InitPtr", "ok"},
    // A null key array is logged and refused before the gradient is resolved.
    {"MorvoEngine.Gradient::set_colorKeys", "ok"},
    {"MorvoEngine.Gradient::set_alphaKeys", "ok"},
    {"MorvoEngine.Gradient::SetKeys", "ok"},
    // A null texture (or source material) is logged and refused before self is resolved.
    {"MorvoEngine.MaterialPropertyBlock::AddTexture", "ok"},
    {"MorvoEngine.Material::CopyPropertiesFromMaterial", "ok"},
    // Releasing a coroutine whose record is gone does nothing (the finalizer's call).
    {"MorvoEngine.Coroutine::ReleaseCoroutine", "ok"},
    // Both only log that they are unsupported; they never resolve self.
    {"MorvoEngine.GameObject::PlayAnimation", "ok"},
    {"MorvoEngine.GameObject::StopAnimation", "ok"},
    // The members of the old rolloff model only log that they are gone; they never resolve self.
    {"MorvoEngine.AudioSource::get_minVolume", "ok"},
    {"MorvoEngine.AudioSource::set_minVolume", "ok"},
    {"MorvoEngine.AudioSource::get_maxVolume", "ok"},
    {"MorvoEngine.AudioSource::set_maxVolume", "ok"},
    {"MorvoEngine.AudioSource::get_rolloffFactor", "ok"},
    {"MorvoEngine.AudioSource::set_rolloffFactor", "ok"},
    // A null clip returns before self is resolved.
    {"MorvoEngine.AudioSource::PlayOneShot", "ok"},
    // Describes a missing object as "null" instead of raising.
    {"MorvoEngine.Object::ToString", "ok"},
    // A missing render texture answers an empty buffer; the power-of-two setter does nothing.
    {"MorvoEngine.RenderTexture::GetColorBuffer", "ok"},
    {"MorvoEngine.RenderTexture::GetDepthBuffer", "ok"},
    {"MorvoEngine.RenderTexture::set_isPowerOfTwo", "ok"},
    // The null routine argument is refused before self is resolved.
    {"MorvoEngine.MonoBehaviour::StartCoroutine_Auto", kNullReference + "(null)"},
    {"MorvoEngine.MonoBehaviour::StartCoroutine", kNullReference + "(null)"},
    {"MorvoEngine.MonoBehaviour::StopCoroutine_Auto", kNullReference + "(null)"},
    // The null type is refused before the bundle is resolved.
    {"MorvoEngine.AssetBundle::Load", kNullReference + "(null)"},
    {"MorvoEngine.AssetBundle::LoadAll", kNullReference + "(null)"},
    // The constructors' call fills a fresh object's empty native field; disposing one already
    // disposed does nothing.
    {"MorvoEngine.WWW::InitWWW", "ok"},
    {"MorvoEngine.WWW::DestroyWWW", "ok"},
    // Destroying a ping already destroyed does nothing (the finalizer's call).
    {"MorvoEngine.Ping::DestroyPing", "ok"},
    // Releasing a path whose record is gone does nothing (the finalizer's call).
    {"MorvoEngine.NavMeshPath::DestroyNavMeshPath", "ok"},
    // The player keeps no probe positions: every group, gone or not, reads an empty list.
    {"MorvoEngine.LightProbeGroup::get_probePositions", "ok"},
    // A null material array or destination block is refused before the renderer is resolved.
    {"MorvoEngine.Renderer::set_sharedMaterials", kNullReference + "material array is null"},
    {"MorvoEngine.Renderer::set_materials", kNullReference + "material array is null"},
    {"MorvoEngine.Renderer::GetPropertyBlock", kNullReference + "dest property block is null"},
    // Without a pass set by a script the draw is refused (logged) before the renderer is resolved.
    {"MorvoEngine.Renderer::Render", "ok"},
    // The text generator's constructor and finalizer calls: a fresh or released record passes
    // through.
    {"MorvoEngine.TextGenerator::Init", "ok"},
    {"MorvoEngine.TextGenerator::Dispose", "ok"},
    // The state's and offset's constructor and finalizer calls.
    {"MorvoEngine.GUIStyleState::Init", "ok"},
    {"MorvoEngine.GUIStyleState::Cleanup", "ok"},
    {"MorvoEngine.RectOffset::Init", "ok"},
    {"MorvoEngine.RectOffset::Cleanup", "ok"},
    // The style's, likewise.
    {"MorvoEngine.GUIStyle::Init", "ok"},
    {"MorvoEngine.GUIStyle::Cleanup", "ok"},
    // Setting a missing font's names or glyph records does nothing.
    {"MorvoEngine.Font::set_fontNames", "ok"},
    {"MorvoEngine.Font::set_characterInfo", "ok"},
    // The colour-key array is checked before the animator is resolved.
    {"MorvoEngine.ParticleAnimator::set_colorAnimation", kNullReference + "(null)"},
    // So is the tile array of the particle renderer.
    {"MorvoEngine.ParticleRenderer::set_uvTiles", kNullReference + "(null)"},
    // The buffer argument's native record is resolved before the shader.
    {"MorvoEngine.ComputeShader::SetBuffer", kNullReference + "GetRef"},
    // The curve's and the event's constructor and finalizer calls: a fresh or released record
    // passes through.
    {"MorvoEngine.AnimationCurve::Init", "ok"},
    {"MorvoEngine.AnimationCurve::Cleanup", "ok"},
    {"MorvoEngine.AnimationEvent::Create", "ok"},
    {"MorvoEngine.AnimationEvent::Destroy", "ok"},
    // The null event, type or transform is refused before the clip or state is resolved.
    {"MorvoEngine.AnimationClip::AddEvent", kNullReference + "(null)"},
    {"MorvoEngine.AnimationClip::SetCurve", kNullReference + "(null)"},
    {"MorvoEngine.AnimationState::AddMixingTransform", kNullReference},
    {"MorvoEngine.AnimationState::RemoveMixingTransform", kNullReference},
    // An event that is not the script's own (a released one included) may not be changed.
    {"MorvoEngine.AnimationEvent::set_time", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_functionName", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_data", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_stringParameter", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_floatParameter", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_intParameter", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_objectReferenceParameter", kEventIsLent},
    {"MorvoEngine.AnimationEvent::set_messageOptions", kEventIsLent},
};
// Handle classes: a released record raises the class's message.
const std::map<std::string, std::string> kHandleMessages = {
    {"MorvoEngine.AsyncOperation::", "GetRef"},
    {"MorvoEngine.AssetBundleCreateRequest::", "GetRef"},
    {"MorvoEngine.WWW::", "WWW class has already been disposed."},
    {"MorvoEngine.Ping::", "GetRef"},
    {"MorvoEngine.MaterialPropertyBlock::", "GetRef"},
    {"MorvoEngine.Gradient::", "GetRef"},
    {"MorvoEngine.TextGenerator::", "GetRef"},
    {"MorvoEngine.GUIStyleState::", "GetRef"},
    {"MorvoEngine.RectOffset::", "GetRef"},
    {"MorvoEngine.GUIStyle::", "GetRef"},
    {"MorvoEngine.ComputeBuffer::", "GetRef"},
    {"MorvoEngine.Event::", "GetRef"},
    {"MorvoEngine.NavMeshPath::", "GetRef"},
    {"MorvoEngine.AnimationCurve::", "GetRef"},
    {"MorvoEngine.AnimationState::", "GetRef"},
    {"MorvoEngine.AnimationEvent::", "Animation Event is out of scope"},
    {"MorvoEngine.BitStream::", "The BitStream is only usable inside OnSerializeNetworkView"},
};

// Rows that check an argument before they resolve self: their answer to default arguments with a
// null or destroyed self.
const std::map<std::string, std::string> kArgumentsBeforeSelfAnswers = {
    // The coefficient array's length is checked first (null counts as the wrong length).
    {"MorvoEngine.LightProbes::INTERNAL_CALL_GetInterpolatedLightProbe",
     "System.ArgumentException: Coefficients array must have 9*3 elements"},
    // A zero sweep direction answers no hit before the body is resolved.
    {"MorvoEngine.Rigidbody::INTERNAL_CALL_SweepTest", "ok"},
    {"MorvoEngine.Rigidbody::INTERNAL_CALL_SweepTestAll", "ok"},
    // Fewer than three sides is logged and refused before the collider is resolved.
    {"MorvoEngine.PolygonCollider2D::INTERNAL_CALL_CreatePrimitive", "ok"},
};

// Static rows without self: their answer to default arguments.
const std::map<std::string, std::string> kStaticAnswers = {
    {"MorvoEngine.GameObject::FindGameObjectWithTag", "MorvoEngine.MorvoException: Tag:  is not defined!"},
    {"MorvoEngine.GameObject::FindGameObjectsWithTag", "MorvoEngine.MorvoException: Tag:  is not defined!"},
    {"MorvoEngine.Object::INTERNAL_CALL_Internal_InstantiateSingle", kNullReference},
    {"MorvoEngine.Object::Internal_CloneSingle", kNullReference},
};
// The exception classes a binding may raise.
const char* const kBindingExceptionClasses[] = {"System.NullReferenceException: ", "System.ArgumentException: ",
                                                "System.IndexOutOfRangeException: ",
                                                "System.Security.SecurityException: ", "MorvoEngine.MorvoException: "};

bool StartsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

bool IsNoOpBody(const void* function)
{
    static const std::set<const void*> bodies = {
        reinterpret_cast<const void*>(&NoOpBindings::DoesNothing),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsZero),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsFalse),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsTrue),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsOne),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsMinusOne),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsZeroFloat),
        reinterpret_cast<const void*>(&NoOpBindings::ReturnsOneFloat),
    };
    return bodies.count(function) != 0;
}

std::string HandleMessage(const std::string& row)
{
    for (const auto& [prefix, message] : kHandleMessages)
        if (StartsWith(row, prefix))
            return message;
    return "";
}

struct SweptRow
{
    std::string name;
    const void* function;
    MonoMethod* method;
};

std::vector<SweptRow> RowsToSweep()
{
    const std::map<std::string, MonoMethod*> declarations = EngineInternalCallDeclarations();
    std::vector<SweptRow> rows;
    for (const BuiltTableRow& row : BuiltTableRows())
    {
        const auto found = declarations.find(row.name);
        if (found == declarations.end() || kRowsLeftOut.count(row.name) != 0)
            continue;
        rows.push_back({row.name, row.function, found->second});
    }
    return rows;
}
} // namespace

TEST(BindingSweep, NullAndDestroyedSelfAndDefaultArgumentsAnswerAsTheConventionsSay)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    const std::vector<SweptRow> rows = RowsToSweep();
    ASSERT_FALSE(rows.empty());
    for (const SweptRow& row : rows)
    {
        SCOPED_TRACE(row.name);
        const bool noOp = IsNoOpBody(row.function);
        if (!RowHasSelf(row.method))
        {
            const std::string answer = CallRowFromScript(row.method, nullptr, nullptr);
            const auto expected = kStaticAnswers.find(row.name);
            if (expected != kStaticAnswers.end())
                EXPECT_EQ(answer, expected->second);
            else if (noOp || answer == "ok")
                EXPECT_EQ(answer, "ok");
            else
            {
                bool known = false;
                for (const char* prefix : kBindingExceptionClasses)
                    known = known || StartsWith(answer, prefix);
                EXPECT_TRUE(known) << answer;
            }
            continue;
        }
        const std::string nullSelf = CallRowFromScript(row.method, nullptr, nullptr);
        const std::string destroyedSelf = CallRowFromScript(row.method, DestroyedSelfFor(row.method), nullptr);
        const auto argumentsFirst = kArgumentsBeforeSelfAnswers.find(row.name);
        if (argumentsFirst != kArgumentsBeforeSelfAnswers.end())
        {
            EXPECT_EQ(nullSelf, argumentsFirst->second);
            EXPECT_EQ(destroyedSelf, argumentsFirst->second);
            continue;
        }
        // A null this is refused by the runtime before the call (with its own message); a static
        // form that takes self reaches the binding, which raises with an empty message.
        const bool instance = MONO(mono_signature_is_instance)(MONO(mono_method_signature)(row.method)) != 0;
        if (noOp)
        {
            // Shared bodies never look at self; only the runtime's own check of a null this speaks.
            if (instance)
                EXPECT_TRUE(StartsWith(nullSelf, kNullReference)) << nullSelf;
            else
                EXPECT_EQ(nullSelf, "ok");
            EXPECT_EQ(destroyedSelf, "ok");
            continue;
        }
        if (instance)
            EXPECT_TRUE(StartsWith(nullSelf, kNullReference)) << nullSelf;
        else
            EXPECT_EQ(nullSelf, kNullReference);
        const auto departure = kDestroyedSelfAnswers.find(row.name);
        if (departure != kDestroyedSelfAnswers.end())
            EXPECT_EQ(destroyedSelf, departure->second);
        else if (DeclaredOnEngineObject(row.method))
            EXPECT_EQ(destroyedSelf, kNullReference);
        else
            EXPECT_EQ(destroyedSelf, kNullReference + HandleMessage(row.name));
    }
}

// Every row that takes engine objects, called on a live self (a component of its class on a game
// object of its own, for component classes) or without one, with each of them null and then a
// wrapper of an object that is gone: each answers, or raises one of the exceptions a binding raises.
TEST(BindingSweep, NullAndDestroyedObjectArgumentsAnswerOrRaiseAsBindingsDo)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    int swept = 0;
    for (const SweptRow& row : RowsToSweep())
    {
        if (!RowTakesObjectArguments(row.method))
            continue;
        SCOPED_TRACE(row.name);
        ++swept;
        for (bool destroyed : {false, true})
        {
            const std::string answer = CallRowWithGoneObjectArguments(row.method, destroyed);
            bool known = answer == "ok";
            for (const char* prefix : kBindingExceptionClasses)
                known = known || StartsWith(answer, prefix);
            EXPECT_TRUE(known) << (destroyed ? "destroyed: " : "null: ") << answer;
        }
    }
    EXPECT_GE(swept, 100);
}

TEST(BindingSweep, RowsThatRaiseWithALongTextLeaveNoStringBehind)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    MemoryAllocator* strings = GetMemorySystem().AllocatorForLabel(kMemString);
    ASSERT_NE(strings, nullptr);
    MonoString* text = ManagedStringFromEngineString(EngineString(std::string(600, 'q').c_str()));
    int raising = 0;
    for (const SweptRow& row : RowsToSweep())
    {
        if (!RowTakesString(row.method) || kLeftOutOfTheTextPass.count(row.name) != 0)
            continue;
        if (RowHasSelf(row.method) && !RowHasLiveSelf(row.method))
            continue;
        SCOPED_TRACE(row.name);
        // The first calls may fill caches (names, lookups) that stay.
        CallRowOnLiveSelf(row.method, text);
        const std::string answer = CallRowOnLiveSelf(row.method, text);
        if (answer == "ok")
            continue;
        ++raising;
        RunCheckOf("SweepCalls", "Settle");
        const std::size_t before = strings->UsedBytes();
        for (int i = 0; i < 20; ++i)
            CallRowOnLiveSelf(row.method, text);
        RunCheckOf("SweepCalls", "Settle");
        // One lost copy of the text per raise would be 12,000 bytes; the finalizer thread's own
        // strings move the count by a few dozen bytes either way.
        EXPECT_LT(strings->UsedBytes(), before + 600) << answer;
    }
    // The unknown-tag rows at least.
    EXPECT_GE(raising, 4);
}

TEST(BindingStress, ArrayAndWrapperRowsHoldNoStaleReference)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    int stressed = 0;
    for (const SweptRow& row : RowsToSweep())
    {
        if (!RowReturnsReferences(row.method) || (RowHasSelf(row.method) && !RowHasLiveSelf(row.method)))
            continue;
        ++stressed;
        EXPECT_EQ(StressRow(row.method, 25), "ok") << row.name;
    }
    EXPECT_GE(stressed, 10);
}
