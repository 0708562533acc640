// parse-options: renderer=2 featureLevel=2
Shader "Corpus/RendererD3D11Level9" {
    SubShader {
        Pass {
            Program "vp" {
                SubProgram "d3d11 " { "d3d11 only" }
                SubProgram "d3d11_9x " { "d3d11 level 9" }
                SubProgram "d3d9 " { "d3d9" }
            }
        }
    }
}
