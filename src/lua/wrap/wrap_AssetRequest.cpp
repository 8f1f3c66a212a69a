/*
 * Binds AssetRequest for scripts as a table of small lambdas over the C++ object. Script
 * callbacks, whether added with AddListener or assigned to completed, both pass through
 * FromScript, which turns a Lua function into a native Listener.
 */
#include <memory>
#include <string>

#include "assets/AssetRequest.h"
#include "lua/bind/Binding.h"

namespace moonport {
namespace {

// A script listener: called with the request on the main thread.
AssetRequest::Listener FromScript(lua::bind::Function fn) {
    // An empty function gives an empty Listener, so assigning one to completed replaces the
    // earlier callback instead of storing a closure with nothing to call.
    if (!fn) {
        return {};
    }
    // The closure owns a copy of fn but does not capture the request, so a stored listener does
    // not by itself keep its request alive.
    return [fn](AssetRequest& request) {
        // shared_from_this needs a request already owned by a shared_ptr. The cast restores the
        // AssetRequest type, under which ObjectValue hands it to the script.
        auto self = std::static_pointer_cast<AssetRequest>(request.shared_from_this());
        fn.Call({lua::bind::ObjectValue(self)});
    };
}

}  // namespace

const lua::bind::ClassInfo& WrapAssetRequest() {
    using D = lua::bind::Def<AssetRequest>;
    // Built once, on the first call. Reading completed yields a default Value whatever was
    // assigned, and loadState reaches scripts as a plain integer.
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
            D::Property(
                "completed", [](const AssetRequest&) { return lua::Value(); },
                [](AssetRequest& r, lua::bind::Function fn) { r.completed = FromScript(fn); }),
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
