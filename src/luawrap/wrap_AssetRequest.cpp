/*
 * Exposes asset requests to scripts: their results and progress, the iterator-style MoveNext,
 * Reset and Current, and completion callbacks. Script functions are wrapped as C++ listeners, and
 * a side table remembers the function given to `completed`, because the wrapped listener cannot be
 * turned back into it.
 */
#include <map>
#include <memory>
#include <string>

#include "assets/AssetRequest.h"
#include "lua/bind/Binding.h"

namespace moonport {
namespace {

// A script listener: called with the request on the main thread.
AssetRequest::Listener FromScript(lua::bind::Function fn) {
    // An empty function becomes an empty listener, so assigning one to `completed` makes it test
    // false.
    if (!fn) {
        return {};
    }
    return [fn](AssetRequest& request) {
        // The listener gets a plain reference, but a script needs a shared_ptr. The request must
        // therefore already be owned by one, or shared_from_this throws.
        auto self = std::static_pointer_cast<AssetRequest>(request.shared_from_this());
        fn.Call({lua::bind::ObjectValue(self)});
    };
}

// The script function behind each request's `completed`, so scripts can read back what they set.
struct ScriptCompleted {
    // Weak, so that the static table does not keep finished requests alive.
    std::weak_ptr<AssetRequest> request;
    lua::bind::Function fn;
};

std::map<const AssetRequest*, ScriptCompleted>& Completed() {
    static std::map<const AssetRequest*, ScriptCompleted> entries;
    return entries;
}

lua::bind::Function CompletedOf(const AssetRequest& r) {
    auto it = Completed().find(&r);
    // The last test guards against a reused address: a new request at the place of a destroyed one
    // finds the old entry, but its expired weak_ptr locks to null and does not match.
    if (it == Completed().end() || !r.completed || it->second.request.lock().get() != &r) {
        return {};
    }
    return it->second.fn;
}

void SetCompleted(AssetRequest& r, lua::bind::Function fn) {
    // Entries of destroyed requests are dropped on each assignment, which also releases the script
    // functions they hold.
    std::erase_if(Completed(), [](const auto& entry) { return entry.second.request.expired(); });
    r.completed = FromScript(fn);
    if (fn) {
        Completed()[&r] = {std::static_pointer_cast<AssetRequest>(r.shared_from_this()), fn};
    } else {
        Completed().erase(&r);
    }
}

}  // namespace

const lua::bind::ClassInfo& WrapAssetRequest() {
    using D = lua::bind::Def<AssetRequest>;
    // `Current` is an empty value whatever the request's state, and `loadState` reaches scripts as
    // an integer.
    static const lua::bind::ClassInfo info = D::Class(
        "AssetRequest",
        {
            D::Method("AddListener",
                      [](AssetRequest& r, lua::bind::Function fn) { r.AddListener(FromScript(fn)); }),
            D::Method("MoveNext", [](const AssetRequest& r) { return r.MoveNext(); }),
            D::Method("Reset", [](AssetRequest& r) { r.Reset(); }),
            D::ReadOnly("Current", [](const AssetRequest&) { return lua::Value(); }),
            D::ReadOnly("asset", [](const AssetRequest& r) { return r.asset; }),
            D::Field("assetType", &AssetRequest::assetType),
            D::ReadOnly("bytes", [](const AssetRequest& r) { return r.bytes; }),
            D::Property("completed", &CompletedOf, &SetCompleted),
            D::ReadOnly("error", [](const AssetRequest& r) { return r.error(); }),
            D::ReadOnly("isDone", [](const AssetRequest& r) { return r.isDone(); }),
            D::ReadOnly("loadState", [](const AssetRequest& r) { return static_cast<int>(r.loadState()); }),
            D::Field("name", &AssetRequest::name),
            D::ReadOnly("progress", [](const AssetRequest& r) { return r.progress(); }),
            D::ReadOnly("text", [](const AssetRequest& r) { return r.text; }),
        });
    return info;
}

}  // namespace moonport
