/*
 * Pins down the order in which an object's event listeners run and what happens when they remove
 * entries during the walk. Each Listener serves as the user data of one shared callback, which
 * logs the call and may then remove itself or another listener. The fixture creates one Transform
 * per test and clears the log. Deleting an object also calls its listeners, so tests with
 * listeners on the stack delete it before those go out of scope.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
std::vector<std::string> g_EventCalls;

// User data for ListenerCallback. The event list refers to it by address, so it must stay alive as
// long as its entry. The member other is read only for kRemoveOther and may be null otherwise.
struct Listener
{
    enum Action
    {
        kNothing,
        kRemoveSelf,
        kRemoveOther,
    };
    const char* name;
    Object* target;
    Action action;
    Listener* other;
};

void ListenerCallback(void* userData, Object*, int kind)
{
    Listener* listener = static_cast<Listener*>(userData);
    // Logged before any removal, as name and event kind: "B 0" is became visible, 1 became
    // invisible, 2 destroyed.
    g_EventCalls.push_back(std::string(listener->name) + " " + std::to_string(kind));
    if (listener->action == Listener::kRemoveSelf)
        listener->target->RemoveEvent(&ListenerCallback, listener);
    else if (listener->action == Listener::kRemoveOther)
        listener->target->RemoveEvent(&ListenerCallback, listener->other);
}

class EventTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Gives Transform a factory; a class without one makes ProduceObject return null.
        UseTestObjectFor<ClassID::Transform>();
        StartTestObjectRuntime();
        object = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
        g_EventCalls.clear();
    }
    void TearDown() override
    {
        DeleteObject(object);
        StopTestObjectRuntime();
    }

    // Listeners must not outlive the object's event list: destroy it while they exist.
    void DeleteObjectWhileListenersLive()
    {
        DeleteObject(object);
        // TearDown deletes the object too, so the pointer must be null by then.
        object = nullptr;
        EXPECT_EQ(GetEventEntriesInUse(), 0u);
    }

    Object* object = nullptr;
};
} // namespace

TEST_F(EventTest, ListenersRunNewestFirst)
{
    Listener a{"A", object, Listener::kNothing, nullptr};
    Listener b{"B", object, Listener::kNothing, nullptr};
    object->AddEvent(&ListenerCallback, &a);
    object->AddEvent(&ListenerCallback, &b);
    object->InvokeEvent(kObjectEventBecameVisible);
    EXPECT_EQ(g_EventCalls, (std::vector<std::string>{"B 0", "A 0"}));
    EXPECT_TRUE(object->HasEvent(&ListenerCallback, &a));
    object->RemoveEvent(&ListenerCallback, &a);
    EXPECT_FALSE(object->HasEvent(&ListenerCallback, &a));
    object->RemoveEvent(&ListenerCallback, &a); // nothing matches: nothing happens
    // The entry count covers all objects; the one left is B's.
    EXPECT_EQ(GetEventEntriesInUse(), 1u);
    DeleteObjectWhileListenersLive();
}

TEST_F(EventTest, ListenerRemovingItselfDoesNotBreakTheWalk)
{
    Listener a{"A", object, Listener::kNothing, nullptr};
    Listener b{"B", object, Listener::kRemoveSelf, nullptr};
    Listener c{"C", object, Listener::kRemoveSelf, nullptr};
    object->AddEvent(&ListenerCallback, &a);
    object->AddEvent(&ListenerCallback, &b);
    object->AddEvent(&ListenerCallback, &c);
    object->InvokeEvent(kObjectEventBecameInvisible);
    // Each listener removes its own entry while it is being called, and the walk still reaches the
    // next one, because the successor was read before the call.
    EXPECT_EQ(g_EventCalls, (std::vector<std::string>{"C 1", "B 1", "A 1"}));
    g_EventCalls.clear();
    object->InvokeEvent(kObjectEventBecameInvisible);
    EXPECT_EQ(g_EventCalls, (std::vector<std::string>{"A 1"}));
    EXPECT_EQ(GetEventEntriesInUse(), 1u);
    DeleteObjectWhileListenersLive();
}

TEST_F(EventTest, RemovingALaterListenerStopsItOnlyIfNotAlreadyNext)
{
    // Walk: D, C, B, A. D removes B, not yet read: B is skipped. C removes A, which the walk read
    // as C's successor before calling C: A still runs.
    Listener a{"A", object, Listener::kNothing, nullptr};
    Listener b{"B", object, Listener::kNothing, nullptr};
    Listener c{"C", object, Listener::kRemoveOther, &a};
    Listener d{"D", object, Listener::kRemoveOther, &b};
    object->AddEvent(&ListenerCallback, &a);
    object->AddEvent(&ListenerCallback, &b);
    object->AddEvent(&ListenerCallback, &c);
    object->AddEvent(&ListenerCallback, &d);
    object->InvokeEvent(kObjectEventBecameVisible);
    EXPECT_EQ(g_EventCalls, (std::vector<std::string>{"D 0", "C 0", "A 0"}));

    g_EventCalls.clear();
    // B and A are gone by now, so the walk is E, D, C. D and C try their removals again and match
    // nothing. E removed D, which leaves the entries of E and C.
    Listener e{"E", object, Listener::kRemoveOther, &d};
    object->AddEvent(&ListenerCallback, &e);
    object->InvokeEvent(kObjectEventBecameVisible);
    // D was already read as E's successor: it still runs, with its own user data.
    EXPECT_EQ(g_EventCalls, (std::vector<std::string>{"E 0", "D 0", "C 0"}));
    EXPECT_EQ(GetEventEntriesInUse(), 2u);
    DeleteObjectWhileListenersLive();
}

TEST_F(EventTest, DestroyingCallsEveryListenerOnceAndReturnsTheEntries)
{
    Object* other = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    Listener a{"A", other, Listener::kNothing, nullptr};
    Listener b{"B", other, Listener::kRemoveSelf, nullptr};
    other->AddEvent(&ListenerCallback, &a);
    other->AddEvent(&ListenerCallback, &b);
    other->AddEvent(&ListenerCallback, &a); // the same pair twice makes two entries
    EXPECT_EQ(GetEventEntriesInUse(), 3u);
    DeleteObject(other);
    // B removes itself during the destroy call, and its entry is still returned just once: the
    // count goes from 3 to 0.
    EXPECT_EQ(g_EventCalls, (std::vector<std::string>{"A 2", "B 2", "A 2"}));
    EXPECT_EQ(GetEventEntriesInUse(), 0u);
}
