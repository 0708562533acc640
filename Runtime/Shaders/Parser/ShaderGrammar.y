/* Grammar of the shader description text. The first token that fits no
   production ends the parse with "syntax error"; there is no recovery.
   The state stack of the parse context carries render state from a Category
   to its sub-shaders and from a sub-shader to its passes. */

%define api.pure full
%define api.prefix {shaderyy}
%define parse.error simple
%parse-param {ShaderParseContext* context}
%lex-param {ShaderParseContext* context}
%expect 0

%code requires {
#include "Runtime/Shaders/Parser/ShaderGrammarActions.h"
}

%code provides {
int ShaderScannerLex(SHADERYYSTYPE* value, void* scanner);
}

%code {
#include "Runtime/Shaders/FastPropertyName.h"

static int shaderyylex(SHADERYYSTYPE* value, ShaderParseContext* context)
{
    return ShaderScannerLex(value, context->scanner);
}

static void shaderyyerror(ShaderParseContext* context, const char* message)
{
    ReportShaderParseError(context, message);
}

#define BLOCK (context->CurrentBlock())
}

%union {
    float number;
    int intValue;
    std::uint32_t word;
    const char* text;
    FloatValue floatValue;
    VectorValue vectorValue;
    ParsedProperty* property;
    std::vector<ParsedProperty>* propertyList;
    std::vector<std::string>* textList;
    ShaderTagMap* tagMap;
    ChannelAssigns* channels;
    ParsedPass* pass;
    ParsedGrabPass* grabPass;
    std::vector<std::unique_ptr<ParsedPass>>* passList;
    ParsedSubShader* subShader;
    TextureStage* stage;
    std::vector<TextureStage>* stageList;
    ParsedSubProgramList* subPrograms;
    ParsedSubProgram* subProgram;
}

%token <text> TOK_IDENTIFIER TOK_STRING TOK_BRACKET_NAME
%token <number> TOK_NUMBER
%token <intValue> TOK_CULL_MODE TOK_BLEND_FACTOR TOK_BLEND_OP TOK_COMPARE_FUNC TOK_TEXGEN_MODE TOK_COLOR_MASK
%token <intValue> TOK_CHANNEL TOK_FOG_MODE TOK_COMBINER_SOURCE TOK_TEXTURE_DIMENSION TOK_COLOR_MATERIAL_MODE
%token <intValue> TOK_STENCIL_OP
%token TOK_ON "On" TOK_OFF "Off" TOK_FLOAT "Float"

/* General keywords. */
%token TOK_PROPERTIES "Properties" TOK_RANGE "Range" TOK_BIND "Bind" TOK_BINDCHANNELS "BindChannels"
%token TOK_TAGS "Tags" TOK_LOD "LOD" TOK_SHADER "Shader" TOK_SUBSHADER "SubShader" TOK_CATEGORY "Category"
%token TOK_FALLBACK "Fallback" TOK_DEPENDENCY "Dependency" TOK_CUSTOMEDITOR "CustomEditor"
%token TOK_SEPARATESPECULAR "SeparateSpecular" TOK_OFFSET "Offset" TOK_NAME "Name" TOK_ZWRITE "ZWrite"
%token TOK_ZTEST "ZTest" TOK_ALPHATEST "AlphaTest" TOK_FOG "Fog" TOK_STENCIL "Stencil" TOK_COLORMASK "ColorMask"
%token TOK_ALPHATOMASK "AlphaToMask" TOK_CULL "Cull" TOK_MATERIAL "Material" TOK_AMBIENT "Ambient"
%token TOK_DIFFUSE "Diffuse" TOK_SPECULAR "Specular" TOK_EMISSION "Emission" TOK_SHININESS "Shininess"
%token TOK_BLEND "Blend" TOK_BLENDOP "BlendOp" TOK_COLORMATERIAL "ColorMaterial" TOK_COLOR "Color"
%token TOK_LIGHTING "Lighting" TOK_PASS "Pass" TOK_GRABPASS "GrabPass" TOK_USEPASS "UsePass"
%token TOK_PROGRAM "Program" TOK_SUBPROGRAM "SubProgram" TOK_GPUPROGRAMID "GpuProgramID"
/* Texture-block keywords. */
%token TOK_CONSTANTCOLOR "ConstantColor" TOK_COMBINE "Combine" TOK_ONE "One" TOK_QUAD "Quad"
%token TOK_DOUBLE "Double" TOK_LERP "Lerp" TOK_DOT3 "Dot3" TOK_DOT3RGBA "Dot3rgba"
%token TOK_LIGHTMAPMODE "LightmapMode" TOK_TEXGEN "TexGen"
/* Texture-and-program keywords. */
%token TOK_SETTEXTURE "SetTexture" TOK_VECTOR "Vector" TOK_MATRIX "Matrix" TOK_KEYWORDS "Keywords"
%token TOK_CONSTBUFFER "ConstBuffer" TOK_BINDCB "BindCB" TOK_SETBUFFER "SetBuffer" TOK_VECTORINT "VectorInt"
%token TOK_SCALARINT "ScalarInt" TOK_VECTORBOOL "VectorBool" TOK_SCALARBOOL "ScalarBool"
/* Fog keywords. */
%token TOK_MODE "Mode" TOK_DENSITY "Density"
/* Stencil keywords; TOK_STENCILPASS is the stencil "Pass" slot, not the pass block. */
%token TOK_REF "Ref" TOK_READMASK "ReadMask" TOK_WRITEMASK "WriteMask" TOK_COMP "Comp"
%token TOK_COMPFRONT "CompFront" TOK_COMPBACK "CompBack" TOK_STENCILPASS "StencilPass" TOK_FAIL "Fail"
%token TOK_ZFAIL "ZFail" TOK_PASSFRONT "PassFront" TOK_FAILFRONT "FailFront" TOK_ZFAILFRONT "ZFailFront"
%token TOK_PASSBACK "PassBack" TOK_FAILBACK "FailBack" TOK_ZFAILBACK "ZFailBack"

%type <propertyList> propertiesOpt propertyList
%type <property> property textureOptionsOpt textureOptions
%type <textList> attributes keywordList
%type <floatValue> floatValue factor opValue maskValue compareValue stencilOpValue cullValue switchValue
%type <intValue> boolValue source scale opSign
%type <vectorValue> colorValue
%type <tagMap> tagList
%type <channels> bindings
%type <pass> pass
%type <grabPass> grabBody
%type <passList> passList
%type <subShader> subShader
%type <stage> stage stageList
%type <stageList> textureStages
%type <word> combiner
%type <subPrograms> subPrograms
%type <subProgram> programBody
%type <number> vectorNumber

%destructor { delete $$; } <propertyList> <property> <textList> <tagMap> <channels> <pass> <grabPass>
%destructor { delete $$; } <passList> <subShader> <stage> <stageList> <subPrograms> <subProgram>

%start shader

%%

shader:
    "Shader" TOK_STRING { SetParsedShaderName(context, $2); } '{' propertiesOpt body '}'
        { if ($5) context->shader->properties = std::move(*$5); delete $5; }
    ;

body:
    %empty
  | body category
  | body subShader      { context->shader->subShaders.emplace_back($2); }
  | body fallback
  | body customEditor
  ;

category:
    "Category" '{' { context->PushState(); } stateList body '}' { context->PopState(); }
    ;

subShader:
    "SubShader" '{' { context->PushState(); } passList '}' { $$ = EndSubShader(context, $4); }
    ;

fallback:
    "Fallback" TOK_STRING                       { context->shader->fallbackName = $2; }
  | "Fallback" TOK_STRING ',' TOK_NUMBER        { context->shader->fallbackName = $2; }
  | "Fallback" "Off"                            { context->shader->fallbackOff = true; }
  | "Dependency" TOK_STRING '=' TOK_STRING      { context->shader->dependencies.emplace_back($2, $4); }
  ;

customEditor:
    "CustomEditor" TOK_STRING                   { context->shader->customEditorName = $2; }
    ;

passList:
    stateList pass              { $$ = new std::vector<std::unique_ptr<ParsedPass>>(); $$->emplace_back($2); }
  | passList stateList pass     { $$ = $1; $$->emplace_back($3); }
  ;

pass:
    "Pass" '{' { BeginNormalPass(context); } stateList textureStages '}'
                                { $$ = EndNormalPass(context, $5); }
  | "GrabPass" '{' grabBody '}' { $$ = $3; }
  | "UsePass" TOK_STRING        { ParsedUsePass* usePass = new ParsedUsePass(); usePass->passReference = $2; $$ = usePass; }
  ;

grabBody:
    %empty                      { $$ = new ParsedGrabPass(); }
  | grabBody "Tags" '{' tagList '}' { $$ = $1; MergeTags($$->tags, *$4); delete $4; }
  | grabBody "Name" TOK_STRING  { $$ = $1; $$->name = UpperCaseAscii($3); }
  | grabBody TOK_STRING         { $$ = $1; $$->textureName = $2; }
  ;

/* Properties. */

propertiesOpt:
    %empty                              { $$ = nullptr; }
  | "Properties" '{' propertyList '}'   { $$ = $3; }
  ;

propertyList:
    %empty                      { $$ = new std::vector<ParsedProperty>(); }
  | propertyList property       { $$ = $1; $$->push_back(std::move(*$2)); delete $2; }
  ;

property:
    attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Color" ')' '=' '(' vectorNumber ',' vectorNumber ',' vectorNumber ',' vectorNumber ')'
        { $$ = MakeProperty($1, $2, $4, kParsedPropColor); const float v[4] = {$10, $12, $14, $16}; SetPropertyVector($$, v); }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Color" ')' '=' '(' vectorNumber ',' vectorNumber ',' vectorNumber ')'
        { $$ = MakeProperty($1, $2, $4, kParsedPropColor); const float v[4] = {$10, $12, $14, 1.0f}; SetPropertyVector($$, v); }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Float" ')' '=' '(' vectorNumber ',' vectorNumber ',' vectorNumber ',' vectorNumber ')'
        { $$ = MakeProperty($1, $2, $4, kParsedPropVector); const float v[4] = {$10, $12, $14, $16}; SetPropertyVector($$, v); }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Float" ')' '=' '(' vectorNumber ',' vectorNumber ',' vectorNumber ')'
        { $$ = MakeProperty($1, $2, $4, kParsedPropVector); const float v[4] = {$10, $12, $14, 1.0f}; SetPropertyVector($$, v); }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Vector" ')' '=' '(' vectorNumber ',' vectorNumber ',' vectorNumber ',' vectorNumber ')'
        { $$ = MakeProperty($1, $2, $4, kParsedPropVector); const float v[4] = {$10, $12, $14, $16}; SetPropertyVector($$, v); }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Vector" ')' '=' '(' vectorNumber ',' vectorNumber ',' vectorNumber ')'
        { $$ = MakeProperty($1, $2, $4, kParsedPropVector); const float v[4] = {$10, $12, $14, 1.0f}; SetPropertyVector($$, v); }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Float" ')' '=' TOK_NUMBER
        { $$ = MakeProperty($1, $2, $4, kParsedPropFloat); $$->defaultValue[0] = $9; }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' "Range" '(' TOK_NUMBER ',' TOK_NUMBER ')' ')' '=' TOK_NUMBER
        { $$ = MakeProperty($1, $2, $4, kParsedPropRange); $$->defaultValue[0] = $14; $$->defaultValue[1] = $8; $$->defaultValue[2] = $10; }
  | attributes TOK_IDENTIFIER '(' TOK_STRING ',' TOK_TEXTURE_DIMENSION ')' '=' TOK_STRING textureOptionsOpt
        { $$ = MakeTextureProperty($1, $2, $4, $6, $9, $10); }
  ;

vectorNumber:
    TOK_NUMBER                  { $$ = $1; }
  ;

attributes:
    %empty                      { $$ = new std::vector<std::string>(); }
  | attributes TOK_BRACKET_NAME { $$ = $1; $$->push_back($2); }
  ;

textureOptionsOpt:
    %empty                      { $$ = nullptr; }
  | '{' textureOptions '}'      { $$ = $2; }
  ;

textureOptions:
    %empty                                  { $$ = new ParsedProperty(); $$->textureDimension = 5; $$->texGenMode = 0; }
  | textureOptions TOK_TEXTURE_DIMENSION    { $$ = $1; $$->textureDimension = $2; }
  | textureOptions "TexGen" TOK_TEXGEN_MODE { $$ = $1; $$->texGenMode = $3; }
  | textureOptions "Matrix" TOK_BRACKET_NAME { $$ = $1; $$->textureMatrixName = $3; }
  | textureOptions "LightmapMode"           { $$ = $1; }
  ;

/* Render state commands: each changes the block on top of the state stack. */

stateList:
    %empty
  | stateList stateCommand
  ;

stateCommand:
    "LOD" TOK_NUMBER                    { BLOCK.lod = TruncateNumber($2); }
  | "Name" TOK_STRING                   { BLOCK.name = UpperCaseAscii($2); }
  | "Tags" '{' tagList '}'              { MergeTags(BLOCK.tags, *$3); delete $3; }
  | "BindChannels" '{' bindings '}'     { ApplyChannelBindings(BLOCK, *$3); delete $3; }
  | "Material" '{' materialList '}'
  | "Fog" '{' fogList '}'
  | "Stencil" '{' stencilList '}'
  | "Color" colorValue                  { BLOCK.constantColor = $2; }
  | "Lighting" boolValue                { BLOCK.lighting = $2 != 0; }
  | "SeparateSpecular" boolValue        { BLOCK.separateSpecular = $2 != 0; }
  | "AlphaToMask" switchValue           { BLOCK.alphaToMask = $2; }
  | "ZWrite" switchValue                { BLOCK.zWrite = $2; }
  | "ZTest" compareValue                { BLOCK.zTest = $2; }
  | "ZTest" "On"                        { BLOCK.zTest = MakeKeywordValue(4); }
  | "ZTest" "Off"                       { BLOCK.zTest = MakeKeywordValue(0); }
  | "ColorMaterial" TOK_COLOR_MATERIAL_MODE { BLOCK.colorMaterialMode = $2; }
  | "ColorMask" maskValue               { BLOCK.colorMask = $2; }
  | "AlphaTest" compareValue floatValue { BLOCK.alphaTestFunc = $2; BLOCK.alphaTestRef = $3; }
  | "AlphaTest" "On" floatValue         { BLOCK.alphaTestFunc = MakeKeywordValue(4); BLOCK.alphaTestRef = $3; }
  | "AlphaTest" "Off"                   { BLOCK.alphaTestFunc = MakeKeywordValue(0); }
  | "Cull" cullValue                    { BLOCK.cull = $2; }
  | "Cull" "Off"                        { BLOCK.cull = MakeKeywordValue(0); }
  | "Blend" factor factor ',' factor factor
        { BLOCK.srcBlend = $2; BLOCK.destBlend = $3; BLOCK.srcBlendAlpha = $5; BLOCK.destBlendAlpha = $6; }
  | "Blend" factor factor
        { BLOCK.srcBlend = BLOCK.srcBlendAlpha = $2; BLOCK.destBlend = BLOCK.destBlendAlpha = $3; }
  | "Blend" "Off"
        { BLOCK.srcBlend = BLOCK.srcBlendAlpha = MakeKeywordValue(1); BLOCK.destBlend = BLOCK.destBlendAlpha = MakeKeywordValue(0); }
  | "BlendOp" opValue ',' opValue       { BLOCK.blendOp = $2; BLOCK.blendOpAlpha = $4; }
  | "BlendOp" opValue                   { BLOCK.blendOp = BLOCK.blendOpAlpha = $2; }
  | "Offset" floatValue ',' floatValue  { BLOCK.offsetFactor = $2; BLOCK.offsetUnits = $4; }
  | "GpuProgramID" TOK_NUMBER           { BLOCK.gpuProgramID = TruncateNumber($2); }
  | "Program" TOK_STRING '{' subPrograms '}' { SetProgramSlot(context, $2, $4); }
  ;

tagList:
    %empty                                  { $$ = new ShaderTagMap(); }
  | tagList TOK_IDENTIFIER '=' TOK_IDENTIFIER { $$ = $1; AddTag(*$$, $2, $4); }
  | tagList TOK_STRING '=' TOK_STRING       { $$ = $1; AddTag(*$$, $2, $4); }
  ;

bindings:
    "Bind" TOK_STRING ',' TOK_CHANNEL           { $$ = AddChannelBinding(context, new ChannelAssigns(), $2, $4); }
  | bindings "Bind" TOK_STRING ',' TOK_CHANNEL  { $$ = AddChannelBinding(context, $1, $3, $5); }
  ;

materialList:
    %empty
  | materialList "Ambient" colorValue   { BLOCK.ambient = $3; }
  | materialList "Diffuse" colorValue   { BLOCK.diffuse = $3; }
  | materialList "Specular" colorValue  { BLOCK.specular = $3; }
  | materialList "Emission" colorValue  { BLOCK.emission = $3; }
  | materialList "Shininess" floatValue { BLOCK.shininess = $3; }
  ;

fogList:
    %empty
  | fogList "Color" colorValue                  { BLOCK.fogColor = $3; }
  | fogList "Mode" TOK_FOG_MODE                 { BLOCK.fogMode = $3; }
  | fogList "Density" floatValue                { BLOCK.fogDensity = $3; }
  | fogList "Range" floatValue ',' floatValue   { BLOCK.fogStart = $3; BLOCK.fogEnd = $5; }
  ;

stencilList:
    %empty
  | stencilList "Ref" floatValue                { BLOCK.stencilRef = $3; }
  | stencilList "ReadMask" floatValue           { BLOCK.stencilReadMask = $3; }
  | stencilList "WriteMask" floatValue          { BLOCK.stencilWriteMask = $3; }
  | stencilList "Comp" compareValue             { BLOCK.stencilComp[0] = $3; }
  | stencilList "StencilPass" stencilOpValue    { BLOCK.stencilPass[0] = $3; }
  | stencilList "Fail" stencilOpValue           { BLOCK.stencilFail[0] = $3; }
  | stencilList "ZFail" stencilOpValue          { BLOCK.stencilZFail[0] = $3; }
  | stencilList "CompFront" compareValue        { BLOCK.stencilComp[1] = $3; }
  | stencilList "PassFront" stencilOpValue      { BLOCK.stencilPass[1] = $3; }
  | stencilList "FailFront" stencilOpValue      { BLOCK.stencilFail[1] = $3; }
  | stencilList "ZFailFront" stencilOpValue     { BLOCK.stencilZFail[1] = $3; }
  | stencilList "CompBack" compareValue         { BLOCK.stencilComp[2] = $3; }
  | stencilList "PassBack" stencilOpValue       { BLOCK.stencilPass[2] = $3; }
  | stencilList "FailBack" stencilOpValue       { BLOCK.stencilFail[2] = $3; }
  | stencilList "ZFailBack" stencilOpValue      { BLOCK.stencilZFail[2] = $3; }
  ;

/* Value forms: a keyword or literal, or a bracketed property reference. */

floatValue:     TOK_NUMBER { $$ = MakeFloatValue($1); }      | TOK_BRACKET_NAME { $$ = MakePropertyReference($1); } ;
factor:         TOK_BLEND_FACTOR { $$ = MakeKeywordValue($1); } | TOK_BRACKET_NAME { $$ = MakePropertyReference($1); } ;
opValue:        TOK_BLEND_OP { $$ = MakeKeywordValue($1); }  | TOK_BRACKET_NAME { $$ = MakePropertyReference($1); } ;
compareValue:   TOK_COMPARE_FUNC { $$ = MakeKeywordValue($1); } | TOK_BRACKET_NAME { $$ = MakePropertyReference($1); } ;
stencilOpValue: TOK_STENCIL_OP { $$ = MakeKeywordValue($1); } | TOK_BRACKET_NAME { $$ = MakePropertyReference($1); } ;
cullValue:      TOK_CULL_MODE { $$ = MakeKeywordValue($1); } | TOK_BRACKET_NAME { $$ = MakePropertyReference($1); } ;
maskValue:
    TOK_COLOR_MASK      { $$ = MakeKeywordValue($1); }
  | "Off"               { $$ = MakeKeywordValue(0); }
  | TOK_BRACKET_NAME    { $$ = MakePropertyReference($1); }
  ;
switchValue:
    "On"                { $$ = MakeKeywordValue(1); }
  | "Off"               { $$ = MakeKeywordValue(0); }
  | TOK_BRACKET_NAME    { $$ = MakePropertyReference($1); }
  ;
boolValue:      "On" { $$ = 1; } | "Off" { $$ = 0; } ;
colorValue:
    '(' floatValue ',' floatValue ',' floatValue ',' floatValue ')' { $$ = MakeColorValue($2, $4, $6, $8); }
  | '(' floatValue ',' floatValue ',' floatValue ')'                { $$ = MakeColorValue($2, $4, $6, MakeFloatValue(1.0f)); }
  | TOK_BRACKET_NAME                                                { $$ = MakeColorReference($1); }
  ;

/* Fixed-function texture stages. */

textureStages:
    %empty                      { $$ = new std::vector<TextureStage>(); }
  | textureStages stage         { $$ = $1; $$->push_back(*$2); delete $2; }
  ;

stage:
    "SetTexture" TOK_BRACKET_NAME
        { $$ = new TextureStage(); $$->textureName = FastPropertyName($2).index; }
  | "SetTexture" TOK_BRACKET_NAME '{' stageList '}'
        { $$ = $4; $$->textureName = FastPropertyName($2).index; }
  ;

stageList:
    %empty                                  { $$ = new TextureStage(); }
  | stageList "ConstantColor" colorValue    { $$ = $1; $$->constantColor = $3; $$->hasConstantColor = true; }
  | stageList "Combine" combiner            { $$ = $1; $$->colorCombiner = $$->alphaCombiner = $3; }
  | stageList "Combine" combiner ',' combiner
        { $$ = $1; $$->colorCombiner = $3; $$->alphaCombiner = ForceCombinerAlpha($5); }
  | stageList "Matrix" TOK_BRACKET_NAME     { $$ = $1; $$->matrixName = FastPropertyName($3).index; }
  ;

combiner:
    source opSign source scale              { $$ = MakeCombiner($1, $2, $3, $4); }
  | source scale                            { $$ = MakeCombiner($1, 0, 0, $2); }
  | source '*' source scale                 { $$ = MakeCombiner($1, 1, $3, $4); }
  | source '*' source '+' source scale      { $$ = MakeCombiner($1, 0xA0 + ($3 & 0x1F), $5, $6); }
  | source '*' source '+' '-' source scale  { $$ = MakeCombiner($1, 0xC0 + ($3 & 0x1F), $6, $7); }
  | source '*' source '-' source scale      { $$ = MakeCombiner($1, 0xE0 + ($3 & 0x1F), $5, $6); }
  ;

source:
    TOK_COMBINER_SOURCE                     { $$ = $1; }
  | "One" '-' TOK_COMBINER_SOURCE           { $$ = $3 | kCombinerSourceOneMinusBit; }
  ;

scale:
    %empty      { $$ = 1; }
  | "Double"    { $$ = 2; }
  | "Quad"      { $$ = 4; }
  ;

opSign:
    '+'                                     { $$ = 2; }
  | '+' '-'                                 { $$ = 3; }
  | '-'                                     { $$ = 4; }
  | "Dot3"                                  { $$ = 6; }
  | "Dot3rgba"                              { $$ = 7; }
  | "Lerp" '(' TOK_COMBINER_SOURCE ')'      { $$ = 0x80 + $3; }
  ;

/* Program blocks. */

subPrograms:
    %empty      { $$ = new ParsedSubProgramList(); }
  | subPrograms "SubProgram" TOK_STRING '{' { JudgeSubProgramRenderer(context, $3); } programBody '}'
        { $$ = $1; EndSubProgram(context, $$, $6); }
  | subPrograms "SubProgram" '{' programBody '}'
        { $$ = $1; EndSubProgram(context, $$, $4); }
  ;

programBody:
    %empty                                          { $$ = BeginSubProgram(context); }
  | programBody TOK_STRING                          { $$ = $1; if ($$) $$->programText = $2; }
  | programBody "Bind" TOK_STRING TOK_CHANNEL
        { $$ = $1; if ($$) $$->channels.Bind(GetShaderChannelSourceFromName($3), $4); }
  | programBody "Float" TOK_NUMBER TOK_BRACKET_NAME { $$ = $1; AddValueParam($$, kParsedValueFloat, $3, $4, 1); }
  | programBody "Vector" TOK_NUMBER TOK_BRACKET_NAME { $$ = $1; AddValueParam($$, kParsedValueFloat, $3, $4, 4); }
  | programBody "Vector" TOK_NUMBER TOK_BRACKET_NAME TOK_NUMBER
        { $$ = $1; AddValueParam($$, kParsedValueFloat, $3, $4, TruncateNumber($5)); }
  | programBody "ScalarInt" TOK_NUMBER TOK_BRACKET_NAME { $$ = $1; AddValueParam($$, kParsedValueInt, $3, $4, 1); }
  | programBody "VectorInt" TOK_NUMBER TOK_BRACKET_NAME TOK_NUMBER
        { $$ = $1; AddValueParam($$, kParsedValueInt, $3, $4, TruncateNumber($5)); }
  | programBody "ScalarBool" TOK_NUMBER TOK_BRACKET_NAME { $$ = $1; AddValueParam($$, kParsedValueBool, $3, $4, 1); }
  | programBody "VectorBool" TOK_NUMBER TOK_BRACKET_NAME TOK_NUMBER
        { $$ = $1; AddValueParam($$, kParsedValueBool, $3, $4, TruncateNumber($5)); }
  | programBody "Matrix" TOK_NUMBER TOK_BRACKET_NAME  { $$ = $1; AddMatrixParam($$, $3, $4, 4); }
  | programBody "Matrix" TOK_NUMBER TOK_BRACKET_NAME TOK_NUMBER
        { $$ = $1; AddMatrixParam($$, $3, $4, TruncateNumber($5)); }
  | programBody "SetTexture" TOK_NUMBER TOK_BRACKET_NAME TOK_TEXTURE_DIMENSION TOK_NUMBER
        { $$ = $1; AddTextureParam($$, TruncateNumber($3), $4, $5, TruncateNumber($6)); }
  | programBody "SetTexture" TOK_NUMBER TOK_BRACKET_NAME TOK_TEXTURE_DIMENSION
        { $$ = $1; AddTextureParam($$, TruncateNumber($3), $4, $5, TruncateNumber($3)); }
  | programBody "SetTexture" TOK_BRACKET_NAME TOK_TEXTURE_DIMENSION
        { $$ = $1; if ($$) { int next = int($$->textures.size()); AddTextureParam($$, next, $3, $4, next); } }
  | programBody "Keywords" '{' keywordList '}'      { $$ = $1; SetSubProgramKeywords($$, $4); delete $4; }
  | programBody "ConstBuffer" TOK_STRING TOK_NUMBER
        { $$ = $1; if ($$) { ParsedConstantBuffer buffer; buffer.name = $3; buffer.size = TruncateNumber($4); $$->constantBuffers.push_back(buffer); } }
  | programBody "BindCB" TOK_STRING TOK_NUMBER
        { $$ = $1; if ($$) { ParsedConstantBufferBinding binding; binding.name = $3; binding.bindPoint = TruncateNumber($4); $$->constantBufferBindings.push_back(binding); } }
  | programBody "SetBuffer" TOK_NUMBER TOK_BRACKET_NAME
        { $$ = $1; if ($$) { ParsedBufferParameter buffer; buffer.name = $4; buffer.index = TruncateNumber($3); $$->buffers.push_back(buffer); } }
  ;

keywordList:
    %empty                      { $$ = new std::vector<std::string>(); }
  | keywordList TOK_STRING      { $$ = $1; $$->push_back($2); }
  ;

%%

int ShaderGrammarParse(ShaderParseContext* context)
{
    return shaderyyparse(context);
}
