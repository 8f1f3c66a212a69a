// The small files the check reads from the content server and the package ("version", "ver",
// the extra list and the package's copies of them), fetched one way, and the detached
// signatures of the lists; the retry offered when one cannot be had.
#include <exception>
#include <string>

#include "engine/core/BuildSettings.h"
#include "engine/core/Log.h"
#include "engine/io/Request.h"
#include "update/Defaults.h"
#include "update/PatchRuntime.h"
#include "update/UpdateSupport.h"
#include "update/VersionManager.h"
#include "updatestore/FileIO.h"
#include "updatestore/Versions.h"

namespace moonport {

using namespace update_detail;

engine::Routine VersionManager::FetchControlFile(std::string url, std::string path,
                                                 std::shared_ptr<ControlFetch> out) {
    const std::uint64_t generation = checkGeneration_;
    // A failed request leaves an older file in place; none must be mistaken for this answer.
    RemoveQuietly(path);
    {
        // Capped: a server that sends the file and then never stops is a failed fetch.
        auto request = engine::Request::GetFile(url, path, {}, store::ControlFileLimit());
        co_await request;
        out->error = request->error();
        out->status = request->responseCode();
        if (request->refusedLength() >= 0) {
            // Not a file this server should send: worth a line even where a failed fetch is
            // normal (a package without an extra list).
            engine::Log::Error(Failure("fetch", url, out->error));
        }
        request->Dispose();
    }
    out->stale = Stale(generation);
}

engine::Routine VersionManager::OfferRetry(std::string message, std::uint64_t generation) {
    return Versions::ShowMessage(
        Text("903"), std::move(message), Text("907"), Text("905"),
        [this, generation] {
            if (!Stale(generation)) {
                StartUpdate();
            }
        },
        [this] { Quit(); });
}

engine::Routine VersionManager::CheckListSignature(std::string name, std::string path,
                                                   std::shared_ptr<std::string> failure) {
    const bool required = engine::BuildSettings::GetInt(update_defaults::kRequireSignedListsSetting,
                                                        update_defaults::kRequireSignedLists) != 0;
    if (!PatchRuntime::VerifySignature && !required) {
        co_return;  // no key of its own configured: lists are taken as sent
    }
    const std::string url = GetDownloadURL(name + std::string(update_defaults::kSignatureSuffix));
    std::string error;
    engine::Bytes signature;
    {
        auto request = engine::Request::Get(url, {}, store::ControlFileLimit());
        co_await request;
        error = request->error();
        signature = request->bytes();
        request->Dispose();
    }
    if (!error.empty()) {
        if (required) {
            *failure = "its signature '" + url + "' could not be fetched: " + error;
        } else {
            engine::Log::Warning(Failure("fetch the signature", url, error + "; the list is taken unsigned"));
        }
        co_return;
    }
    if (!PatchRuntime::VerifySignature) {
        *failure = "signed lists are required but no public key is configured";
        co_return;
    }
    std::string why;
    try {
        if (!PatchRuntime::VerifySignature(name, store::ReadWholeFile(path), signature, why)) {
            *failure = why.empty() ? std::string("its signature does not match") : why;
        }
    } catch (const std::exception& e) {
        *failure = e.what();
    }
}

}  // namespace moonport
