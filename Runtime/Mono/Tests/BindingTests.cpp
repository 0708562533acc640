/*
 * Checks how native engine objects and managed Mono objects are tied together, against a live
 * runtime that every test in the fixture needs. A test makes a native object, asks for its
 * wrapper, and then follows the tie in both directions: through the native pointer and instance ID
 * kept in the managed object, and through the handle kept in the native one. Deleting the native
 * object breaks the pointer but leaves the managed object in memory, and the comparison tests
 * build on that. Other tests cover wrappers held through a bare handle slot, racing and excess
 * threads, typed ID lookups and UTF-16 strings.
 */
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace
{
// The caller owns the result and ends it with DeleteObject, as each test here does.
Object* MakeObject(int classID)
{
    return ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault);
}

const char* ClassNameOf(MonoObject* managed)
{
    // The name comes without its namespace and belongs to the runtime, so callers must not free
    // it.
    return MONO(mono_class_get_name)(MONO(mono_object_get_class)(managed));
}
} // namespace

class ManagedBinding : public testing::Test
{
protected:
    // A fatal failure in SetUp makes gtest skip the test body, so no test calls into Mono without
    // a runtime.
    void SetUp() override { ASSERT_NE(LiveMonoRuntime().manager, nullptr); }
};

TEST_F(ManagedBinding, NullManagedObjectsGiveNullAndZero)
{
    EXPECT_EQ(ManagedObjectToNativePointer(nullptr), nullptr);
    EXPECT_EQ(ManagedObjectToInstanceID(nullptr), 0);
    EXPECT_EQ(WrapperForObject(nullptr), nullptr);
}

TEST_F(ManagedBinding, FieldOffsetsComeFromTheRuntime)
{
    // On x86-64 the object header is two machine words.
    EXPECT_EQ(g_ManagedLayout.objectHeaderSize, 16u);
    // The ID directly follows the 16-byte header. It is a 4-byte int ending at 20, and the pointer
    // after it needs 8-byte alignment, so that one lands at 24.
    EXPECT_EQ(g_ManagedLayout.instanceIDOffset, 16u);
    EXPECT_EQ(g_ManagedLayout.cachedPtrOffset, 24u);
    // An array puts a bounds pointer and a length, 8 bytes each, between header and elements: 16 +
    // 8 + 8 = 32.
    EXPECT_EQ(g_ManagedLayout.arrayDataOffset, 32u);
}

TEST_F(ManagedBinding, OneWrapperPerObjectOfItsOwnClass)
{
    Object* transform = MakeObject(ClassID::Transform);
    MonoObject* wrapper = WrapperForObject(transform);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_STREQ(ClassNameOf(wrapper), "Transform");
    EXPECT_EQ(WrapperForObject(transform), wrapper);
    EXPECT_EQ(ManagedObjectToNativePointer(wrapper), transform);
    EXPECT_EQ(ManagedObjectToInstanceID(wrapper), transform->GetInstanceID());
    // Zero means that no handle is held, so a nonzero value shows the wrapper was recorded on the
    // native object.
    EXPECT_NE(transform->GetWrapperHandle(), 0u);
    EXPECT_EQ(WrapperForInstanceID(transform->GetInstanceID()), wrapper);
    DeleteObject(transform);
}

TEST_F(ManagedBinding, ScriptObjectsAndClassesWithoutManagedSideGetNoWrapper)
{
    Object* behaviour = MakeObject(ClassID::MonoBehaviour);
    EXPECT_EQ(WrapperForObject(behaviour), nullptr);
    DeleteObject(behaviour);
}

TEST_F(ManagedBinding, NearestAncestorProvidesTheWrapperClass)
{
    // Pipeline has no managed class of its own: its wrapper is a Component.
    Object* area = MakeObject(ClassID::Pipeline);
    MonoObject* wrapper = WrapperForObject(area);
    ASSERT_NE(wrapper, nullptr);
    EXPECT_STREQ(ClassNameOf(wrapper), "Component");
    DeleteObject(area);
}

TEST_F(ManagedBinding, ThreadsRacingForANewObjectShareOneWrapper)
{
    Object* camera = MakeObject(ClassID::Camera);
    MonoDomain* domain = MONO(mono_get_root_domain)();
    std::atomic<int> ready{0};
    MonoObject* seen[2] = {};
    auto race = [&](int slot) {
        ManagedThreadRegistry::Attach(domain);
        // Each thread counts itself in and spins until both have arrived, so the two wrapper
        // requests start as close together as possible. Attaching comes first because the request
        // touches managed objects.
        ready.fetch_add(1);
        while (ready.load() < 2)
        {
        }
        seen[slot] = WrapperForObject(camera);
        // Gives the registry place back; FifthAttachingThreadIsRefused shows that these places are
        // limited.
        ManagedThreadRegistry::Detach();
    };
    std::thread first(race, 0);
    std::thread second(race, 1);
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(WrapperForObject(camera), seen[0]);
    DeleteObject(camera);
}

TEST_F(ManagedBinding, ComparisonTreatsDestroyedObjectsAsNull)
{
    Object* a = MakeObject(ClassID::Transform);
    Object* b = MakeObject(ClassID::Transform);
    MonoObject* wrapperA = WrapperForObject(a);
    MonoObject* wrapperB = WrapperForObject(b);
    EXPECT_TRUE(CompareBaseObjects(wrapperA, wrapperA));
    EXPECT_FALSE(CompareBaseObjects(wrapperA, wrapperB));
    EXPECT_FALSE(CompareBaseObjects(wrapperA, nullptr));
    EXPECT_TRUE(CompareBaseObjects(nullptr, nullptr));
    DeleteObject(a);
    // The managed object outlives its native one: its pointer reads null while its instance ID
    // stays nonzero. Comparison with null therefore turns true without the wrapper itself being
    // null.
    EXPECT_EQ(ManagedObjectToNativePointer(wrapperA), nullptr);
    EXPECT_NE(ManagedObjectToInstanceID(wrapperA), 0);
    EXPECT_TRUE(CompareBaseObjects(wrapperA, nullptr));
    EXPECT_FALSE(CompareBaseObjects(wrapperA, wrapperB));
    DeleteObject(b);
}

TEST_F(ManagedBinding, ScriptObjectWithClearedPointerEqualsNullWhileItsIDResolves)
{
    Object* behaviour = MakeObject(ClassID::MonoBehaviour);
    MonoObject* script = NewManagedObject(TestClass("GameCode", "Player"));
    // WrapperForObject makes nothing for a bare MonoBehaviour, so the test ties the two together
    // by hand.
    SetManagedObjectInstanceID(script, behaviour->GetInstanceID());
    SetManagedObjectNativePointer(script, behaviour);
    EXPECT_FALSE(CompareBaseObjects(script, nullptr));
    // The behaviour still exists and its ID still finds it, yet the cleared pointer alone decides
    // that the script equals null.
    SetManagedObjectNativePointer(script, nullptr);
    EXPECT_TRUE(CompareBaseObjects(script, nullptr));
    DeleteObject(behaviour);
}

TEST_F(ManagedBinding, ManagedEqualityGoesThroughTheInternalCall)
{
    Object* transform = MakeObject(ClassID::Transform);
    MonoObject* wrapper = WrapperForObject(transform);
    // This looks up the one-argument conversion to bool. It is static, hence the null instance in
    // the calls below, and its bool comes back boxed, hence the unboxing.
    MonoMethod* equality = MONO(mono_class_get_method_from_name)(TestClass("MorvoEngine", "Object"), "op_Implicit", 1);
    ASSERT_NE(equality, nullptr);
    void* arguments[1] = {wrapper};
    MonoObject* exception = nullptr;
    MonoObject* alive = MONO(mono_runtime_invoke)(equality, nullptr, arguments, &exception);
    ASSERT_EQ(exception, nullptr);
    EXPECT_TRUE(*static_cast<bool*>(MONO(mono_object_unbox)(alive)));
    DeleteObject(transform);
    alive = MONO(mono_runtime_invoke)(equality, nullptr, arguments, &exception);
    EXPECT_FALSE(*static_cast<bool*>(MONO(mono_object_unbox)(alive)));
}

TEST_F(ManagedBinding, HandleSlotWrapperIsKeptAndReplacedWhenItsTargetIsGone)
{
    std::uint32_t slot = 0;
    // A class whose first field is a native pointer and that frees nothing when collected.
    MonoClass* klass = TestClass("FieldTests", "NativeSlotHolder");
    MonoObject* first = WrapperForHandleSlot(&slot, klass);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(slot, 0u);
    EXPECT_EQ(WrapperForHandleSlot(&slot, klass), first);
    // The first field, right after the header, holds the address of the slot and not the handle
    // inside it, so the slot must stay in place while the wrapper uses it.
    EXPECT_EQ(*reinterpret_cast<std::uint32_t**>(reinterpret_cast<char*>(first) + g_ManagedLayout.objectHeaderSize),
              &slot);
    // A weak handle whose target was collected stands for a handle that lost its target.
    const std::uint32_t strong = slot;
    // The new object is referenced by nothing but this weak handle, so a collection may take it
    // and leave a nonzero handle without a target. The strong handle was saved first because this
    // line overwrites the slot.
    slot = MONO(mono_gchandle_new_weakref)(NewManagedObject(klass), 0);
    ManagedGCHandleFree(strong);
    MONO(mono_gc_collect)(MONO(mono_gc_max_generation)());
    // Mono scans native stacks conservatively, so a leftover pointer can keep the target alive.
    // The replacement is checked only if the target really went.
    if (ManagedGCHandleTarget(slot) == nullptr)
    {
        MonoObject* replacement = WrapperForHandleSlot(&slot, klass);
        ASSERT_NE(replacement, nullptr);
        EXPECT_EQ(ManagedGCHandleTarget(slot), replacement);
    }
    ManagedGCHandleFree(slot);
}

TEST_F(ManagedBinding, EventInitPtrStoresIntoTheFirstField)
{
    MonoObject* event = NewManagedObject(TestClass("MorvoEngine", "Event"));
    int record = 0;
    EventInitPtrInternal(event, &record);
    EXPECT_EQ(*reinterpret_cast<void**>(reinterpret_cast<char*>(event) + g_ManagedLayout.objectHeaderSize), &record);
}

TEST_F(ManagedBinding, FifthAttachingThreadIsRefused)
{
    MonoDomain* domain = MONO(mono_get_root_domain)();
    std::atomic<int> attached{0};
    std::atomic<bool> release{false};
    std::uint64_t results[5] = {};
    std::vector<std::thread> holders;
    for (int index = 0; index < 4; ++index)
    {
        // The index is captured by value because the loop changes it while the threads run;
        // everything else is shared by reference and outlives them through the joins below.
        holders.emplace_back([&, index] {
            results[index] = ManagedThreadRegistry::Attach(domain);
            // Counts the attempt whether or not it succeeded, so a refusal shows up in the results
            // instead of leaving the main thread waiting.
            attached.fetch_add(1);
            while (!release.load())
                std::this_thread::yield();
            ManagedThreadRegistry::Detach();
        });
    }
    while (attached.load() < 4)
        std::this_thread::yield();
    std::thread fifth([&] { results[4] = ManagedThreadRegistry::Attach(domain); });
    // The fifth thread must finish before the holders are released, or a freed place could let it
    // in.
    fifth.join();
    release = true;
    for (std::thread& holder : holders)
        holder.join();
    for (int index = 0; index < 4; ++index)
        EXPECT_NE(results[index], 0u) << index;
    EXPECT_EQ(results[4], 0u);
}

TEST_F(ManagedBinding, TypedInstanceIDLookupsAndLoadingWrappers)
{
    Object* camera = MakeObject(ClassID::Camera);
    Object* gameObject = MakeObject(ClassID::GameObject);
    EXPECT_EQ(InstanceIDToBehaviour(camera->GetInstanceID()), camera);
    EXPECT_EQ(InstanceIDToBehaviour(gameObject->GetInstanceID()), nullptr);
    EXPECT_EQ(InstanceIDToGameObject(gameObject->GetInstanceID()), gameObject);
    EXPECT_EQ(InstanceIDToGameObject(camera->GetInstanceID()), nullptr);
    EXPECT_EQ(WrapperForInstanceIDLoading(0, true), nullptr);
    MonoObject* wrapper = WrapperForInstanceIDLoading(camera->GetInstanceID(), true);
    ASSERT_NE(wrapper, nullptr);
    // Passing false still finds the wrapper, since the camera is already in memory.
    EXPECT_EQ(WrapperForInstanceIDLoading(camera->GetInstanceID(), false), wrapper);
    EXPECT_STREQ(ClassNameOf(WrapperForObject(gameObject)), "GameObject");
    DeleteObject(camera);
    DeleteObject(gameObject);
}

TEST_F(ManagedBinding, UTF16TextBecomesAManagedString)
{
    // No length is passed, so the zero ends the text. The unit 0xE9 becomes two UTF-8 bytes: 0xC0
    // | (0xE9 >> 6) = 0xC3 and 0x80 | (0xE9 & 0x3F) = 0xA9.
    const std::uint16_t text[] = {'h', 0xE9, 0};
    MonoString* managed = ManagedStringFromUTF16(text);
    ASSERT_NE(managed, nullptr);
    char* utf8 = MONO(mono_string_to_utf8)(managed);
    EXPECT_STREQ(utf8, "h\xC3\xA9");
    // mono_string_to_utf8 hands over a buffer that the caller must release with g_free.
    MONO(g_free)(utf8);
    // Null text still gives a string object, so callers get no null reference from it.
    EXPECT_NE(ManagedStringFromUTF16(nullptr), nullptr);
}
