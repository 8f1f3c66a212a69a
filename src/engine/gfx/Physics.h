// Colliders (boxes and spheres at their object's transform) and ray casts against them, filtered
// by the objects' layers.
#pragma once

#include <limits>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/core/Component.h"
#include "engine/core/Math.h"
#include "engine/gfx/Camera.h"

namespace engine {

class GameObject;

class Collider : public Component {
  public:
    Vector3 center;
    // Distance along the ray (direction of unit length) to the first hit, or < 0 for none.
    virtual float Intersect(const Ray& ray) const = 0;

    static std::vector<Collider*> All();
    void Awake() override;
    void OnDestroy() override;
};

class BoxCollider : public Collider {
  public:
    static constexpr const char* kTypeName = "BoxCollider";
    const char* TypeName() const override { return kTypeName; }
    Vector3 size{1, 1, 1};
    float Intersect(const Ray& ray) const override;
    Component* CloneTo(GameObject& owner) const override;
    // Reads "center" and "size" ([x, y, z] each) when present.
    void ApplyFields(const nlohmann::json& fields);
};

class SphereCollider : public Collider {
  public:
    static constexpr const char* kTypeName = "SphereCollider";
    const char* TypeName() const override { return kTypeName; }
    float radius = 0.5f;
    float Intersect(const Ray& ray) const override;
    Component* CloneTo(GameObject& owner) const override;
};

struct RaycastHit {
    Collider* collider = nullptr;
    Vector3 point;
    float distance = 0;
};

class Physics {
  public:
    // Every layer but "Ignore Raycast" (layer 2).
    static constexpr int kDefaultRaycastLayers = ~(1 << 2);

    // The nearest hit within maxDistance of enabled colliders on active objects whose layer is in
    // layerMask; the colliders of `ignore` (may be null) are skipped. A zero direction hits
    // nothing.
    static bool Raycast(Vector3 origin, Vector3 direction, RaycastHit* hit = nullptr,
                        float maxDistance = std::numeric_limits<float>::infinity(),
                        int layerMask = kDefaultRaycastLayers, const GameObject* ignore = nullptr);
};

}  // namespace engine
