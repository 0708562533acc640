using System;
using System.Globalization;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The legacy animation component, its states, clips made by scripts, float curves and events, as
// scripts use them; and script fields and blend shapes driven by legacy curves.
public static class LegacyAnimationChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    static AnimationCurve Line(float t0, float v0, float t1, float v1)
    {
        float slope = (v1 - v0) / (t1 - t0);
        return new AnimationCurve(new Keyframe(t0, v0, slope, slope), new Keyframe(t1, v1, slope, slope));
    }

    // A clip of length 2 that moves the root along x.
    static AnimationClip Walk()
    {
        AnimationClip clip = new AnimationClip();
        clip.SetCurve("", typeof(Transform), "localPosition.x", Line(0, 0, 2, 4));
        return clip;
    }

    public static string States(Animation animation)
    {
        AnimationClip walk = Walk();
        animation.AddClip(walk, "walk");
        string answer = animation.GetClipCount() + "," + F(walk.length) + "," + animation.GetStateCount();
        AnimationState state = animation["walk"];
        answer += "," + ReferenceEquals(state, animation["walk"]) + "," + (animation["none"] == null) + "|";
        state.normalizedTime = 0.5f;
        answer += F(state.time) + ",";
        state.time = 3;
        answer += F(state.normalizedTime) + ",";
        state.normalizedSpeed = 0.25f;
        answer += F(state.speed) + "," + F(state.normalizedSpeed) + "|";
        foreach (int index in new int[] { -1, animation.GetStateCount() })
        {
            try { animation.GetStateAtIndex(index); answer += "none,"; }
            catch (MorvoException e) { answer += e.Message + ","; }
        }
        answer += ReferenceEquals(animation.GetStateAtIndex(0), state) + "|";
        animation.localBounds = new Bounds(new Vector3(1, 2, 3), new Vector3(4, 5, 6));
        Bounds bounds = animation.localBounds;
        answer += F(bounds.center.x) + "," + F(bounds.extents.z) + ",";
        animation.clip = walk;
        answer += (animation.clip == walk) + ",";
        animation.clip = null;
        answer += (animation.clip == null) + "|";
        state.name = "stroll";
        state.layer = 3;
        state.blendMode = AnimationBlendMode.Additive;
        // Added under another name, the state plays a renamed copy of the clip.
        answer += state.name + "," + state.layer + "," + state.blendMode + "," + (state.clip != walk && state.clip.length == 2) + ",";
        animation.animateOnlyIfVisible = true;
        answer += animation.cullingType + ",";
        animation.cullingType = AnimationCullingType.AlwaysAnimate;
        answer += animation.animateOnlyIfVisible;
        return answer;
    }

    // Playing and sampling: the pose follows the state's time without time passing.
    public static string Play(Animation animation, Transform root)
    {
        animation.AddClip(Walk(), "walk");
        bool played = animation.Play("walk");
        AnimationState state = animation["walk"];
        state.time = 0.5f;
        animation.Sample();
        string answer = played + "," + animation.isPlaying + "," + animation.IsPlaying("walk") + "," + F(root.localPosition.x);
        animation.Rewind("walk");
        animation.Sample();
        answer += "," + F(root.localPosition.x);
        animation.Stop();
        answer += "," + animation.isPlaying + "," + state.enabled;
        AnimationState queued = animation.PlayQueued("walk", QueueMode.PlayNow, PlayMode.StopSameLayer);
        answer += "," + (queued != null && queued != state);
        animation.RemoveClip("walk");
        answer += "," + animation.GetClipCount();
        return answer;
    }

    // A state removed with its component: the script's object stays, its calls raise.
    public static string StateOutlivesItsComponent(Animation animation)
    {
        animation.AddClip(Walk(), "walk");
        AnimationState state = animation["walk"];
        animation.RemoveClip("walk");
        try { float w = state.weight; return "read " + w; }
        catch (NullReferenceException e) { return e.Message; }
    }

    public static string Curves()
    {
        AnimationCurve curve = new AnimationCurve();
        string answer = curve.preWrapMode + "," + curve.postWrapMode + "," + curve.AddKey(1, 5) + "," + curve.AddKey(1, 7) + ",";
        Keyframe key = curve[0];
        answer += F(key.value) + "," + F(key.inTangent) + "|";
        curve.keys = new Keyframe[] { new Keyframe(2, 2), new Keyframe(0, 0), new Keyframe(1, 1) };
        foreach (Keyframe k in curve.keys)
            answer += F(k.time) + " ";
        answer += "," + curve.length + "|";
        curve.preWrapMode = WrapMode.Loop;
        answer += curve.preWrapMode + ",";
        curve.preWrapMode = WrapMode.Once;
        answer += curve.preWrapMode + "|";
        foreach (int index in new int[] { -1, 3 })
        {
            try { curve.RemoveKey(index); answer += "removed,"; }
            catch (IndexOutOfRangeException e) { answer += e.Message + ","; }
        }
        answer += curve.MoveKey(2, new Keyframe(0.5f, 9)) + "," + F(curve.Evaluate(0.5f)) + "|";
        // Released: an index below 0 is refused before the missing curve is noticed.
        typeof(AnimationCurve).GetMethod("Cleanup", BindingFlags.NonPublic | BindingFlags.Instance).Invoke(curve, null);
        foreach (int index in new int[] { -1, 0 })
        {
            try { curve.RemoveKey(index); answer += "removed,"; }
            catch (IndexOutOfRangeException e) { answer += "index " + e.Message + ","; }
            catch (NullReferenceException e) { answer += "null " + e.Message + ","; }
        }
        return answer;
    }

    public static string Events(AnimationClip clip)
    {
        AnimationEvent evt = new AnimationEvent();
        evt.time = 0.5f;
        evt.functionName = "Step";
        evt.stringParameter = "left";
        evt.intParameter = 3;
        evt.objectReferenceParameter = clip;
        string answer = evt.data + "," + (evt.objectReferenceParameter == clip) + "," + (evt.animationState == null) + ",";
        evt.objectReferenceParameter = null;
        answer += (evt.objectReferenceParameter == null) + ",";
        try { clip.AddEvent(null); answer += "added"; }
        catch (NullReferenceException e) { answer += e.Message; }
        clip.AddEvent(evt);
        return answer;
    }

    public static string ScriptFields(GameObject holder)
    {
        AnimatedFields fields = (AnimatedFields)holder.AddComponent(typeof(AnimatedFields));
        Animation animation = (Animation)holder.AddComponent(typeof(Animation));
        AnimationClip clip = new AnimationClip();
        clip.SetCurve("", typeof(AnimatedFields), "speed", Line(0, 0, 1, 10));
        clip.SetCurve("", typeof(AnimatedFields), "flag", Line(0, 1, 1, 1));
        clip.SetCurve("", typeof(AnimatedFields), "label", Line(0, 1, 1, 1));
        animation.AddClip(clip, "fields");
        animation.Play("fields");
        animation["fields"].time = 0.5f;
        animation.Sample();
        string answer = F(fields.speed) + "," + fields.flag + "|";
        // The collector may move the script's instance; the next sample still finds its field.
        for (int i = 0; i < 20; ++i)
        {
            object[] garbage = new object[1000];
            for (int j = 0; j < garbage.Length; ++j)
                garbage[j] = new byte[64];
            GC.Collect();
        }
        animation["fields"].time = 0.25f;
        animation.Sample();
        answer += F(fields.speed) + "," + fields.label;
        return answer;
    }

    public static string BlendShapes(SkinnedMeshRenderer renderer)
    {
        Animation animation = (Animation)renderer.gameObject.AddComponent(typeof(Animation));
        AnimationClip clip = new AnimationClip();
        clip.SetCurve("", typeof(SkinnedMeshRenderer), "blendShape.Smile", Line(0, 0, 1, 100));
        clip.SetCurve("", typeof(SkinnedMeshRenderer), "blendShape.Frown", Line(0, 0, 1, 100));
        animation.AddClip(clip, "face");
        animation.Play("face");
        animation["face"].time = 0.25f;
        animation.Sample();
        return F(renderer.GetBlendShapeWeight(0));
    }

    // The clip's wrap mode decides times outside its range; the object is posed without an
    // Animation component.
    public static string Sampling(GameObject walker)
    {
        AnimationClip clip = Walk();
        walker.SampleAnimation(clip, 1);
        string answer = F(walker.transform.localPosition.x);
        clip.wrapMode = WrapMode.Loop;
        walker.SampleAnimation(clip, 2.5f);
        answer += "," + F(walker.transform.localPosition.x);
        clip.wrapMode = WrapMode.Once;
        walker.SampleAnimation(clip, -1);
        answer += "," + F(walker.transform.localPosition.x);
        clip.wrapMode = WrapMode.PingPong;
        walker.SampleAnimation(clip, 3.5f);
        answer += "," + F(walker.transform.localPosition.x);
        try { walker.SampleAnimation(null, 0); answer += ",sampled"; }
        catch (NullReferenceException) { answer += ",null"; }
        return answer;
    }

    // The first field write wakes a script that destroys the object: the rest of the clip is
    // not written.
    public static string SamplingThatDestroys(GameObject holder)
    {
        holder.AddComponent(typeof(SampleDestroyer));
        AnimationClip clip = new AnimationClip();
        clip.SetCurve("", typeof(SampleDestroyer), "amount", Line(0, 1, 1, 2));
        clip.SetCurve("", typeof(SampleDestroyer), "other", Line(0, 1, 1, 2));
        SampleDestroyer.Calls = 0;
        holder.SampleAnimation(clip, 0.5f);
        return SampleDestroyer.Calls + "," + (holder == null);
    }

    public static void AddEventReader(GameObject holder) { holder.AddComponent(typeof(EventReader)); }
    public static string EventSeen() { return EventReader.Seen; }
    public static string KeptEvents() { return EventReader.ReadKept(); }

    // A script type with no script asset and a type that is no component.
    public static string SetCurveRefusals()
    {
        AnimationClip clip = new AnimationClip();
        clip.SetCurve("", typeof(string), "x", Line(0, 0, 1, 1));
        try { clip.SetCurve("", null, "x", Line(0, 0, 1, 1)); return "set"; }
        catch (NullReferenceException e) { return e.Message; }
    }
}

// Reads the event it is handed and tries to change it; keeps it, and a field-by-field copy of it,
// past the callback.
public class EventReader : MonoBehaviour
{
    public static string Seen = "";
    static AnimationEvent kept;
    static AnimationEvent copy;

    void Step(AnimationEvent evt)
    {
        kept = evt;
        copy = (AnimationEvent)typeof(object).GetMethod("MemberwiseClone", BindingFlags.NonPublic | BindingFlags.Instance)
                   .Invoke(evt, null);
        try { evt.time = 5; Seen = "changed"; }
        catch (MorvoException e) { Seen = evt.time.ToString(CultureInfo.InvariantCulture) + "," + evt.functionName + "," + e.Message; }
    }

    static string Read(AnimationEvent evt)
    {
        try { return evt.functionName + " " + evt.time.ToString(CultureInfo.InvariantCulture); }
        catch (NullReferenceException e) { return e.Message; }
    }
    public static string ReadKept() { return Read(kept) + "|" + Read(copy); }
}

public class SampleDestroyer : MonoBehaviour
{
    public static int Calls;
    public float amount;
    public float other;

    void OnDidApplyAnimationProperties()
    {
        ++Calls;
        DestroyImmediate(gameObject);
    }
}

public class AnimatedFields : MonoBehaviour
{
    public float speed;
    public bool flag;
    public string label = "kept";
}
