using MorvoEngine;

// Override controllers as scripts use them: made by the script, given a base, clips replaced by
// name and by clip.
public static class OverrideControllerChecks
{
    static string Names(AnimationClip[] clips)
    {
        string text = "";
        foreach (AnimationClip clip in clips)
            text += (text.Length > 0 ? "," : "") + (clip == null ? "null" : clip.name);
        return text;
    }

    public static string Substitute(RuntimeAnimatorController controller, AnimationClip sprint)
    {
        AnimatorOverrideController over = new AnimatorOverrideController();
        string answer = Names(over.GetOriginalClips()) + "|" + (over["walk"] == null);
        over.runtimeAnimatorController = controller;
        over["walk"] = sprint;
        AnimationClip walk = over.GetOriginalClips()[0];
        answer += "|" + (over.runtimeAnimatorController == controller) + "|" + Names(over.GetOriginalClips()) + "|" +
                  Names(over.GetOverrideClips()) + "|" + over["walk"].name + "|" + over[walk].name + "|" +
                  (over["run"] == null);
        // Overrides naming each other end their walks.
        AnimatorOverrideController other = new AnimatorOverrideController();
        other.runtimeAnimatorController = over;
        over.runtimeAnimatorController = other;
        answer += "|" + Names(other.GetOriginalClips()) + "|" + (over["walk"] == null);
        return answer;
    }
}
