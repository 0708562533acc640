/*
 * Holds the source of the two internal shaders as string constants, next to their resource names.
 * The error shader is one raw literal; the clear shader is put together from a pass macro, so its
 * passes differ in nothing but colour mask, depth write and stencil block. Callers rely on a
 * pass's position, so the order of the macro calls matters.
 */
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"

const char kErrorShaderResourceName[] = "Internal-ErrorShader.shader";
const char kClearShaderResourceName[] = "Internal-Clear.shader";

// The !!ARB header has to open the quoted program text, so nothing may come between the quote and
// it. Each DP4 yields one clip coordinate from one of the four matrix parameters.
const char kErrorShaderText[] = R"(Shader "Hidden/InternalErrorShader" {
    SubShader {
        Pass {
            Color (1, 0, 1, 1)
        }
    }
    SubShader {
        Pass {
            Program "vp" {
                SubProgram "opengl " {
                    Bind "vertex" Vertex
                    Matrix 0 [glstate_matrix_mvp]
                    "!!ARBvp1.0
PARAM c[4] = { program.local[0..3] };
DP4 result.position.x, vertex.position, c[0];
DP4 result.position.y, vertex.position, c[1];
DP4 result.position.z, vertex.position, c[2];
DP4 result.position.w, vertex.position, c[3];
END"
                }
            }
            Program "fp" {
                SubProgram "opengl " {
                    "!!ARBfp1.0
MOV result.color, {1, 0, 1, 1};
END"
                }
            }
        }
    }
    Fallback Off
}
)";

// The arguments are joined to the text by literal concatenation, so they must be string literals;
// an empty stencil adds nothing.
#define MORVO_CLEAR_PASS(colorMask, zWrite, stencil)                                    \
    "        Pass {\n"                                                                  \
    "            ZTest Always Cull Off ColorMask " colorMask " ZWrite " zWrite "\n" stencil \
    "            BindChannels { Bind \"vertex\", vertex Bind \"color\", color }\n"       \
    "        }\n"
#define MORVO_CLEAR_STENCIL "            Stencil { Ref 0 Comp Always Pass Replace }\n"

// Pass 5, for example, is 1 + 4: mask RGBA, ZWrite Off and the stencil block.
const char kClearShaderText[] = "Shader \"Hidden/InternalClear\" {\n"
                                "    SubShader {\n"
                                "        Tags { \"ForceNoShadowCasting\" = \"True\" }\n"
    MORVO_CLEAR_PASS("0", "Off", "")
    MORVO_CLEAR_PASS("RGBA", "Off", "")
    MORVO_CLEAR_PASS("0", "On", "")
    MORVO_CLEAR_PASS("RGBA", "On", "")
    MORVO_CLEAR_PASS("0", "Off", MORVO_CLEAR_STENCIL)
    MORVO_CLEAR_PASS("RGBA", "Off", MORVO_CLEAR_STENCIL)
    MORVO_CLEAR_PASS("0", "On", MORVO_CLEAR_STENCIL)
    MORVO_CLEAR_PASS("RGBA", "On", MORVO_CLEAR_STENCIL)
                                "    }\n"
                                "    Fallback Off\n"
                                "}\n";
#undef MORVO_CLEAR_PASS
#undef MORVO_CLEAR_STENCIL
