#pragma once

// The multisample count a surface of that size may use in the video memory the caps report: 0
// without multisampling; else, from the requested count (at least 1), halved while the surface
// ((samples x (colour + depth bytes)) + bytes once per pixel per pixel) does not stay below the
// smallest of video memory minus 16 MiB, 256 MiB and half the video memory. 1 comes back as 0.
int ClampAntiAliasingToVideoMemory(int width, int height, int colorBytesPerSample, int bytesOncePerPixel,
                                   int depthBytesPerSample, int requestedSamples);
