Shader "Presets/Mixed" {
    Properties {
        _Color ("Color", Color) = (1, 0.5, 0, 1)
        _Cutoff ("Cutoff", Range (0, 1)) = 0.5
        _MainTex ("Base", 2D) = "white" { }
    }
    SubShader {
        LOD 200
        Tags { "Queue" = "Transparent" }
        GrabPass { "_Behind" }
        Pass {
            Name "Programs"
            Program "vp" {
                SubProgram "opengl " { Keywords { "SHADOWS_NATIVE" } "!!ARBvp1.0 gl shadows" }
                SubProgram "opengl " { Keywords { "GL" } "!!ARBvp1.0 gl" }
                SubProgram "gles " { Keywords { "GLES" } "!!GLES gles" }
                SubProgram "glesdesktop " { Keywords { "GLESDESKTOP" } "!!GLES glesdesktop" }
                SubProgram "gles3 " { Keywords { "GLES3" } "!!GLES3 gles3" }
                SubProgram "d3d11 " { Keywords { "D3D11" } "vs_4_0 d3d11" }
                SubProgram "d3d11_9x " { Keywords { "D3D11_9X" } "vs_4_0_level_9_3 d3d11 9.x" }
            }
            Program "fp" {
                SubProgram "opengl " { Keywords { "GL" } "!!ARBfp1.0 gl" }
                SubProgram "gles " { Keywords { "GLES" } "!!GLES gles" }
                SubProgram "glesdesktop " { Keywords { "GLESDESKTOP" } "!!GLES glesdesktop" }
                SubProgram "gles3 " { Keywords { "GLES3" } "!!GLES3 gles3" }
                SubProgram "d3d11 " { Keywords { "D3D11" } "ps_4_0 d3d11" }
                SubProgram "d3d11_9x " { Keywords { "D3D11_9X" } "ps_4_0_level_9_3 d3d11 9.x" }
            }
        }
        Pass {
            Name "Subtract"
            Tags { "LightMode" = "ForwardAdd" }
            BlendOp RevSub
            Blend One One
            Program "vp" { SubProgram { "!!ARBvp1.0 v" } SubProgram { "!!GLES v" } SubProgram { "!!GLES3 v" } SubProgram { "vs_4_0 v" } SubProgram { "vs_4_0_level_9_3 v" } }
            Program "fp" { SubProgram { "!!ARBfp1.0 f" } SubProgram { "!!GLES f" } SubProgram { "!!GLES3 f" } SubProgram { "ps_4_0 f" } SubProgram { "ps_4_0_level_9_3 f" } }
        }
        Pass {
            Name "Caster"
            Tags { "LightMode" = "ShadowCaster" }
            Cull Front
        }
    }
    SubShader {
        LOD 100
        Pass {
            Name "FixedFunction"
            Color [_Color]
            SetTexture [_MainTex] { Combine texture * primary }
        }
    }
}
