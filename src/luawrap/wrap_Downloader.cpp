// The script class "Downloader": the download queue component on the objects that
// VersionManager.m_Downloader and dllDownloader name, with its progress figures and limits.
#include <cstdint>

#include "download/Downloader.h"
#include "lua/bind/Binding.h"

namespace moonport {

const lua::bind::ClassInfo& WrapDownloader() {
    using D = lua::bind::Def<Downloader, engine::Component>;
    static const lua::bind::ClassInfo info = D::Class(
        "Downloader",
        {
            D::Field("maxDownloads", &Downloader::maxDownloads),
            D::ReadOnlyField("size", &Downloader::size),
            D::ReadOnlyField("position", &Downloader::position),
            D::ReadOnlyField("speed", &Downloader::speed),
            D::ReadOnlyField("restartNum", &Downloader::restartNum),
            D::ReadOnlyField("isDownloadApk", &Downloader::isDownloadApk),
            D::ReadOnly("count",
                        [](const Downloader& d) { return static_cast<std::int64_t>(d.downloads().size()); }),
        });
    return info;
}

}  // namespace moonport
