using System;
using MorvoEngine;

// Screen as scripts see it.
public static class ScreenChecks
{
    static string Format(Resolution r) { return r.width + "x" + r.height + "@" + r.refreshRate; }

    public static string State()
    {
        string modes = "";
        foreach (Resolution r in Screen.resolutions)
            modes += Format(r) + ";";
        return Format(Screen.currentResolution) + "|" + modes + "|" + Screen.width + "|" + Screen.height + "|" + Screen.dpi + "|" +
               Screen.fullScreen + "|" + Screen.showCursor + "|" + Screen.lockCursor + "|" + (int)Screen.orientation + "|" +
               Screen.sleepTimeout;
    }

    public static string Requests()
    {
        Screen.SetResolution(800, 600, true, 75);
        Screen.showCursor = false;
        Screen.lockCursor = true;
        Screen.sleepTimeout = 30;
        Screen.orientation = ScreenOrientation.LandscapeRight;
        return Screen.showCursor + "|" + Screen.lockCursor + "|" + Screen.sleepTimeout + "|" + (int)Screen.orientation;
    }

    public static string SetFullScreen(bool value)
    {
        Screen.fullScreen = value;
        return "ok";
    }

    public static string Autorotation()
    {
        string text = "";
        Screen.autorotateToLandscapeLeft = true;
        text += Screen.autorotateToPortrait + "," + Screen.autorotateToPortraitUpsideDown + "," + Screen.autorotateToLandscapeLeft + "," +
                Screen.autorotateToLandscapeRight;
        Screen.autorotateToPortrait = true;
        Screen.autorotateToPortraitUpsideDown = true;
        Screen.autorotateToLandscapeRight = true;
        Screen.autorotateToLandscapeLeft = false;
        text += "|" + Screen.autorotateToPortrait + "," + Screen.autorotateToPortraitUpsideDown + "," + Screen.autorotateToLandscapeLeft + "," +
                Screen.autorotateToLandscapeRight;
        return text;
    }
}
