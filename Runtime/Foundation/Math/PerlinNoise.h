#pragma once

// Two-dimensional improved gradient noise, evaluated at (|x|, |y|, 0): the lattice repeats every
// 256 units, the value is 0 at every integer point and lies within about ±1. Non-finite
// coordinates give 0; coordinates of any finite size give finite values.
float PerlinNoise2D(float x, float y);

// What scripts read as Mathf.PerlinNoise: the noise moved and scaled to lie roughly in [0, 1].
float ScriptPerlinNoise(float x, float y);
