Shader "Corpus/SubProgramSetTextureLeak" {
    SubShader {
        Pass {
            Program "vp" {
                SubProgram {
                    SetTexture 0 [_MainTex] 2D
                    Bind "normal" Normal
                    "text"
                }
            }
        }
    }
}
