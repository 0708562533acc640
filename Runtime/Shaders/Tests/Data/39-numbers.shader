Shader "Corpus/Numbers" {
    Properties {
        _A ("A", Float) = -1.5
        _B ("B", Float) = .5
        _C ("C", Float) = 1.
        _D ("D", Float) = -.25
        _E ("E", Vector) = (007, 0.000001, 16777217, -0)
    }
    SubShader { Pass { Offset -1.5, .5 } }
}
