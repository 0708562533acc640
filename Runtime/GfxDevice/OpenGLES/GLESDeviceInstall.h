#pragma once

// What the player shell needs of the OpenGL ES devices, without the Khronos headers.

// Registers the creation entries of kinds 8 (ES 2.0) and 11 (ES 3.0) with device choice.
void InstallGLESGfxDevices();
// Run when the command line forces a renderer: kinds 8 and 11 load that version's EGL and ES
// libraries before any device exists (a missing library leaves the creation entry to refuse).
void LoadGLESLibrariesForForcedRenderer(int kind);
// The shell's "no more frames" flag, held while EGL starts (null: none).
void SetGLESPlayerQuitFlag(bool* flag);
