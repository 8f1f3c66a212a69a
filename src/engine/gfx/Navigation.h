// Walkable surfaces and point sampling on them: a NavMeshSurface marks the mesh of its object
// (its MeshFilter, at the object's transform) as walkable ground of one area; SamplePosition finds
// the point of those surfaces nearest to a given point.
#pragma once

#include <vector>

#include "engine/core/Component.h"
#include "engine/core/Math.h"

namespace engine {

class NavMeshSurface : public Component {
  public:
    static constexpr const char* kTypeName = "NavMeshSurface";
    const char* TypeName() const override { return kTypeName; }

    // The area the surface belongs to (0..31), matched against an area mask.
    int area = 0;

    static std::vector<NavMeshSurface*> All();
    void Awake() override;
    Component* CloneTo(GameObject& owner) const override;
    void OnDestroy() override;
};

struct NavMeshHit {
    Vector3 position{};
    float distance = 0;
};

class NavMesh {
  public:
    static constexpr int AllAreas = -1;

    // The nearest point of the enabled surfaces on active objects, whose area is in areaMask,
    // within maxDistance of `source`; false when there is none.
    static bool SamplePosition(Vector3 source, NavMeshHit& hit, float maxDistance, int areaMask = AllAreas);
};

}  // namespace engine
