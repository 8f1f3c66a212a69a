// The script class "FighterPause": a pausable wait whose Continue callback scripts set.
#include <map>
#include <memory>

#include "lua/bind/Binding.h"
#include "util/TimingHelpers.h"

namespace moonport {
namespace {

// The script callback behind each component's Continue, so scripts can read back what they set.
// Entries of components that are gone are dropped on the next assignment.
struct ScriptContinue {
    std::weak_ptr<engine::Component> owner;
    lua::bind::Function fn;
};

std::map<const FighterPause*, ScriptContinue>& Callbacks() {
    static std::map<const FighterPause*, ScriptContinue> callbacks;
    return callbacks;
}

lua::bind::Function ContinueOf(const FighterPause& f) {
    auto it = Callbacks().find(&f);
    if (it == Callbacks().end() || !f.Continue || it->second.owner.lock().get() != &f) {
        return {};
    }
    return it->second.fn;
}

void SetContinue(FighterPause& f, lua::bind::Function fn) {
    std::erase_if(Callbacks(), [](const auto& entry) { return entry.second.owner.expired(); });
    if (!fn) {
        Callbacks().erase(&f);
        f.Continue = nullptr;
        return;
    }
    Callbacks()[&f] = {f.weak_from_this(), fn};
    f.Continue = [fn] { fn.Call({}); };
}

}  // namespace

const lua::bind::ClassInfo& WrapFighterPause() {
    using D = lua::bind::Def<FighterPause, engine::Component>;
    static const lua::bind::ClassInfo info =
        D::Class("FighterPause", {
                                     D::Method("Pause", [](FighterPause& f, float time) { f.Pause(time); }),
                                     D::Method("Stop", [](FighterPause& f) { f.Stop(); }),
                                     D::Property("Continue", &ContinueOf, &SetContinue),
                                 });
    return info;
}

}  // namespace moonport
