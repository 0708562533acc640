using System;
using System.Globalization;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Avatars built by scripts from a hierarchy they made, and the human tables, as scripts use them.
public static class AvatarChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    // Required bones: name, parent (index in this table, -1 for the armature), global position of a
    // T-pose figure standing on y = 0.
    static readonly string[] Names = { "Hips", "LeftUpperLeg", "RightUpperLeg", "LeftLowerLeg", "RightLowerLeg",
        "LeftFoot", "RightFoot", "Spine", "Head", "LeftUpperArm", "RightUpperArm", "LeftLowerArm", "RightLowerArm",
        "LeftHand", "RightHand" };
    static readonly int[] Parents = { -1, 0, 0, 1, 2, 3, 4, 0, 7, 7, 7, 9, 10, 11, 12 };
    static readonly Vector3[] Positions = { new Vector3(0, 1, 0), new Vector3(-0.1f, 0.95f, 0), new Vector3(0.1f, 0.95f, 0),
        new Vector3(-0.1f, 0.5f, 0), new Vector3(0.1f, 0.5f, 0), new Vector3(-0.1f, 0.08f, 0), new Vector3(0.1f, 0.08f, 0),
        new Vector3(0, 1.1f, 0), new Vector3(0, 1.6f, 0), new Vector3(-0.2f, 1.45f, 0), new Vector3(0.2f, 1.45f, 0),
        new Vector3(-0.45f, 1.45f, 0), new Vector3(0.45f, 1.45f, 0), new Vector3(-0.7f, 1.45f, 0), new Vector3(0.7f, 1.45f, 0) };

    // rig / Armature / B<bone> ... with a description mapping every transform; the head's limit is
    // custom (-30, -20, -10) to (30, 20, 10).
    static GameObject Rig(out HumanDescription description)
    {
        GameObject rig = new GameObject("rig");
        GameObject armature = new GameObject("Armature");
        armature.transform.parent = rig.transform;
        Transform[] bones = new Transform[Names.Length];
        HumanBone[] human = new HumanBone[Names.Length];
        SkeletonBone[] skeleton = new SkeletonBone[Names.Length + 2];
        skeleton[0].name = "rig";
        skeleton[0].scale = new Vector3(1, 1, 1);
        skeleton[1].name = "Armature";
        skeleton[1].scale = new Vector3(1, 1, 1);
        for (int i = 0; i < Names.Length; ++i)
        {
            bones[i] = new GameObject("B" + Names[i]).transform;
            bones[i].parent = Parents[i] < 0 ? armature.transform : bones[Parents[i]];
            Vector3 parent = Parents[i] < 0 ? new Vector3(0, 0, 0) : Positions[Parents[i]];
            Vector3 local = new Vector3(Positions[i].x - parent.x, Positions[i].y - parent.y, Positions[i].z - parent.z);
            bones[i].localPosition = local;
            human[i].boneName = "B" + Names[i];
            human[i].humanName = Names[i];
            human[i].limit.useDefaultValues = Names[i] != "Head";
            if (Names[i] == "Head")
            {
                human[i].limit.min = new Vector3(-30, -20, -10);
                human[i].limit.max = new Vector3(30, 20, 10);
            }
            skeleton[i + 2].name = "B" + Names[i];
            skeleton[i + 2].position = local;
            skeleton[i + 2].rotation = new Quaternion(0, 0, 0, 1);
            skeleton[i + 2].scale = new Vector3(1, 1, 1);
        }
        description = new HumanDescription();
        description.human = human;
        description.skeleton = skeleton;
        description.armStretch = 0.125f;
        return rig;
    }

    static object Hidden(Type type, object self, string name, params object[] arguments)
    {
        BindingFlags flags = BindingFlags.NonPublic | BindingFlags.Public | BindingFlags.Instance | BindingFlags.Static;
        return type.GetMethod(name, flags).Invoke(self, arguments);
    }

    public static string Traits()
    {
        return HumanTrait.MuscleCount + "," + HumanTrait.MuscleName.Length + "," + HumanTrait.BoneCount + "," +
            HumanTrait.BoneName.Length + "," + HumanTrait.BoneName[0] + "," + HumanTrait.MuscleName[0] + "," +
            HumanTrait.MuscleFromBone(13, 2) + "," + HumanTrait.BoneFromMuscle(36) + "," + HumanTrait.RequiredBone(0) + "," +
            HumanTrait.RequiredBone(8) + "," + HumanTrait.RequiredBoneCount + "," + F(HumanTrait.GetMuscleDefaultMin(-1));
    }

    // "<valid>,<human>,<hips collider>,<instance id>"
    public static string HumanAvatar()
    {
        HumanDescription description;
        GameObject rig = Rig(out description);
        Avatar avatar = AvatarBuilder.BuildHumanAvatar(rig, description);
        return avatar.isValid + "," + avatar.isHuman + "," + Hidden(typeof(HumanTrait), null, "HasCollider", avatar, 0) +
            "," + avatar.GetInstanceID();
    }

    // A transform that is not there, a null game object, and generic builds.
    public static string Failures()
    {
        HumanDescription description;
        GameObject rig = Rig(out description);
        description.human[8].boneName = "Nowhere";
        Avatar missing = AvatarBuilder.BuildHumanAvatar(rig, description);
        string answer = (missing != null) + "," + missing.isValid + "|";
        try { AvatarBuilder.BuildGenericAvatar(null, ""); answer += "no exception"; }
        catch (NullReferenceException) { answer += "NullReferenceException"; }
        Avatar generic = AvatarBuilder.BuildGenericAvatar(rig, "");
        Avatar noMotion = AvatarBuilder.BuildGenericAvatar(rig, "Missing");
        return answer + "|" + generic.isValid + "," + generic.isHuman + "," + noMotion.isValid;
    }
}
