/*
 * Gathers the engine's further shaders into one table that the resource writer reads for two
 * purposes: to store the texts as objects at fixed local IDs, and to list the shaders by name in a
 * game's script mapper. Eight fixed-function texts are literals here; the other seven come as
 * pointers from functions that build them on first use and keep them for the life of the process.
 * The eight literals switch off culling, lighting, fog and depth writes, so drawing them leaves
 * the depth buffer as it was and the winding of their geometry does not matter. The halo text
 * alone among them keeps the default depth test.
 */
#include "Tools/EngineResources/EngineShaderTexts.h"

#include "Tools/EngineResources/EngineProgramShaderTexts.h"

namespace
{
// Lens flares: the flare texture tinted by the vertex colour, added to what is there.
const char kFlareText[] = R"(Shader "Hidden/Internal-Flare" {
    SubShader {
        Tags { "RenderType" = "Overlay" }
        Pass {
            ZWrite Off ZTest Always Cull Off Lighting Off
            Blend One One
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "color", color Bind "texcoord", texcoord }
            SetTexture [_FlareTexture] { combine texture * primary, texture alpha * primary alpha }
        }
    }
    Fallback Off
})";

// Halos: the strip's vertex colours fade from the centre outwards; added over the scene.
const char kHaloText[] = R"(Shader "Hidden/Internal-Halo" {
    SubShader {
        Tags { "RenderType" = "Overlay" }
        Pass {
            ZWrite Off Cull Off Lighting Off
            Blend OneMinusDstColor One
            ColorMask RGB
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "color", color }
        }
    }
    Fallback Off
})";

// Screen textures: a vertex colour of 128 leaves the texture as it is, hence the doubling.
const char kGUITextureText[] = R"(Shader "Hidden/Internal-GUITexture" {
    Properties { _MainTex ("Texture", Any) = "white" {} }
    SubShader {
        Tags { "ForceSupported" = "True" "RenderType" = "Overlay" }
        Pass {
            ZWrite Off ZTest Always Cull Off Lighting Off
            Blend SrcAlpha OneMinusSrcAlpha
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "color", color Bind "texcoord", texcoord }
            SetTexture [_MainTex] { combine primary * texture DOUBLE, primary * texture DOUBLE }
        }
    }
    Fallback Off
})";

// Immediate-mode GUI textures, cut by the clip texture's alpha in the second stage.
const char kGUITextureClipText[] = R"(Shader "Hidden/Internal-GUITextureClip" {
    Properties { _MainTex ("Texture", Any) = "white" {} _GUIClipTexture ("Clip", 2D) = "white" {} }
    SubShader {
        Tags { "ForceSupported" = "True" "RenderType" = "Overlay" }
        Pass {
            ZWrite Off ZTest Always Cull Off Lighting Off
            Blend SrcAlpha OneMinusSrcAlpha
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "color", color Bind "texcoord", texcoord0 Bind "texcoord", texcoord1 }
            SetTexture [_MainTex] { combine primary * texture DOUBLE, primary * texture DOUBLE }
            SetTexture [_GUIClipTexture] { combine previous, previous * texture alpha }
        }
    }
    Fallback Off
})";

// Immediate-mode GUI text: the glyph texture gives only the alpha.
const char kGUITextureClipTextText[] = R"(Shader "Hidden/Internal-GUITextureClipText" {
    Properties { _MainTex ("Texture", 2D) = "white" {} _GUIClipTexture ("Clip", 2D) = "white" {} }
    SubShader {
        Tags { "ForceSupported" = "True" "RenderType" = "Overlay" }
        Pass {
            ZWrite Off ZTest Always Cull Off Lighting Off
            Blend SrcAlpha OneMinusSrcAlpha
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "color", color Bind "texcoord", texcoord0 Bind "texcoord", texcoord1 }
            SetTexture [_MainTex] { combine primary, primary * texture alpha }
            SetTexture [_GUIClipTexture] { combine previous, previous * texture alpha }
        }
    }
    Fallback Off
})";

// Immediate-mode GUI textures copied as they are, without blending.
const char kGUITextureBlitText[] = R"(Shader "Hidden/Internal-GUITextureBlit" {
    Properties { _MainTex ("Texture", Any) = "white" {} }
    SubShader {
        Tags { "ForceSupported" = "True" "RenderType" = "Overlay" }
        Pass {
            ZWrite Off ZTest Always Cull Off Lighting Off
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "color", color Bind "texcoord", texcoord }
            SetTexture [_MainTex] { combine primary * texture DOUBLE, primary * texture DOUBLE }
        }
    }
    Fallback Off
})";

// Text of the built-in font's material: vertex colour times the tint, the glyph's alpha.
const char kFontText[] = R"(Shader "GUI/Text Shader" {
    Properties {
        _MainTex ("Font Texture", 2D) = "white" {}
        _Color ("Text Color", Color) = (1, 1, 1, 1)
    }
    SubShader {
        Tags { "Queue" = "Transparent" "IgnoreProjector" = "True" "RenderType" = "Transparent" }
        Pass {
            Lighting Off Cull Off ZTest Always ZWrite Off
            Fog { Mode Off }
            Blend SrcAlpha OneMinusSrcAlpha
            BindChannels { Bind "vertex", vertex Bind "color", color Bind "texcoord", texcoord }
            SetTexture [_MainTex] { constantColor [_Color] combine primary * constant, primary * texture alpha }
            SetTexture [_MainTex] { constantColor [_Color] combine previous, previous * constant }
        }
    }
    Fallback Off
})";

// Copies of whole textures (graphics blits).
const char kBlitCopyText[] = R"(Shader "Hidden/BlitCopy" {
    Properties { _MainTex ("Texture", Any) = "white" {} }
    SubShader {
        Pass {
            ZTest Always Cull Off ZWrite Off Lighting Off
            Fog { Mode Off }
            BindChannels { Bind "vertex", vertex Bind "texcoord", texcoord }
            SetTexture [_MainTex] { combine texture }
        }
    }
    Fallback Off
})";
} // namespace

// A row gives the stored object's name, its local ID, the name the script mapper lists and the
// text. The third column has to match the name at the head of the text: ID 10101, for instance, is
// stored as an object called Font but looked up as GUI/Text Shader. Row order is free, since the
// writer sorts by ID, but IDs must not repeat here or among the objects the writer adds itself.
// The rows that call functions make the array fill at run time, so static initialisers in other
// files cannot count on finding it ready.
const EngineShaderText kEngineShaderTexts[] = {
    {"Internal-Flare", 102, "Hidden/Internal-Flare", kFlareText},
    {"Internal-Halo", 105, "Hidden/Internal-Halo", kHaloText},
    {"Internal-GUITextureClip", 9000, "Hidden/Internal-GUITextureClip", kGUITextureClipText},
    {"Internal-GUITextureClipText", 9001, "Hidden/Internal-GUITextureClipText", kGUITextureClipTextText},
    {"Internal-GUITexture", 9002, "Hidden/Internal-GUITexture", kGUITextureText},
    {"Internal-GUITextureBlit", 9003, "Hidden/Internal-GUITextureBlit", kGUITextureBlitText},
    {"Font", 10101, "GUI/Text Shader", kFontText},
    {"Internal-BlitCopy", 66, "Hidden/BlitCopy", kBlitCopyText},
    {"Shadow-ScreenBlur", 60, "Hidden/Shadow-ScreenBlur", ShadowScreenBlurShaderText()},
    {"Camera-DepthTexture", 61, "Hidden/Camera-DepthTexture", CameraDepthTextureShaderText()},
    {"Camera-DepthNormalTexture", 62, "Hidden/Camera-DepthNormalTexture", CameraDepthNormalTextureShaderText()},
    {"Internal-PrePassLighting", 63, "Hidden/Internal-PrePassLighting", PrePassLightingShaderText()},
    {"Internal-PrePassCollectShadows", 64, "Hidden/Internal-PrePassCollectShadows", PrePassCollectShadowsShaderText()},
    {"Internal-CombineDepthNormals", 65, "Hidden/Internal-CombineDepthNormals", CombineDepthNormalsShaderText()},
    {"Shadow-ScreenBlurRotated", 67, "Hidden/Shadow-ScreenBlurRotated", ShadowScreenBlurRotatedShaderText()},
};
// Worked out here because the header declares the array without a size, so sizeof cannot be
// applied to it elsewhere. Dividing the array's bytes by one row's bytes gives 15 for the rows
// above, and a new row changes the count by itself. The value is a compile-time constant, so it is
// there even before the array's rows are filled. Both loops over the table in the resource writer
// run from 0 up to this count, so a row added above gets into the resource file and the script
// mapper without another change.
const int kEngineShaderTextCount = int(sizeof(kEngineShaderTexts) / sizeof(kEngineShaderTexts[0]));
