/*
 * Tracks renderers from Awake to OnDestroy in a process-wide list of weak references, so the list
 * does not keep a component alive. GetAll walks that list to collect the active ones and prunes
 * dead entries on the way. The rest builds world matrices and clones components.
 */
#include "engine/gfx/Renderers.h"

#include <algorithm>

#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>

#include "engine/core/GameObject.h"
#include "engine/gfx/ComponentRegistry.h"

namespace engine {
namespace {

std::vector<std::weak_ptr<Component>>& Registry() {
    static std::vector<std::weak_ptr<Component>> renderers;
    return renderers;
}

}  // namespace

// Scale applies first, then rotation, then translation: with scale 2, no rotation and position x =
// 5, local x = 1 lands at 7. The quaternion constructor takes w first.
glm::mat4 Renderer::localToWorldMatrix() const {
    const Transform& t = transform();
    Vector3 p = t.position();
    Quaternion q = t.rotation();
    Vector3 s = t.lossyScale();
    return glm::translate(glm::mat4(1.0f), glm::vec3(p.x, p.y, p.z)) *
           glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z)) *
           glm::scale(glm::mat4(1.0f), glm::vec3(s.x, s.y, s.z));
}

std::vector<Renderer*> Renderer::All() {
    std::vector<Renderer*> out;
    GetAll(out);
    return out;
}

void Renderer::GetAll(std::vector<Renderer*>& out) {
    out.clear();
    auto& r = Registry();
    std::size_t kept = 0;
    for (auto& w : r) {
        auto s = w.lock();
        if (!s || s->destroyed()) {
            continue;
        }
        // Compacts in place and keeps the order. Disabled renderers stay listed, so they reappear
        // once enabled.
        r[kept++] = w;
        if (s->isActiveAndEnabled()) {
            // The cast holds because only Renderer::Awake adds to this list.
            out.push_back(static_cast<Renderer*>(s.get()));
        }
    }
    r.resize(kept);
}

void Renderer::Awake() {
    Registry().push_back(shared_from_this());
}

void Renderer::OnDestroy() {
    Unregister(Registry(), this);
}

const Mesh* MeshRenderer::mesh() const {
    auto* filter = gameObject()->GetComponent<MeshFilter>();
    return filter != nullptr && filter->sharedMesh() ? filter->sharedMesh().get() : nullptr;
}

Component* MeshFilter::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<MeshFilter>();
    // Both filters share one mesh afterwards.
    copy->mesh_ = mesh_;
    return copy;
}

// A new renderer setting must be added here, or clones will lack it.
void Renderer::CopyRendererTo(Renderer& copy) const {
    copy.material_ = material_;
    copy.renderingLayerMask = renderingLayerMask;
    copy.sortingLayerID = sortingLayerID;
    copy.sortingOrder = sortingOrder;
}

Component* MeshRenderer::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<MeshRenderer>();
    CopyRendererTo(*copy);
    return copy;
}

}  // namespace engine
