Shader "Corpus/ColorMaterial" {
    SubShader {
        Pass { ColorMaterial junk // not a comment
  ! { AmbientAndDiffuse }
        Pass { ColorMaterial Emission Lighting On }
#warning line probe
    }
}
