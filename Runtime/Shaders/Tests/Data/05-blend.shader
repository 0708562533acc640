Shader "Corpus/Blend" {
    SubShader {
        Pass { Blend SrcAlpha OneMinusSrcAlpha }
        Pass { Blend One One, Zero SrcAlphaSaturate }
        Pass { Blend DstColor Zero Blend Off }
        Pass { Blend [_SrcBlend] [_DstBlend] BlendOp RevSub }
        Pass { BlendOp Max, LogicalOrInverted }
        Pass { Blend ConstantColor OneMinusConstantAlpha BlendOp [_Op] }
    }
}
