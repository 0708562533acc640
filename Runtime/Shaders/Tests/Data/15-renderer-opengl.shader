// parse-options: renderer=0
Shader "Corpus/RendererOpenGL" {
    SubShader {
        Pass {
            Program "vp" {
                SubProgram "opengl " { "gl text" }
                SubProgram "d3d9 " { Keywords { "NEVER_REGISTERED" } "d3d9 text" }
                SubProgram "d3d11 opengl " { "shared text" }
                SubProgram { "unnamed text" }
            }
        }
    }
}
