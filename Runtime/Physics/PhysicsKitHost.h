#pragma once

// The process-wide kit objects of 3D physics: the kit itself (the SDK), the scene everything
// simulates in, the scene that parks the actors of inactive rigid bodies and the table of cloth
// scenes. The physics manager's class start-up and clean-up create and release them; every other
// physics component reaches them here and does nothing while they are absent.

#include "Runtime/Physics/Kit/PhysicsKit.h"

// Turns kit messages into log entries: the kit's debug warnings (kPhysicsErrorDebugWarning) are
// dropped, other errors are logged as errors with the kit's message, file and line, assertion
// failures as asserts (and the kit goes on), prints as plain entries.
class PhysicsOutputStream final : public PhysicsKitOutput
{
public:
    void ReportError(int code, const char* message, const char* file, int line) override;
    void ReportAssertionViolation(const char* message, const char* file, int line) override;
    void Print(const char* message) override;
};

typedef PhysicsKit* (*PhysicsKitCreate)(PhysicsKitOutput* output);
typedef void (*PhysicsKitDestroy)(PhysicsKit* kit);

namespace PhysicsKitHost
{
// The kit that Start creates: Bullet unless a test installs another (null create restores Bullet).
void SetKitFactory(PhysicsKitCreate create, PhysicsKitDestroy destroy);

// Creates the kit with the output stream; without a kit logs "Couldn't load physics" and returns
// false (3D physics is then off). With a kit: the improved spring solver off, then CreateScenes.
bool Start(int logicalProcessors);
// Releases the main scene, the inactive scene, every cloth scene, then the kit.
void Shutdown();

PhysicsKit* GetKit();
PhysicsScene* GetMainScene();
PhysicsScene* GetInactiveScene();
int GetClothSceneSlots();
// The cloth scene of a slot, created on first use; null without a kit or for a slot out of range.
PhysicsScene* GetClothScene(int slot);
// The cloth scene of a slot when it exists; null otherwise (nothing is made).
PhysicsScene* FindClothScene(int slot);
// Releases the cloth scene of a slot and empties the slot (the next GetClothScene makes a new one).
void ReleaseClothScene(int slot);

// The scenes as the manager creates them: the inactive scene when missing, a new main scene with
// gravity (0, -9.81, 0) and variable steps (maximum step 1, 8 iterations), the cloth table sized by
// the processors (1 below two, else min(4 x processors, 32)), actor-group report flags (group 0
// none, 1 start and end, 2 start, touch and end; a pair gets the union), group 3 not colliding with
// itself and two materials after the default: all zero, the second without friction.
void CreateScenes(int logicalProcessors);
// Releases the main scene only (the manager rebuilds an emptied scene with CreateScenes).
void ReleaseMainScene();

// Whether the main scene may be rebuilt: no actors (static shapes are actors here), no joints,
// and no cloth in any cloth scene, whose kit handles the rebuild would leave dangling.
bool MainSceneIsEmpty();
// Releases every cloth scene (their slots stay, empty) and the main scene, then CreateScenes; the
// inactive scene stays. The manager moves its reports and materials around this.
void RebuildMainScene(int logicalProcessors);
} // namespace PhysicsKitHost

// The components' shorthand for PhysicsKitHost::GetKit: null while 3D physics is off.
inline PhysicsKit* Kit()
{
    return PhysicsKitHost::GetKit();
}
