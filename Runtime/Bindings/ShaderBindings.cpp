// MorvoEngine.Shader and MorvoEngine.Material: finding shaders, global shader values and keywords,
// making materials and reading and writing their values, and setting a material's pass for the
// script's own immediate draws.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Bindings/ComputeShaderBindings.h"
#include "Runtime/Camera/Classes/ShaderWarmup.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Passes/PassProgramSet.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Scripting/ScriptingPropertyName.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{
// The hide flags given to the material in all three Internal_Create calls below; zero means that
// no flag bit is set.
constexpr int kScriptHideFlags = 0;

// Turns the number a script holds back into a property name. It only stores the index: nothing is
// looked up and the range is not checked, so the number has to come from Shader_PropertyToID.
FastPropertyName ShaderPropertyID(int id)
{
    FastPropertyName name;
    name.index = id;
    return name;
}

// Shared by the shader and texture getters, so that a missing object reaches the script as a null
// reference and no wrapper is asked for.
MonoObject* ShaderWrapperOrNull(Object* object)
{
    return object != nullptr ? WrapperForObject(object) : nullptr;
}

// Shader

MonoObject* Shader_Find(MonoString* name)
{
    // Without a mapper the answer is the same as for an unknown name, null, and the name is not
    // even converted.
    ScriptMapper* mapper = GetScriptMapper();
    if (mapper == nullptr)
        return nullptr;
    const EngineString text = ManagedStringArgument{name}.ToEngineString();
    // The length goes along with the pointer, so the copy does not depend on a terminating zero.
    return ShaderWrapperOrNull(mapper->FindShader(std::string(text.c_str(), text.size())));
}

// Searches the built-in resources by name instead of the script mapper that Shader_Find asks.
MonoObject* Shader_FindBuiltin(MonoString* name)
{
    const EngineString text = ManagedStringArgument{name}.ToEngineString();
    Object* found = ResourceManager::FindBuiltinResource(ClassID::Shader, std::string_view(text.c_str(), text.size()));
    // The class is tested again on the result, although the lookup was already asked for a shader:
    // an object of another class gives null instead of a wrapper of the wrong kind.
    return found != nullptr && found->IsDerivedFromClass(ClassID::Shader) ? WrapperForObject(found) : nullptr;
}

// ResolveSelf raises a managed exception when the script's object has no engine object behind it,
// so the calls that use it need no null branch of their own.
ManagedBool Shader_get_isSupported(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<Shader>(self).IsSupported());
}

// Works on the global keywords and so takes no object; Material_EnableKeyword is the counterpart
// for a single material.
void Shader_EnableKeyword(MonoString* keyword)
{
    const EngineString text = ManagedStringArgument{keyword}.ToEngineString();
    EnableGlobalShaderKeyword(std::string(text.c_str(), text.size()));
}

void Shader_DisableKeyword(MonoString* keyword)
{
    const EngineString text = ManagedStringArgument{keyword}.ToEngineString();
    DisableGlobalShaderKeyword(std::string(text.c_str(), text.size()));
}

int Shader_get_maximumLOD(MonoObject* self)
{
    return ResolveSelf<Shader>(self).GetMaximumLOD();
}
// Sets the limit of this one shader, apart from the global limit below. The number is passed on
// without a range check.
void Shader_set_maximumLOD(MonoObject* self, int lod)
{
    ResolveSelf<Shader>(self).SetMaximumLOD(lod);
}
int Shader_get_globalMaximumLOD()
{
    return GetGlobalMaximumLOD();
}
// Static on the script side: there is no object to resolve, and the value is passed on unchecked.
void Shader_set_globalMaximumLOD(int lod)
{
    SetGlobalMaximumLOD(lod);
}

int Shader_get_renderQueue(MonoObject* self)
{
    Shader& shader = ResolveSelf<Shader>(self);
    // Parsing has to come before the definition is fetched, since the queue is read from that
    // definition.
    shader.EnsureParsed();
    const ShaderDefinition* form = shader.GetShaderDefinition();
    // A shader that has no definition even after parsing reports the geometry queue, so a script
    // gets a usable number instead of an error.
    return form != nullptr ? form->GetRenderQueue() : int(kGeometryQueue);
}

// The colour is stored as a plain vector in the order r, g, b, a: (1, 0.5, 0, 1) becomes the
// vector (1, 0.5, 0, 1), with no conversion on the way.
void Shader_INTERNAL_CALL_SetGlobalColor(int name, const ColorRGBA* color)
{
    // Without a global sheet the value is dropped silently; the other global setters that write to
    // the sheet do the same.
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetVector(ShaderPropertyID(name), Vector4f(color->r, color->g, color->b, color->a));
}

void Shader_SetGlobalFloat(int name, float value)
{
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetFloat(ShaderPropertyID(name), value);
}

void Shader_SetGlobalTexture(int name, MonoObject* texture)
{
    // A null or destroyed texture resolves to null, and that null is still handed to the sheet, so
    // passing null is a real write and not a skipped call.
    Texture* resolved = ResolveOptional<Texture>(texture);
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetTexture(ShaderPropertyID(name), resolved);
}

// The matrix goes in as an array of 16 floats read from its own storage, so the pointer must be
// valid and the element order is that of Matrix4x4f.
void Shader_INTERNAL_CALL_SetGlobalMatrix(int name, const Matrix4x4f* matrix)
{
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetArray(ShaderPropertyID(name), 16, matrix->GetPtr());
}

// A texture property of the global sheet, by a script's name; null when the sheet has none.
TexEnv* GlobalTexEnv(MonoString* name)
{
    // This only finds and does not add: a name the sheet does not hold as a texture property stays
    // absent after the call.
    ShaderPropertySheet* global = GetGlobalProperties();
    return global != nullptr ? global->FindTexEnv(PropertyNameFromManagedString(name)) : nullptr;
}

// Takes effect only on a texture property that the global sheet already holds. Called before that,
// it does nothing and logs nothing. The mode is not checked here.
void Shader_SetGlobalTexGenMode(MonoString* name, int mode)
{
    if (TexEnv* env = GlobalTexEnv(name))
        env->SetTexGen(mode);
}

// Names the matrix property that goes with a global texture. Both names are checked before
// anything is looked up, and a bad one is logged and not raised, so the script carries on.
void Shader_SetGlobalTextureMatrixName(MonoString* name, MonoString* matrixName)
{
    // A null string counts as empty.
    if (name == nullptr || ManagedStringLength(name) == 0)
    {
        ErrorString("SetGlobalTextureMatrixName: Invalid empty propertyName");
        return;
    }
    // Reached only with a usable property name: when both strings are empty, just the first
    // message is logged.
    if (matrixName == nullptr || ManagedStringLength(matrixName) == 0)
    {
        ErrorString("SetGlobalTextureMatrixName: Invalid empty matrixName");
        return;
    }
    // Two good names can still have no effect: if the sheet lacks the texture property, the call
    // ends silently.
    if (TexEnv* env = GlobalTexEnv(name))
        env->SetMatrixName(PropertyNameFromManagedString(matrixName));
}

// Takes the property as a string, not as a number, so the name is converted on every call. The
// sheet is given the buffer's handle, not the script object.
void Shader_SetGlobalBuffer(MonoString* name, MonoObject* buffer)
{
    if (ShaderPropertySheet* global = GetGlobalProperties())
        global->SetBuffer(PropertyNameFromManagedString(name), ComputeBufferHandleOf(buffer));
}

// Gives the number that the setters and getters with an int name expect. If a name yields 42,
// SetGlobalFloat(42, 0.5) writes that same property without converting the string again.
int Shader_PropertyToID(MonoString* name)
{
    return PropertyNameFromManagedString(name).index;
}

void Shader_WarmupAllShaders()
{
    WarmupAllShaders();
}

// Material

MonoObject* Material_get_shader(MonoObject* self)
{
    // A material without a shader gives the script null.
    return ShaderWrapperOrNull(ResolveSelf<Material>(self).GetShader());
}

// Only the material has to exist. A null or destroyed shader resolves to null and is passed on to
// SetShader as such, where a missing material raises.
void Material_set_shader(MonoObject* self, MonoObject* shader)
{
    Material& material = ResolveSelf<Material>(self);
    material.SetShader(ResolveOptional<Shader>(shader));
}

// The colour arrives by pointer and is read without a null test. Unlike the global setter, it is
// passed on as a colour and not repacked as a vector.
void Material_INTERNAL_CALL_SetColor(MonoObject* self, int name, const ColorRGBA* color)
{
    ResolveSelf<Material>(self).SetColor(ShaderPropertyID(name), *color);
}

ColorRGBA Material_GetColor(MonoObject* self, int name)
{
    return ResolveSelf<Material>(self).GetColor(ShaderPropertyID(name));
}

void Material_SetTexture(MonoObject* self, int name, MonoObject* texture)
{
    // The material is resolved first, so a dead one raises whatever the texture is. A null or
    // destroyed texture is then passed on as null.
    Material& material = ResolveSelf<Material>(self);
    material.SetTexture(ShaderPropertyID(name), ResolveOptional<Texture>(texture));
}

// A property with no texture to return comes back as null, through the same helper as the shader
// getter.
MonoObject* Material_GetTexture(MonoObject* self, int name)
{
    return ShaderWrapperOrNull(ResolveSelf<Material>(self).GetTexture(ShaderPropertyID(name)));
}

void Material_Internal_GetTextureOffset(MonoObject* self, MonoString* name, Vector2f* output)
{
    // Resolved in a statement of its own, ahead of the name: if the material is gone, the
    // exception leaves the name unconverted and the output unwritten.
    Material& material = ResolveSelf<Material>(self);
    *output = material.GetTextureOffset(PropertyNameFromManagedString(name));
}

void Material_Internal_GetTextureScale(MonoObject* self, MonoString* name, Vector2f* output)
{
    // The same order as for the offset: material first, then the name, and the output last.
    Material& material = ResolveSelf<Material>(self);
    *output = material.GetTextureScale(PropertyNameFromManagedString(name));
}

void Material_INTERNAL_CALL_SetTextureOffset(MonoObject* self, MonoString* name, const Vector2f* offset)
{
    // The offset belongs to the named texture property, so the name here is that of the texture
    // and not of a separate vector.
    Material& material = ResolveSelf<Material>(self);
    material.SetTextureOffset(PropertyNameFromManagedString(name), *offset);
}

void Material_INTERNAL_CALL_SetTextureScale(MonoObject* self, MonoString* name, const Vector2f* scale)
{
    Material& material = ResolveSelf<Material>(self);
    material.SetTextureScale(PropertyNameFromManagedString(name), *scale);
}

// Hands over the matrix whole, where the global setter passes 16 loose floats.
void Material_INTERNAL_CALL_SetMatrix(MonoObject* self, int name, const Matrix4x4f* matrix)
{
    ResolveSelf<Material>(self).SetMatrix(ShaderPropertyID(name), *matrix);
}

Matrix4x4f Material_GetMatrix(MonoObject* self, int name)
{
    return ResolveSelf<Material>(self).GetMatrix(ShaderPropertyID(name));
}

void Material_SetFloat(MonoObject* self, int name, float value)
{
    ResolveSelf<Material>(self).SetFloat(ShaderPropertyID(name), value);
}

float Material_GetFloat(MonoObject* self, int name)
{
    return ResolveSelf<Material>(self).GetFloat(ShaderPropertyID(name));
}

// The buffer is turned into a handle the same way as in Shader_SetGlobalBuffer, but the handle is
// stored on this material alone.
void Material_SetBuffer(MonoObject* self, MonoString* name, MonoObject* buffer)
{
    Material& material = ResolveSelf<Material>(self);
    material.SetBuffer(PropertyNameFromManagedString(name), ComputeBufferHandleOf(buffer));
}

// Asks by number, like the getters that take an int name, so a script can test a property with the
// same value it then reads with.
ManagedBool Material_HasProperty(MonoObject* self, int name)
{
    return ToManagedBool(ResolveSelf<Material>(self).HasProperty(ShaderPropertyID(name)));
}

MonoString* Material_GetTag(MonoObject* self, MonoString* tag, ManagedBool searchFallbacks, MonoString* defaultValue)
{
    // Resolved before the strings are built: ResolveSelf can raise, and nothing with a destructor
    // may be alive when it does.
    Material& material = ResolveSelf<Material>(self);
    const EngineString tagText = ManagedStringArgument{tag}.ToEngineString();
    const EngineString defaultText = ManagedStringArgument{defaultValue}.ToEngineString();
    // The flag changes sense here. The script says whether to search the fallbacks, while GetTag
    // takes the opposite, so true from the script arrives as false. The default text is handed
    // over along with it.
    const std::string value = material.GetTag(std::string(tagText.c_str(), tagText.size()),
                                              !FromManagedBool(searchFallbacks),
                                              std::string(defaultText.c_str(), defaultText.size()));
    return ManagedStringFromChars(value.data(), int(value.size()));
}

void Material_Lerp(MonoObject* self, MonoObject* start, MonoObject* end, float t)
{
    // All three materials are required. They are resolved in the order start, end, self, so when
    // several are missing, the first of them raises and the target is left unchanged.
    Material& from = ResolveSelf<Material>(start);
    Material& to = ResolveSelf<Material>(end);
    Material& material = ResolveSelf<Material>(self);
    // The factor is held to 0..1, so this never extrapolates: 1.5 acts as 1 and -0.2 as 0.
    material.Lerp(from, to, std::clamp(t, 0.0f, 1.0f));
}

// The exclusive upper bound for the index that Material_SetPass accepts.
int Material_get_passCount(MonoObject* self)
{
    return ResolveSelf<Material>(self).GetPassCount();
}

// A pass that asks for soft vegetation is skipped while the quality level has it off.
bool PassOptionsAllowed(Material& material, int passIndex)
{
    // A missing shader, a missing definition or one without subshaders puts no restriction on the
    // pass, so the answer is yes and Material_SetPass goes on.
    Shader* shader = material.GetShader();
    const ShaderDefinition* form = shader != nullptr ? shader->GetShaderDefinition() : nullptr;
    if (form == nullptr || form->GetSubShaderCount() == 0)
        return true;
    // The active subshader is the one looked at, the same one that Material_SetPass then draws
    // with.
    const SubShader& subShader = form->GetSubShader(form->GetActiveSubShaderIndex());
    // GetPass below must not be asked for an index past the end, so such a pass is let through
    // unexamined. Negative indices have already been turned away by Material_SetPass.
    if (passIndex >= subShader.GetTotalPassCount())
        return true;
    // Filled in by FindTag when the pass carries the tag; until then it holds -1.
    int required = -1;
    // A pass that states no required options is always allowed.
    if (!subShader.GetPass(passIndex)->FindTag(GetFixedShaderTagIDs().requireOptions, required))
        return true;
    // SoftVegetation is the one option with a condition here; a pass that requires anything else
    // is allowed.
    if (required != GetShaderTagID("SoftVegetation"))
        return true;
    // From here on the missing case turns round: without quality settings, a soft vegetation pass
    // is refused, where the earlier gaps all let the pass through.
    const QualitySettings* quality = QualitySettings::Get();
    return quality != nullptr && quality->GetCurrent().softVegetation;
}

// Makes one pass current and records it in the shared script pass state. The result tells the
// script whether to draw: false means that the index was bad, the quality level excludes the pass,
// or the material could not set it.
ManagedBool Material_SetPass(MonoObject* self, int pass)
{
    Material& material = ResolveSelf<Material>(self);
    const int passCount = material.GetPassCount();
    // With three passes, 0 to 2 are valid; 3 and -1 are logged and answered with false. A material
    // with no passes refuses every index.
    if (pass < 0 || pass >= passCount)
    {
        // A fixed buffer is enough because snprintf cuts the text to its size and still terminates
        // it, so a very long material name only shortens the message.
        char message[512];
        std::snprintf(message, sizeof message,
                      "Trying to access pass %d, but material '%s' subshader (0) has only %d valid passes.", pass,
                      material.GetName(), passCount);
        ErrorString(message);
        return ToManagedBool(false);
    }
    // Like the bad index above, this leaves before the shared state is touched, so the shader and
    // channels of an earlier call stay in place. A skipped pass is normal and is not logged.
    if (!PassOptionsAllowed(material, pass))
        return ToManagedBool(false);
    Shader* shader = material.GetShader();
    // A reference to state that outlives this call, so what is written here remains until the next
    // pass is set.
    ScriptPassState& state = GetScriptPassState();
    state.shader = shader;
    // Without a shader there is no active subshader to ask for, and index 0 is passed instead.
    const int subShader = shader != nullptr ? shader->GetActiveSubShaderIndex() : 0;
    // The channels are stored even when they are null, so a failed call also replaces those of the
    // pass before it. That null is what turns into false for the script.
    state.channels = material.SetPass(pass, subShader, true);
    return ToManagedBool(state.channels != nullptr);
}

// Reads the queue in effect, while the setter below writes the custom one: the two go through
// different values of the material.
int Material_get_renderQueue(MonoObject* self)
{
    return ResolveSelf<Material>(self).GetActualRenderQueue();
}

// The number is passed on as it is, negative values included.
void Material_set_renderQueue(MonoObject* self, int queue)
{
    ResolveSelf<Material>(self).SetCustomRenderQueue(queue);
}

// Shader texts are checked against the device they will draw on: without one nothing is made
// and the script's object stays unbound.
void Material_Internal_CreateWithString(MonoObject* managed, MonoString* contents)
{
    if (!IsGfxDeviceCreated())
        return;
    // Declared outside the block so that the material outlives the text it was made from.
    Material* material = nullptr;
    {
        // The block limits the life of the converted text: it is freed before the wrapper is
        // bound.
        const EngineString text = ManagedStringArgument{contents}.ToEngineString();
        material = Material::CreateMaterialFromShaderText(text.c_str(), kScriptHideFlags);
    }
    // Binds the object the script is already constructing, where WrapperForObject would supply
    // one. If no material could be made, that object stays unbound and nothing is raised.
    if (material != nullptr && managed != nullptr)
        CreateManagedWrapper(managed, material);
}

void Material_Internal_CreateWithShader(MonoObject* managed, MonoObject* shader)
{
    // Resolved before the device test, so a missing shader raises even when there is no device to
    // make the material on.
    Shader& resolved = ResolveSelf<Shader>(shader);
    if (!IsGfxDeviceCreated())
        return;
    Material* material = Material::CreateMaterial(resolved, kScriptHideFlags);
    if (material != nullptr && managed != nullptr)
        CreateManagedWrapper(managed, material);
}

void Material_Internal_CreateWithMaterial(MonoObject* managed, MonoObject* source)
{
    // As with a shader, a missing source raises whether or not a device exists.
    Material& resolved = ResolveSelf<Material>(source);
    if (!IsGfxDeviceCreated())
        return;
    // Makes a new material from the source; the script's object is bound to the copy, never to the
    // source itself.
    Material* material = Material::CreateMaterialCopy(resolved, kScriptHideFlags);
    if (material != nullptr && managed != nullptr)
        CreateManagedWrapper(managed, material);
}

void Material_CopyPropertiesFromMaterial(MonoObject* self, MonoObject* source)
{
    // The source is looked at before the target. A null or destroyed source is therefore logged
    // and nothing is copied, even if the target is gone too; only with a good source does a
    // missing target raise.
    Material* from = ResolveOptional<Material>(source);
    if (from == nullptr)
    {
        ErrorString("Trying to copy properties from null material.");
        return;
    }
    ResolveSelf<Material>(self).CopyPropertiesFromMaterial(*from);
}

void Material_EnableKeyword(MonoObject* self, MonoString* keyword)
{
    // Resolved before the text exists, for the same reason as in Material_GetTag: an exception
    // must not pass over a live string.
    Material& material = ResolveSelf<Material>(self);
    const EngineString text = ManagedStringArgument{keyword}.ToEngineString();
    material.EnableKeyword(std::string(text.c_str(), text.size()));
}

void Material_DisableKeyword(MonoObject* self, MonoString* keyword)
{
    // The material comes first here too, ahead of the keyword text.
    Material& material = ResolveSelf<Material>(self);
    const EngineString text = ManagedStringArgument{keyword}.ToEngineString();
    material.DisableKeyword(std::string(text.c_str(), text.size()));
}

MonoArray* Material_get_shaderKeywords(MonoObject* self)
{
    Material& material = ResolveSelf<Material>(self);
    const std::vector<std::string> names = material.GetShaderKeywords();
    // Sized from the list up front, so a material without keywords gives an empty array and not
    // null.
    MonoArray* array = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
        ManagedArraySetReference(array, std::uint32_t(i),
                                 reinterpret_cast<MonoObject*>(
                                     ManagedStringFromChars(names[i].data(), int(names[i].size()))));
    // The strings are fresh copies, so a script that edits this array does not change the
    // material; it has to assign the array back.
    return array;
}

void Material_set_shaderKeywords(MonoObject* self, MonoArray* names)
{
    // Raised before the names are gathered: nothing with a destructor may be alive then.
    if (ResolveOptional<Material>(self) == nullptr)
        ResolveSelf<Material>(self);
    // Cannot be null here, because the test above has already raised for a missing material.
    Material& material = *ResolveOptional<Material>(self);
    std::vector<std::string> keywords;
    // A null array counts as one of length zero, so assigning null has the same effect as
    // assigning an empty array.
    const std::uint32_t count = names != nullptr ? ManagedArrayLength(names) : 0;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        // Each name is converted in its own text, which ends with the loop step; the list keeps a
        // copy.
        const EngineString text =
            ManagedStringArgument{reinterpret_cast<MonoString*>(ManagedArrayGetReference(names, i))}.ToEngineString();
        keywords.emplace_back(text.c_str(), text.size());
    }
    // Hands over the full list in one call, in the script's order and with any repeats still in
    // it. It is made for an empty list as well.
    material.SetShaderKeywords(keywords);
}
} // namespace

// Each entry pairs a script-side name with the function that answers it. A new call needs an entry
// here as well as its function, and the arguments must match the script's declaration, because the
// name is what ties the two together.
#define SHADER_CALLS(CALL)                                                                                     \
    CALL("MorvoEngine.Shader::Find", Shader_Find)                                                             \
    CALL("MorvoEngine.Shader::FindBuiltin", Shader_FindBuiltin)                                               \
    CALL("MorvoEngine.Shader::get_isSupported", Shader_get_isSupported)                                       \
    CALL("MorvoEngine.Shader::EnableKeyword", Shader_EnableKeyword)                                           \
    CALL("MorvoEngine.Shader::DisableKeyword", Shader_DisableKeyword)                                         \
    CALL("MorvoEngine.Shader::get_maximumLOD", Shader_get_maximumLOD)                                         \
    CALL("MorvoEngine.Shader::set_maximumLOD", Shader_set_maximumLOD)                                         \
    CALL("MorvoEngine.Shader::get_globalMaximumLOD", Shader_get_globalMaximumLOD)                             \
    CALL("MorvoEngine.Shader::set_globalMaximumLOD", Shader_set_globalMaximumLOD)                             \
    CALL("MorvoEngine.Shader::get_renderQueue", Shader_get_renderQueue)                                       \
    CALL("MorvoEngine.Shader::INTERNAL_CALL_SetGlobalColor", Shader_INTERNAL_CALL_SetGlobalColor)             \
    CALL("MorvoEngine.Shader::SetGlobalFloat", Shader_SetGlobalFloat)                                         \
    CALL("MorvoEngine.Shader::SetGlobalTexture", Shader_SetGlobalTexture)                                     \
    CALL("MorvoEngine.Shader::INTERNAL_CALL_SetGlobalMatrix", Shader_INTERNAL_CALL_SetGlobalMatrix)           \
    CALL("MorvoEngine.Shader::SetGlobalTexGenMode", Shader_SetGlobalTexGenMode)                               \
    CALL("MorvoEngine.Shader::SetGlobalTextureMatrixName", Shader_SetGlobalTextureMatrixName)                 \
    CALL("MorvoEngine.Shader::SetGlobalBuffer", Shader_SetGlobalBuffer)                                       \
    CALL("MorvoEngine.Shader::PropertyToID", Shader_PropertyToID)                                             \
    CALL("MorvoEngine.Shader::WarmupAllShaders", Shader_WarmupAllShaders)

// The entries marked INTERNAL_CALL take their colours, vectors and matrices by pointer, while the
// plain getters such as GetColor and GetMatrix return theirs by value.
#define MATERIAL_CALLS(CALL)                                                                                   \
    CALL("MorvoEngine.Material::get_shader", Material_get_shader)                                             \
    CALL("MorvoEngine.Material::set_shader", Material_set_shader)                                             \
    CALL("MorvoEngine.Material::INTERNAL_CALL_SetColor", Material_INTERNAL_CALL_SetColor)                     \
    CALL("MorvoEngine.Material::GetColor", Material_GetColor)                                                 \
    CALL("MorvoEngine.Material::SetTexture", Material_SetTexture)                                             \
    CALL("MorvoEngine.Material::GetTexture", Material_GetTexture)                                             \
    CALL("MorvoEngine.Material::Internal_GetTextureOffset", Material_Internal_GetTextureOffset)               \
    CALL("MorvoEngine.Material::Internal_GetTextureScale", Material_Internal_GetTextureScale)                 \
    CALL("MorvoEngine.Material::INTERNAL_CALL_SetTextureOffset", Material_INTERNAL_CALL_SetTextureOffset)     \
    CALL("MorvoEngine.Material::INTERNAL_CALL_SetTextureScale", Material_INTERNAL_CALL_SetTextureScale)       \
    CALL("MorvoEngine.Material::INTERNAL_CALL_SetMatrix", Material_INTERNAL_CALL_SetMatrix)                   \
    CALL("MorvoEngine.Material::GetMatrix", Material_GetMatrix)                                               \
    CALL("MorvoEngine.Material::SetFloat", Material_SetFloat)                                                 \
    CALL("MorvoEngine.Material::GetFloat", Material_GetFloat)                                                 \
    CALL("MorvoEngine.Material::SetBuffer", Material_SetBuffer)                                               \
    CALL("MorvoEngine.Material::HasProperty", Material_HasProperty)                                           \
    CALL("MorvoEngine.Material::GetTag", Material_GetTag)                                                     \
    CALL("MorvoEngine.Material::Lerp", Material_Lerp)                                                         \
    CALL("MorvoEngine.Material::get_passCount", Material_get_passCount)                                       \
    CALL("MorvoEngine.Material::SetPass", Material_SetPass)                                                   \
    CALL("MorvoEngine.Material::get_renderQueue", Material_get_renderQueue)                                   \
    CALL("MorvoEngine.Material::set_renderQueue", Material_set_renderQueue)                                   \
    CALL("MorvoEngine.Material::Internal_CreateWithString", Material_Internal_CreateWithString)               \
    CALL("MorvoEngine.Material::Internal_CreateWithShader", Material_Internal_CreateWithShader)               \
    CALL("MorvoEngine.Material::Internal_CreateWithMaterial", Material_Internal_CreateWithMaterial)           \
    CALL("MorvoEngine.Material::CopyPropertiesFromMaterial", Material_CopyPropertiesFromMaterial)             \
    CALL("MorvoEngine.Material::EnableKeyword", Material_EnableKeyword)                                       \
    CALL("MorvoEngine.Material::DisableKeyword", Material_DisableKeyword)                                     \
    CALL("MorvoEngine.Material::get_shaderKeywords", Material_get_shaderKeywords)                             \
    CALL("MorvoEngine.Material::set_shaderKeywords", Material_set_shaderKeywords)

// The functions above have internal linkage, so these tables are how they are reached from
// outside. Helpers such as GlobalTexEnv and PassOptionsAllowed are deliberately not callable by
// scripts and have no entry.
MORVO_DEFINE_BINDING_TABLE(g_ShaderBindings, SHADER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_MaterialBindings, MATERIAL_CALLS)
