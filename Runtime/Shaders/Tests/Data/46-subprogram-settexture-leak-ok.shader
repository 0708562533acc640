Shader "Corpus/SubProgramSetTextureLeakOk" {
    SubShader {
        Pass {
            Program "vp" {
                SubProgram {
                    SetTexture 0 [_MainTex] 2D
                    Keywords { "SPOT" }
                    Bind "normal" Normal
                    "text"
                }
            }
        }
    }
}
