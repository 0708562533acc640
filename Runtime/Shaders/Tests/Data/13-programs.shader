Shader "Corpus/Programs" {
    SubShader {
        Pass {
            Program "vp" {
                SubProgram {
                    Keywords { "SPOT" "SHADOWS_NATIVE" "MY_KEYWORD" }
                    Bind "vertex" Vertex
                    Bind "texcoord" TexCoord0
                    Matrix 0 [glstate_matrix_mvp]
                    Matrix 4 [_Object2World] 3
                    Vector 8 [_MainTex_ST]
                    Vector 9 [_Params] 2
                    Float 10 [_Cutoff]
                    "!!ARBvp1.0
MOV result.position, vertex.position;
END"
                }
                SubProgram {
                    ConstBuffer "$Globals" 100
                    Vector 0 [_Color]
                    Matrix 16 [_Proj] 4
                    ConstBuffer "PerDraw" 64.5
                    ScalarInt 0 [_Index]
                    VectorInt 4 [_Counts] 3
                    ScalarBool 8 [_Enabled]
                    VectorBool 12 [_Flags] 2
                    BindCB "$Globals" 0
                    BindCB "PerDraw" 1
                    SetBuffer 2 [_Data]
                    "vs_4_0 body"
                }
            }
            Program "fp" {
                SubProgram {
                    Keywords { "DIRECTIONAL" }
                    Keywords { "POINT" }
                    SetTexture 0 [_MainTex] 2D 1
                    SetTexture 2 [_Cube] CUBE
                    "first text"
                    "second text"
                }
                SubProgram {
                    SetTexture [_A] 2D
                    SetTexture [_B] 3D
                    "ps"
                }
            }
        }
    }
}
