/*
 * Converts points between world, view, viewport and screen space for a camera and decides the
 * order in which cameras are listed. Conversions go through the view and projection matrices, with
 * viewport coordinates running from 0 to 1 and z carrying the distance in front of the camera.
 * Cameras enter a shared list when they awake, and each query filters and sorts that list afresh.
 * Overlay stacks then reorder the result, using camera handles that may first have to be resolved
 * from object paths. Cameras without a target texture share one screen-sized image.
 */
#include "engine/gfx/Camera.h"

#include <algorithm>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/gtc/quaternion.hpp>
#include <glm/matrix.hpp>

#include "engine/content/SceneFile.h"
#include "engine/core/Application.h"
#include "engine/core/GameObject.h"
#include "engine/gfx/ComponentRegistry.h"

namespace engine {
namespace {

// Weak pointers, so being listed does not keep a camera alive; readers must lock each entry.
std::vector<std::weak_ptr<Component>>& Registry() {
    static std::vector<std::weak_ptr<Component>> cameras;
    return cameras;
}
long long gSerial = 0;
std::unique_ptr<RenderTexture> gScreen;

glm::vec3 ToGlm(Vector3 v) {
    return {v.x, v.y, v.z};
}

}  // namespace

RenderTexture& ScreenImage() {
    auto& app = Application::Instance();
    // Clamped to 1 so that a window reporting no size still gives a valid image.
    int w = std::max(1, app.screenWidth());
    int h = std::max(1, app.screenHeight());
    if (!gScreen) {
        gScreen = std::make_unique<RenderTexture>(RenderTextureDescriptor{w, h, 24, FilterMode::Bilinear},
                                                  "Screen");
    } else if (gScreen->width() != w || gScreen->height() != h) {
        // Resized in place, so the image object stays the same when the window changes size.
        gScreen->Resize(w, h);
    }
    return *gScreen;
}

// Lets callers ask without creating the image, which ScreenImage() would do.
bool HasScreenImage() {
    return gScreen != nullptr;
}

void Camera::Awake() {
    // Numbers cameras in the order they awake, which settles ties between equal depths.
    serial_ = ++gSerial;
    Registry().push_back(std::static_pointer_cast<Component>(shared_from_this()));
}

void Camera::OnDestroy() {
    Unregister(Registry(), this);
}

int Camera::pixelWidth() const {
    // The lower bound of 1 also keeps aspect() from dividing by zero when the camera draws to the
    // screen.
    return targetTexture_ ? targetTexture_->width() : std::max(1, Application::Instance().screenWidth());
}

int Camera::pixelHeight() const {
    return targetTexture_ ? targetTexture_->height() : std::max(1, Application::Instance().screenHeight());
}

float Camera::aspect() const {
    return static_cast<float>(pixelWidth()) / static_cast<float>(pixelHeight());
}

RenderTexture& Camera::colorTarget() const {
    return targetTexture_ ? *targetTexture_ : ScreenImage();
}

RenderTextureDescriptor Camera::targetDescriptor() const {
    RenderTextureDescriptor d;
    d.width = pixelWidth();
    d.height = pixelHeight();
    d.depthBufferBits = 24;
    return d;
}

glm::mat4 Camera::worldToCameraMatrix() const {
    const Transform& t = transform();
    Quaternion q = t.rotation();
    // Built from position and rotation only, so the object's own scale does not distort the view.
    // The glm quaternion constructor used here takes w first.
    glm::mat4 world =
        glm::translate(glm::mat4(1.0f), ToGlm(t.position())) * glm::mat4_cast(glm::quat(q.w, q.x, q.y, q.z));
    // The camera looks along its +z, while the glm projections expect view space to look along -z,
    // so z is flipped after the inverse. From a camera at the origin without rotation, (0, 0, 5)
    // becomes z = -5.
    return glm::scale(glm::mat4(1.0f), glm::vec3(1, 1, -1)) * glm::inverse(world);
}

glm::mat4 Camera::projectionMatrix() const {
    float a = aspect();
    if (orthographic) {
        // The orthographic size is half the height: size 5 at aspect 2 shows an area 20 wide and
        // 10 high.
        return glm::ortho(-orthographicSize * a, orthographicSize * a, -orthographicSize, orthographicSize,
                          nearClipPlane, farClipPlane);
    }
    return glm::perspective(glm::radians(fieldOfView), a, nearClipPlane, farClipPlane);
}

Vector3 Camera::WorldToViewportPoint(Vector3 world) const {
    glm::vec4 view = worldToCameraMatrix() * glm::vec4(ToGlm(world), 1.0f);
    glm::vec4 clip = projectionMatrix() * view;
    float w = clip.w != 0 ? clip.w : 1e-12f;
    // Maps -1..1 to 0..1, so the centre is 0.5. The z is the distance along the view direction,
    // negative behind the camera, and not a depth buffer value.
    return {clip.x / w * 0.5f + 0.5f, clip.y / w * 0.5f + 0.5f, -view.z};
}

Vector3 Camera::ViewportToWorldPoint(Vector3 v) const {
    // Back-project the viewport point to view space at distance v.z in front of the camera.
    float ndcX = v.x * 2 - 1, ndcY = v.y * 2 - 1;
    glm::vec3 view;
    if (orthographic) {
        // Without perspective the distance affects only z, not x and y.
        view = {ndcX * orthographicSize * aspect(), ndcY * orthographicSize, -v.z};
    } else {
        float tanHalf = std::tan(glm::radians(fieldOfView) * 0.5f);
        // The visible half-height grows with distance. With a 90 degree field of view, aspect 1
        // and v = (1, 0.5, 10), the tangent is 1 and the view point is (10, 0, -10).
        view = {ndcX * tanHalf * aspect() * v.z, ndcY * tanHalf * v.z, -v.z};
    }
    glm::vec4 world = glm::inverse(worldToCameraMatrix()) * glm::vec4(view, 1.0f);
    return {world.x, world.y, world.z};
}

Vector3 Camera::WorldToScreenPoint(Vector3 world) const {
    return ViewportToScreenPoint(WorldToViewportPoint(world));
}

Vector3 Camera::ScreenToWorldPoint(Vector3 screen) const {
    return ViewportToWorldPoint(ScreenToViewportPoint(screen));
}

Vector3 Camera::ViewportToScreenPoint(Vector3 v) const {
    // Only scales, without flipping y, so pixel y counts up from the bottom edge; z passes through
    // unchanged.
    return {v.x * pixelWidth(), v.y * pixelHeight(), v.z};
}

Vector3 Camera::ScreenToViewportPoint(Vector3 s) const {
    return {s.x / pixelWidth(), s.y / pixelHeight(), s.z};
}

Ray Camera::ViewportPointToRay(Vector3 viewport) const {
    // Two points at the same viewport position, one unit of depth apart, give the direction for
    // both projections: spreading rays in perspective, parallel ones otherwise. The ray starts on
    // the near plane.
    Vector3 a = ViewportToWorldPoint({viewport.x, viewport.y, nearClipPlane});
    Vector3 b = ViewportToWorldPoint({viewport.x, viewport.y, nearClipPlane + 1});
    Vector3 d = b - a;
    float len = d.Magnitude();
    return {a, len > 0 ? d * (1.0f / len) : Vector3{0, 0, 1}};
}

Ray Camera::ScreenPointToRay(Vector3 screen) const {
    return ViewportPointToRay(ScreenToViewportPoint(screen));
}

Camera* Camera::main() {
    // The list is ordered, so of several tagged cameras the first one drawn wins; inactive or
    // disabled ones are not considered.
    for (Camera* c : allCameras()) {
        if (c->gameObject()->tag() == "MainCamera") {
            return c;
        }
    }
    return nullptr;
}

std::vector<Camera*> Camera::allCameras() {
    std::vector<Camera*> out;
    GetAllCameras(out);
    return out;
}

void Camera::GetAllCameras(std::vector<Camera*>& out) {
    out.clear();
    bool stacks = false;
    for (auto& w : Registry()) {
        if (auto s = w.lock(); s && !s->destroyed() && s->isActiveAndEnabled()) {
            out.push_back(static_cast<Camera*>(s.get()));
            // Noted while filtering so that the stack handling below is skipped when no camera
            // carries pipeline data.
            stacks = stacks || s->gameObject()->GetComponent<CameraPipelineData>() != nullptr;
        }
    }
    std::sort(out.begin(), out.end(), [](Camera* a, Camera* b) {
        // Serials differ, so equal depths still have a fixed order, which std::sort alone would
        // not guarantee.
        return a->depth != b->depth ? a->depth < b->depth : a->serial_ < b->serial_;
    });
    if (!stacks) {
        return;
    }
    // Overlay stacks: each stacked camera moves right behind its base, in stack order.
    thread_local std::vector<Camera*> sorted, stacked;
    sorted.swap(out);
    // The swap handed back the buffer of this thread's previous call, whose stale pointers must
    // go.
    out.clear();
    stacked.clear();
    auto drawn = [](Camera* c) { return std::find(sorted.begin(), sorted.end(), c) != sorted.end(); };
    // All overlays are collected before any output, since an overlay may sort ahead of its base:
    // with depths -1 for the overlay and 0 for the base, the result is still base, then overlay.
    for (Camera* c : sorted) {
        if (auto* data = c->gameObject()->GetComponent<CameraPipelineData>()) {
            for (const auto& h : data->stack()) {
                // A camera listed in its own stack is ignored here; otherwise it would count as an
                // overlay and be skipped below.
                if (Camera* overlay = h.get(); overlay != nullptr && overlay != c && drawn(overlay)) {
                    stacked.push_back(overlay);
                }
            }
        }
    }
    auto isStacked = [](Camera* c) { return std::find(stacked.begin(), stacked.end(), c) != stacked.end(); };
    for (Camera* c : sorted) {
        if (isStacked(c)) {
            continue;
        }
        out.push_back(c);
        if (auto* data = c->gameObject()->GetComponent<CameraPipelineData>()) {
            for (const auto& h : data->stack()) {
                Camera* overlay = h.get();
                // An overlay shared by several bases appears once, behind the first of them.
                if (overlay != nullptr && overlay != c && drawn(overlay) &&
                    std::find(out.begin(), out.end(), overlay) == out.end()) {
                    out.push_back(overlay);
                }
            }
        }
    }
}

Component* Camera::CloneTo(GameObject& owner) const {
    // The serial is not copied, so the clone does not take over the original's place among equal
    // depths.
    auto* copy = owner.AddComponent<Camera>();
    copy->depth = depth;
    copy->orthographic = orthographic;
    copy->orthographicSize = orthographicSize;
    copy->fieldOfView = fieldOfView;
    copy->nearClipPlane = nearClipPlane;
    copy->farClipPlane = farClipPlane;
    copy->cullingMask = cullingMask;
    copy->clearFlags = clearFlags;
    copy->backgroundColor = backgroundColor;
    copy->targetTexture_ = targetTexture_;
    return copy;
}

Component* CameraPipelineData::CloneTo(GameObject& owner) const {
    auto* copy = owner.AddComponent<CameraPipelineData>();
    // These handles still name the original's cameras until RemapClone runs; paths not resolved
    // yet are copied as well.
    copy->cameraStack = cameraStack;
    copy->stackPaths_ = stackPaths_;
    return copy;
}

void CameraPipelineData::RemapClone(const CloneMap& map) {
    for (auto& h : cameraStack) {
        h = map.Map(h);
    }
}

CameraPipelineData& CameraPipelineData::Of(Camera& camera) {
    if (auto* data = camera.gameObject()->GetComponent<CameraPipelineData>()) {
        return *data;
    }
    return *camera.gameObject()->AddComponent<CameraPipelineData>();
}

const std::vector<Handle<Camera>>& CameraPipelineData::stack() {
    // Reading the stack also tidies it: handles to dead cameras are dropped on each call.
    std::erase_if(cameraStack, [](const Handle<Camera>& h) { return !h.alive(); });
    if (!stackPaths_.empty()) {
        // Paths are resolved all together or not at all, so the stack keeps their order. While one
        // object is missing, the paths stay and the next call tries again.
        bool all = true;
        for (const std::string& path : stackPaths_) {
            all = GameObject::Find(path) != nullptr && all;
        }
        if (all) {
            for (const std::string& path : stackPaths_) {
                // An object found without a camera is left out, and its path is not tried again.
                if (auto* cam = GameObject::Find(path)->GetComponent<Camera>()) {
                    cameraStack.emplace_back(cam);
                }
            }
            // Cleared so that later calls do not append the same cameras twice.
            stackPaths_.clear();
        }
    }
    return cameraStack;
}

}  // namespace engine
