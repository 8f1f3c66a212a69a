/*
 * Finds the point of the registered surfaces nearest to a position by brute force over their
 * triangles. Surfaces enter a shared list in Awake and leave it in OnDestroy. SamplePosition
 * filters that list by area, moves each triangle into world space and keeps the closest result of
 * ClosestOnTriangle, so its cost grows with the total triangle count.
 */
#include "engine/gfx/Navigation.h"

#include <limits>
#include <memory>

#include "engine/core/GameObject.h"
#include "engine/gfx/ComponentRegistry.h"
#include "engine/gfx/Mesh.h"
#include "engine/gfx/Renderers.h"

namespace engine {
namespace {

// Weak pointers, so being listed does not keep a surface alive.
std::vector<std::weak_ptr<Component>>& Registry() {
    static std::vector<std::weak_ptr<Component>> surfaces;
    return surfaces;
}

// The point of triangle abc nearest to p (by the triangle's Voronoi regions).
Vector3 ClosestOnTriangle(Vector3 p, Vector3 a, Vector3 b, Vector3 c) {
    const Vector3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = Vector3::Dot(ab, ap), d2 = Vector3::Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0) {
        return a;
    }
    const Vector3 bp = p - b;
    const float d3 = Vector3::Dot(ab, bp), d4 = Vector3::Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3) {
        return b;
    }
    // vc, vb and va are c's, b's and a's unnormalised barycentric weights; one at or below zero
    // puts p beyond the opposite edge. With a (0,0,0), b (2,0,0), c (0,2,0) and p (1,-1,0), d1 =
    // 2, d3 = -2 and vc = -8, giving a + ab * 2/4 = (1,0,0).
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0) {
        return a + ab * (d1 / (d1 - d3));
    }
    const Vector3 cp = p - c;
    const float d5 = Vector3::Dot(ab, cp), d6 = Vector3::Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6) {
        return c;
    }
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0) {
        return a + ac * (d2 / (d2 - d6));
    }
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0) {
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    }
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

}  // namespace

std::vector<NavMeshSurface*> NavMeshSurface::All() {
    return ActiveMembers<NavMeshSurface>(Registry());
}

Component* NavMeshSurface::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<NavMeshSurface>();
    copy->area = area;
    return copy;
}

void NavMeshSurface::Awake() {
    // shared_from_this needs a shared_ptr that already owns the component, so this cannot move
    // into a constructor.
    Registry().push_back(shared_from_this());
}

void NavMeshSurface::OnDestroy() {
    Unregister(Registry(), this);
}

bool NavMesh::SamplePosition(Vector3 source, NavMeshHit& hit, float maxDistance, int areaMask) {
    float best = std::numeric_limits<float>::infinity();
    for (NavMeshSurface* surface : NavMeshSurface::All()) {
        // The range test comes first because shifting by a negative count or by 32 and more is
        // undefined. Area 3 tests bit 8 of the mask.
        if (surface->area < 0 || surface->area > 31 ||
            (static_cast<unsigned>(areaMask) & (1u << surface->area)) == 0) {
            continue;
        }
        auto* filter = surface->gameObject()->GetComponent<MeshFilter>();
        const Mesh* mesh = filter != nullptr ? filter->sharedMesh().get() : nullptr;
        if (mesh == nullptr) {
            continue;
        }
        const Transform& t = surface->transform();
        for (std::size_t i = 0; i + 2 < mesh->indices.size(); i += 3) {
            // Validate is not run here, so at() is what turns a bad index into an exception.
            const Vector3 a = t.TransformPoint(mesh->positions.at(mesh->indices[i]));
            const Vector3 b = t.TransformPoint(mesh->positions.at(mesh->indices[i + 1]));
            const Vector3 c = t.TransformPoint(mesh->positions.at(mesh->indices[i + 2]));
            const Vector3 q = ClosestOnTriangle(source, a, b, c);
            const float d = Vector3::Distance(source, q);
            // Strictly less: on a tie the earlier triangle stays.
            if (d < best) {
                best = d;
                hit.position = q;
                hit.distance = d;
            }
        }
    }
    // The limit is applied only here, so hit may hold a point that is too far when the answer is
    // false.
    return best <= maxDistance;
}

}  // namespace engine
