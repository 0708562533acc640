#pragma once

class Object;

// Runs the managed Font.InvokeFontTextureRebuildCallback_Internal on the font's script object
// (made when the font has none) after its glyph texture was rebuilt; an exception is logged
// against the font. Nothing happens without a started runtime.
void InvokeFontTextureRebuildCallback(Object& font);
