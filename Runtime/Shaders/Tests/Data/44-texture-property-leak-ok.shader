Shader "Corpus/TexturePropertyLeakOk" {
    Properties {
        _MainTex ("Base", 2D) = "white"
        _Level ("Level", Float) = 1
        _Offset ("Offset", Vector) = (1, 2, 3, 4)
    }
    SubShader { Pass { Color (1, 1, 1, 1) } }
}
