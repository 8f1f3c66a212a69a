/*
 * Keeps pixel and depth data in ordinary memory, with three process-wide stores around it: the
 * name-to-id table, the global bindings and the pool of temporary textures. A name becomes an id
 * through the table, and that id then keys both the globals and the pool. Textures are shared
 * between these stores, so one released to the pool while a global still holds it stays out of
 * reuse until the global lets go. Only the property table takes a lock; the globals and the pool
 * must be used by one thread at a time.
 */
#include "engine/gfx/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

#include "engine/content/Asset.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

// Clamping comes first so that out-of-range channels saturate instead of wrapping; 0.5 gives
// 127.5, which rounds to 128.
std::uint8_t ToByte(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f));
}

// Called before pixels are allocated, so a zero, negative or oversized side throws instead of
// reaching the size arithmetic.
void CheckSize(const RenderTextureDescriptor& d, const std::string& name) {
    constexpr int kMaxSide = 16384;
    if (d.width <= 0 || d.height <= 0 || d.width > kMaxSide || d.height > kMaxSide) {
        throw std::invalid_argument("Failed to create render texture '" + name + "': its size " +
                                    std::to_string(d.width) + "x" + std::to_string(d.height) +
                                    " is outside 1.." + std::to_string(kMaxSide));
    }
}

}  // namespace

// The view borrows the texture's memory and must not outlive it. A destroyed or pixel-less texture
// gives a view that tests false.
TextureView ViewOf(const Texture2D& texture, FilterMode filter) {
    if (texture.destroyed() || texture.pixels().empty()) {
        return {};
    }
    return {texture.pixels().data(), texture.width(), texture.height(), filter,
            texture.premultipliedPixels().data()};
}

RenderTexture::RenderTexture(const RenderTextureDescriptor& descriptor, std::string name)
    : descriptor_(descriptor), name_(std::move(name)) {
    CheckSize(descriptor_, name_);
    pixels_.assign(static_cast<std::size_t>(width()) * height() * 4, 0);
    if (descriptor_.depthBufferBits > 0) {
        depth_.assign(static_cast<std::size_t>(width()) * height(), 1.0f);
    }
}

// The check runs on a copy of the descriptor, so a rejected size leaves the texture as it was. A
// depth plane is resized only if there already is one, and starts again at the far plane.
void RenderTexture::Resize(int width, int height) {
    RenderTextureDescriptor d = descriptor_;
    d.width = width;
    d.height = height;
    CheckSize(d, name_);
    descriptor_ = d;
    pixels_.assign(static_cast<std::size_t>(width) * height * 4, 0);
    if (!depth_.empty()) {
        depth_.assign(static_cast<std::size_t>(width) * height, 1.0f);
    }
}

void RenderTexture::Clear(Color color) {
    const std::uint8_t px[4] = {ToByte(color.r), ToByte(color.g), ToByte(color.b), ToByte(color.a)};
    // Four equal bytes, as in transparent black or opaque white, need no per-pixel pattern.
    if (px[0] == px[1] && px[1] == px[2] && px[2] == px[3]) {
        std::memset(pixels_.data(), px[0], pixels_.size());
        return;
    }
    // Copying the bytes into the word keeps them in r, g, b, a order in memory, whatever the
    // machine's byte order.
    std::uint32_t word;
    std::memcpy(&word, px, 4);
    auto* out = reinterpret_cast<std::uint32_t*>(pixels_.data());
    std::fill(out, out + pixels_.size() / 4, word);
}

void RenderTexture::ClearDepth(float value) {
    std::fill(depth_.begin(), depth_.end(), value);
}

Color RenderTexture::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= width() || y >= height()) {
        return {0, 0, 0, 0};
    }
    // Flips y, because rows are stored from the top: in an 8x4 texture, (2, 0) lies in row 3, at
    // byte (3 * 8 + 2) * 4 = 104.
    const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(height() - 1 - y) * width() + x) * 4;
    return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

void RenderTexture::SetPixel(int x, int y, Color c) {
    if (x < 0 || y < 0 || x >= width() || y >= height()) {
        return;
    }
    std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(height() - 1 - y) * width() + x) * 4;
    p[0] = ToByte(c.r);
    p[1] = ToByte(c.g);
    p[2] = ToByte(c.b);
    p[3] = ToByte(c.a);
}

// ---- property ids -------------------------------------------------------------------------

namespace {

struct PropertyTable {
    std::mutex mutex;
    std::map<std::string, int, std::less<>> ids;
    // Indexed by id, pointing at the keys of `ids`. Map nodes do not move, so the pointers hold as
    // the map grows.
    std::vector<const std::string*> names;
};

PropertyTable& Properties() {
    static PropertyTable table;
    return table;
}

}  // namespace

int ShaderProperty::ToID(std::string_view name) {
    auto& t = Properties();
    std::lock_guard lock(t.mutex);
    if (auto it = t.ids.find(name); it != t.ids.end()) {
        return it->second;
    }
    // Names are never removed, so their count is the next unused id: 0, then 1, then 2.
    int id = static_cast<int>(t.names.size());
    auto [it, _] = t.ids.emplace(std::string(name), id);
    t.names.push_back(&it->first);
    return id;
}

const std::string& ShaderProperty::Name(int id) {
    static const std::string empty;
    auto& t = Properties();
    std::lock_guard lock(t.mutex);
    // The reference stays good after the lock is dropped, because a stored name is never changed
    // or erased.
    return id >= 0 && id < static_cast<int>(t.names.size()) ? *t.names[id] : empty;
}

// ---- global textures ----------------------------------------------------------------------

namespace {

// At most one of the two is set, since each Set overload empties the other.
struct Global {
    std::shared_ptr<RenderTexture> renderTexture;
    std::shared_ptr<Texture2D> texture;
};

std::unordered_map<int, Global>& Globals() {
    static std::unordered_map<int, Global> globals;
    return globals;
}
std::unordered_map<int, float>& GlobalFloats() {
    static std::unordered_map<int, float> floats;
    return floats;
}

}  // namespace

void GlobalTextures::Set(int id, std::shared_ptr<RenderTexture> texture) {
    auto& g = Globals()[id];
    g.texture.reset();
    g.renderTexture = std::move(texture);
}

void GlobalTextures::Set(int id, std::shared_ptr<Texture2D> texture) {
    auto& g = Globals()[id];
    g.renderTexture.reset();
    g.texture = std::move(texture);
}

void GlobalTextures::Clear(int id) {
    Globals().erase(id);
}

// The view does not own its pixels, so use it before the id is rebound or the texture resized.
TextureView GlobalTextures::Get(int id) {
    auto it = Globals().find(id);
    if (it == Globals().end()) {
        return {};
    }
    if (it->second.renderTexture) {
        return it->second.renderTexture->view();
    }
    if (it->second.texture) {
        return ViewOf(*it->second.texture);
    }
    return {};
}

// Also null when the id is bound to a Texture2D.
std::shared_ptr<RenderTexture> GlobalTextures::GetRenderTexture(int id) {
    auto it = Globals().find(id);
    return it == Globals().end() ? nullptr : it->second.renderTexture;
}

void GlobalTextures::SetFloat(int id, float value) {
    GlobalFloats()[id] = value;
}

float GlobalTextures::GetFloat(int id) {
    auto it = GlobalFloats().find(id);
    return it == GlobalFloats().end() ? 0.0f : it->second;
}

void GlobalTextures::Reset() {
    Globals().clear();
    GlobalFloats().clear();
}

// ---- temporary textures -------------------------------------------------------------------

namespace {

struct TemporaryPool {
    // Holds at most one entry per id, because Get releases a mismatched entry before it adds the
    // new one.
    std::vector<std::pair<int, std::shared_ptr<RenderTexture>>> active;
    std::vector<std::shared_ptr<RenderTexture>> free;
    TemporaryTextures::Stats stats;
};

TemporaryPool& Pool() {
    static TemporaryPool pool;
    return pool;
}

}  // namespace

// A reused texture comes back with its old pixels and depth, so a caller that needs a blank one
// must clear it. The reference is to the texture itself, not to the list entry, so later requests
// do not move it.
RenderTexture& TemporaryTextures::Get(int id, const RenderTextureDescriptor& descriptor) {
    auto& p = Pool();
    auto held = std::find_if(p.active.begin(), p.active.end(), [id](auto& e) { return e.first == id; });
    if (held != p.active.end()) {
        if (held->second->descriptor() == descriptor) {
            return *held->second;
        }
        // Erases the entry, so `held` is invalid from here on. The texture just freed has another
        // descriptor and cannot be picked by the search below.
        Release(id);
    }
    std::shared_ptr<RenderTexture> texture;
    for (auto it = p.free.begin(); it != p.free.end(); ++it) {
        // A count of 1 means that the pool is the sole owner; with more, someone still reads these
        // pixels and reuse would overwrite them.
        if ((*it)->descriptor() == descriptor && it->use_count() == 1) {
            texture = std::move(*it);
            p.free.erase(it);
            ++p.stats.reused;
            break;
        }
    }
    if (!texture) {
        texture = std::make_shared<RenderTexture>(descriptor);
        ++p.stats.created;
    }
    texture->SetName(ShaderProperty::Name(id));
    p.active.emplace_back(id, std::move(texture));
    p.stats.peakActive = std::max(p.stats.peakActive, static_cast<int>(p.active.size()));
    return *p.active.back().second;
}

RenderTexture* TemporaryTextures::Find(int id) {
    for (auto& e : Pool().active) {
        if (e.first == id) {
            return e.second.get();
        }
    }
    return nullptr;
}

// The result shares ownership, so the texture survives its release for as long as the caller keeps
// it.
std::shared_ptr<RenderTexture> TemporaryTextures::FindShared(int id) {
    for (auto& e : Pool().active) {
        if (e.first == id) {
            return e.second;
        }
    }
    return nullptr;
}

void TemporaryTextures::Release(int id) {
    auto& p = Pool();
    auto it = std::find_if(p.active.begin(), p.active.end(), [id](auto& e) { return e.first == id; });
    if (it == p.active.end()) {
        return;
    }
    p.free.push_back(std::move(it->second));
    p.active.erase(it);
    // Textures that nobody has asked for again in a while are given back.
    constexpr std::size_t kMaxPooled = 64;
    if (p.free.size() > kMaxPooled) {
        // Releases are appended, so the front is the oldest: the 65th entry pushes out the first.
        // Another holder still keeps that texture alive.
        p.free.erase(p.free.begin());
    }
}

TemporaryTextures::Stats TemporaryTextures::stats() {
    auto s = Pool().stats;
    s.active = static_cast<int>(Pool().active.size());
    s.pooled = static_cast<int>(Pool().free.size());
    return s;
}

int TemporaryTextures::EndFrame() {
    auto& p = Pool();
    if (p.active.empty()) {
        return 0;
    }
    std::string names;
    int count = static_cast<int>(p.active.size());
    // Release erases the entry it is given, so the loop takes the front one until none is left
    // instead of iterating over a shrinking list.
    while (!p.active.empty()) {
        int id = p.active.front().first;
        names += (names.empty() ? "'" : ", '") + ShaderProperty::Name(id) + "'";
        Release(id);
    }
    Log::Warning("[Render] Temporary textures still held at the end of the frame were released: " + names +
                 ".");
    return count;
}

void TemporaryTextures::Reset() {
    Pool().active.clear();
    Pool().free.clear();
    Pool().stats = {};
}

}  // namespace engine
