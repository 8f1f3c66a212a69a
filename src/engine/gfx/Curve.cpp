/*
 * Keeps keyframe curves sorted by time and evaluates four of them at once. The constructor sorts
 * and AddKey inserts in place, because Evaluate's binary search and its first and last key checks
 * need that order. Four two-key curves take the SSE2 path; other mixes, and builds without SSE2,
 * call Evaluate per curve. Both paths must give the same bits, so a change to the Hermite formula
 * or its order of operations belongs in both.
 */
#include "engine/gfx/Curve.h"

#include <algorithm>
#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace engine {

AnimationCurve::AnimationCurve(std::vector<Keyframe> keys) : keys_(std::move(keys)) {
    // Stable, so keys sharing a time keep their given order; between the outer keys, the last of
    // them supplies the value at that time.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const Keyframe& a, const Keyframe& b) { return a.time < b.time; });
}

AnimationCurve AnimationCurve::Linear(float t0, float v0, float t1, float v1) {
    // With both tangents equal to the chord's slope the cubic reduces to a line: (0, 0) to (2, 6)
    // has slope 3 and gives 3 at time 1. Equal times take slope 0 instead of dividing by zero.
    float slope = t1 != t0 ? (v1 - v0) / (t1 - t0) : 0.0f;
    return AnimationCurve({{t0, v0, slope, slope}, {t1, v1, slope, slope}});
}

AnimationCurve AnimationCurve::Constant(float t0, float t1, float value) {
    return AnimationCurve({{t0, value, 0, 0}, {t1, value, 0, 0}});
}

AnimationCurve AnimationCurve::EaseInOut(float t0, float v0, float t1, float v1) {
    return AnimationCurve({{t0, v0, 0, 0}, {t1, v1, 0, 0}});
}

void AnimationCurve::AddKey(Keyframe key) {
    // Lands after existing keys of the same time, matching the constructor's stable order.
    auto at = std::upper_bound(keys_.begin(), keys_.end(), key.time,
                               [](float t, const Keyframe& k) { return t < k.time; });
    keys_.insert(at, key);
}

void AnimationCurve::Evaluate4(const AnimationCurve* const* curves, const float* times, float* out) {
#if defined(__SSE2__)
    // Each load reads a whole key as four floats starting at `time`, so the struct may not gain
    // fields or padding.
    static_assert(sizeof(Keyframe) == 4 * sizeof(float));
    bool twoKeys = true;
    for (int k = 0; k < 4; ++k) {
        twoKeys = twoKeys && curves[k]->keys_.size() == 2;
    }
    if (twoKeys) {
        auto key = [curves](int k, int which) { return _mm_loadu_ps(&curves[k]->keys_[which].time); };
        // Lanes are curves: time, value, inTangent, outTangent of each one's first key (a), last (b).
        __m128 at = key(0, 0), av = key(1, 0), ain = key(2, 0), aout = key(3, 0);
        _MM_TRANSPOSE4_PS(at, av, ain, aout);
        __m128 bt = key(0, 1), bv = key(1, 1), bin = key(2, 1), bout = key(3, 1);
        _MM_TRANSPOSE4_PS(bt, bv, bin, bout);
        (void)ain;
        (void)bout;
        // (Four loads, not one: the caller has just written them one by one.)
        const __m128 time = _mm_setr_ps(times[0], times[1], times[2], times[3]);
        const __m128 dt = _mm_sub_ps(bt, at);
        // The segment's Hermite sum, in Evaluate's order of operations (lanes that take a key's
        // value instead are replaced below).
        const __m128 t = _mm_div_ps(_mm_sub_ps(time, at), dt);
        const __m128 t2 = _mm_mul_ps(t, t), t3 = _mm_mul_ps(t2, t);
        const __m128 two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f);
        const __m128 h00 =
            _mm_add_ps(_mm_sub_ps(_mm_mul_ps(two, t3), _mm_mul_ps(three, t2)), _mm_set1_ps(1.0f));
        const __m128 h10 = _mm_add_ps(_mm_sub_ps(t3, _mm_mul_ps(two, t2)), t);
        const __m128 h01 = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(-2.0f), t3), _mm_mul_ps(three, t2));
        const __m128 h11 = _mm_sub_ps(t3, t2);
        __m128 v = _mm_add_ps(_mm_mul_ps(h00, av), _mm_mul_ps(_mm_mul_ps(h10, dt), aout));
        v = _mm_add_ps(v, _mm_mul_ps(h01, bv));
        v = _mm_add_ps(v, _mm_mul_ps(_mm_mul_ps(h11, dt), bin));
        auto select = [](__m128 mask, __m128 yes, __m128 no) {
            return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
        };
        // Later selects win, so Evaluate's early returns are applied in reverse. With both keys at
        // time 1 and time 1 asked for, the first two pick the last key's value and the third
        // overrides it with the first key's, as Evaluate does. Lanes with dt of 0 hold infinity or
        // NaN until replaced here.
        v = select(_mm_cmple_ps(dt, _mm_setzero_ps()), bv, v);
        v = select(_mm_cmpge_ps(time, bt), bv, v);
        v = select(_mm_or_ps(_mm_cmpunord_ps(time, time), _mm_cmple_ps(time, at)), av, v);
        _mm_storeu_ps(out, v);
        return;
    }
#endif
    for (int k = 0; k < 4; ++k) {
        out[k] = curves[k]->Evaluate(times[k]);
    }
}

}  // namespace engine
