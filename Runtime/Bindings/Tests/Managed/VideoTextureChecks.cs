using System;
using System.Globalization;
using MorvoEngine;

// Camera and movie textures driven by scripts.
public static class VideoTextureChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    // On a machine without cameras: the list, the name a new texture takes, settings, a refused
    // start and the pixel reads of a stopped camera.
    public static string NoCamera()
    {
        WebCamDevice[] devices = WebCamTexture.devices;
        WebCamTexture cam = new WebCamTexture();
        string answer = devices.Length + "|" + cam.deviceName + "|" + cam.isPlaying + "|";
        cam.requestedFPS = 29.97f;
        cam.requestedWidth = 320;
        cam.requestedHeight = 240;
        answer += F(cam.requestedFPS) + "," + cam.requestedWidth + "," + cam.requestedHeight + "|";
        cam.Play();
        answer += cam.isPlaying + "|";
        answer += (cam.GetPixels(0, 0, 65536, 65536) == null) + "," + cam.GetPixels(0, 0, 0, 10).Length + "|";
        answer += (cam.GetPixels32(new Color32[3]) == null) + "," + cam.GetPixels32().Length + "|";
        Color c = cam.GetPixel(0, 0);
        answer += F(c.a) + "," + cam.videoRotationAngle + "," + cam.videoVerticallyMirrored + "," + cam.didUpdateThisFrame;
        cam.Stop();
        return answer;
    }

    public static string Movie(MovieTexture movie)
    {
        string answer = F(movie.duration) + "," + movie.isReadyToPlay + "," + movie.loop + "," + (movie.audioClip == null) + "|";
        movie.loop = true;
        movie.Play();
        answer += movie.isPlaying + "," + movie.loop + "|";
        movie.Pause();
        answer += movie.isPlaying;
        movie.Stop();
        return answer;
    }
}
