// Layouts the interface tests build: the first scene's interface root with its margin bars and
// show area, and a message box template with the children the message box looks for.
#pragma once

#include <nlohmann/json.hpp>

namespace moonport::test {

// The given size goes to RootCanvas, not to UIRoot. The four bars are opaque black images without
// a size, placed under OutArea, while ShowArea is its empty sibling.
inline nlohmann::json UiRootLayout(float width, float height) {
    auto bar = [](const char* name) {
        return nlohmann::json{{"name", name},
                              {"components", {{{"type", "Image"}, {"fields", {{"color", {0, 0, 0, 1}}}}}}}};
    };
    // A braced list becomes a JSON object when its elements are pairs that start with a string,
    // and an array otherwise. So {width, height} stays an array of two numbers.
    return {{"name", "UIRoot"},
            {"children",
             {{{"name", "RootCanvas"},
               {"sizeDelta", {width, height}},
               {"components", {{{"type", "Canvas"}, {"fields", {{"sortingOrder", 0}}}}}},
               {"children",
                {{{"name", "OutArea"}, {"children", {bar("up"), bar("down"), bar("left"), bar("right")}}},
                 {{"name", "ShowArea"}}}}}}}};
}

inline nlohmann::json MessageBoxLayout() {
    auto text = [](const char* name, const char* value) {
        return nlohmann::json{
            {"name", name},
            {"components", {{{"type", "Text"}, {"fields", {{"text", value}, {"fontSize", 28}}}}}}};
    };
    // The caption sits in a child named "Text", so changing it means finding that child, not the
    // button itself.
    auto button = [&](const char* name, const char* caption) {
        return nlohmann::json{{"name", name},
                              {"components", {{{"type", "Image"}}, {{"type", "Button"}}}},
                              {"children", {text("Text", caption)}}};
    };
    // The nesting fixes the lookup paths, for example bg/titleTxt and bg/panelList/okBtn.
    return {{"name", "MessageBox"},
            {"children",
             {{{"name", "bg"},
               {"components", {{{"type", "Image"}}}},
               {"children",
                {text("titleTxt", "title"),
                 {{"name", "panelList"},
                  {"children",
                   {text("content", "content"), button("okBtn", "OK"), button("cancelBtn", "Cancel")}}}}}}}}};
}

}  // namespace moonport::test
