// parse-options: renderer=11
Shader "Corpus/RendererGLES3" {
    SubShader {
        Pass {
            Program "fp" {
                SubProgram "d3d9 " { "a" }
                SubProgram "flash " { "b" }
            }
        }
    }
}
