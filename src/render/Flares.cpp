/*
 * Turns light sources into lens-flare quads held in one mesh per batch. Each frame a source tests
 * whether its light is blocked, fades its alpha and stores the light's viewport position; the
 * batch then reads that state in LateUpdate, places the lights in flare space and writes one quad
 * per drawable flare. Pictures come from atlases parsed from JSON, whose sub-textures are scale
 * and offset rectangles. The batch keeps its arrays, source pointers, rotations and indices
 * between frames, so a rebuild mostly rewrites values. The last part registers the shader and the
 * scene components, which resolve cameras and sources by object path when they start.
 */
#include "render/Flares.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <span>
#include <stdexcept>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/content/SceneFile.h"
#include "engine/core/Log.h"
#include "engine/core/Time.h"
#include "engine/gfx/Parallel.h"
#include "engine/gfx/Physics.h"
#include "engine/gfx/Renderers.h"
#include "engine/gfx/Shading.h"

namespace moonport {

using engine::Vector2;
using engine::Vector3;
using engine::Vector4;

namespace {

// Clamps t first, so a curve that overshoots 0..1 cannot push an alpha out of range. With a = 1
// and b = 0 it inverts: t = 0.25 gives 0.75.
float Lerp(float a, float b, float t) {
    t = std::clamp(t, 0.0f, 1.0f);
    return a + (b - a) * t;
}

}  // namespace

// ---- atlas --------------------------------------------------------------------------------

Vector2 FlareTexture::PixelSize() const {
    // The scale part of ScaleOffset is a fraction of the atlas, so (0.25, 0.5) of a 512 x 512
    // atlas is 128 x 256 pixels. Without an atlas the size is zero.
    if (Atlas == nullptr) {
        return {};
    }
    Vector2 atlas = Atlas->PixelSize();
    return {ScaleOffset.x * atlas.x, ScaleOffset.y * atlas.y};
}

// Returns the index that Flare::Index uses to pick this picture. Each entry keeps a raw pointer to
// this atlas, so the atlas must stay at its address while entries are used, and adding may move
// the entries and invalidate pointers from Flare::Texture().
int FlareAtlas::AddSubTexture(Vector4 scaleOffset) {
    SubTextures.push_back(FlareTexture{this, scaleOffset});
    return static_cast<int>(SubTextures.size()) - 1;
}

Vector2 FlareAtlas::PixelSize() const {
    // An atlas without a texture has size zero, so its flares collapse to quads with no area
    // instead of failing.
    if (!Atlas) {
        return {};
    }
    return {static_cast<float>(Atlas->width()), static_cast<float>(Atlas->height())};
}

// An index outside the list gives an all-zero rectangle, not an error.
Vector4 FlareAtlas::GetScaleOffset(int index) const {
    if (index < 0 || index >= static_cast<int>(SubTextures.size())) {
        return {};
    }
    return SubTextures[index].ScaleOffset;
}

// Builds an atlas from a JSON object with an optional "texture" path and an optional "subTextures"
// list of [scaleX, scaleY, offsetX, offsetY]. Malformed JSON or a badly shaped list throws a
// runtime_error that names the atlas.
std::shared_ptr<FlareAtlas> FlareAtlas::Parse(
    std::string_view json, std::string name,
    const std::function<std::shared_ptr<engine::Texture2D>(const std::string&)>& textureLoader) {
    auto fail = [&name](const std::string& why) {
        return std::runtime_error("Failed to read flare atlas '" + name + "': " + why + ".");
    };
    // With exceptions turned off, a syntax error yields a discarded value. That is not an object,
    // so the check below catches both bad syntax and a wrong top-level type.
    nlohmann::json doc = nlohmann::json::parse(json, nullptr, false);
    if (!doc.is_object()) {
        throw fail("it is not a JSON object");
    }
    // The name is copied, not moved, because fail holds a reference to it and may still need it
    // for the messages below.
    auto atlas = std::make_shared<FlareAtlas>(name);
    if (auto it = doc.find("texture"); it != doc.end() && it->is_string() && textureLoader) {
        atlas->Atlas = textureLoader(it->get<std::string>());
    }
    if (auto it = doc.find("subTextures"); it != doc.end()) {
        if (!it->is_array()) {
            throw fail("\"subTextures\" is not a list");
        }
        for (const auto& entry : *it) {
            // Size and types are checked before the values are read, so the four get<float>()
            // calls below cannot meet a missing or non-numeric element.
            if (!entry.is_array() || entry.size() != 4 ||
                !std::all_of(entry.begin(), entry.end(), [](const auto& v) { return v.is_number(); })) {
                throw fail("a sub-texture is not four numbers");
            }
            atlas->AddSubTexture(
                {entry[0].get<float>(), entry[1].get<float>(), entry[2].get<float>(), entry[3].get<float>()});
        }
    }
    return atlas;
}

// Returns null when there is no atlas or the index is out of range. CountQuads relies on this test
// matching the one inside WriteQuadsBody. The pointer refers into the atlas's vector and does not
// keep the atlas alive.
const FlareTexture* Flare::Texture() const {
    if (!Atlas || Index < 0 || Index >= static_cast<int>(Atlas->SubTextures.size())) {
        return nullptr;
    }
    return &Atlas->SubTextures[Index];
}

// ---- source -------------------------------------------------------------------------------

Vector2 FlareSource::GetFlareSize(const Flare& flare) const {
    const FlareTexture* texture = flare.Texture();
    Vector2 size = texture != nullptr ? texture->PixelSize() : Vector2{};
    // The flare's own pixels per unit win only if the override is on and positive; otherwise the
    // source's value applies. A 128 pixel wide picture at 100 pixels per unit is 1.28 units wide.
    float ppu = flare.OverridePixelPerUnit && flare.PixelPerUnit > 0 ? flare.PixelPerUnit : PixelPerUnit;
    // Written as a negated comparison so that NaN is rejected together with zero and negative
    // values.
    if (!(ppu > 0)) {
        return {};
    }
    return {size.x / ppu, size.y / ppu};
}

void FlareSource::Start() {
    // Starting as hidden and blocked makes the first unblocked Step fade the flare in from its
    // current alpha instead of showing it at full strength.
    IsVisible = false;
    IsHitLast = true;
    // The main camera is only a fallback: a camera that was set earlier, for example by
    // SceneFlareSource::Start, is kept.
    if (!gameCamera_) {
        gameCamera_ = engine::Handle<engine::Camera>(engine::Camera::main());
    }
}

void FlareSource::Update() {
    engine::Camera* camera = gameCamera_.get();
    // Without a camera the whole step is skipped, so visibility, alpha and viewport position keep
    // their last values.
    if (camera == nullptr) {
        return;
    }
    const Vector3 light = transform().position();
    // Stored even when the light turns out to be blocked, because the batch still draws the source
    // at this position while it fades out.
    viewportPosition_ = camera->WorldToViewportPoint(light);
    const Vector3 eye = camera->transform().position();
    const Vector3 toLight = light - eye;
    // The ray ends at the light and passes through the light's own colliders.
    bool occluded = engine::Physics::Raycast(eye, toLight, nullptr, toLight.Magnitude(),
                                             engine::Physics::kDefaultRaycastLayers, gameObject());
    Step(occluded, engine::Time::deltaTime());
}

// Advances the fade by dt seconds. fadeTime_ is the time spent in the current direction, and
// IsHitLast tells whether the previous step was blocked, which is how a change of direction is
// noticed. IsVisible stays true during a fade-out and drops only once the alpha reaches 0.
void FlareSource::Step(bool occluded, float dt) {
    // A duration of 0 (or less) fades at once.
    const bool instant = !(FadeDuration > 0);
    if (occluded) {
        if (IsVisible) {
            // On the first blocked step the current alpha is turned into time already spent fading
            // out, so an interrupted fade-in does not restart from full. With alpha 0.75 and a
            // duration of 2 the time starts at 0.5; a dt of 0.1 makes it 0.6, and a straight 0..1
            // curve then gives an alpha of 0.7.
            float fadeTime = IsHitLast ? fadeTime_ : (1 - alphaBase_) * FadeDuration;
            fadeTime += dt;
            fadeTime_ = fadeTime;
            // The instant case is chosen before the division, so a duration of 0 is never used as
            // a divisor.
            alphaBase_ = instant ? 0.0f : Lerp(1, 0, GetFadeCurveValue(fadeTime / FadeDuration));
            // The fade-out is complete. Clearing the time and alpha lets the next fade-in begin at
            // zero, and later blocked steps skip this block because IsVisible is false.
            if (alphaBase_ <= 0) {
                IsVisible = false;
                alphaBase_ = 0;
                fadeTime_ = 0;
            }
        }
        IsHitLast = true;
        return;
    }
    // The mirror of the fade-out start: the remaining alpha becomes time already spent fading in.
    // An alpha of 0.7 with a duration of 2 resumes at 1.4, not at 0.
    if (IsHitLast) {
        fadeTime_ = alphaBase_ * FadeDuration;
    }
    // At full alpha nothing is advanced, so fadeTime_ does not grow while the light stays in view.
    if (alphaBase_ < 1) {
        fadeTime_ += dt;
        alphaBase_ = instant ? 1.0f : Lerp(0, 1, GetFadeCurveValue(fadeTime_ / FadeDuration));
        if (alphaBase_ >= 1) {
            alphaBase_ = 1;
            fadeTime_ = 0;
        }
    }
    IsVisible = true;
    IsHitLast = false;
}

// ---- mesh records -------------------------------------------------------------------------

void Vertexhelper::FillMesh(engine::Mesh& mesh) const {
    // Replaces the mesh's positions, indices, first uv set and colours with this record's, so
    // nothing from an earlier fill is left in those arrays.
    mesh.positions.assign(vertices.begin(), vertices.end());
    mesh.indices.resize(triangles.size());
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        mesh.indices[i] = static_cast<std::uint32_t>(triangles[i]);
    }
    mesh.uv[0].assign(uv.begin(), uv.end());
    mesh.colors.assign(color.begin(), color.end());
}

namespace {

// Joins the records into one. The first pass adds up the sizes so each output array is resized
// once; the second copies. Earlier contents of out are overwritten, so out must not be one of the
// records.
void Combine(const Vertexhelper* records, int count, Vertexhelper& out) {
    std::size_t nv = 0, nt = 0, nu = 0, nc = 0;
    for (int r = 0; r < count; ++r) {
        nv += records[r].vertices.size();
        nt += records[r].triangles.size();
        nu += records[r].uv.size();
        nc += records[r].color.size();
    }
    out.vertices.resize(nv);
    out.triangles.resize(nt);
    out.uv.resize(nu);
    out.color.resize(nc);
    std::size_t v = 0, t = 0, u = 0, c = 0;
    for (int r = 0; r < count; ++r) {
        const Vertexhelper& rec = records[r];
        // Indices in a record count from its own first vertex, so they are shifted by the vertices
        // already copied. After a first record with 4 vertices, index 2 of the second becomes 6.
        const auto base = static_cast<std::int32_t>(v);
        for (std::int32_t index : rec.triangles) {
            out.triangles[t++] = index + base;
        }
        std::copy(rec.vertices.begin(), rec.vertices.end(), out.vertices.begin() + v);
        v += rec.vertices.size();
        std::copy(rec.color.begin(), rec.color.end(), out.color.begin() + c);
        c += rec.color.size();
        std::copy(rec.uv.begin(), rec.uv.end(), out.uv.begin() + u);
        u += rec.uv.size();
    }
}

}  // namespace

void Vertexhelper::CombineAndFillMesh(const std::vector<Vertexhelper>& list, engine::Mesh& mesh) {
    Vertexhelper combined;
    Combine(list.data(), static_cast<int>(list.size()), combined);
    combined.FillMesh(mesh);
}

// ---- batch --------------------------------------------------------------------------------

Vector3 FlareBatch::ViewportToFlareSpace(Vector3 v) const {
    // Maps the viewport range 0..1 to units centred on the flare camera's view. With an
    // orthographic size of 5 and an aspect of 2, (0.5, 0.5) becomes the origin and (1, 0) becomes
    // (10, -5). PlaceLights repeats this formula with stored factors, so the two must change
    // together.
    engine::Camera* camera = flareCamera_.get();
    if (camera == nullptr) {
        return {};
    }
    const float size = camera->orthographicSize;
    return {(v.x - 0.5f) * camera->aspect() * size * 2, (v.y - 0.5f) * size * 2, 0};
}

void FlareBatch::Start() {
    meshRenderer_ = GetComponentOrCreate<engine::MeshRenderer>();
    meshRenderer_->SetSharedMaterial(material_);
    meshFilter_ = GetComponentOrCreate<engine::MeshFilter>();
    // Puts the batch one unit in front of the flare camera. Without a camera the position is left
    // alone.
    if (engine::Camera* camera = flareCamera_.get()) {
        const engine::Transform& t = camera->transform();
        transform().SetPosition(t.position() + t.rotation() * Vector3{0, 0, 1});
    }
    // Identity rotation and unit scale keep one mesh unit equal to one flare-space unit; any other
    // scale would resize the quads and their spread.
    transform().SetRotation(engine::Quaternion::Identity());
    transform().SetLocalScale({1, 1, 1});
    mesh_ = std::make_shared<engine::Mesh>();
    mesh_->name = "FlareBatch";
    meshFilter_->SetSharedMesh(mesh_);
}

void FlareBatch::LateUpdate() {
    Rebuild();
}

// Rewrites the mesh from the sources' present state: refresh the source cache, collect the drawn
// sources, place their lights, write quads, then complete the indices. Does nothing before Start
// has created the mesh.
void FlareBatch::Rebuild() {
    if (!mesh_) {
        return;
    }
    engine::Mesh& mesh = *mesh_;
    engine::Camera* camera = flareCamera_.get();
    // The full width and height of the camera's view in units, taken once here for PlaceLights.
    // Without a camera both are 0, which puts every light at the origin.
    flareSpaceX_ = camera != nullptr ? camera->aspect() * camera->orthographicSize * 2 : 0.0f;
    flareSpaceY_ = camera != nullptr ? camera->orthographicSize * 2 : 0.0f;
    // The live, visible sources in list order. Their raw pointers are kept while the list holds
    // the same sources, so a frame only reads each one's reference count instead of taking a
    // reference (a locked weak pointer per source costs as much as writing its quads).
    if (sourceCache_.size() != sourceList_.size()) {
        sourceCache_.clear();
    }
    for (std::size_t i = 0; i < sourceList_.size(); ++i) {
        const auto& weak = sourceList_[i].weak();
        // Neither pointer ordering before the other means both share the same ownership, so the
        // cached raw pointer still belongs to this list entry. The comparison takes no reference.
        if (i < sourceCache_.size() && !weak.owner_before(sourceCache_[i].weak) &&
            !sourceCache_[i].weak.owner_before(weak)) {
            continue;
        }
        if (i >= sourceCache_.size()) {
            sourceCache_.resize(sourceList_.size());
        }
        auto locked = weak.lock();
        // The temporary reference ends here, so the raw pointer does not keep the source alive. It
        // may be used only after checking that the weak pointer beside it has not expired, as the
        // loop below does.
        sourceCache_[i] = {weak, locked.get()};
    }
    // The drawn sources go into drawn_ by index (its size only grows: no allocation once warm).
    if (drawn_.size() < sourceCache_.size()) {
        drawn_.resize(sourceCache_.size());
    }
    Placed* const drawn = drawn_.data();
    std::size_t count = 0;
    std::size_t bound = 0;  // quads if every flare of the drawn sources is drawn
    for (const CachedSource& cached : sourceCache_) {
        FlareSource* source = cached.weak.expired() ? nullptr : cached.source;
        // Sources that are fading out still pass, since IsVisible holds until their alpha is 0. A
        // negative viewport depth leaves the source out.
        if (source == nullptr || source->destroyed() || !source->IsVisible ||
            source->viewportPosition_.z < 0) {
            continue;
        }
        drawn[count++] = {source, 0, {}, 0.0f};
        bound += source->Flares.size();
    }
    // Each light's state first, so the loops that write the quads call nothing. Sizes only
    // change when the number of drawn flares does; memory is kept between frames.
    int total = 0;
    if (count < kParallelSources) {
        // One pass over the flares: room for every flare, each source after the one before
        // (its rotations brought up to date as it is written), then the arrays cut to what was
        // written.
        PlaceLights(drawn, count);
        // WriteQuads stores through raw pointers without bounds checks, so the arrays must have
        // room for the upper bound first. Two sources with 6 and 4 flares reserve 10 quads; if one
        // flare of the first is inactive, the second starts at quad 5 and the arrays are later cut
        // to 9.
        Resize(mesh, bound);
        for (Placed& placed : std::span(drawn, count)) {
            bool skipped = false;
            placed.first = total;
            total += WriteQuads(*placed.source, placed.light, mesh, total, true, skipped);
            if (skipped) {
                CountQuads(*placed.source);  // warns about the flares without a picture
            }
        }
        Resize(mesh, static_cast<std::size_t>(total));
    } else {
        // Many sources: the count of each first (its place in the mesh), then the quads, which
        // sources write into their own ranges over worker threads. The rotations are brought up
        // to date first, on this thread: a source may be listed twice.
        PlaceLights(drawn, count);
        // This running total gives each source the range from first to first plus its count.
        // CountQuads must accept exactly the flares that WriteQuads accepts, or one source would
        // write into the next one's range.
        for (Placed& placed : std::span(drawn, count)) {
            RefreshRotations(*placed.source);
            placed.first = total;
            total += CountQuads(*placed.source);
        }
        // The arrays get their final size before the workers start; a resize during the writing
        // could move the memory under them.
        Resize(mesh, static_cast<std::size_t>(total));
        engine::render::ParallelFor(
            static_cast<int>(count), kParallelSources / 2, [drawn, &mesh](int begin, int end) {
                for (int i = begin; i < end; ++i) {
                    const Placed& placed = drawn[i];
                    bool skipped = false;
                    // Passes false so that workers only read the flares, whose rotations are
                    // already current. The skipped flag is ignored because CountQuads has given
                    // the warnings.
                    WriteQuads(*placed.source, placed.light, mesh, placed.first, false, skipped);
                }
            });
    }
    FillIndices(mesh, static_cast<std::size_t>(total));
    // Puts the batch's mesh back if the filter has come to hold another one.
    if (meshFilter_ != nullptr && meshFilter_->sharedMesh() != mesh_) {
        meshFilter_->SetSharedMesh(mesh_);
    }
}

// Four vertices per quad in each array. Indices are handled separately by FillIndices because
// their values do not depend on the flares.
void FlareBatch::Resize(engine::Mesh& mesh, std::size_t quads) {
    mesh.positions.resize(quads * 4);
    mesh.uv[0].resize(quads * 4);
    mesh.colors.resize(quads * 4);
}

void FlareBatch::FillIndices(engine::Mesh& mesh, std::size_t quads) {
    // Quad q is always the triangles (4q, 4q+1, 4q+2) and (4q, 4q+2, 4q+3), whichever flare it
    // holds: only quads the array did not hold before are written.
    if (&mesh != indexedMesh_) {
        indexedMesh_ = &mesh;
        indexedQuads_ = 0;
    }
    // The index array may be shorter than remembered if it was changed elsewhere, so no more quads
    // are trusted than it can hold.
    indexedQuads_ = std::min(indexedQuads_, mesh.indices.size() / 6);
    mesh.indices.resize(quads * 6);
    // For q = 1 this writes 4, 5, 6 and 4, 6, 7.
    for (std::size_t q = indexedQuads_; q < quads; ++q) {
        const auto v = static_cast<std::uint32_t>(q * 4);
        std::uint32_t* tri = mesh.indices.data() + q * 6;
        tri[0] = v;
        tri[1] = v + 1;
        tri[2] = v + 2;
        tri[3] = v;
        tri[4] = v + 2;
        tri[5] = v + 3;
    }
    // Also lowered when the mesh shrinks, because the cut-off indices are gone. Going from 10
    // quads to 6 and then to 8 writes quads 6 and 7 again.
    indexedQuads_ = quads;
}

// Logs why an active flare is left out, with its place in the list. The flag on the flare limits
// this to one message, since the caller comes here on each rebuild.
void FlareBatch::WarnSkipped(const FlareSource& source, Flare& flare, std::size_t k) {
    if (flare.skipWarned) {
        return;
    }
    flare.skipWarned = true;
    engine::Log::Warning("[Render] Flare " + std::to_string(k) + " of '" + source.name() +
                         "' is not drawn: " +
                         (flare.Atlas ? "its index " + std::to_string(flare.Index) + " is past the " +
                                            std::to_string(flare.Atlas->SubTextures.size()) +
                                            " pictures of atlas '" + flare.Atlas->name() + "'"
                                      : std::string("it has no atlas")) +
                         ".");
}

// Counts the flares that will get a quad: active, with an atlas and a valid index. Also warns
// about active flares that fail the picture test, which is why the single-pass path calls it and
// drops the result.
int FlareBatch::CountQuads(FlareSource& source) {
    int count = 0;
    for (std::size_t k = 0; k < source.Flares.size(); ++k) {
        Flare& flare = source.Flares[k];
        if (!flare.IsActive) {
            continue;
        }
        if (flare.Texture() == nullptr) {
            WarnSkipped(source, flare, k);
            continue;
        }
        ++count;
    }
    return count;
}

// Stores the cosine and sine together with the degrees they came from. Callers compare Rotation
// with that stored value exactly, so the trigonometry runs again only after a change.
void FlareBatch::RefreshRotation(Flare& flare) {
    const float r = flare.Rotation * (3.14159265358979f / 180.0f);
    flare.cachedRotation = flare.Rotation;
    flare.cachedCos = std::cos(r);
    flare.cachedSin = std::sin(r);
}

void FlareBatch::RefreshRotations(FlareSource& source) {
    for (Flare& flare : source.Flares) {
        if (flare.cachedRotation != flare.Rotation) {
            RefreshRotation(flare);
        }
    }
}

// Fills in the light state of each drawn source: position, offset from the centre, direction,
// scale mix and alpha. Needs flareSpaceX_ and flareSpaceY_ from the current rebuild.
void FlareBatch::PlaceLights(Placed* drawn, std::size_t count) const {
    // Where each light is first, then its curves at its spread: the steps of one source do not
    // wait for the one before, so the processor overlaps their square roots, divisions and
    // curve lookups instead of finishing one source before the next.
    std::size_t first = 0;
#if defined(__SSE2__)
    // Four sources at a time (the same operations, correctly rounded, as the loop below).
    auto select = [](__m128 mask, __m128 yes, __m128 no) {
        // Picks per lane: a comparison mask is all ones or all zeros in each lane, so the bits
        // come from yes where it holds and from no elsewhere.
        return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
    };
    const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f);
    const __m128 scaleX = _mm_set1_ps(flareSpaceX_), scaleY = _mm_set1_ps(flareSpaceY_);
    // Takes whole groups of four and leaves up to three sources to the scalar loop. With 10
    // sources, 8 are done here and 2 there. A change to the arithmetic must be made in both loops,
    // or a source's result would depend on its place in the list.
    for (; first + 4 <= count; first += 4) {
        const FlareSource &s0 = *drawn[first].source, &s1 = *drawn[first + 1].source,
                          &s2 = *drawn[first + 2].source, &s3 = *drawn[first + 3].source;
        auto lanes = [&](auto field) { return _mm_setr_ps(field(s0), field(s1), field(s2), field(s3)); };
        const __m128 vx = lanes([](const FlareSource& s) { return s.viewportPosition_.x; });
        const __m128 vy = lanes([](const FlareSource& s) { return s.viewportPosition_.y; });
        const __m128 cx = lanes([](const FlareSource& s) { return s.Center.x; });
        const __m128 cy = lanes([](const FlareSource& s) { return s.Center.y; });
        const __m128 maximum = lanes([](const FlareSource& s) { return s.SpreadMaximum; });
        const __m128 px = _mm_mul_ps(_mm_sub_ps(vx, half), scaleX);
        const __m128 py = _mm_mul_ps(_mm_sub_ps(vy, half), scaleY);
        const __m128 dx = _mm_sub_ps(px, cx), dy = _mm_sub_ps(py, cy);
        const __m128 length = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(dx, dx), _mm_mul_ps(dy, dy)));
        __m128 spread = _mm_div_ps(length, maximum);  // (not used where the maximum is 0)
        spread = select(_mm_cmplt_ps(spread, zero), zero, spread);
        spread = select(_mm_cmplt_ps(one, spread), one, spread);
        // Must come after the two clamps: with a maximum of 0 the division gave infinity or NaN,
        // and this step replaces it with a full spread of 1.
        spread = select(_mm_cmpeq_ps(maximum, zero), one, spread);
        const __m128 radius = _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(px, px), _mm_mul_ps(py, py)));
        const __m128 away = _mm_cmpgt_ps(radius, zero);
        // The aligned store instruction requires addresses that are multiples of 16, hence the
        // alignment.
        alignas(16) float out[7][4];
        _mm_store_ps(out[0], px);
        _mm_store_ps(out[1], py);
        _mm_store_ps(out[2], dx);
        _mm_store_ps(out[3], dy);
        _mm_store_ps(out[4], spread);
        // At the origin the division is 0 / 0, so the mask puts in the direction (1, 0), which is
        // angle 0.
        _mm_store_ps(out[5], select(away, _mm_div_ps(px, radius), one));
        _mm_store_ps(out[6], select(away, _mm_div_ps(py, radius), zero));
        for (int k = 0; k < 4; ++k) {
            Placed& placed = drawn[first + k];
            placed.light.p = {out[0][k], out[1][k]};
            placed.light.d = {out[2][k], out[3][k]};
            placed.spread = out[4][k];
            placed.light.angleCos = out[5][k];
            placed.light.angleSin = out[6][k];
        }
    }
#endif
    for (std::size_t i = first; i < count; ++i) {
        Placed& placed = drawn[i];
        const FlareSource& source = *placed.source;
        LightState& s = placed.light;
        const Vector3 viewport = source.viewportPosition_;
        // ViewportToFlareSpace with the camera's numbers taken once per rebuild.
        s.p = {(viewport.x - 0.5f) * flareSpaceX_, (viewport.y - 0.5f) * flareSpaceY_};
        s.d = s.p - source.Center;
        const float length = std::sqrt(s.d.x * s.d.x + s.d.y * s.d.y);
        // How far the light is from the source's Center, as a fraction of SpreadMaximum: a length
        // of 3 with a maximum of 4 gives 0.75, and anything beyond the maximum stays at 1.
        placed.spread =
            source.SpreadMaximum == 0 ? 1.0f : std::clamp(length / source.SpreadMaximum, 0.0f, 1.0f);
        // The light's angle around the flare-space origin, atan2(p.y, p.x), as a rotation: its
        // cosine and sine are p's direction (angle 0 at the origin itself).
        const float radius = std::sqrt(s.p.x * s.p.x + s.p.y * s.p.y);
        s.angleCos = radius > 0 ? s.p.x / radius : 1.0f;
        s.angleSin = radius > 0 ? s.p.y / radius : 0.0f;
    }
    // Starts again from the first source, since the loops above have set the spread of all of them
    // and the curves are looked up at that spread.
    std::size_t next = 0;
    // Four sources' curves at a time.
    for (; next + 4 <= count; next += 4) {
        const engine::AnimationCurve *scales[4], *alphas[4];
        float spreads[4], scaleValues[4], alphaValues[4];
        for (int k = 0; k < 4; ++k) {
            scales[k] = &drawn[next + k].source->ScaleCurve;
            alphas[k] = &drawn[next + k].source->AlphaCurve;
            spreads[k] = drawn[next + k].spread;
        }
        engine::AnimationCurve::Evaluate4(scales, spreads, scaleValues);
        engine::AnimationCurve::Evaluate4(alphas, spreads, alphaValues);
        for (int k = 0; k < 4; ++k) {
            Placed& placed = drawn[next + k];
            // Clamped because WriteQuadsBody uses it to mix between the two ends of ScaleRange
            // without a clamp of its own.
            placed.light.scaleMix = std::clamp(scaleValues[k], 0.0f, 1.0f);
            // The alpha curve gives how much to take away: a value of 0.25 leaves 0.75, which is
            // then multiplied by the fade alpha from Step.
            placed.light.alpha = placed.source->alphaBase_ * Lerp(1, 0, alphaValues[k]);
        }
    }
    // The up to three sources left over from the groups of four, with the same formulas.
    for (Placed& placed : std::span(drawn + next, count - next)) {
        const FlareSource& source = *placed.source;
        placed.light.scaleMix = std::clamp(source.GetScaleCurveValue(placed.spread), 0.0f, 1.0f);
        const float alphaFactor = Lerp(1, 0, source.GetAlphaCurveValue(placed.spread));
        placed.light.alpha = source.alphaBase_ * alphaFactor;
    }
}

namespace {
#if defined(__x86_64__) || defined(__i386__)
bool HasAvx2() {
    // The processor is asked once; the static keeps the answer, and its initialisation is
    // thread-safe, which matters because workers reach this through WriteQuads.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif
}  // namespace

// Writes the source's quads from quad number first onwards and returns how many were written. Sets
// skipped when an active flare has no picture and never clears it, so the caller must start it at
// false. With refreshRotations it also updates the flares' cached rotations, so it must then not
// run for the same source on two threads.
int FlareBatch::WriteQuads(FlareSource& source, const LightState& light, engine::Mesh& mesh, int first,
                           bool refreshRotations, bool& skipped) {
#if defined(__x86_64__) || defined(__i386__)
    if (HasAvx2()) {
        return WriteQuadsWide(source, light, mesh, first, refreshRotations, skipped);
    }
#endif
    return WriteQuadsBody<false>(source, light, mesh, first, refreshRotations, skipped);
}

#if defined(__x86_64__) || defined(__i386__)
// The same loop in the three-operand AVX encoding (no copies of registers before each operation);
// no fused multiply-adds, so the vertices are the same to the bit.
__attribute__((target("avx2"))) int FlareBatch::WriteQuadsWide(FlareSource& source, const LightState& light,
                                                               engine::Mesh& mesh, int first,
                                                               bool refreshRotations, bool& skipped) {
    return WriteQuadsBody<true>(source, light, mesh, first, refreshRotations, skipped);
}
#endif

// Wide is not read in the body; it gives the two callers separate instantiations. Forced inlining
// puts the loop into the caller, so WriteQuadsWide gets it compiled for its own instruction set.
template <bool Wide>
[[gnu::always_inline]] inline int FlareBatch::WriteQuadsBody(FlareSource& source, const LightState& light,
                                                             engine::Mesh& mesh, int first,
                                                             bool refreshRotations, bool& skipped) {
    const Vector2 p = light.p, d = light.d;
    const float scaleMix = light.scaleMix, alpha = light.alpha;
    const float angleCos = light.angleCos, angleSin = light.angleSin;
    const float spreadAmount = source.SpreadAmount;
    // Units per pixel (no size without a positive pixels-per-unit), and 1 / DistanceAmount.
    const float sourcePerPixel = source.PixelPerUnit > 0 ? 1.0f / source.PixelPerUnit : 0.0f;
    constexpr float kPerDistance = 1.0f / Flare::DistanceAmount;
    engine::Mesh* out = &mesh;
    using F4 = float __attribute__((vector_size(16)));
    // Copying bytes with memcpy permits addresses that are not 16-byte aligned, such as the
    // 12-byte steps of the positions.
    auto store = [](void* at, auto v) { std::memcpy(at, &v, sizeof v); };
    // Two corners per vector: (x, y) of corners 0 and 1, then of corners 2 and 3.
    // The light, and the way from it along which flares are spread (per unit of Distance).
    const F4 lightTwice = {p.x, p.y, p.x, p.y};
    const F4 towardsPerDistance = F4{d.x, d.y, d.x, d.y} * (kPerDistance * spreadAmount);
    const F4 signLow = {-1, -1, 1, 1}, signHigh = {1, 1, -1, -1};
    int quad = first;
    // The arrays' bytes (Vector3, Vector2 and Color are packed floats), written four words at a time.
    static_assert(sizeof(Vector3) == 12 && sizeof(Vector2) == 8 && sizeof(engine::Color) == 16 &&
                  sizeof(Vector4) == 16);
    auto* positions = reinterpret_cast<unsigned char*>(out->positions.data());
    auto* uvs = reinterpret_cast<unsigned char*>(out->uv[0].data());
    auto* colors = reinterpret_cast<unsigned char*>(out->colors.data());
    const F4 alphaLane = {1, 1, 1, alpha};
    // The last atlas seen (flares of a source mostly share one), its pictures and its size.
    const FlareAtlas* lastAtlas = nullptr;
    const FlareTexture* pictures = nullptr;
    std::size_t pictureCount = 0;
    F4 atlasSize{}, atlasHalfUnits{};  // and half its size in units (the source's pixels per unit)
    // (Locals: the stores below may alias anything, so members would be read again each flare.)
    Flare* const flares = source.Flares.data();
    const std::size_t flareCount = source.Flares.size();
    float place = -1.0f;  // k, the flare's place in the list (its depth), as a float
    for (std::size_t k = 0; k < flareCount; ++k) {
        Flare& flare = flares[k];
        // Advanced before the skips, so a flare's depth follows its place in the list and does not
        // shift when an earlier flare is switched off.
        place += 1.0f;
        if (!flare.IsActive) {
            continue;
        }
        const FlareAtlas* atlas = flare.Atlas.get();
        // A flare without an atlas leaves the remembered one in place, so the next flare that uses
        // it needs no new lookup.
        if (atlas != lastAtlas && atlas != nullptr) {
            lastAtlas = atlas;
            pictures = atlas->SubTextures.data();
            pictureCount = atlas->SubTextures.size();
            const Vector2 s = atlas->PixelSize();
            atlasSize = F4{s.x, s.y, 0, 0};
            atlasHalfUnits = atlasSize * (0.5f * sourcePerPixel);
        }
        // The same test as Flare::Texture(), done on the remembered picture count. The index is
        // checked for being negative first, because the cast would turn it into a huge number.
        if (atlas == nullptr || flare.Index < 0 || static_cast<std::size_t>(flare.Index) >= pictureCount) {
            skipped = true;
            continue;
        }
        F4 so;  // GetScaleOffset(Index): scale, then lower-left corner
        std::memcpy(&so, &pictures[flare.Index].ScaleOffset, sizeof so);
        // Half of GetFlareSize, with the texture already looked up (x, y in the first two lanes).
        const bool own = flare.OverridePixelPerUnit && flare.PixelPerUnit > 0;
        // For an atlas 512 pixels wide at 100 pixels per unit this is 2.56; multiplied by a
        // picture scale of 0.25 it gives a half width of 0.64 units. The last two lanes are zero,
        // so the offset part of so drops out of the product.
        const F4 halfUnits = own ? atlasSize * (0.5f / flare.PixelPerUnit) : atlasHalfUnits;
        // With a ScaleRange of (0.5, 1.5) and a mix of 0.25 the scale is 0.75.
        const float scale = flare.ScaleRange.x + (flare.ScaleRange.y - flare.ScaleRange.x) * scaleMix;
        const F4 half = so * halfUnits * scale;
        // Each place in the list lies 0.01 further along negative z, so flare 3 is at -0.03 and
        // flares of one source do not share a plane.
        const float z = -0.01f * place;
        // Distance 0 puts the flare on the light. When Distance times SpreadAmount equals
        // DistanceAmount, it has moved by the whole of d and lands on the source's Center; larger
        // products carry it past to the other side.
        const F4 centre = lightTwice - towardsPerDistance * flare.Distance;
        // Rotation by Rotation degrees (cached), then by the light's angle: one
        // rotation by the sum.
        if (refreshRotations && flare.cachedRotation != flare.Rotation) {
            RefreshRotation(flare);
        }
        float cs = flare.cachedCos, sn = flare.cachedSin;
        if (flare.RotateWith) {
            // The sum formulas for cosine and sine. The new cosine waits in c2 because the sine on
            // the next line still needs the old one.
            const float c2 = cs * angleCos - sn * angleSin;
            sn = sn * angleCos + cs * angleSin;
            cs = c2;
        }
        // Corners (-hx, -hy), (-hx, hy), (hx, hy), (hx, -hy), turned and moved to the flare:
        // the centre -+ the turned half width (ax) and -+ the turned half height (ay).
        const std::size_t v = static_cast<std::size_t>(quad) * 4;
        // x0 y0 z x1 | y1 z x2 y2 | z x3 y3 z
        unsigned char* pos = positions + v * 12;
        // ax is the half width along the turned x axis and ay the half height along the turned y
        // axis, each repeated for two corners. A quarter turn (cs = 0, sn = 1) gives ax = (0, hx)
        // and ay = (-hy, 0).
        const F4 ax = F4{cs, sn, cs, sn} * __builtin_shufflevector(half, half, 0, 0, 0, 0);
        const F4 ay = F4{-sn, cs, -sn, cs} * __builtin_shufflevector(half, half, 1, 1, 1, 1);
        const F4 low = ay * signLow - ax + centre;    // x0 y0 x1 y1
        const F4 high = ax + ay * signHigh + centre;  // x2 y2 x3 y3
#if defined(__SSE2__)
        const __m128 zs = _mm_set1_ps(z), lo = static_cast<__m128>(low), hi = static_cast<__m128>(high);
        const __m128 zzx1 = _mm_shuffle_ps(zs, lo, _MM_SHUFFLE(2, 2, 0, 0));   // z z x1 x1
        const __m128 y1z = _mm_shuffle_ps(lo, zs, _MM_SHUFFLE(0, 0, 3, 3));    // y1 y1 z z
        const __m128 x3y3z = _mm_shuffle_ps(hi, zs, _MM_SHUFFLE(0, 0, 3, 2));  // x3 y3 z z
        // Three stores of 16 bytes cover exactly the 48 bytes of four positions. Nothing spills
        // past the quad, which keeps the last quad inside the array and neighbouring worker ranges
        // untouched.
        store(pos, _mm_shuffle_ps(lo, zzx1, _MM_SHUFFLE(2, 0, 1, 0)));
        store(pos + 16, _mm_shuffle_ps(y1z, hi, _MM_SHUFFLE(1, 0, 2, 0)));
        store(pos + 32, _mm_shuffle_ps(x3y3z, x3y3z, _MM_SHUFFLE(2, 1, 0, 2)));
#else
        const F4 zs = F4{} + z;
        store(pos, __builtin_shufflevector(low, zs, 0, 1, 4, 2));
        store(pos + 16,
              __builtin_shufflevector(__builtin_shufflevector(low, zs, 3, 4, 0, 0), high, 0, 1, 4, 5));
        store(pos + 32, __builtin_shufflevector(high, zs, 4, 2, 3, 4));
#endif
        F4 color;
        std::memcpy(&color, &flare.Color, sizeof color);
        // Only the alpha lane is scaled by the light's alpha; red, green and blue pass through
        // unchanged. All four corners then get the same colour.
        color *= alphaLane;
        unsigned char* col = colors + v * 16;
        store(col, color);
        store(col + 16, color);
        store(col + 32, color);
        store(col + 48, color);
        // uv of the unit corners (0, 0), (0, 1), (1, 1), (1, 0) in the sub-texture: (u0, v0, u1, v1).
        const F4 corners =
            __builtin_shufflevector(so, so, 2, 3, 2, 3) + __builtin_shufflevector(so, F4{}, 4, 4, 0, 1);
        // For scale (0.25, 0.5) and offset (0.5, 0), corners is (0.5, 0, 0.75, 0.5), and the uvs
        // become (0.5, 0), (0.5, 0.5), (0.75, 0.5), (0.75, 0). This order must match the corner
        // order of the positions.
        store(uvs + v * 8, __builtin_shufflevector(corners, corners, 0, 1, 0, 3));
        store(uvs + v * 8 + 16, __builtin_shufflevector(corners, corners, 2, 3, 2, 1));
        ++quad;
    }
    return quad - first;
}

// ---- shader and scene types ---------------------------------------------------------------

void RegisterFlareShader() {
    // Additive blending lets overlapping flares add their light to what is already drawn.
    engine::ShaderPass pass;
    pass.blend = engine::BlendMode::Additive;
    pass.prepare = [](engine::ShaderContext& ctx) {
        // Without a material the context's colour stays as it was.
        if (ctx.material != nullptr) {
            ctx.color = engine::ToFloat4(ctx.material->color());
        }
    };
    pass.fragment = [](const engine::FragmentInput& in, const engine::ShaderContext& ctx) {
        // The vertex colour carries each flare's colour and fade, so sources with different alphas
        // can share one mesh and one material.
        return engine::Sample(ctx.mainTexture, in.uv[0].x, in.uv[0].y) * in.color * ctx.color;
    };
    engine::ShaderPasses::Register("Custom/Flare", 0, pass, 3000, {"_MainTex", "_Color"});
}

namespace {

// Reads a curve as a list of [time, value] keys with optional in and out tangents. A missing field
// keeps the fallback, while a present field of the wrong shape throws instead of being ignored.
engine::AnimationCurve ReadCurve(const nlohmann::json& fields, const char* key,
                                 engine::AnimationCurve fallback) {
    auto it = fields.find(key);
    if (it == fields.end()) {
        return fallback;
    }
    if (!it->is_array()) {
        throw std::runtime_error(std::string("\"") + key + "\" is not a list of keys");
    }
    std::vector<engine::Keyframe> keys;
    for (const auto& k : *it) {
        if (!k.is_array() || k.size() < 2 || k.size() > 4) {
            throw std::runtime_error(std::string("a key of \"") + key + "\" is not [time, value, in, out]");
        }
        // Tangents start at 0, so a key such as [0, 1, 2] has an in tangent of 2 and an out
        // tangent of 0.
        engine::Keyframe key{k[0].get<float>(), k[1].get<float>(), 0, 0};
        if (k.size() > 2) {
            key.inTangent = k[2].get<float>();
        }
        if (k.size() > 3) {
            key.outTangent = k[3].get<float>();
        }
        keys.push_back(key);
    }
    return engine::AnimationCurve(std::move(keys));
}

// Loads an asset through the installed FlareContent::loadAsset and casts it to T. An empty path
// means no asset and gives null; a missing loader or asset throws with the path, so the loader has
// to be installed before components with asset paths are read.
template <class T>
std::shared_ptr<T> LoadContent(const std::string& path, std::string_view type) {
    if (path.empty()) {
        return nullptr;
    }
    if (!FlareContent::loadAsset) {
        throw std::runtime_error("no asset loader is installed for '" + path + "'");
    }
    auto asset = FlareContent::loadAsset(path, type);
    if (!asset) {
        throw std::runtime_error("the asset '" + path + "' is missing");
    }
    return engine::AssetCast<T>(asset);
}

std::shared_ptr<FlareAtlas> LoadAtlas(const std::string& path) {
    // Weak pointers let flares share one atlas per path without the cache keeping it alive. Once
    // the last user is gone the lock fails, and the next request parses the atlas again and
    // replaces the entry.
    static std::map<std::string, std::weak_ptr<FlareAtlas>> cache;
    if (auto it = cache.find(path); it != cache.end()) {
        if (auto atlas = it->second.lock()) {
            return atlas;
        }
    }
    auto text = LoadContent<engine::TextAsset>(path, "TextAsset");
    if (!text) {
        throw std::runtime_error("the flare atlas '" + path + "' is not a text asset");
    }
    // The atlas's texture goes through the same loader, so a texture that cannot be found throws
    // from here and nothing is cached.
    auto atlas = FlareAtlas::Parse(text->text(), path, [](const std::string& texture) {
        return LoadContent<engine::Texture2D>(texture, "Texture2D");
    });
    cache[path] = atlas;
    return atlas;
}

Vector2 ReadVector2(const nlohmann::json& f, const char* key, Vector2 fallback) {
    auto it = f.find(key);
    // A missing field or one that is not a pair falls back quietly, unlike ReadCurve. A pair
    // holding something other than numbers still throws in get<float>().
    if (it == f.end() || !it->is_array() || it->size() != 2) {
        return fallback;
    }
    return {(*it)[0].get<float>(), (*it)[1].get<float>()};
}

// Looks a camera up by object path. An empty path is a normal "not set" and is silent; a path that
// leads to no camera logs a warning and gives an empty handle.
engine::Handle<engine::Camera> FindCamera(const std::string& path) {
    if (path.empty()) {
        return {};
    }
    engine::GameObject* go = engine::GameObject::Find(path);
    engine::Camera* camera = go != nullptr ? go->GetComponent<engine::Camera>() : nullptr;
    if (camera == nullptr) {
        engine::Log::Warning("[Render] Failed to find camera '" + path + "': no such object with a camera.");
        return {};
    }
    return engine::Handle<engine::Camera>(camera);
}

// A source and a batch with the object paths of their scene references.
class SceneFlareSource : public FlareSource {
  public:
    std::string gameCamera, flareCamera;
    void Start() override {
        // The path is used only when no camera is set yet, so a handle carried over by CloneTo is
        // not replaced.
        if (!gameCamera_ && !gameCamera.empty()) {
            gameCamera_ = FindCamera(gameCamera);
        }
        if (!flareCamera_ && !flareCamera.empty()) {
            flareCamera_ = FindCamera(flareCamera);
        }
        // Runs last because the base Start falls back to the main camera when the handle is still
        // empty; called first, it would hide the configured path.
        FlareSource::Start();
    }
    // Copies the settings but not the fade state, so the copy does not take over a fade in
    // progress. A new setting on the source must be added here too, or copies would lose it.
    engine::Component* CloneTo(engine::GameObject& owner) const override {
        auto* copy = owner.AddComponent<SceneFlareSource>();
        copy->gameCamera = gameCamera;
        copy->flareCamera = flareCamera;
        copy->gameCamera_ = gameCamera_;
        copy->flareCamera_ = flareCamera_;
        copy->PixelPerUnit = PixelPerUnit;
        copy->FadeCurve = FadeCurve;
        copy->FadeDuration = FadeDuration;
        copy->ScaleCurve = ScaleCurve;
        copy->AlphaCurve = AlphaCurve;
        copy->SpreadAmount = SpreadAmount;
        copy->SpreadMaximum = SpreadMaximum;
        copy->Center = Center;
        copy->Comment = Comment;
        copy->Flares = Flares;
        return copy;
    }
    // The copied handles still name the cameras of the original; passing them through the map lets
    // them follow objects that were cloned along with this one.
    void RemapClone(const engine::CloneMap& map) override {
        gameCamera_ = map.Map(gameCamera_);
        flareCamera_ = map.Map(flareCamera_);
    }
};

class SceneFlareBatch : public FlareBatch {
  public:
    std::string flareCamera;
    std::vector<std::string> sources;
    void Start() override {
        if (!flareCamera_ && !flareCamera.empty()) {
            flareCamera_ = FindCamera(flareCamera);
        }
        // A path without a source is warned about and skipped, so the remaining sources are still
        // drawn.
        for (const auto& path : sources) {
            engine::GameObject* go = engine::GameObject::Find(path);
            FlareSource* s = go != nullptr ? go->GetComponent<FlareSource>() : nullptr;
            if (s == nullptr) {
                engine::Log::Warning("[Render] Failed to find flare source '" + path + "': no such object.");
                continue;
            }
            sourceList_.emplace_back(s);
        }
        // Comes after the camera lookup because the base Start places the batch relative to that
        // camera.
        FlareBatch::Start();
    }
    // The sources named in the layout are found again when the copy starts.
    engine::Component* CloneTo(engine::GameObject& owner) const override {
        // sourceList_ is left out on purpose of the paths: Start appends to it, so copied entries
        // would be listed twice and their flares drawn twice.
        auto* copy = owner.AddComponent<SceneFlareBatch>();
        copy->flareCamera = flareCamera;
        copy->sources = sources;
        copy->flareCamera_ = flareCamera_;
        copy->material_ = material_;
        return copy;
    }
    void RemapClone(const engine::CloneMap& map) override { flareCamera_ = map.Map(flareCamera_); }
};

}  // namespace

// Registers the builders that turn the JSON fields of a scene object into components. Camera and
// source paths are only stored here and resolved in Start, whereas atlases, textures and materials
// are loaded at once and can throw while the scene is read.
void RegisterFlareComponents() {
    engine::ComponentTypes::Register(
        "FlareSource", [](engine::GameObject* owner, const nlohmann::json& f) -> engine::Component* {
            auto* s = owner->AddComponent<SceneFlareSource>();
            engine::ReadField(f, "PixelPerUnit", s->PixelPerUnit);
            engine::ReadField(f, "FadeDuration", s->FadeDuration);
            engine::ReadField(f, "SpreadAmount", s->SpreadAmount);
            engine::ReadField(f, "SpreadMaximum", s->SpreadMaximum);
            engine::ReadField(f, "Comment", s->Comment);
            engine::ReadField(f, "gameCamera", s->gameCamera);
            engine::ReadField(f, "flareCamera", s->flareCamera);
            // The member's present value is passed as the fallback, so an absent field keeps the
            // component's default. The curves below work the same way.
            s->Center = ReadVector2(f, "Center", s->Center);
            s->FadeCurve = ReadCurve(f, "FadeCurve", s->FadeCurve);
            s->ScaleCurve = ReadCurve(f, "ScaleCurve", s->ScaleCurve);
            s->AlphaCurve = ReadCurve(f, "AlphaCurve", s->AlphaCurve);
            if (auto it = f.find("Flares"); it != f.end() && it->is_array()) {
                for (const auto& e : *it) {
                    Flare flare;
                    engine::ReadField(e, "Comment", flare.Comment);
                    engine::ReadField(e, "IsActive", flare.IsActive);
                    engine::ReadField(e, "Index", flare.Index);
                    engine::ReadField(e, "Rotation", flare.Rotation);
                    engine::ReadField(e, "RotateWith", flare.RotateWith);
                    engine::ReadField(e, "OverridePixelPerUnit", flare.OverridePixelPerUnit);
                    engine::ReadField(e, "PixelPerUnit", flare.PixelPerUnit);
                    engine::ReadField(e, "Distance", flare.Distance);
                    flare.ScaleRange = ReadVector2(e, "ScaleRange", flare.ScaleRange);
                    // A colour is taken only as a list of four; with any other shape the flare
                    // keeps its default colour.
                    if (auto c = e.find("Color"); c != e.end() && c->is_array() && c->size() == 4) {
                        flare.Color = {(*c)[0].get<float>(), (*c)[1].get<float>(), (*c)[2].get<float>(),
                                       (*c)[3].get<float>()};
                    }
                    std::string atlas;
                    engine::ReadField(e, "Atlas", atlas);
                    // A flare without an atlas is kept in the list. It gets no quad, but it holds
                    // its place, so the depths of the flares after it stay the same.
                    flare.Atlas = atlas.empty() ? nullptr : LoadAtlas(atlas);
                    s->Flares.push_back(std::move(flare));
                }
            }
            return s;
        });
    engine::ComponentTypes::Register(
        "FlareBatch", [](engine::GameObject* owner, const nlohmann::json& f) -> engine::Component* {
            auto* b = owner->AddComponent<SceneFlareBatch>();
            engine::ReadField(f, "flareCamera", b->flareCamera);
            engine::ReadField(f, "sources", b->sources);
            std::string material;
            engine::ReadField(f, "material", material);
            // The batch hands this material to its renderer in Start. With no path given it is
            // null.
            b->material_ = LoadContent<engine::Material>(material, "Material");
            return b;
        });
}

}  // namespace moonport
