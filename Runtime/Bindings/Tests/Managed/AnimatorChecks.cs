using System;
using System.Globalization;
using MorvoEngine;

// The state-machine animator as scripts drive it: parameters by name and by hash (failures stay
// silent), the recorder switches, layers, states and jumps.
public static class AnimatorChecks
{
    const int Speed = 0x5eed0001, Jump = 0x5eed0002, Ground = 0x5eed0003, Mode = 0x5eed0004, DirX = 0x5eed0005;

    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Hashes()
    {
        return Animator.StringToHash("Speed") + "," + Animator.StringToHash(null) + "," + Animator.StringToHash("");
    }

    public static string Parameters(Animator animator)
    {
        animator.SetFloat(Speed, 0.75f);
        string answer = F(animator.GetFloat(Speed)) + ",";
        animator.SetFloat("Missing", 1.0f);
        answer += F(animator.GetFloat("Missing")) + "," + animator.GetBool("Missing") + ",";
        animator.SetInteger(DirX, 3);
        answer += F(animator.GetFloat(DirX)) + "," + animator.GetInteger(DirX) + "|";
        animator.SetBool(Ground, false);
        animator.SetTrigger(Ground);
        animator.SetBool(Jump, true);
        answer += animator.GetBool(Ground) + "," + animator.GetBool(Jump) + ",";
        animator.ResetTrigger(Jump);
        answer += animator.GetBool(Jump) + ",";
        animator.SetInteger(Mode, 7);
        answer += animator.GetInteger(Mode) + ",";
        animator.SetFloat(DirX, 0.0f);
        animator.SetFloat(DirX, 1.0f, 0.5f, 0.5f);
        answer += F(animator.GetFloat(DirX)) + "," + animator.IsParameterControlledByCurve(Speed) + "|";
        answer += F(animator.playbackTime) + ",";
        animator.StartPlayback();
        animator.SetFloat(Speed, 2.0f);
        answer += F(animator.GetFloat(Speed)) + "," + F(animator.playbackTime) + ",";
        animator.StopPlayback();
        animator.StartRecording(10);
        animator.StartPlayback();
        answer += F(animator.playbackTime) + ",";
        animator.StopRecording();
        animator.SetFloat(Speed, 2.0f);
        answer += F(animator.GetFloat(Speed)) + "," + F(animator.recorderStartTime);
        return answer;
    }

    public static string States(Animator animator)
    {
        string answer = animator.layerCount + "," + animator.GetLayerName(0) + "," + F(animator.GetLayerWeight(1)) + "|";
        AnimatorStateInfo current = animator.GetCurrentAnimatorStateInfo(0);
        AnimatorStateInfo next = animator.GetNextAnimatorStateInfo(0);
        AnimatorTransitionInfo transition = animator.GetAnimatorTransitionInfo(0);
        answer += current.nameHash.ToString("x") + "," + current.loop + "," + next.nameHash + "," + F(next.length) + ","
            + transition.nameHash + "," + animator.IsInTransition(0) + "," + animator.GetCurrentAnimationClipState(0).Length + "|";
        AnimatorStateInfo invalid = animator.GetCurrentAnimatorStateInfo(9);
        answer += invalid.nameHash + "," + F(invalid.normalizedTime) + "|";
        animator.Play(0x5002, 0, 0.0f);
        animator.Update(0.01f);
        answer += animator.GetCurrentAnimatorStateInfo(0).nameHash.ToString("x") + ",";
        animator.CrossFade(0x5001, 0.5f, 0, 0.0f);
        animator.Update(0.01f);
        transition = animator.GetAnimatorTransitionInfo(0);
        answer += animator.IsInTransition(0) + "," + animator.GetNextAnimatorStateInfo(0).nameHash.ToString("x") + ","
            + (transition.normalizedTime > 0.0f);
        return answer;
    }

    public static string Settings(Animator animator, RuntimeAnimatorController controller)
    {
        string answer = animator.isInManagerList + "," + (animator.runtimeAnimatorController == controller) + ",";
        animator.runtimeAnimatorController = null;
        answer += animator.isInManagerList + "," + animator.layerCount + "," + animator.GetFloat(Speed) + ",";
        animator.runtimeAnimatorController = controller;
        answer += animator.isInManagerList + "," + animator.layerCount + "|";
        animator.updateMode = AnimatorUpdateMode.AnimatePhysics;
        animator.cullingMode = AnimatorCullingMode.BasedOnRenderers;
        animator.speed = -2.0f;
        animator.logWarnings = false;
        answer += animator.updateMode + "," + animator.cullingMode + "," + F(animator.speed) + "," + animator.logWarnings + ","
            + animator.isHuman + "," + animator.hasRootMotion + "," + F(animator.humanScale) + "," + (animator.avatar == null) + ","
            + (animator.avatarRoot == animator.transform) + "," + animator.IsControlled(animator.transform) + ","
            + animator.IsBoneTransform(animator.transform);
        return answer;
    }
}
