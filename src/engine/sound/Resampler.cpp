/*
 * Converts clips to the mixer's rate through libsoxr in two ways. RenderCache::Get converts a
 * whole clip in one call and keeps the result in a process-wide list ordered by use, returning
 * null when the caller should stream. StreamResampler holds one soxr handle and converts block by
 * block, keeping filter state between calls. Both use the same quality setting and interleaved
 * floats. The cache takes no lock, so calls to it must not overlap.
 */
#include "engine/sound/Resampler.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <list>
#include <stdexcept>
#include <string>

#include "engine/content/Asset.h"
#include "engine/core/BuildSettings.h"
#include "engine/sound/AudioDefaults.h"
#include "engine/sound/AudioMixer.h"

namespace engine {
namespace {

// The weak pointer lets a clip be freed while its entry is still here. It also guards the raw key,
// since a new clip may be allocated at a freed clip's address.
struct CacheEntry {
    const AudioClip* key;
    std::weak_ptr<AudioClip> clip;
    double inRate;
    std::shared_ptr<const RenderedClip> rendered;
};

struct Cache {
    std::list<CacheEntry> entries;  // most recently used first
    // Must equal the sum of BytesOf over the entries; each insertion and removal adjusts it.
    std::size_t bytes = 0;
};

Cache& TheCache() {
    static Cache cache;
    return cache;
}

std::size_t BytesOf(const RenderedClip& r) {
    return r.data.size() * sizeof(float);
}

std::shared_ptr<RenderedClip> Render(const AudioClip& clip, double inRate) {
    auto out = std::make_shared<RenderedClip>();
    out->channels = clip.channels();
    std::vector<float> in = clip.GetData();
    const auto inFrames = in.size() / static_cast<std::size_t>(clip.channels());
    // At equal rates the samples are moved over as they are, with no filtering.
    if (inRate == AudioMixer::kSampleRate) {
        out->frames = static_cast<long long>(inFrames);
        out->data = std::move(in);
        return out;
    }
    const double outRate = AudioMixer::kSampleRate;
    // Output frames rounded up plus one spare: 1000 frames going to twice the rate get room for
    // 2001.
    const auto room =
        static_cast<std::size_t>(std::ceil(static_cast<double>(inFrames) * outRate / inRate)) + 1;
    out->data.resize(room * static_cast<std::size_t>(clip.channels()));
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    std::size_t done = 0;
    soxr_error_t error =
        soxr_oneshot(inRate, outRate, static_cast<unsigned>(clip.channels()), in.data(), inFrames, nullptr,
                     out->data.data(), room, &done, &io, &quality, nullptr);
    if (error != nullptr) {
        throw std::runtime_error("Failed to resample audio clip '" + clip.name() + "': " + error + ".");
    }
    out->frames = static_cast<long long>(done);
    // Cuts the spare room off, so that BytesOf, which goes by the vector's size, counts only real
    // frames.
    out->data.resize(done * static_cast<std::size_t>(clip.channels()));
    return out;
}

}  // namespace

std::shared_ptr<const RenderedClip> RenderCache::Get(const std::shared_ptr<AudioClip>& clip, double inRate) {
    // Written as a negation so that a NaN rate is refused along with zero and negative ones.
    if (!clip || clip->streamed() || clip->destroyed() || !(inRate > 0)) {
        return nullptr;
    }
    // The size is estimated in doubles before anything is decoded. A stereo clip of 1000 frames
    // going to twice the rate needs 2000 * 2 * 4 = 16000 bytes. A lower pitch makes the result
    // longer, so one clip may be cached at one pitch and streamed at another.
    const double outFrames = static_cast<double>(clip->samples()) * AudioMixer::kSampleRate / inRate;
    const double size = outFrames * clip->channels() * sizeof(float);
    const auto clipLimit = static_cast<double>(
        BuildSettings::GetInt(audio_defaults::kRenderClipSetting, audio_defaults::kRenderClipBytes));
    if (size > clipLimit) {
        return nullptr;
    }
    Cache& cache = TheCache();
    for (auto it = cache.entries.begin(); it != cache.entries.end(); ++it) {
        if (it->key == clip.get() && it->inRate == inRate && it->clip.lock() == clip) {
            // Splicing relinks the node without copying it, so the iterator is still valid on the
            // next line.
            cache.entries.splice(cache.entries.begin(), cache.entries, it);
            return it->rendered;
        }
    }
    // May throw, and does so before the list or the byte count has changed.
    std::shared_ptr<const RenderedClip> rendered = Render(*clip, inRate);
    cache.entries.push_front({clip.get(), clip, inRate, rendered});
    cache.bytes += BytesOf(*rendered);
    // A negative setting counts as 0; cast directly to size_t it would become a huge limit.
    const auto limit = static_cast<std::size_t>(std::max<long long>(
        0, BuildSettings::GetInt(audio_defaults::kRenderCacheSetting, audio_defaults::kRenderCacheBytes)));
    // Forget the entries of clips that are gone, then the least recently used ones; players keep
    // what they hold.
    cache.entries.remove_if([&cache](const CacheEntry& e) {
        if (!e.clip.expired()) {
            return false;
        }
        // The size has to be taken off here, while the entry still holds its data.
        cache.bytes -= BytesOf(*e.rendered);
        return true;
    });
    // The newest entry, at the front, stays even when it alone is over the limit. With limit 100
    // and sizes 60, 50, 30 from the front, 30 and then 50 are dropped, leaving 60.
    while (cache.bytes > limit && cache.entries.size() > 1) {
        cache.bytes -= BytesOf(*cache.entries.back().rendered);
        cache.entries.pop_back();
    }
    return rendered;
}

std::size_t RenderCache::bytes() {
    return TheCache().bytes;
}

// Players that hold a rendered clip share its ownership and play on.
void RenderCache::Clear() {
    TheCache().entries.clear();
    TheCache().bytes = 0;
}

StreamResampler::StreamResampler(int channels, double inRate, double outRate) {
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
    // Asks soxr to work on a single thread.
    soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    soxr_ = soxr_create(inRate, outRate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime);
    if (error != nullptr || soxr_ == nullptr) {
        throw std::runtime_error(std::string("Failed to create a resampler: ") + (error ? error : "unknown") +
                                 ".");
    }
}

StreamResampler::~StreamResampler() {
    soxr_delete(static_cast<soxr_t>(soxr_));
}

// A result of 0 with input given is not the end: the filter may still be holding frames back. Once
// a null input has been passed the stream is closing, so later calls must pass null too.
std::size_t StreamResampler::Process(const float* in, std::size_t inFrames, std::size_t& used, float* out,
                                     std::size_t outFrames) {
    std::size_t done = 0;
    used = 0;
    soxr_process(static_cast<soxr_t>(soxr_), in, in ? inFrames : 0, in ? &used : nullptr, out, outFrames,
                 &done);
    return done;
}

}  // namespace engine
