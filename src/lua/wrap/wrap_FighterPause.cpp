/*
 * Binds the FighterPause component, whose Continue callback scripts can both assign and read. The
 * setter keeps two things in step: the native callback the component runs, and a side table from
 * which the getter recovers the Lua function.
 */
#include <map>

#include "lua/bind/Binding.h"
#include "util/TimingHelpers.h"

namespace moonport {
namespace {

// The script callback behind each component's Continue, so scripts can read back what they set.
std::map<const FighterPause*, lua::bind::Function>& Callbacks() {
    // One table serves all components, keyed by address; the key does not own the component.
    static std::map<const FighterPause*, lua::bind::Function> callbacks;
    return callbacks;
}

}  // namespace

const lua::bind::ClassInfo& WrapFighterPause() {
    using D = lua::bind::Def<FighterPause, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "FighterPause", {
                            D::Method("Pause", [](FighterPause& f, float time) { f.Pause(time); }),
                            D::Method("Stop", [](FighterPause& f) { f.Stop(); }),
                            D::Property(
                                "Continue",
                                [](const FighterPause& f) {
                                    auto it = Callbacks().find(&f);
                                    // A component with no recorded callback reads as an empty
                                    // Function, and the lookup adds no entry.
                                    return it == Callbacks().end() ? lua::bind::Function{} : it->second;
                                },
                                [](FighterPause& f, lua::bind::Function fn) {
                                    // Clearing must drop both halves, or the getter would still
                                    // report a function that the component no longer runs.
                                    if (!fn) {
                                        Callbacks().erase(&f);
                                        f.Continue = nullptr;
                                        return;
                                    }
                                    // Assigning A and then B leaves one entry, B. The closure
                                    // below holds its own copy, so running Continue never consults
                                    // the table.
                                    Callbacks()[&f] = fn;
                                    f.Continue = [fn] { fn.Call({}); };
                                }),
                        });
    return info;
}

}  // namespace moonport
