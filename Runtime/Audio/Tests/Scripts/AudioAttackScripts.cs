// Scripts that misbehave on the audio path: filters that reach for engine objects from the mixing
// thread or dawdle there, and clip callbacks that destroy what they serve.
using System;
using MorvoEngine;
using Object = MorvoEngine.Object;

namespace AudioTests
{
    // Reaches for engine objects from the mixing thread; each reach ends in an exception, counted
    // by its type.
    public class Trespasser : MonoBehaviour
    {
        public static int Blocks;
        public static int Refused;
        public static int Other;
        public static string LastMessage = "";

        void Reach(Action action)
        {
            try { action(); ++Other; }
            catch (MorvoException e) { ++Refused; LastMessage = e.Message; }
            catch (Exception) { ++Other; }
        }

        void OnAudioFilterRead(float[] data, int channels)
        {
            ++Blocks;
            Reach(() => GetComponent(typeof(AudioSource)));
            Reach(() => { enabled = false; });
            Reach(() => Object.DestroyImmediate(gameObject));
            Reach(() => new GameObject("made on the mixer"));
            Reach(() => AudioListener.volume = 0.0f);
            Reach(() => new Scribble());
        }
    }

    public class Scribble : ScriptableObject {}

    // Takes its time over each block; counts the blocks it began and ended.
    public class Dawdler : MonoBehaviour
    {
        public static int Began;
        public static int Ended;
        public static int Milliseconds = 50;
        void OnAudioFilterRead(float[] data, int channels)
        {
            ++Began;
            System.Threading.Thread.Sleep(Milliseconds);
            ++Ended;
        }
    }

    // Holds its block while Hold is set (at most three seconds); counts the blocks it began and ended.
    public class Holder : MonoBehaviour
    {
        public static volatile bool Hold;
        public static volatile int Began;
        public static volatile int Ended;

        public static void Shut()
        {
            Began = 0;
            Ended = 0;
            Hold = true;
        }

        public static void LetGo() { Hold = false; }

        void OnAudioFilterRead(float[] data, int channels)
        {
            ++Began;
            var watch = System.Diagnostics.Stopwatch.StartNew();
            while (Hold && watch.ElapsedMilliseconds < 3000)
                System.Threading.Thread.Sleep(1);
            ++Ended;
        }
    }

    // A streamed clip whose reader holds its first read until the test lets go (or 3 s pass), then
    // has the collector run; every sample it gives is 0.25.
    public static class HeldClip
    {
        public static volatile bool Hold;
        public static volatile int Began;
        public static volatile int Ended;

        public static AudioClip Make()
        {
            Began = 0;
            Ended = 0;
            Hold = true;
            return AudioClip.Create("held", 48000 * 60, 1, 48000, false, true, Read);
        }

        public static void LetGo() { Hold = false; }

        static void Read(float[] data)
        {
            if (Began++ == 0)
            {
                var watch = System.Diagnostics.Stopwatch.StartNew();
                while (Hold && watch.ElapsedMilliseconds < 3000)
                    System.Threading.Thread.Sleep(1);
                // The clip may have been destroyed meanwhile: the collector runs before the reader
                // returns into its clip's call.
                System.GC.Collect();
                System.GC.WaitForPendingFinalizers();
            }
            for (int i = 0; i < data.Length; ++i)
                data[i] = 0.25f;
            ++Ended;
        }
    }

    // Reads the DSP time in every block of a filter and of a streamed clip's reader, as a
    // scheduler on the audio threads would; counts the reads, the refusals and any step back.
    public class DspClock : MonoBehaviour
    {
        public static int Reads;
        public static int ClipReads;
        public static int Refused;
        public static int WentBack;
        public static int LastMs;
        static double last;

        static void ReadTime()
        {
            try
            {
                double now = AudioSettings.dspTime;
                if (now < last)
                    ++WentBack;
                last = now;
                LastMs = (int)(now * 1000.0);
                ++Reads;
            }
            catch (MorvoException) { ++Refused; }
        }

        void OnAudioFilterRead(float[] data, int channels) { ReadTime(); }
        static void ClipRead(float[] data) { ++ClipReads; ReadTime(); }

        public static AudioClip MakeClip() { return AudioClip.Create("clock", 48000, 1, 48000, false, true, ClipRead); }

        // Any other thread of a script is refused, as for every engine call.
        public static string ReadOnAThread()
        {
            string answer = "read";
            var thread = new System.Threading.Thread(() => {
                try { double now = AudioSettings.dspTime; }
                catch (MorvoException e) { answer = e.Message; }
            });
            thread.Start();
            thread.Join();
            return answer;
        }
    }

    // A streamed clip whose position callback, once aimed, takes its time and then changes a setting
    // that closes and opens the kit again, in the middle of the engine's call that moved the clip.
    public static class ClipReloader
    {
        public static int Setting = -1;
        public static int Moves;
        public static int Reads;
        static void Read(float[] data)
        {
            for (int i = 0; i < data.Length; ++i)
                data[i] = 0.5f;
        }
        // A sample's reader runs while the clip is made: aimed, it changes the setting there.
        static void ReadAndReload(float[] data)
        {
            ++Reads;
            Read(data);
            Reload();
        }
        static void Moved(int position)
        {
            ++Moves;
            Reload();
        }
        static void Reload()
        {
            int setting = Setting;
            Setting = -1;
            // Takes its time first: the kit's own thread comes for its next block meanwhile.
            if (setting >= 0)
                System.Threading.Thread.Sleep(20);
            if (setting == 0)
                AudioSettings.outputSampleRate = AudioSettings.outputSampleRate == 44100 ? 48000 : 44100;
            else if (setting == 1)
                AudioSettings.speakerMode = AudioSettings.speakerMode == AudioSpeakerMode.Mono ? AudioSpeakerMode.Stereo : AudioSpeakerMode.Mono;
            else if (setting == 2)
                AudioSettings.SetDSPBufferSize(512, 4);
        }
        public static void Aim(int setting) { Setting = setting; Moves = 0; }
        public static AudioClip Make() { return AudioClip.Create("reloader", 48000, 1, 48000, false, true, Read, Moved); }
        public static AudioClip MakeSample() { Reads = 0; return AudioClip.Create("reloading sample", 4800, 1, 48000, false, false, ReadAndReload); }
    }

    // A streamed clip whose position callback, once aimed, drives the source that moved it, in the
    // middle of the engine's Play or time setter.
    public static class ClipMeddler
    {
        public static AudioSource Source;
        public static AudioClip Other;
        public static int Action = -1;
        static void Read(float[] data)
        {
            for (int i = 0; i < data.Length; ++i)
                data[i] = 0.25f;
        }
        static void Moved(int position)
        {
            int action = Action;
            Action = -1;
            AudioSource source = Source;
            switch (action)
            {
            case 0: source.clip = null; break;
            case 1: source.clip = Other; break;
            case 2: source.Stop(); break;
            case 3: source.Play(); break;
            case 4: source.timeSamples = 100; break;
            case 5: source.PlayOneShot(source.clip); break;
            case 6: source.loop = !source.loop; break;
            case 7: source.Pause(); break;
            case 8: Object.DestroyImmediate(source); break;
            case 9: source.SetScheduledEndTime(AudioSettings.dspTime - 1.0); break;
            }
        }
        public static void Aim(AudioSource source, AudioClip other, int action) { Source = source; Other = other; Action = action; }
        public static AudioClip Make() { return AudioClip.Create("meddler", 48000, 1, 48000, false, true, Read, Moved); }
    }

    // Clip callbacks that destroy, at once, what is named here while the engine waits for them.
    public static class ClipWrecker
    {
        public static Object Victim;
        public static int Moves;
        public static int Reads;

        static void Wreck()
        {
            Object victim = Victim;
            Victim = null;
            if (victim != null)
                Object.DestroyImmediate(victim);
        }
        static void Read(float[] data) { ++Reads; Wreck(); }
        static void Moved(int position) { ++Moves; Wreck(); }

        public static void Reset() { Victim = null; Moves = 0; Reads = 0; }
        public static void Aim(Object victim) { Victim = victim; }
        public static AudioClip Make(bool stream) { return AudioClip.Create("wrecker", 48000, 1, 48000, false, stream, Read, Moved); }
    }
}

namespace AudioTests
{
    // Bad numbers and lying arrays from scripts.
    public static class AudioAbuse
    {
        // Every setting, time and schedule of the playing source with one bad value; the answer
        // counts the calls that threw.
        public static int BadSourceValue(AudioSource source, AudioClip clip, float value)
        {
            int threw = 0;
            source.clip = clip;
            source.loop = true;
            source.Play();
            Action[] calls = {
                () => source.volume = value, () => source.pitch = value, () => source.time = value,
                () => source.timeSamples = (int)value, () => source.panLevel = value, () => source.spread = value,
                () => source.dopplerLevel = value, () => source.minDistance = value, () => source.maxDistance = value,
                () => source.pan = value, () => source.PlayDelayed(value), () => source.PlayScheduled(value),
                () => source.SetScheduledStartTime(value), () => source.SetScheduledEndTime(value),
                () => source.PlayOneShot(clip, value), () => source.Play(),
            };
            foreach (Action call in calls)
            {
                try { call(); } catch (Exception) { ++threw; }
            }
            return threw;
        }

        // The source's float settings as scripts read them back.
        public static float[] SourceValues(AudioSource source)
        {
            return new float[] { source.volume, source.pitch, source.time, source.panLevel, source.spread,
                                 source.dopplerLevel, source.minDistance, source.maxDistance, source.pan };
        }

        public static void PlayOneShots(AudioSource source, AudioClip clip, int count)
        {
            for (int i = 0; i < count; ++i)
                source.PlayOneShot(clip);
        }

        // SetData and GetData with arrays and offsets that do not fit the clip: the answer has one
        // character per call, 'x' for a managed exception and '.' for none.
        public static string LyingData(AudioClip clip)
        {
            int samples = clip.samples * clip.channels;
            Action[] calls = {
                () => clip.SetData(new float[samples * 3], 0), () => clip.SetData(new float[4], -1),
                () => clip.SetData(new float[4], clip.samples), () => clip.SetData(new float[4], int.MaxValue),
                () => clip.SetData(new float[0], 0), () => clip.SetData(null, 0),
                () => clip.GetData(new float[samples * 3], 0), () => clip.GetData(new float[4], -1),
                () => clip.GetData(new float[4], clip.samples), () => clip.GetData(new float[4], int.MaxValue),
                () => clip.GetData(new float[samples], clip.samples - 1), () => clip.GetData(new float[0], 0),
                () => clip.GetData(null, 0),
            };
            string answer = "";
            foreach (Action call in calls)
            {
                try { call(); answer += "."; } catch (Exception) { answer += "x"; }
            }
            return answer;
        }

        // AudioClip.Create with shapes no clip can have; answers whether each gave a clip with samples.
        public static string OddShapes()
        {
            int[,] shapes = { { 100, 1000, 48000 }, { 100, 17, 48000 }, { 100, 1, 1 }, { 100, 1, int.MaxValue },
                              { int.MaxValue, 2, 48000 }, { 1 << 29, 2, 48000 } };
            string answer = "";
            for (int i = 0; i < shapes.GetLength(0); ++i)
            {
                try
                {
                    AudioClip clip = AudioClip.Create("odd", shapes[i, 0], shapes[i, 1], shapes[i, 2], false, false);
                    answer += clip.samples > 0 ? "+" : "-";
                }
                catch (Exception) { answer += "x"; }
            }
            return answer;
        }
    }
}
