// parse-options: renderer=8
Shader "Corpus/RendererGLES" {
    SubShader {
        Pass {
            Program "fp" {
                SubProgram "glesdesktop " { "desktop" }
                SubProgram "gles " { "mobile" }
                SubProgram "gles glesdesktop " { "both" }
            }
        }
    }
}
