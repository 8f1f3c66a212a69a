// The script class "Button": its interactable flag, a press from script (Click) and click
// listeners (AddListener answers an id for RemoveListener).
#include <memory>

#include "engine/core/Log.h"
#include "engine/widgets/Selectables.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapButton() {
    using D = lua::bind::Def<engine::Button, engine::Component>;
    using B = engine::Button;
    // Listeners are removed by id because each AddListener call wraps the function in a new
    // closure, which cannot be compared with the original. Adding one function twice registers two
    // listeners.
    static const lua::bind::ClassInfo info = D::Class(
        "Button", {
                      D::Field("interactable", &B::interactable),
                      D::Method("Click", [](B& b) { return b.Click(); }),
                      D::Method("AddListener",
                                [](B& b, lua::bind::Function fn) {
                                    // The closure holds a copy of the script function, so the
                                    // function stays referenced for as long as the button keeps
                                    // the listener.
                                    return b.onClick.AddListener([fn] {
                                        // A script error is caught here so that it does not travel
                                        // out through the button's click handling. It is logged,
                                        // and the click carries on as if the listener had
                                        // returned.
                                        try {
                                            fn.Call({});
                                        } catch (const std::exception& e) {
                                            engine::Log::Error(std::string("[UI] A click listener failed: ") +
                                                               e.what());
                                        }
                                    });
                                }),
                      D::Method("RemoveListener", [](B& b, int id) { b.onClick.RemoveListener(id); }),
                      D::Method("RemoveAllListeners", [](B& b) { b.onClick.RemoveAllListeners(); }),
                  });
    return info;
}

}  // namespace moonport
