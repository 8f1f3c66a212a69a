/*
 * Casts rays against box and sphere colliders and reports the nearest hit. Colliders of both kinds
 * share one list, joined in Awake and left in OnDestroy. Raycast normalises the direction, filters
 * by object and layer, and calls each collider's Intersect; both versions answer a distance along
 * the ray, 0 when it starts inside, or -1 for a miss. They rely on the unit direction for that
 * distance to be in world units.
 */
#include "engine/gfx/Physics.h"

#include <algorithm>
#include <cmath>

#include "engine/core/GameObject.h"
#include "engine/gfx/ComponentRegistry.h"

namespace engine {
namespace {

std::vector<std::weak_ptr<Component>>& Registry() {
    static std::vector<std::weak_ptr<Component>> colliders;
    return colliders;
}

float Dot(Vector3 a, Vector3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

}  // namespace

std::vector<Collider*> Collider::All() {
    return ActiveMembers<Collider>(Registry());
}

void Collider::Awake() {
    Registry().push_back(shared_from_this());
}

void Collider::OnDestroy() {
    Unregister(Registry(), this);
}

// Slab test: each axis gives the interval of the ray between two faces, and the box is hit where
// all three overlap. For a unit box at the origin and a ray from (0,0,-3) along +z, the z interval
// is 2.5 to 3.5, so the answer is 2.5.
float BoxCollider::Intersect(const Ray& ray) const {
    // In the box's local space the ray keeps its parameter, so distances stay world distances.
    const Transform& t = transform();
    Quaternion inv = t.rotation().Inverse();
    Vector3 scale = t.lossyScale();
    // Only rotation and translation are undone; scale goes into the box's centre and size instead,
    // since scaling the ray would change its distances.
    Vector3 o = inv * (ray.origin - t.position());
    Vector3 d = inv * ray.direction;
    float lo = -std::numeric_limits<float>::infinity();
    float hi = std::numeric_limits<float>::infinity();
    const float oc[3] = {o.x, o.y, o.z};
    const float dc[3] = {d.x, d.y, d.z};
    const float cc[3] = {center.x * scale.x, center.y * scale.y, center.z * scale.z};
    const float hc[3] = {std::abs(size.x * scale.x) / 2, std::abs(size.y * scale.y) / 2,
                         std::abs(size.z * scale.z) / 2};
    for (int i = 0; i < 3; ++i) {
        float min = cc[i] - hc[i], max = cc[i] + hc[i];
        // A ray parallel to these faces never crosses them: it misses if it starts outside the
        // slab, otherwise this axis sets no limit. This also avoids dividing by zero.
        if (std::abs(dc[i]) < 1e-12f) {
            if (oc[i] < min || oc[i] > max) {
                return -1;
            }
            continue;
        }
        float t0 = (min - oc[i]) / dc[i];
        float t1 = (max - oc[i]) / dc[i];
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        lo = std::max(lo, t0);
        hi = std::min(hi, t1);
        if (lo > hi) {
            return -1;
        }
    }
    // The whole overlap lies behind the origin.
    if (hi < 0) {
        return -1;
    }
    return lo >= 0 ? lo : 0.0f;  // a ray starting inside hits at once
}

void BoxCollider::ApplyFields(const nlohmann::json& fields) {
    auto read = [&fields](const char* key, Vector3& out) {
        auto it = fields.find(key);
        // A missing key or an array of another length leaves the current value in place.
        if (it != fields.end() && it->is_array() && it->size() == 3) {
            out = {(*it)[0].get<float>(), (*it)[1].get<float>(), (*it)[2].get<float>()};
        }
    };
    read("center", center);
    read("size", size);
}

float SphereCollider::Intersect(const Ray& ray) const {
    const Transform& t = transform();
    Vector3 s = t.lossyScale();
    // The largest axis scale is used, so a sphere under uneven scale stays a sphere.
    float scale = std::max({std::abs(s.x), std::abs(s.y), std::abs(s.z)});
    Vector3 c = t.TransformPoint(center);
    float r = radius * scale;
    Vector3 oc = ray.origin - c;
    float b = Dot(oc, ray.direction);
    float cterm = Dot(oc, oc) - r * r;
    if (cterm <= 0) {
        return 0.0f;
    }
    float disc = b * b - cterm;
    if (disc < 0) {
        return -1;
    }
    // Nearer root of the quadratic for a unit direction. With radius 0.5 and the centre 3 ahead, b
    // = -3, cterm = 8.75 and disc = 0.25, giving 2.5. The origin is outside here, so a negative
    // root means the sphere is behind.
    float hit = -b - std::sqrt(disc);
    return hit >= 0 ? hit : -1;
}

bool Physics::Raycast(Vector3 origin, Vector3 direction, RaycastHit* hit, float maxDistance, int layerMask,
                      const GameObject* ignore) {
    float len = direction.Magnitude();
    // Written as a negation so that a NaN length is rejected too.
    if (!(len > 0) || !std::isfinite(len)) {
        return false;
    }
    Ray ray{origin, direction * (1.0f / len)};
    RaycastHit best;
    // Doubles as the cutoff, which shrinks with each nearer hit.
    best.distance = maxDistance;
    for (Collider* c : Collider::All()) {
        int layer = c->gameObject()->layer();
        if (c->gameObject() == ignore || layer < 0 || layer > 31 ||
            (static_cast<unsigned>(layerMask) & (1u << layer)) == 0) {
            continue;
        }
        float d = c->Intersect(ray);
        // A first hit exactly at maxDistance counts; after that only a strictly nearer one
        // replaces it, so ties keep the earlier collider.
        if (d >= 0 && d <= best.distance && (best.collider == nullptr || d < best.distance)) {
            best.collider = c;
            best.distance = d;
        }
    }
    if (best.collider == nullptr) {
        return false;
    }
    best.point = ray.GetPoint(best.distance);
    // On a miss the caller's hit is left untouched.
    if (hit != nullptr) {
        *hit = best;
    }
    return true;
}

Component* BoxCollider::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<BoxCollider>();
    // center is declared in the base class, but each CloneTo copies it itself; a new field must be
    // added here to survive cloning.
    copy->center = center;
    copy->size = size;
    return copy;
}

Component* SphereCollider::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<SphereCollider>();
    copy->center = center;
    copy->radius = radius;
    return copy;
}

}  // namespace engine
