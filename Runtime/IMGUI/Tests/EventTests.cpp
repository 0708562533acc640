// The GUI event record: a fresh record, copies that own their command names, use.
#include "Runtime/IMGUI/Event.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{
// Fills the fields that ExpectSameNumbers compares, so that one left out of a copy shows up as a
// mismatch.
Event KeyDown()
{
    Event event;
    event.type = Event::kKeyDown;
    event.mousePosition = Vector2f(12.5f, 40.0f);
    event.delta = Vector2f(-1.0f, 2.0f);
    event.button = 2;
    event.modifiers = Event::kShiftModifier | 4;
    event.pressure = 0.75f;
    event.clickCount = 2;
    event.character = 9;
    event.keyCode = 0x1234;
    return event;
}

// Leaves the command name out: its text must be equal in a copy but its address must not, so the
// tests check it themselves.
void ExpectSameNumbers(const Event& a, const Event& b)
{
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.mousePosition.x, b.mousePosition.x);
    EXPECT_EQ(a.mousePosition.y, b.mousePosition.y);
    EXPECT_EQ(a.delta.x, b.delta.x);
    EXPECT_EQ(a.delta.y, b.delta.y);
    EXPECT_EQ(a.button, b.button);
    EXPECT_EQ(a.modifiers, b.modifiers);
    EXPECT_EQ(a.pressure, b.pressure);
    EXPECT_EQ(a.clickCount, b.clickCount);
    EXPECT_EQ(a.character, b.character);
    EXPECT_EQ(a.keyCode, b.keyCode);
}

TEST(GUIEvent, AFreshRecordIsAnIgnoredEventWithoutACommandName)
{
    Event event;
    EXPECT_EQ(event.type, 11);
    EXPECT_EQ(event.mousePosition.x, 0.0f);
    EXPECT_EQ(event.delta.y, 0.0f);
    EXPECT_EQ(event.clickCount, 0);
    EXPECT_EQ(event.character, 0);
    EXPECT_FALSE(event.HasCommandName());
    // A record without a name answers with an empty string, not null, so callers can read it
    // without a check.
    EXPECT_STREQ(event.GetCommandName(), "");
}

TEST(GUIEvent, CopiesCarryEveryFieldAndOwnTheirCommandNames)
{
    Event original = KeyDown();
    original.SetCommandName("Copy");
    Event copy(original);
    ExpectSameNumbers(copy, original);
    EXPECT_STREQ(copy.GetCommandName(), "Copy");
    EXPECT_NE(copy.GetCommandName(), original.GetCommandName()) << "a duplicate, not the same text";

    copy.SetCommandName("Paste");
    EXPECT_STREQ(original.GetCommandName(), "Copy");
    original.SetCommandName(nullptr);
    EXPECT_STREQ(copy.GetCommandName(), "Paste");
    EXPECT_STREQ(original.GetCommandName(), "");

    // Assignment replaces the old name, also by a record without one; self-assignment keeps it.
    Event target;
    target.SetCommandName("Old");
    target = copy;
    ExpectSameNumbers(target, copy);
    EXPECT_STREQ(target.GetCommandName(), "Paste");
    target = Event();
    EXPECT_FALSE(target.HasCommandName());
    EXPECT_EQ(target.type, 11);
    // Self-assignment. An assignment that freed the old name before duplicating the source would
    // read freed text here.
    copy = *&copy;
    EXPECT_STREQ(copy.GetCommandName(), "Paste");
    // Setting the name a record already holds (a script writing back what it read).
    copy.SetCommandName(copy.GetCommandName());
    // The argument was the record's own text, so the setter has to duplicate it before letting the
    // old one go.
    EXPECT_STREQ(copy.GetCommandName(), "Paste");
}

// Forty insertions without a reserve make the vector reallocate and carry the earlier records
// over. A name shared between two records would be freed with the first one destroyed.
TEST(GUIEvent, RecordsKeepTheirNamesWhenAContainerMovesThem)
{
    std::vector<Event> events;
    for (int i = 0; i < 40; ++i)
    {
        Event event = KeyDown();
        // The temporary string dies at the end of this statement, so the record must hold its own
        // duplicate.
        event.SetCommandName(std::to_string(i).c_str());
        events.push_back(event);
    }
    for (int i = 0; i < 40; ++i)
        EXPECT_STREQ(events[i].GetCommandName(), std::to_string(i).c_str());
}

TEST(GUIEvent, UseMarksTheRecordUsed)
{
    Event event = KeyDown();
    event.Use();
    EXPECT_EQ(event.type, 12);
    EXPECT_EQ(event.character, 9) << "only the type changes";
}
} // namespace
