// Names and numbers the interface library relies on, in one place: settings-store keys, asset
// paths, the scene objects it looks for and the reference size of the interface layout.
#pragma once

#include "engine/core/BuildSettings.h"

namespace moonport::ui {

// Settings store: the current language, and its value when nothing is stored.
inline constexpr const char* kLanguageKey = "Language";
inline constexpr const char* kDefaultLanguage = "lang";
// The language configuration file loaded before the default language is chosen.
inline constexpr const char* kLanguageConfigFile = "Localization";
// Family prefix of the Lua configuration modules the language files live among.
inline constexpr const char* kConfigModulePrefix = "Config.";

// Build setting naming the message box layout asset; an empty value means no asset.
inline constexpr const char* kMessageBoxPrefabSetting = "ui.messageBoxPrefab";
inline constexpr const char* kMessageBoxPrefab = "Assets/UI/Prefab/Update/MessageBox.prefab";
MOONPORT_SETTING(kMessageBoxPrefabSetting, kMessageBoxPrefab,
                 "The message box layout asset; empty means none");
inline constexpr const char* kShowAreaPath = "UIRoot/RootCanvas/ShowArea";

// The shader bundle (without the bundle extension) and the prefix of built-in shaders.
inline constexpr const char* kShaderBundle = "assets/ui/material";
inline constexpr const char* kBuiltInShaderPrefix = "Custom/";

// Root canvas letter-boxing: the layout's design size and the height its scale refers to.
inline constexpr const char* kUiRoot = "UIRoot";
inline constexpr const char* kRootCanvas = "RootCanvas";
inline constexpr float kDesignWidth = 1600.0f;
inline constexpr float kDesignHeight = 810.0f;
inline constexpr float kScaleReferenceHeight = 720.0f;

// Text and image extensions: asset paths, the grey and outline shaders and the outline material.
inline constexpr const char* kBitmapFontPrefix = "Assets/UI/BitMapFont/";
inline constexpr const char* kBitmapFontExtension = ".fontsettings";
inline constexpr const char* kAtlasPrefix = "Assets/UI/Atlas/";
inline constexpr const char* kAtlasExtension = ".spriteatlas";
inline constexpr const char* kDynamicTexturePrefix = "Assets/UI/TextureDynamic/";
inline constexpr const char* kOutlineMaterial = "Assets/UI/Material/OutlineEx.mat";
inline constexpr const char* kDefaultUiShader = "UI/Default";
inline constexpr const char* kGrayShader = "UIGray";
inline constexpr const char* kOutlineShader = "OutlineEx";
inline constexpr const char* kGrayMaterialName = "cloneMat";
inline constexpr const char* kDefaultMaterialName = "Default UI Material";

// The on-screen console's scene object.
inline constexpr const char* kReporterObject = "Reporter";

}  // namespace moonport::ui
