// The modal two-button message box of the update phase, made from a layout template, reused
// once closed, answered by its buttons or the program's responder; routines can co_await it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "engine/core/Hook.h"

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "engine/widgets/Graphics.h"

namespace engine {
class GameObjectTemplate;
}

namespace moonport {

class MessageBox : public std::enable_shared_from_this<MessageBox> {
  public:
    enum class EventId { Ok = 0, No = 1 };

    // Called for every box that is shown, after it is filled. Answering (Ok or No) closes the
    // box at once, as the button would; nothing leaves it open for the buttons, HandleEvent or
    // a later answer. The headless program installs its terminal prompt or --yes/--no here.
    using Responder = std::function<std::optional<EventId>(MessageBox& box)>;
    static inline engine::Hook<std::optional<EventId>(MessageBox& box)> responder{"MessageBox.responder"};

    bool isOk = false;
    bool visible_ = false;
    engine::Handle<engine::GameObject> gameObject;
    engine::Handle<engine::Text> title_;
    engine::Handle<engine::Text> content_;
    engine::Handle<engine::Text> textOk_;
    engine::Handle<engine::Text> textNo_;
    // Called once when the box closes through HandleEvent (a button or the responder).
    std::function<void(EventId)> onComplete;

    // The four texts as last shown, also for a box that has no instance.
    std::string title;
    std::string content;
    std::string okText;
    std::string noText;

    static inline std::vector<std::shared_ptr<MessageBox>> showed_;
    static inline std::vector<std::shared_ptr<MessageBox>> hidden_;

    // Reuses the first hidden box or makes a new one from the layout. Without a layout the
    // error "没有找到MessageBox预设" is logged and an unfilled box without instance returned.
    static std::shared_ptr<MessageBox> Show(std::string_view title, std::string_view content,
                                            std::string_view okText, std::string_view noText);
    // The same with onComplete set before the responder can answer.
    static std::shared_ptr<MessageBox> Show(std::string_view title, std::string_view content,
                                            std::string_view okText, std::string_view noText,
                                            std::function<void(EventId)> onComplete);
    // Hides every shown box and keeps it for reuse; onComplete is not called.
    static void CloseAll();
    // Destroys every kept and shown box and empties both lists.
    static void Dispose();

    void Close();
    void Hide();
    void OnClickOk() { HandleEvent(EventId::Ok); }
    void OnClickNo() { HandleEvent(EventId::No); }
    // Throws std::out_of_range naming "id" for anything but 0 (Ok) or 1 (No), leaving the box
    // as it was.
    void HandleEvent(int id);
    void HandleEvent(EventId id) { HandleEvent(static_cast<int>(id)); }

    // What a waiting routine checks: the box was closed, or it has no instance any more (it
    // was made without a layout, disposed or destroyed with its scene) and so can never be
    // answered by a button.
    bool isDone() const { return !visible_ || !gameObject.alive(); }

    // The layout boxes are made from. A template given here wins over the layout asset (whose
    // path is the build setting "ui.messageBoxPrefab", loaded through the asset manager). The
    // layout is one object in the scene-file format with the children "bg/titleTxt",
    // "bg/panelList/content", "bg/panelList/okBtn" (+ "/Text") and "bg/panelList/cancelBtn"
    // (+ "/Text"). Throw std::runtime_error for text that is not such JSON.
    static void SetTemplate(const nlohmann::json& layout);
    static void SetTemplateText(std::string_view json, std::string_view origin = "MessageBox");
    static void SetTemplateFile(const std::filesystem::path& path);
    static void ClearTemplate();

  private:
    static std::shared_ptr<MessageBox> Create();
    static std::shared_ptr<engine::GameObjectTemplate> LoadLayout();
    void Fill(std::string_view title, std::string_view content, std::string_view okText,
              std::string_view noText);
    void Destroy();
    void Respond();
};

}  // namespace moonport
