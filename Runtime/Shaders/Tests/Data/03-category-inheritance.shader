Shader "Corpus/CategoryInheritance" {
    Category {
        ZWrite Off
        Cull Front
        SubShader {
            Pass { }
            Pass { ZWrite On }
        }
        SubShader {
            Lighting On
            Pass { Cull Back }
        }
    }
    SubShader {
        Pass { }
    }
}
