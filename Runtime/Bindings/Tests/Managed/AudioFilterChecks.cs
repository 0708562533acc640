using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The built-in filters' settings as scripts write and read them.
public static class AudioFilterChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string Whole(float value) { return ((double)value).ToString("F0", CultureInfo.InvariantCulture); }

    // Values outside the editing ranges are stored as written; the echo delay is whole milliseconds.
    public static string Settings(AudioEchoFilter echo, AudioChorusFilter chorus, AudioHighPassFilter highPass,
                                  AudioDistortionFilter distortion)
    {
        echo.delay = 250.7f; echo.decayRatio = 2; echo.dryMix = -1; echo.wetMix = 0.25f;
        string answer = F(echo.delay) + "," + F(echo.decayRatio) + "," + F(echo.dryMix) + "," + F(echo.wetMix) + "|";
        chorus.delay = 300; chorus.rate = 0.5f; chorus.depth = 0.75f; chorus.dryMix = 0.1f;
        chorus.wetMix1 = 0.2f; chorus.wetMix2 = 0.3f; chorus.wetMix3 = 0.4f; chorus.feedback = 0.9f;
        answer += F(chorus.delay) + "," + F(chorus.rate) + "," + F(chorus.depth) + "," + F(chorus.dryMix) + "," +
                  F(chorus.wetMix1) + "," + F(chorus.wetMix2) + "," + F(chorus.wetMix3) + "," + F(chorus.feedback) + "|";
        highPass.cutoffFrequency = 30000; highPass.highpassResonaceQ = 20;
        answer += F(highPass.cutoffFrequency) + "," + F(highPass.highpassResonaceQ) + "|";
        distortion.distortionLevel = 0.75f;
        return answer + F(distortion.distortionLevel);
    }

    // Numbers no script should send: a NaN or an enormous delay, and NaN mixes.
    public static string OddNumbers(AudioEchoFilter echo, AudioChorusFilter chorus)
    {
        echo.delay = float.NaN;
        string answer = Whole(echo.delay) + ",";
        echo.delay = 1e30f;
        answer += Whole(echo.delay) + ",";
        echo.delay = -1e30f;
        answer += Whole(echo.delay) + ",";
        echo.delay = 4294967296.0f + 4096.0f;
        answer += Whole(echo.delay) + ",";
        echo.delay = -1;
        answer += Whole(echo.delay) + "|";
        chorus.wetMix1 = float.NaN;
        return answer + float.IsNaN(chorus.wetMix1);
    }

    public static string Destroyed(AudioEchoFilter echo, AudioChorusFilter chorus)
    {
        Object.DestroyImmediate(echo);
        Object.DestroyImmediate(chorus);
        return BindingChecks.Catch(delegate { float d = echo.delay; }) + "|" + BindingChecks.Catch(delegate { echo.delay = 5; }) + "|" +
               BindingChecks.Catch(delegate { chorus.rate = 1; }) + "|" + BindingChecks.Catch(delegate { chorus.feedback = 1; }) + "|" +
               F(chorus.feedback);
    }
}

// A reverb filter's preset-controlled room: a script write sticks only under a user-defined preset.
public static class AudioReverbFilterChecks
{
    public static string Room(AudioReverbFilter reverb)
    {
        string answer = reverb.reverbPreset + ",";
        reverb.room = -20000;
        answer += reverb.room + ",";
        reverb.reverbPreset = 1;
        reverb.room = -20000;
        answer += reverb.room + ",";
        reverb.reverbPreset = 40;
        reverb.room = -20000;
        answer += reverb.room + "," + reverb.reverbPreset + ",";
        reverb.roomRolloff = float.NaN;
        return answer + float.IsNaN(reverb.roomRolloff);
    }
}

// A reverb zone clamps every field after each script write and sends its record at once.
public static class AudioReverbZoneChecks
{
    public static string Settings(AudioReverbZone zone)
    {
        zone.reverbPreset = 27;
        zone.room = -20000;
        string answer = zone.room + ",";
        zone.maxDistance = 2;
        answer += zone.maxDistance + ",";
        zone.minDistance = float.NaN;
        answer += zone.minDistance + ",";
        zone.decayTime = 1e30f;
        answer += zone.decayTime + ",";
        zone.reverbPreset = 0;
        return answer + zone.room + "," + zone.reverbPreset;
    }
}

// A low-pass cutoff past the kit's range is stored as written.
public static class AudioLowPassFilterChecks
{
    public static string Cutoff(AudioLowPassFilter lowPass)
    {
        lowPass.cutoffFrequency = 30000;
        lowPass.lowpassResonaceQ = 0.5f;
        return lowPass.cutoffFrequency + "," + lowPass.lowpassResonaceQ;
    }
}
