/*
 * Shows a two-button question and delivers its answer. Show takes a closed box from hidden_ or
 * builds one from the layout, fills it, puts it in showed_ and offers it to the responder. A
 * button click or the responder's answer ends in HandleEvent, which closes the box, moving it back
 * to hidden_, and then runs the callback. The two static lists own the boxes between calls, so
 * code that takes a box off them has to hold its own reference while it still uses the box.
 */
#include "ui/MessageBox.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "assets/Assets.h"
#include "engine/content/Asset.h"
#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/widgets/Selectables.h"
#include "ui/Defaults.h"

namespace moonport {
namespace {

// Paths below the root of the instance. Create looks up each of them, so the built-in layout and a
// template set by the program must both have these names.
constexpr const char* kTitlePath = "bg/titleTxt";
constexpr const char* kContentPath = "bg/panelList/content";
constexpr const char* kOkTextPath = "bg/panelList/okBtn/Text";
constexpr const char* kNoTextPath = "bg/panelList/cancelBtn/Text";
constexpr const char* kOkButtonPath = "bg/panelList/okBtn";
constexpr const char* kNoButtonPath = "bg/panelList/cancelBtn";

// The layout of a box when the layout asset cannot be loaded.
constexpr const char* kBuiltInLayout = R"({
  "name": "MessageBox",
  "children": [{
    "name": "bg", "sizeDelta": [720, 400],
    "components": [{ "type": "Image", "fields": { "color": [0.08, 0.1, 0.16, 0.94] } }],
    "children": [
      { "name": "titleTxt", "anchoredPosition": [0, 160], "sizeDelta": [640, 48],
        "components": [{ "type": "Text", "fields": { "fontSize": 32, "alignment": "MiddleCenter" } }] },
      { "name": "panelList", "sizeDelta": [680, 300], "anchoredPosition": [0, -30], "children": [
        { "name": "content", "anchoredPosition": [0, 50], "sizeDelta": [640, 160],
          "components": [{ "type": "Text", "fields": { "fontSize": 26, "alignment": "MiddleCenter" } }] },
        { "name": "okBtn", "anchoredPosition": [-150, -100], "sizeDelta": [220, 64],
          "components": [{ "type": "Image", "fields": { "color": [0.2, 0.62, 0.32, 1] } }, { "type": "Button" }],
          "children": [{ "name": "Text", "sizeDelta": [220, 64],
            "components": [{ "type": "Text", "fields": { "fontSize": 28, "alignment": "MiddleCenter" } }] }] },
        { "name": "cancelBtn", "anchoredPosition": [150, -100], "sizeDelta": [220, 64],
          "components": [{ "type": "Image", "fields": { "color": [0.55, 0.2, 0.2, 1] } }, { "type": "Button" }],
          "children": [{ "name": "Text", "sizeDelta": [220, 64],
            "components": [{ "type": "Text", "fields": { "fontSize": 28, "alignment": "MiddleCenter" } }] }] }
      ] }
    ] }]
})";

// The template given by the program, when there is one.
std::shared_ptr<engine::GameObjectTemplate>& ExplicitTemplate() {
    // Returned by reference so that the setters can replace it; null means that no template was
    // given.
    static std::shared_ptr<engine::GameObjectTemplate> layout;
    return layout;
}

// Finds the component at the path, and throws both when the child is missing and when it lacks the
// component, so the caller gets a non-null pointer.
template <class T>
T* Required(engine::GameObject* root, const char* path) {
    engine::GameObject* child = root->FindChild(path);
    T* found = child == nullptr ? nullptr : child->GetComponent<T>();
    if (found == nullptr) {
        throw std::runtime_error(std::string("Failed to make a message box: its layout has no ") +
                                 (std::is_same_v<T, engine::Button> ? "button" : "text element") + " at '" +
                                 path + "'.");
    }
    return found;
}

void Remove(std::vector<std::shared_ptr<MessageBox>>& list, const MessageBox* box) {
    std::erase_if(list, [box](const std::shared_ptr<MessageBox>& b) { return b.get() == box; });
}

bool Contains(const std::vector<std::shared_ptr<MessageBox>>& list, const MessageBox* box) {
    return std::any_of(list.begin(), list.end(),
                       [box](const std::shared_ptr<MessageBox>& b) { return b.get() == box; });
}

}  // namespace

// Tries the program's template, then the configured asset, then the built-in layout. Null comes
// back just for an empty path, which makes Create return a box without an instance.
std::shared_ptr<engine::GameObjectTemplate> MessageBox::LoadLayout() {
    if (auto& given = ExplicitTemplate()) {
        return given;
    }
    const std::string path = engine::BuildSettings::Get(ui::kMessageBoxPrefabSetting, ui::kMessageBoxPrefab);
    if (path.empty()) {
        return nullptr;
    }
    auto request = Assets::LoadAsset(path, engine::GameObjectTemplate::kTypeName);
    if (auto layout = request ? engine::AssetCast<engine::GameObjectTemplate>(request->asset) : nullptr) {
        return layout;
    }
    // The layout lives in resources that may not be there (not installed yet, or found damaged):
    // the built-in one still tells the player why.
    engine::Log::Error(std::string("没有找到MessageBox预设: '") + path + "'; the built-in layout is used.");
    // Parsed once, on first use, and shared by later boxes.
    static const auto builtIn =
        std::make_shared<engine::GameObjectTemplate>("MessageBox", nlohmann::json::parse(kBuiltInLayout));
    return builtIn;
}

// Builds a box but puts it in neither list; Fill does that. A box returned without a layout has no
// instance, so isDone is true for it at once although visible_ is set.
std::shared_ptr<MessageBox> MessageBox::Create() {
    auto box = std::make_shared<MessageBox>();
    box->visible_ = true;
    auto layout = LoadLayout();
    if (!layout) {
        engine::Log::Error("没有找到MessageBox预设");
        engine::Log::English(engine::LogLevel::Error,
                             "[UI] Failed to show a message box: its layout is missing.");
        return box;
    }
    engine::GameObject* root = layout->Instantiate(engine::GameObject::Find(ui::kShowAreaPath));
    // A layout that lacks an element throws halfway; the instance is then destroyed so that no
    // unusable box stays in the scene. gameObject is set after this block, so a box that has one
    // also had its texts and buttons found.
    try {
        box->title_ = engine::Handle<engine::Text>(Required<engine::Text>(root, kTitlePath));
        box->content_ = engine::Handle<engine::Text>(Required<engine::Text>(root, kContentPath));
        box->textOk_ = engine::Handle<engine::Text>(Required<engine::Text>(root, kOkTextPath));
        box->textNo_ = engine::Handle<engine::Text>(Required<engine::Text>(root, kNoTextPath));
        // The listeners hold the box weakly: they do not keep it alive, and a click after it is
        // gone does nothing.
        std::weak_ptr<MessageBox> weak = box;
        Required<engine::Button>(root, kOkButtonPath)->onClick.AddListener([weak] {
            if (auto b = weak.lock()) {
                b->OnClickOk();
            }
        });
        Required<engine::Button>(root, kNoButtonPath)->onClick.AddListener([weak] {
            if (auto b = weak.lock()) {
                b->OnClickNo();
            }
        });
    } catch (...) {
        engine::DestroyImmediate(root);
        throw;
    }
    box->gameObject = engine::Handle<engine::GameObject>(root);
    return box;
}

// Keeps the texts in the box as well as in the elements, and skips an element that no longer
// exists. It also resets isOk, which may still be true from the last showing.
void MessageBox::Fill(std::string_view titleText, std::string_view contentText, std::string_view ok,
                      std::string_view no) {
    title = titleText;
    content = contentText;
    okText = ok;
    noText = no;
    auto set = [](const engine::Handle<engine::Text>& element, std::string_view text) {
        if (auto* t = element.get()) {
            t->SetText(text);
        }
    };
    set(title_, titleText);
    set(content_, contentText);
    set(textOk_, ok);
    set(textNo_, no);
    showed_.push_back(shared_from_this());
    isOk = false;
    visible_ = true;
}

std::shared_ptr<MessageBox> MessageBox::Show(std::string_view titleText, std::string_view contentText,
                                             std::string_view ok, std::string_view no) {
    return Show(titleText, contentText, ok, no, nullptr);
}

std::shared_ptr<MessageBox> MessageBox::Show(std::string_view titleText, std::string_view contentText,
                                             std::string_view ok, std::string_view no,
                                             std::function<void(EventId)> complete) {
    // A kept box whose instance went with its scene cannot be shown again.
    std::erase_if(hidden_, [](const std::shared_ptr<MessageBox>& b) { return !b->gameObject.alive(); });
    std::shared_ptr<MessageBox> box;
    if (!hidden_.empty()) {
        // The box closed longest ago is reused first. The copied pointer keeps it alive when its
        // entry is erased below, which leaves it in showed_ alone.
        box = hidden_.front();
        box->Fill(titleText, contentText, ok, no);
        box->gameObject->SetActive(true);
        hidden_.erase(hidden_.begin());
    } else {
        box = Create();
        // Create found no layout. The texts and callback are stored, but the box enters no list
        // and the responder is not asked.
        if (!box->gameObject.alive()) {
            box->title = titleText;
            box->content = contentText;
            box->okText = ok;
            box->noText = no;
            box->onComplete = std::move(complete);
            return box;
        }
        box->Fill(titleText, contentText, ok, no);
        box->gameObject->SetActive(true);
    }
    // Replaced even when empty: a box hidden by CloseAll still holds its last showing's callback.
    box->onComplete = std::move(complete);
    // Comes last because the responder may answer at once, and the callback must be in place by
    // then. The box returned by Show can therefore already be closed.
    box->Respond();
    return box;
}

void MessageBox::Respond() {
    if (!responder) {
        return;
    }
    auto keep = shared_from_this();
    // An empty answer leaves the box open for its buttons.
    if (auto answer = responder(*this)) {
        HandleEvent(*answer);
    }
}

void MessageBox::CloseAll() {
    // Close removes the box from showed_, so the loop runs over a copy; the copy also keeps the
    // boxes alive meanwhile.
    auto shown = showed_;
    for (auto& box : shown) {
        box->Close();
    }
}

void MessageBox::Dispose() {
    // The lists are emptied before the instances are destroyed, so a dead box cannot be picked for
    // reuse. Callbacks are not run; a waiting routine ends because isDone sees the missing
    // instance.
    auto all = hidden_;
    all.insert(all.end(), showed_.begin(), showed_.end());
    hidden_.clear();
    showed_.clear();
    for (auto& box : all) {
        box->Destroy();
    }
}

void MessageBox::Close() {
    Hide();
    Remove(showed_, this);
    // Only a box with an instance is worth keeping: one made without a layout stays without.
    if (gameObject.alive() && !Contains(hidden_, this)) {
        hidden_.push_back(shared_from_this());
    }
}

// Leaves the box in showed_, so it is not reused until Close is called, though isDone is already
// true.
void MessageBox::Hide() {
    if (auto* go = gameObject.get()) {
        go->SetActive(false);
    }
    visible_ = false;
}

void MessageBox::HandleEvent(int id) {
    if (id != static_cast<int>(EventId::Ok) && id != static_cast<int>(EventId::No)) {
        throw std::out_of_range(
            "Specified argument was out of the range of valid values. (Parameter 'id', actual " +
            std::to_string(id) + ")");
    }
    // Close drops the reference in showed_, and a box without an instance is not kept in hidden_,
    // so this may be the last one while the method still runs.
    auto keep = shared_from_this();
    // Closing first puts the box in hidden_, so a callback that calls Show can reuse it. isOk is
    // also set before the callback, which can read it.
    Close();
    isOk = id == static_cast<int>(EventId::Ok);
    // Taken out before the call: the callback may show this box again with a new callback.
    auto complete = std::move(onComplete);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    onComplete = nullptr;
    if (complete) {
        complete(static_cast<EventId>(id));
    }
}

void MessageBox::Destroy() {
    title_.reset();
    content_.reset();
    textOk_.reset();
    textNo_.reset();
    if (auto* go = gameObject.get()) {
        engine::DestroyImmediate(go);
    }
    gameObject.reset();
}

// Affects boxes built from now on; those waiting in hidden_ keep the instance made from the
// earlier layout.
void MessageBox::SetTemplate(const nlohmann::json& layout) {
    ExplicitTemplate() = std::make_shared<engine::GameObjectTemplate>("MessageBox", layout);
}

void MessageBox::SetTemplateText(std::string_view json, std::string_view origin) {
    // Parse runs before the assignment, so when it throws, the previous template stays.
    ExplicitTemplate() = engine::GameObjectTemplate::Parse(json, std::string(origin));
}

// Reads the whole file, in binary mode so that the text reaches the parser unchanged, and passes
// the path as the origin. A file that cannot be opened leaves the current template in place.
void MessageBox::SetTemplateFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("Failed to read the message box layout '" + path.string() +
                                 "': cannot open the file.");
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    SetTemplateText(buffer.str(), path.string());
}

// Later boxes go back to the configured asset or the built-in layout.
void MessageBox::ClearTemplate() {
    ExplicitTemplate().reset();
}

}  // namespace moonport
