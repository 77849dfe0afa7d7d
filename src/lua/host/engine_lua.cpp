// What scripts see of the engine: maths and colour values, engine objects
// (scene objects, components by type, transforms, UI widgets, assets), player
// preferences, time, the application, the log, tweens and pointer events.
// Engine objects are held weakly (engine_handles.h): a destroyed one is none.
#include "lua/host/engine_lua.h"

#include <cstdio>
#include <string>

#include "engine/application.h"
#include "engine/asset.h"
#include "engine/audio_source.h"
#include "engine/component_registry.h"
#include "engine/debug.h"
#include "engine/input.h"
#include "engine/player_prefs.h"
#include "engine/pointer_events.h"
#include "engine/render/camera.h"
#include "engine/scene.h"
#include "engine/time.h"
#include "engine/tween.h"
#include "engine/ui.h"
#include "engine/world.h"
#include "lua/bridge/engine_handles.h"
#include "lua/bridge/lua_bridge.h"

namespace {

using namespace engine;

// The class table that holds free functions of the engine.
struct PointerEvents {};

// Formats to two decimals, so Text3("", 1, 2.5, 0) gives "(1.00, 2.50, 0.00)". snprintf stops at
// 95 characters plus the terminator, so very large coordinates shorten the text and never overrun
// the buffer.
std::string Text3(const char* kind, float x, float y, float z) {
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%s(%.2f, %.2f, %.2f)", kind, x, y, z);
  return buffer;
}

// Binds the plain maths and colour types. Each gets an __eq that uses the C++ comparison: without
// it Lua compares two separate objects by identity, and two vectors with the same numbers would
// count as different.
void BindValues(lua_State* L) {
  lua::Class<Vec2>(L, "Vector2")
      .Constructor<float, float>()
      .Property("x", &Vec2::x)
      .Property("y", &Vec2::y)
      .MetaMethod("__eq", [](const Vec2& a, const Vec2& b) { return a == b; })
      .MetaMethod("__tostring", [](const Vec2& v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "(%.2f, %.2f)", v.x, v.y);
        // Builds a string while the buffer still exists; returning the array itself would hand out
        // a pointer to a dead local.
        return std::string(buffer);
      });
  // Lua passes operands to a metamethod in the order written, and __mul here takes the vector
  // first, so scripts write v * 2. A product of two vectors goes through the static Scale instead.
  lua::Class<Vec3>(L, "Vector3")
      .Constructor<float, float, float>()
      .Property("x", &Vec3::x)
      .Property("y", &Vec3::y)
      .Property("z", &Vec3::z)
      .Static("One", &Vec3::One)
      .Static("Scale", &Vec3::Scale)
      .MetaMethod("__eq", [](const Vec3& a, const Vec3& b) { return a == b; })
      .MetaMethod("__add", [](const Vec3& a, const Vec3& b) { return a + b; })
      .MetaMethod("__sub", [](const Vec3& a, const Vec3& b) { return a - b; })
      .MetaMethod("__mul", [](const Vec3& a, float s) { return a * s; })
      .MetaMethod("__tostring", [](const Vec3& v) { return Text3("", v.x, v.y, v.z); });
  // Has equality but no arithmetic and no __tostring, unlike Vector3; scripts compute on x, y, z
  // and w themselves. Material's SetVector takes this type.
  lua::Class<Vec4>(L, "Vector4")
      .Constructor<float, float, float, float>()
      .Property("x", &Vec4::x)
      .Property("y", &Vec4::y)
      .Property("z", &Vec4::z)
      .Property("w", &Vec4::w)
      .MetaMethod("__eq", [](const Vec4& a, const Vec4& b) { return a == b; });
  lua::Class<Color>(L, "Color")
      .Constructor<float, float, float, float>()
      .Property("r", &Color::r)
      .Property("g", &Color::g)
      .Property("b", &Color::b)
      .Property("a", &Color::a)
      .MetaMethod("__eq", [](const Color& a, const Color& b) { return a == b; });
  // The constructor takes the four raw components, while Euler takes three angles and packs them
  // into one vector for the engine call. __mul combines two quaternions; a product of a quaternion
  // and a vector is not bound.
  lua::Class<Quat>(L, "Quaternion")
      .Constructor<float, float, float, float>()
      .Property("x", &Quat::x)
      .Property("y", &Quat::y)
      .Property("z", &Quat::z)
      .Property("w", &Quat::w)
      .Property("eulerAngles", &Quat::EulerAngles)
      .Static("Identity", &Quat::Identity)
      .Static("Euler", [](float x, float y, float z) { return Quat::Euler({x, y, z}); })
      .Static("AngleAxis", &Quat::AngleAxis)
      .Method("Inverse", &Quat::Inverse)
      .MetaMethod("__eq", [](const Quat& a, const Quat& b) { return a == b; })
      .MetaMethod("__mul", [](const Quat& a, const Quat& b) { return a * b; });
}

// A component of `o` by registered type name ("Text") or by class table (Host.Text).
Component* FindComponent(SceneObject& o, lua::StackValue type) {
  // Exactly one of cls and name is useful afterwards: a table is looked up as a class and leaves
  // name empty, a string fills name and leaves cls null.
  const lua::ClassInfo* cls = type.type() == LUA_TTABLE ? lua::ClassOfTable(type.L, type.index) : nullptr;
  // The type is checked before lua_tostring because that call also accepts numbers and turns the
  // stack slot into a string in place. With the check, GetComponent(5) leaves name empty and ends
  // in the error below.
  std::string name = type.type() == LUA_TSTRING ? lua_tostring(type.L, type.index) : "";
  // Reached for nil, a number, an empty string or a table with no class behind it. A non-empty
  // name that matches nothing is no error: it runs through the loop and gives none.
  if (cls == nullptr && name.empty()) throw lua::ArgError("GetComponent expects a type name or a class");
  for (const auto& c : o.components()) {
    // A component marked for destruction can still be in the list, so it is passed over and a live
    // one of the same type further on can be found.
    if (c->IsDestroying()) continue;
    // The two kinds of lookup differ. A class matches when the bridge can cast the component to
    // it, so a base class can match a derived component; a name must equal TypeName exactly. The
    // cast starts from Component because that is the static type of the pointer passed in.
    if (cls != nullptr ? lua::CastPointer(c.get(), &lua::ClassOf<Component>(), cls) != nullptr : c->TypeName() == name) {
      // The first match in component order wins, so with two of the same type the later one cannot
      // be reached through this call.
      return c.get();
    }
  }
  return nullptr;
}

// Creates a component from its registered name and attaches it. It accepts only a name, whereas
// GetComponent also takes a class table.
Component* AddComponentByName(SceneObject& o, const std::string& typeName) {
  const ComponentType* type = ComponentRegistry::Find(typeName);
  // An unknown name is reported as an argument error that quotes it, before type is dereferenced
  // below.
  if (type == nullptr) throw lua::ArgError("no component type " + typeName);
  // The new component goes straight from the factory into the scene object, so nothing here keeps
  // or frees it. The script receives the attached component through a weak handle.
  return o.AddComponent(type->create());
}

// Binds the object hierarchy. Base<> links give Transform and RectTransform what Component binds,
// and Component what Object binds, so a member added to Object here is meant to reach them all.
void BindObjects(lua_State* L) {
  lua::Class<Object>(L, "Object")
      .Method("GetInstanceID", [](const Object& o) { return static_cast<int64_t>(o.InstanceId()); })
      .Static("Destroy", [](lua::Nullable<Object> o) {
        // Assets and scene content have different owners, so the dynamic type decides which one
        // destroys the object. The return keeps an asset from reaching the world's Destroy as
        // well.
        if (auto* asset = dynamic_cast<Asset*>(o.get())) return Resources::Destroy(asset);
        // A null pointer also fails the cast above and arrives here, so destroying nil or an
        // object already gone does nothing.
        if (o != nullptr) World::Current().Destroy(o);
      });
  // New, Find and FindWithTag ask World::Current() on every call, so they follow whichever world
  // is current at that moment. transform takes the address of the engine's reference because weak
  // handles are made from pointers. The name and tag setters take their string by value and move
  // it on.
  lua::Class<SceneObject>(L, "SceneObject")
      .Base<Object>()
      .Static("New", [](const std::string& name) { return World::Current().CreateObject(name); })
      .Static("Find", [](const std::string& name) { return World::Current().FindByName(name); })
      .Static("FindWithTag", [](const std::string& tag) { return World::Current().FindWithTag(tag); })
      .Property("name", [](const SceneObject& o) { return o.name(); }, [](SceneObject& o, std::string n) { o.SetName(std::move(n)); })
      .Property("tag", [](const SceneObject& o) { return o.tag(); }, [](SceneObject& o, std::string t) { o.SetTag(std::move(t)); })
      .Property("activeSelf", &SceneObject::activeSelf)
      .Property("activeInHierarchy", &SceneObject::activeInHierarchy)
      .Property("transform", [](SceneObject& o) { return &o.transform(); })
      .Method("SetActive", &SceneObject::SetActive)
      .Method("CompareTag", [](const SceneObject& o, const std::string& tag) { return o.CompareTag(tag); })
      .Method("GetComponent", &FindComponent)
      .Method("AddComponent", &AddComponentByName);
  // sceneObject and gameObject are two names for the same accessor. GetComponent passes the
  // untouched stack slot on to FindComponent for the owning scene object, so names and class
  // tables work the same from either side. It dereferences that owner, so the component must be
  // attached to one.
  lua::Class<Component>(L, "Component")
      .Base<Object>()
      .Property("sceneObject", &Component::sceneObject)
      .Property("gameObject", &Component::sceneObject)
      .Property("transform", [](const Component& c) { return &c.transform(); })
      .Property("enabled", &Component::enabled, &Component::SetEnabled)
      .Property("isActiveAndEnabled", &Component::isActiveAndEnabled)
      .Method("GetType", &Component::TypeName)
      .Method("GetComponent", [](Component& c, lua::StackValue type) { return FindComponent(*c.sceneObject(), type); });
  // Both ways of changing the parent take a Nullable, so a script may pass nil. They differ in one
  // point: assigning the parent property calls the engine's one-argument SetParent and leaves the
  // second argument to its default, while the SetParent method passes it explicitly.
  lua::Class<Transform>(L, "Transform")
      .Base<Component>()
      .Property("parent", &Transform::parent, [](Transform& t, lua::Nullable<Transform> p) { t.SetParent(p); })
      .Property("childCount", &Transform::childCount)
      .Property("localPosition", &Transform::localPosition, &Transform::SetLocalPosition)
      .Property("localRotation", &Transform::localRotation, &Transform::SetLocalRotation)
      .Property("localScale", &Transform::localScale, &Transform::SetLocalScale)
      .Property("localEulerAngles", &Transform::localEulerAngles, &Transform::SetLocalEulerAngles)
      .Property("position", &Transform::position, &Transform::SetPosition)
      .Property("rotation", &Transform::rotation, &Transform::SetRotation)
      .Property("eulerAngles", &Transform::eulerAngles, &Transform::SetEulerAngles)
      .Property("lossyScale", &Transform::lossyScale)
      .Method("GetChild", &Transform::GetChild)
      .Method("Find", [](const Transform& t, const std::string& name) { return t.Find(name); })
      .Method("SetParent", [](Transform& t, lua::Nullable<Transform> p, std::optional<bool> stays) {
        // Only a missing argument becomes true; an explicit false is kept. So t:SetParent(p)
        // passes true and t:SetParent(p, false) passes false.
        t.SetParent(p, stays.value_or(true));
      })
      .Method("TransformPoint", &Transform::TransformPoint)
      .Method("InverseTransformPoint", &Transform::InverseTransformPoint);
  // Its base here is Component, not Transform, so localPosition, SetParent and the like are not
  // inherited from this binding. Scripts reach them through the transform property that Component
  // supplies.
  lua::Class<RectTransform>(L, "RectTransform")
      .Base<Component>()
      .Property("sizeDelta", &RectTransform::sizeDelta)
      .Property("anchoredPosition", &RectTransform::anchoredPosition, &RectTransform::SetAnchoredPosition)
      .Property("anchorMin", &RectTransform::anchorMin, &RectTransform::SetAnchorMin)
      .Property("anchorMax", &RectTransform::anchorMax, &RectTransform::SetAnchorMax)
      .Property("pivot", &RectTransform::pivot, &RectTransform::SetPivot)
      .Property("size", &RectTransform::size);
}

// Canvases, their scalers, cameras, the screen and the mesh builder mesh modifiers receive.
void BindCanvases(lua_State* L) {
  lua::Enum<RenderMode>(L, "RenderMode")
      .Value("ScreenSpaceOverlay", RenderMode::ScreenSpaceOverlay)
      .Value("ScreenSpaceCamera", RenderMode::ScreenSpaceCamera)
      .Value("WorldSpace", RenderMode::WorldSpace);
  using Channels = AdditionalCanvasShaderChannels;
  lua::Enum<Channels>(L, "AdditionalCanvasShaderChannels")
      .Value("None", Channels::None)
      .Value("TexCoord1", Channels::TexCoord1)
      .Value("TexCoord2", Channels::TexCoord2)
      .Value("TexCoord3", Channels::TexCoord3)
      .Value("Normal", Channels::Normal)
      .Value("Tangent", Channels::Tangent);
  lua::Class<Canvas>(L, "Canvas")
      .Base<Component>()
      .Property("renderMode", &Canvas::renderMode)
      .Property("worldCamera", [](const Canvas& c) { return c.worldCamera.Get(); }, [](Canvas& c, lua::Nullable<Camera> cam) { c.worldCamera = cam.get(); })
      .Property("planeDistance", &Canvas::planeDistance)
      .Property("sortingOrder", &Canvas::sortingOrder)
      .Property("additionalShaderChannels", &Canvas::additionalShaderChannels)
      .Property("scaleFactor", &Canvas::scaleFactor)
      .Property("isRootCanvas", &Canvas::isRootCanvas)
      .Property("rootCanvas", &Canvas::rootCanvas);
  lua::Enum<CanvasScaler::ScaleMode>(L, "CanvasScalerScaleMode")
      .Value("ConstantPixelSize", CanvasScaler::ScaleMode::ConstantPixelSize)
      .Value("ScaleWithScreenSize", CanvasScaler::ScaleMode::ScaleWithScreenSize);
  lua::Class<CanvasScaler>(L, "CanvasScaler")
      .Base<Component>()
      .Property("uiScaleMode", &CanvasScaler::uiScaleMode)
      .Property("scaleFactor", &CanvasScaler::scaleFactor)
      .Property("referenceResolution", &CanvasScaler::referenceResolution)
      .Property("matchWidthOrHeight", &CanvasScaler::matchWidthOrHeight);
  lua::Class<Camera>(L, "Camera")
      .Base<Component>()
      .StaticProperty("main", &Camera::main)
      .Property("orthographic", &Camera::orthographic)
      .Property("orthographicSize", &Camera::orthographicSize)
      .Property("fieldOfView", &Camera::fieldOfView)
      .Property("backgroundColor", &Camera::backgroundColor)
      .Method("WorldToScreenPoint", [](const Camera& c, const Vec3& p) { return c.WorldToScreenPoint(p); })
      .Method("ScreenToWorldPoint", [](const Camera& c, const Vec3& p) { return c.ScreenToWorldPoint(p); });
  lua::Class<Screen>(L, "Screen").StaticProperty("width", &Screen::width).StaticProperty("height", &Screen::height);
  lua::Enum<KeyCode>(L, "KeyCode").Value("Escape", KeyCode::Escape);
  lua::Class<Input>(L, "Input")
      .Static("GetKeyDown", &Input::GetKeyDown)
      .StaticProperty("inputString", [] { return Input::inputString(); })
      .StaticProperty("textInputActive", &Input::textInputActive, &Input::SetTextInputActive);
  lua::Class<AudioSource>(L, "AudioSource")
      .Base<Component>()
      .Property("clip", &AudioSource::clip)
      .Property("volume", &AudioSource::volume)
      .Property("loop", &AudioSource::loop)
      .Property("isPlaying", &AudioSource::isPlaying)
      .Method("Play", &AudioSource::Play)
      .Method("Stop", &AudioSource::Stop);
  lua::Class<UIVertex>(L, "UIVertex")
      .Constructor<>()
      .Property("position", &UIVertex::position)
      .Property("normal", &UIVertex::normal)
      .Property("tangent", &UIVertex::tangent)
      .Property("color", &UIVertex::color)
      .Property("uv0", &UIVertex::uv0)
      .Property("uv1", &UIVertex::uv1)
      .Property("uv2", &UIVertex::uv2)
      .Property("uv3", &UIVertex::uv3);
  lua::Class<VertexHelper>(L, "VertexHelper")
      .Constructor<>()
      .Property("currentVertCount", &VertexHelper::currentVertCount)
      .Property("currentIndexCount", &VertexHelper::currentIndexCount)
      .Method("Clear", &VertexHelper::Clear)
      .Method("AddVert", [](VertexHelper& vh, const UIVertex& v) { vh.AddVert(v); })
      .Method("AddTriangle", &VertexHelper::AddTriangle)
      .Method("PopulateUIVertex", [](const VertexHelper& vh, int i) {
        if (i < 0 || i >= vh.currentVertCount()) throw lua::ArgError("vertex index out of range");
        return vh.PopulateUIVertex(i);
      })
      .Method("SetUIVertex", [](VertexHelper& vh, const UIVertex& v, int i) {
        if (i < 0 || i >= vh.currentVertCount()) throw lua::ArgError("vertex index out of range");
        vh.SetUIVertex(v, i);
      });
}

// Binds the drawable and interactive UI classes, with the fonts, materials and shaders they use.
// Graphic holds what Text, RichText and Image share, so a property for all three belongs there.
void BindWidgets(lua_State* L) {
  // alpha and material are written through SetAlpha and SetMaterial, not straight into a field.
  // The material setter takes a Nullable so that scripts can assign nil.
  lua::Class<Graphic>(L, "Graphic")
      .Base<Component>()
      .Property("color", &Graphic::color)
      .Property("alpha", &Graphic::alpha, &Graphic::SetAlpha)
      .Property("material", &Graphic::material, [](Graphic& g, lua::Nullable<Material> m) { g.SetMaterial(m.get()); })
      .Property("mainTexture", &Graphic::mainTexture)
      .Property("canvas", &Graphic::canvas)
      .Method("SetVerticesDirty", &Graphic::SetVerticesDirty);
  lua::Enum<TextAnchor>(L, "TextAnchor")
      .Value("UpperLeft", TextAnchor::UpperLeft)
      .Value("UpperCenter", TextAnchor::UpperCenter)
      .Value("UpperRight", TextAnchor::UpperRight)
      .Value("MiddleLeft", TextAnchor::MiddleLeft)
      .Value("MiddleCenter", TextAnchor::MiddleCenter)
      .Value("MiddleRight", TextAnchor::MiddleRight)
      .Value("LowerLeft", TextAnchor::LowerLeft)
      .Value("LowerCenter", TextAnchor::LowerCenter)
      .Value("LowerRight", TextAnchor::LowerRight);
  lua::Enum<FontStyle>(L, "FontStyle")
      .Value("Normal", FontStyle::Normal)
      .Value("Bold", FontStyle::Bold)
      .Value("Italic", FontStyle::Italic)
      .Value("BoldAndItalic", FontStyle::BoldAndItalic);
  // Asset serves as a base here although BindAssets, which binds the members of Asset, runs only
  // after BindWidgets. The same holds for SdfFontAsset, Material and Shader below.
  lua::Class<Font>(L, "Font").Base<Asset>().Property("familyName", &Font::familyName);
  // The font is kept in a handle, so Get() unwraps it to a plain pointer. There is no setter, so
  // scripts can read the source font but not replace it.
  lua::Class<SdfFontAsset>(L, "SdfFontAsset").Base<Asset>().Property("sourceFont", [](const SdfFontAsset& a) {
    return a.sourceFont.Get();
  });
  // Create starts from a shader name, while Instantiate starts from an existing material. The
  // property accessors are split by type because each name is paired with a color, float, vector
  // or texture. SetTexture takes a Nullable, so nil may be passed as the texture.
  lua::Class<Material>(L, "Material")
      .Base<Asset>()
      .Property("shader", &Material::shader)
      .Static("Create", [](const std::string& shader) { return Material::Create(shader); })
      .Static("Instantiate", [](const Material& m) { return Material::Instantiate(m); })
      .Method("SetColor", [](Material& m, const std::string& n, const Color& c) { m.SetColor(n, c); })
      .Method("GetColor", [](const Material& m, const std::string& n) { return m.GetColor(n); })
      .Method("SetFloat", [](Material& m, const std::string& n, float v) { m.SetFloat(n, v); })
      .Method("GetFloat", [](const Material& m, const std::string& n) { return m.GetFloat(n); })
      .Method("SetVector", [](Material& m, const std::string& n, const Vec4& v) { m.SetVector(n, v); })
      .Method("GetVector", [](const Material& m, const std::string& n) { return m.GetVector(n); })
      .Method("SetTexture", [](Material& m, const std::string& n, lua::Nullable<Texture2D> t) { m.SetTexture(n, t.get()); })
      .Method("GetTexture", [](const Material& m, const std::string& n) { return m.GetTexture(n); })
      .Method("HasProperty", [](const Material& m, const std::string& n) { return m.HasProperty(n); });
  lua::Class<Shader>(L, "Shader").Base<Asset>().Static("Find", [](const std::string& name) { return Shader::Find(name); });
  // font is held in a handle, so the getter unwraps it and the setter stores a raw pointer, with
  // nil storing null. preferredHeight is bound without a separate setter, next to the best-fit
  // switch and its minimum and maximum sizes.
  lua::Class<Text>(L, "Text")
      .Base<Graphic>()
      .Property("text", &Text::text)
      .Property("fontSize", &Text::fontSize)
      .Property("font", [](const Text& t) { return t.font.Get(); }, [](Text& t, lua::Nullable<Font> f) { t.font = f.get(); })
      .Property("fontStyle", &Text::fontStyle)
      .Property("alignment", &Text::alignment)
      .Property("lineSpacing", &Text::lineSpacing)
      .Property("resizeTextForBestFit", &Text::resizeTextForBestFit)
      .Property("resizeTextMinSize", &Text::resizeTextMinSize)
      .Property("resizeTextMaxSize", &Text::resizeTextMaxSize)
      .Property("preferredHeight", &Text::preferredHeight);
  lua::Class<RichText>(L, "RichText")
      .Base<Graphic>()
      .Property("text", &RichText::text)
      .Property("fontSize", &RichText::fontSize)
      .Property("fontStyle", &RichText::fontStyle)
      .Property("alignment", &RichText::alignment)
      .Property("characterSpacing", &RichText::characterSpacing);
  // Derives from Component and not from Graphic, so color, alpha, material and SetVerticesDirty
  // are not available on it, although RichText has them.
  lua::Class<RichText3D>(L, "RichText3D")
      .Base<Component>()
      .Property("text", &RichText3D::text)
      .Property("fontSize", &RichText3D::fontSize)
      .Property("fontStyle", &RichText3D::fontStyle)
      .Property("characterSpacing", &RichText3D::characterSpacing);
  // sprite follows the same pattern as the font of Text: unwrapped on reading, stored as a raw
  // pointer on writing, and null when a script assigns nil.
  lua::Class<Image>(L, "Image")
      .Base<Graphic>()
      .Property("sprite", [](const Image& i) { return i.sprite.Get(); }, [](Image& i, lua::Nullable<Sprite> s) { i.sprite = s.get(); })
      .Property("type", &Image::type)
      .Property("fillCenter", &Image::fillCenter)
      .Method("SetNativeSize", &Image::SetNativeSize);
  lua::Enum<Image::Type>(L, "ImageType").Value("Simple", Image::Type::Simple).Value("Sliced", Image::Type::Sliced);
  // Canvases, cameras, the screen and the mesh builder are bound from here. BindEngine does not
  // call BindCanvases itself, so removing this line takes all of them away from scripts.
  BindCanvases(L);
  // value is written through SetValue, while minValue and maxValue are bound directly to their
  // members. onValueChanged is bound as an event, not as a property.
  lua::Class<Slider>(L, "Slider")
      .Base<Component>()
      .Property("minValue", &Slider::minValue)
      .Property("maxValue", &Slider::maxValue)
      .Property("value", &Slider::value, &Slider::SetValue)
      .Event("onValueChanged", &Slider::onValueChanged);
  // Click is bound beside the onClick event, so a script can call the button's own Click method as
  // well as listen to it.
  lua::Class<Button>(L, "Button").Base<Component>().Event("onClick", &Button::onClick).Method("Click", &Button::Click);
}

void BindAssets(lua_State* L) {
  lua::Class<Asset>(L, "Asset")
      .Base<Object>()
      .Property("name", [](const Asset& a) { return a.name(); }, [](Asset& a, std::string n) { a.SetName(std::move(n)); });
  lua::Class<TextAsset>(L, "TextAsset").Base<Asset>().Property("text", &TextAsset::text).Property("bytes", &TextAsset::bytes);
  lua::Class<Texture2D>(L, "Texture2D")
      .Base<Asset>()
      .Property("width", &Texture2D::width)
      .Property("height", &Texture2D::height)
      .Method("GetPixel", &Texture2D::GetPixel)
      .Method("SetPixel", &Texture2D::SetPixel)
      .Method("EncodeToPNG", &Texture2D::EncodeToPNG)
      .Method("LoadImage", [](Texture2D& t, const std::vector<uint8_t>& bytes) { return t.LoadImage(bytes); })
      .Static("New", [](int w, int h) { return Resources::Adopt(std::make_unique<Texture2D>(w, h)); });
  lua::Class<Sprite>(L, "Sprite").Base<Asset>().Property("texture", &Sprite::texture).Property("rect", &Sprite::rect);
  lua::Class<Resources>(L, "Resources")
      .Static("LoadText", [](const std::string& p) { return Resources::LoadText(p); })
      .Static("LoadTexture", [](const std::string& p) { return Resources::LoadTexture(p); })
      .Static("LoadSprite", [](const std::string& p) { return Resources::LoadSprite(p); })
      .Static("UnloadAsset", &Resources::UnloadAsset);
}

void BindServices(lua_State* L) {
  // The default is optional: GetInt("coins") falls back to 0, GetFloat to 0 and GetString to an
  // empty string. A stored 0 and a missing key then look alike, and HasKey tells them apart. Save
  // is a separate call that none of the setters here makes.
  lua::Class<PlayerPrefs>(L, "PlayerPrefs")
      .Static("GetInt", [](const std::string& k, std::optional<int> d) { return PlayerPrefs::GetInt(k, d.value_or(0)); })
      .Static("GetFloat", [](const std::string& k, std::optional<float> d) { return PlayerPrefs::GetFloat(k, d.value_or(0)); })
      .Static("GetString", [](const std::string& k, std::optional<std::string> d) { return PlayerPrefs::GetString(k, d.value_or("")); })
      .Static("SetInt", [](const std::string& k, int v) { PlayerPrefs::SetInt(k, v); })
      .Static("SetFloat", [](const std::string& k, float v) { PlayerPrefs::SetFloat(k, v); })
      .Static("SetString", [](const std::string& k, const std::string& v) { PlayerPrefs::SetString(k, v); })
      .Static("HasKey", [](const std::string& k) { return PlayerPrefs::HasKey(k); })
      .Static("DeleteKey", [](const std::string& k) { PlayerPrefs::DeleteKey(k); })
      .Static("DeleteAll", &PlayerPrefs::DeleteAll)
      .Static("Save", &PlayerPrefs::Save);
  // Static properties read like fields, as in Time.deltaTime. timeScale is the one given a setter,
  // so an assignment to it goes through SetTimeScale.
  lua::Class<Time>(L, "Time")
      .StaticProperty("deltaTime", &Time::deltaTime)
      .StaticProperty("unscaledDeltaTime", &Time::unscaledDeltaTime)
      .StaticProperty("fixedDeltaTime", &Time::fixedDeltaTime)
      .StaticProperty("timeScale", &Time::timeScale, &Time::SetTimeScale)
      .StaticProperty("time", &Time::time)
      .StaticProperty("unscaledTime", &Time::unscaledTime)
      .StaticProperty("timeSinceLevelLoad", &Time::timeSinceLevelLoad)
      .StaticProperty("frameCount", &Time::frameCount)
      .StaticProperty("realtimeSinceStartup", &Time::realtimeSinceStartup);
  // internetReachability is cast to int, so scripts receive a plain integer and not a
  // NetworkReachability value. targetFrameRate is the one property here with a setter.
  lua::Class<Application>(L, "Application")
      .StaticProperty("persistentDataPath", &Application::persistentDataPath)
      .StaticProperty("isPlaying", &Application::isPlaying)
      .StaticProperty("targetFrameRate", &Application::targetFrameRate, &Application::SetTargetFrameRate)
      .StaticProperty("internetReachability", [] { return static_cast<int>(Application::internetReachability()); })
      .StaticProperty("systemLanguage", &Application::systemLanguage)
      .StaticProperty("identifier", &Application::identifier)
      .StaticProperty("version", &Application::version)
      .Static("Quit", &Application::Quit);
  lua::Enum<NetworkReachability>(L, "NetworkReachability")
      .Value("NotReachable", NetworkReachability::NotReachable)
      .Value("ReachableViaCarrierDataNetwork", NetworkReachability::ReachableViaCarrierDataNetwork)
      .Value("ReachableViaLocalAreaNetwork", NetworkReachability::ReachableViaLocalAreaNetwork);
  lua::Class<Debug>(L, "Debug")
      .Static("Log", [](const std::string& m) { Debug::Log(m); })
      .Static("LogWarning", [](const std::string& m) { Debug::LogWarning(m); })
      .Static("LogError", [](const std::string& m) { Debug::LogError(m); });
  // Scripts get a scene from SceneManager.GetActiveScene; no constructor is bound, so they cannot
  // make one themselves.
  lua::Class<Scene>(L, "Scene").Property("name", &Scene::name).Property("handle", &Scene::handle);
  lua::Class<SceneManager>(L, "SceneManager")
      .Static("GetActiveScene", &SceneManager::GetActiveScene)
      // Builds an object tree from template JSON (see engine/scene.h); nil on bad data.
      .Static("InstantiateJson", [](const std::string& json, lua::Nullable<Transform> parent) {
        // The parent may be nil. The last argument is a fixed label, the same for every script, so
        // it does not tell which script supplied the JSON.
        return engine::InstantiateJson(json, parent, "script template");
      });
  // Kill is wrapped in a lambda that takes the id and returns nothing to the script. ActiveCount
  // is a property, read without parentheses, while IsActive is a function.
  lua::Class<Tweens>(L, "Tweens")
      .Static("Scale", &Tweens::Scale)
      .Static("Fade", &Tweens::Fade)
      .Static("Kill", [](int id) { Tweens::Kill(id); })
      .Static("KillAll", &Tweens::KillAll)
      .Static("IsActive", &Tweens::IsActive)
      .StaticProperty("ActiveCount", &Tweens::ActiveCount);
  // Offers the same control from the tween's side: a script can keep the object and call Kill on
  // it, or keep its id and use Tweens.Kill.
  lua::Class<Tween>(L, "Tween")
      .Property("id", &Tween::id)
      .Method("IsActive", &Tween::IsActive)
      .Method("Kill", &Tween::Kill);
}

// Binds what a script needs to raise pointer events itself: it constructs a PointerEventData,
// fills in the fields and passes it to PointerEvents.Raise.
void BindPointerEvents(lua_State* L) {
  lua::Class<PointerEventData>(L, "PointerEventData")
      .Constructor<>()
      .Property("pointerId", &PointerEventData::pointerId)
      .Property("position", &PointerEventData::position)
      .Property("pressPosition", &PointerEventData::pressPosition)
      .Property("delta", &PointerEventData::delta)
      .Property("scrollDelta", &PointerEventData::scrollDelta)
      .Property("button", &PointerEventData::button)
      .Property("clickCount", &PointerEventData::clickCount)
      .Property("dragging", &PointerEventData::dragging);
  lua::Enum<PointerButton>(L, "PointerButton")
      .Value("Left", PointerButton::Left)
      .Value("Right", PointerButton::Right)
      .Value("Middle", PointerButton::Middle);
  lua::Enum<PointerEventType>(L, "PointerEventType")
      .Value("Enter", PointerEventType::Enter)
      .Value("Exit", PointerEventType::Exit)
      .Value("Down", PointerEventType::Down)
      .Value("Up", PointerEventType::Up)
      .Value("Click", PointerEventType::Click)
      .Value("BeginDrag", PointerEventType::BeginDrag)
      .Value("Drag", PointerEventType::Drag)
      .Value("EndDrag", PointerEventType::EndDrag)
      .Value("Scroll", PointerEventType::Scroll)
      .Value("Cancel", PointerEventType::Cancel);
  // Binds no members of its own, but the entry gives scripts a class table to pass to GetComponent
  // and makes the members of Component available on a receiver.
  lua::Class<PointerEventReceiver>(L, "PointerEventReceiver").Base<Component>();
  // Raise is a free function in C++, and the bridge attaches functions to a class, so the empty
  // PointerEvents struct serves as its table.
  lua::Class<PointerEvents>(L, "PointerEvents").Static("Raise", &RaisePointerEvent);
}

// Runs all binding groups on one Lua state. A new group has to be called from here, or from a
// function called here, or scripts will not see it.
void BindEngine(lua_State* L) {
  BindValues(L);
  BindObjects(L);
  BindWidgets(L);
  BindAssets(L);
  BindServices(L);
  BindPointerEvents(L);
}

}  // namespace

// Only hands over the function pointer; no Lua state is touched yet. The classes are bound when
// the bridge later calls BindEngine with a state.
void RegisterEngineLua() { lua::AddBindings(&BindEngine); }
