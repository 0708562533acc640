using MorvoEngine;

// The microphone as scripts use it.
public static class MicrophoneChecks
{
    public static string Devices()
    {
        string answer = string.Join(",", Microphone.devices) + "|";
        int minimum, maximum;
        Microphone.GetDeviceCaps("Mic 1", out minimum, out maximum);
        answer += minimum + "-" + maximum + "|" + Microphone.GetPosition("Mic 1") + "|";
        AudioClip clip = Microphone.Start("not a device", true, 1, 44100);
        answer += Microphone.IsRecording(null) + ",";
        Microphone.End("not a device");
        answer += Microphone.IsRecording(null) + "|";
        return answer + clip.name + "," + clip.channels + "," + clip.frequency + "," + clip.samples;
    }

    // Lengths and frequencies no recording can have: nothing is made and nothing is raised.
    public static string OddArguments()
    {
        return (Microphone.Start("Mic", false, int.MaxValue, int.MaxValue) == null) + "," +
               (Microphone.Start("Mic", false, 0, 44100) == null) + "," +
               (Microphone.Start("Mic", false, 10, int.MinValue) == null) + "," +
               (Microphone.Start(null, false, 100000, 48000) == null);
    }

    public static string WithoutAccess()
    {
        return Microphone.devices.Length + "|" + (Microphone.Start("Mic", false, 1, 44100) == null);
    }
}
