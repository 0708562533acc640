Shader "Corpus/BindChannels" {
    SubShader {
        BindChannels {
            Bind "Vertex", vertex
            Bind "normal", normal
        }
        Pass {
            BindChannels {
                Bind "Color", color
                Bind "texcoord", texcoord0
                Bind "TexCoord1", TexCoord1
                Bind "tangent", TexCoord7
                Bind "Tangent", Attr15
            }
        }
        Pass {
            BindChannels {
                Bind "normal", TexCoord0
                Bind "bogus", Attr3
                Bind "Vertex", Color0
            }
        }
    }
}
