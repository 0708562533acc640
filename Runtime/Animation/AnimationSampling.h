#pragma once

// Posing a game object as one clip would at one time (the script's GameObject.SampleAnimation):
// every curve of the clip is bound below the game object and written once.
namespace Morvo
{
class GameObject;
}
class AnimationClip;

// An Animator on the game object samples through its own machinery when it fills this cell; it
// answers false when it could not, and the curves are then written one by one.
typedef bool (*AnimatorSampleHook)(Morvo::GameObject& gameObject, AnimationClip& clip, float time);
void SetAnimatorSampleHook(AnimatorSampleHook hook);

// The time is wrapped into the clip's range by the wrap mode as a state wraps it. Curves with
// fewer than two keys and curves that bind to nothing are skipped. Awakenings run scripts, which
// may destroy the game object or change the clip: the walk stops or goes on by index.
void SampleAnimation(Morvo::GameObject& gameObject, AnimationClip& clip, float time, int wrapMode);
