using System;
using System.Collections.Generic;
using System.Globalization;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// A humanoid's script that misbehaves from OnAnimatorMove or OnAnimatorIK (Where), by Mode: 1
// destroys its animator (later, then at once), 2 its game object at once, 3 the other animated
// humanoid at once, 4 swaps the controller, 5 takes it away, 6 swaps the avatar for a generic one,
// 7 takes the avatar away, 8 disables the animator, 9 deactivates its object, 10 throws, 11 updates
// its animator from inside (once), 12 swaps the other's controller and avatar and updates it, 13
// allocates until the collector runs, 14 swaps the controller and destroys the new one at once, 15
// destroys its avatar at once, 16 the other's avatar, 17 starts and stops recording and playback,
// 18 records at a negative speed (which plays back), 19 changes its update list and culling and
// gains a renderer, 20 swaps the avatar for another humanoid one of the same rig.
public class AnimatorAttackScript : MonoBehaviour
{
    public static int Mode;
    public static bool InIK;
    public static int Calls;
    public static RuntimeAnimatorController Other;
    public static Avatar Generic, Human;
    public static GameObject Victim;
    static bool s_Inside;

    void OnAnimatorMove()
    {
        if (!InIK)
            Attack();
    }

    void OnAnimatorIK(int layer)
    {
        if (InIK)
            Attack();
    }

    void Attack()
    {
        ++Calls;
        Animator animator = (Animator)GetComponent(typeof(Animator));
        Animator victim = Victim != null ? (Animator)Victim.GetComponent(typeof(Animator)) : null;
        switch (Mode)
        {
        case 1: Destroy(animator); DestroyImmediate(animator); break;
        case 2: DestroyImmediate(gameObject); break;
        case 3: DestroyImmediate(Victim); break;
        case 4: animator.runtimeAnimatorController = Other; break;
        case 5: animator.runtimeAnimatorController = null; break;
        case 6: animator.avatar = Generic; break;
        case 7: animator.avatar = null; break;
        case 8: animator.enabled = false; break;
        case 9: gameObject.SetActive(false); break;
        case 10: throw new InvalidOperationException("attack from the animator");
        case 11:
            if (!s_Inside)
            {
                s_Inside = true;
                animator.Update(0.02f);
                s_Inside = false;
            }
            break;
        case 12:
            if (victim != null)
            {
                victim.runtimeAnimatorController = Other;
                victim.avatar = Generic;
                victim.Update(0.02f);
            }
            break;
        case 14: animator.runtimeAnimatorController = Other; DestroyImmediate(Other); break;
        case 15: DestroyImmediate(animator.avatar); break;
        case 16: if (victim != null) DestroyImmediate(victim.avatar); break;
        case 17:
            // Recording moves the animator's memory into a block of its own; playback walks it back.
            animator.StartRecording(4);
            if (Calls % 3 == 0)
            {
                animator.StopRecording();
                animator.StartPlayback();
                animator.playbackTime = Calls * 0.01f;
            }
            else if (Calls % 3 == 1)
                animator.StopPlayback();
            break;
        case 18: animator.speed = -1.0f; animator.StartRecording(2); break;
        case 19:
            // Moves between the update lists and to culling by renderers, and gains a renderer.
            animator.updateMode = Calls % 2 == 0 ? AnimatorUpdateMode.AnimatePhysics : AnimatorUpdateMode.Normal;
            animator.cullingMode = Calls % 2 == 0 ? AnimatorCullingMode.BasedOnRenderers : AnimatorCullingMode.AlwaysAnimate;
            if (GetComponent(typeof(MeshRenderer)) == null)
                gameObject.AddComponent(typeof(MeshRenderer));
            break;
        case 20: animator.avatar = Human; break;
        case 13:
            List<byte[]> kept = new List<byte[]>();
            for (int i = 0; i < 200; ++i)
                kept.Add(new byte[4096]);
            GC.Collect();
            break;
        }
    }
}

public static class AnimatorAttackChecks
{
    static GameObject Humanoid(string name, RuntimeAnimatorController controller, bool script, out Avatar generic,
                               out Avatar human)
    {
        object[] arguments = { null };
        MethodInfo rig = typeof(AvatarChecks).GetMethod("Rig", BindingFlags.NonPublic | BindingFlags.Static);
        GameObject holder = (GameObject)rig.Invoke(null, arguments);
        holder.name = name;
        Avatar avatar = AvatarBuilder.BuildHumanAvatar(holder, (HumanDescription)arguments[0]);
        generic = AvatarBuilder.BuildGenericAvatar(holder, "");
        human = AvatarBuilder.BuildHumanAvatar(holder, (HumanDescription)arguments[0]);
        if (script)
            holder.AddComponent(typeof(AnimatorAttackScript));
        Animator animator = (Animator)holder.AddComponent(typeof(Animator));
        animator.avatar = avatar;
        animator.runtimeAnimatorController = controller;
        return holder;
    }

    public static string Make(int mode, bool inIK, RuntimeAnimatorController first, RuntimeAnimatorController second)
    {
        AnimatorAttackScript.Mode = mode;
        AnimatorAttackScript.InIK = inIK;
        AnimatorAttackScript.Calls = 0;
        AnimatorAttackScript.Other = second;
        Avatar generic, human;
        GameObject attacker = Humanoid("AnimatorAttacker", first, true, out generic, out human);
        AnimatorAttackScript.Generic = generic;
        AnimatorAttackScript.Human = human;
        AnimatorAttackScript.Victim = Humanoid("AnimatorVictim", first, false, out generic, out human);
        Animator animator = (Animator)attacker.GetComponent(typeof(Animator));
        return animator.isHuman + "," + animator.layerCount;
    }

    // Whether every transform of both humanoids holds finite values.
    public static string Finite()
    {
        bool finite = true;
        foreach (string name in new string[] { "AnimatorAttacker", "AnimatorVictim" })
        {
            GameObject holder = GameObject.Find(name);
            if (holder != null)
                finite &= Finite(holder.transform);
        }
        return finite.ToString();
    }

    static bool Finite(Transform transform)
    {
        Vector3 p = transform.localPosition;
        Quaternion q = transform.localRotation;
        float[] values = { p.x, p.y, p.z, q.x, q.y, q.z, q.w };
        foreach (float value in values)
            if (float.IsNaN(value) || float.IsInfinity(value))
                return false;
        for (int i = 0; i < transform.childCount; ++i)
            if (!Finite(transform.GetChild(i)))
                return false;
        return true;
    }

    // The attacker's head and left hand offsets from their parents, to two places.
    public static string BoneOffsets()
    {
        GameObject attacker = GameObject.Find("AnimatorAttacker");
        Transform head = attacker != null ? Below(attacker.transform, "BHead") : null;
        Transform hand = attacker != null ? Below(attacker.transform, "BLeftHand") : null;
        if (head == null || hand == null)
            return "none";
        return head.localPosition.y.ToString("0.00", CultureInfo.InvariantCulture) + "," +
            hand.localPosition.x.ToString("0.00", CultureInfo.InvariantCulture);
    }

    static Transform Below(Transform parent, string name)
    {
        for (int i = 0; i < parent.childCount; ++i)
        {
            Transform child = parent.GetChild(i);
            Transform found = child.name == name ? child : Below(child, name);
            if (found != null)
                return found;
        }
        return null;
    }

    public static string Calm()
    {
        AnimatorAttackScript.Mode = 0;
        AnimatorAttackScript.Calls = 0;
        GameObject attacker = GameObject.Find("AnimatorAttacker");
        Animator animator = attacker != null ? (Animator)attacker.GetComponent(typeof(Animator)) : null;
        if (animator != null)
        {
            animator.StopPlayback();
            animator.StopRecording();
            animator.speed = 1.0f;
            animator.updateMode = AnimatorUpdateMode.Normal;
            animator.cullingMode = AnimatorCullingMode.AlwaysAnimate;
        }
        return "calm";
    }

    // Whether the attacker's callback still comes, and which objects live.
    public static string Take()
    {
        GameObject attacker = GameObject.Find("AnimatorAttacker");
        return (AnimatorAttackScript.Calls > 0) + "," + (attacker != null) + "," + (GameObject.Find("AnimatorVictim") != null);
    }

    public static string Drop()
    {
        foreach (string name in new string[] { "AnimatorAttacker", "AnimatorVictim" })
        {
            GameObject holder = GameObject.Find(name);
            if (holder != null)
                Object.DestroyImmediate(holder);
        }
        foreach (Avatar avatar in new Avatar[] { AnimatorAttackScript.Generic, AnimatorAttackScript.Human })
            if (avatar != null)
                Object.DestroyImmediate(avatar);
        AnimatorAttackScript.Victim = null;
        return "dropped";
    }
}
