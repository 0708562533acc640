Shader "Corpus/DepthAndAlphaTest" {
    SubShader {
        Pass { ZTest On }
        Pass { ZTest Off }
        Pass { ZTest Greater }
        Pass { ZTest [_ZTest] }
        Pass { AlphaTest Greater 0.5 }
        Pass { AlphaTest On [_Cutoff] }
        Pass { AlphaTest Off }
        Pass { AlphaTest [_Func] [_Ref] }
    }
}
