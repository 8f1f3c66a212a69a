/*
 * Draws frames camera by camera and runs the features, callbacks and command buffers that hook
 * into them. RenderFrame first decides whether the picture is wanted; RenderCamera then sorts
 * callbacks, enqueued passes and two built-in draws into one list of steps. The steps of a camera
 * share one context, whose current targets are changed by executed buffers and used by later
 * draws. Buffers only record, and names are resolved on execution. Registrations and frame flags
 * live in one static state without a lock, so use one thread. FinishFrame comes after RenderFrame,
 * hands out the pictures and ends the temporary textures' frame.
 */
#include "engine/gfx/RenderPipeline.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <utility>

#include "engine/content/Asset.h"
#include "engine/core/GameObject.h"
#include "engine/core/Log.h"
#include "engine/gfx/Camera.h"
#include "engine/gfx/Rasterizer.h"
#include "engine/gfx/Renderers.h"
#include "engine/gfx/Shading.h"

namespace engine {

// The layer's range is tested before the shift, because shifting a 32-bit value by a negative
// count or by 32 and more is undefined. Layer 5 tests bit 0x20, so a layerMask of 0x20 lets it
// through and 0x10 does not. The rendering layer masks need just one bit in common.
bool FilteringSettings::Accepts(const Renderer& renderer, int queue) const {
    const int layer = renderer.gameObject()->layer();
    return renderQueueRange.Contains(queue) && layer >= 0 && layer < 32 &&
           (static_cast<std::uint32_t>(layerMask) & (1u << layer)) != 0 &&
           (renderer.renderingLayerMask & renderingLayerMask) != 0;
}

// Stores the id alone; a texture under it appears only when a buffer holding GetTemporaryRT for
// that id is executed.
void RenderTargetHandle::Init(std::string_view name) {
    id = ShaderProperty::ToID(name);
}

// DrawRenderers draws a shader pass when its tag equals either of these; a pass with another tag
// needs settings that list that tag.
DrawingSettings DefaultDrawingSettings(SortingCriteria sorting) {
    return {{"SRPDefaultUnlit", "UniversalForward"}, sorting};
}

// ---- command buffers ----------------------------------------------------------------------

void CommandBuffer::GetTemporaryRT(int nameId, const RenderTextureDescriptor& descriptor) {
    // The recording methods fill just the Command fields that ExecuteCommandBuffer reads for the
    // same Op. The fields are shared between operations (`value` is a float global here and a
    // clear depth there), so change a recorder and its case together.
    Command& c = Push(Op::GetTemporary);
    c.id = nameId;
    c.descriptor = descriptor;
}

void CommandBuffer::GetTemporaryRT(int nameId, int width, int height, int depthBits, FilterMode filter) {
    GetTemporaryRT(nameId, RenderTextureDescriptor{width, height, depthBits, filter});
}

void CommandBuffer::ReleaseTemporaryRT(int nameId) {
    Push(Op::ReleaseTemporary).id = nameId;
}

void CommandBuffer::Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest,
                         const Material* material, int pass) {
    // The material is kept as a pointer and must live until the buffer has run. Source and
    // destination are kept as identifiers, so they may name a temporary that an earlier command of
    // the same buffer creates.
    Command& c = Push(Op::Blit);
    c.a = source;
    c.b = dest;
    c.material = material;
    c.pass = pass;
}

void CommandBuffer::SetGlobalTexture(int nameId, const RenderTargetIdentifier& texture) {
    Command& c = Push(Op::SetGlobalTexture);
    c.id = nameId;
    c.a = texture;
}

void CommandBuffer::SetGlobalFloat(int nameId, float value) {
    Command& c = Push(Op::SetGlobalFloat);
    c.id = nameId;
    c.value = value;
}

void CommandBuffer::SetRenderTarget(const RenderTargetIdentifier& color,
                                    const RenderTargetIdentifier& depth) {
    Command& c = Push(Op::SetTarget);
    c.a = color;
    c.b = depth;
}

void CommandBuffer::ClearRenderTarget(bool clearDepth, bool clearColor, Color background, float depth) {
    Command& c = Push(Op::Clear);
    // flagA stands for depth and flagB for colour, and ExecuteCommandBuffer tests them in that
    // sense; with both false the command changes nothing.
    c.flagA = clearDepth;
    c.flagB = clearColor;
    c.color = background;
    c.value = depth;
}

void CommandBuffer::DrawMesh(const Mesh* mesh, const glm::mat4& matrix, const Material* material, int pass) {
    // The matrix is copied, but mesh and material stay pointers that must remain valid until the
    // buffer has been executed.
    Command& c = Push(Op::Draw);
    c.mesh = mesh;
    c.matrix = matrix;
    c.material = material;
    c.pass = pass;
}

namespace {

// `free` owns the idle buffers. One that is handed out belongs to its borrower and is only counted
// in `outstanding`, which is the number of Get calls less the number of non-null Release calls.
struct BufferPool {
    std::vector<std::unique_ptr<CommandBuffer>> free;
    int outstanding = 0;
};

BufferPool& Buffers() {
    static BufferPool pool;
    return pool;
}

}  // namespace

// Reuses the buffer released last, or makes one when none is idle. The caller gets the ownership
// as a raw pointer and must give it back through Release, or the buffer leaks and `outstanding`
// stays raised.
CommandBuffer* CommandBufferPool::Get(std::string_view name) {
    auto& p = Buffers();
    std::unique_ptr<CommandBuffer> buffer;
    if (!p.free.empty()) {
        buffer = std::move(p.free.back());
        p.free.pop_back();
    } else {
        buffer = std::make_unique<CommandBuffer>();
    }
    buffer->Clear();
    // Skips building a string when the recycled buffer already has this name, as happens when the
    // same user borrows it again.
    if (buffer->name() != name) {
        buffer->SetName(std::string(name));
    }
    ++p.outstanding;
    return buffer.release();
}

// Takes the ownership back, so a buffer may be released once per Get: a second release would put
// two owners of one pointer into `free`. Null is ignored and not counted.
void CommandBufferPool::Release(CommandBuffer* buffer) {
    if (buffer == nullptr) {
        return;
    }
    auto& p = Buffers();
    // Cleared on return as well as in Get, so an idle buffer does not hold on to what its commands
    // referred to.
    buffer->Clear();
    p.free.emplace_back(buffer);
    --p.outstanding;
}

int CommandBufferPool::outstanding() {
    return Buffers().outstanding;
}

int CommandBufferPool::pooled() {
    return static_cast<int>(Buffers().free.size());
}

// ---- the render context -------------------------------------------------------------------

ScriptableRenderContext::ScriptableRenderContext(Camera* camera) : camera_(camera) {
    // Without a camera the targets are not set here. A SetRenderTarget command can still supply
    // them for mesh draws, but DrawRenderers returns 0.
    if (camera_ != nullptr) {
        color_ = &camera_->colorTarget();
        depth_ = &camera_->depthTarget();
    }
}

// A temporary texture hides a global one with the same id. The camera target gives null, because
// the camera hands it out by reference and there is no shared pointer to answer with; Resolve
// handles that kind itself.
std::shared_ptr<RenderTexture> ScriptableRenderContext::ResolveShared(
    const RenderTargetIdentifier& id) const {
    switch (id.kind) {
        case RenderTargetIdentifier::Kind::Texture:
            return id.texture;
        case RenderTargetIdentifier::Kind::PropertyId:
            if (auto t = TemporaryTextures::FindShared(id.nameId)) {
                return t;
            }
            return GlobalTextures::GetRenderTexture(id.nameId);
        default:
            return nullptr;
    }
}

RenderTexture* ScriptableRenderContext::Resolve(const RenderTargetIdentifier& id) const {
    if (id.kind == RenderTargetIdentifier::Kind::CameraTarget) {
        return camera_ != nullptr ? &camera_->colorTarget() : nullptr;
    }
    if (id.kind == RenderTargetIdentifier::Kind::PropertyId) {
        // Makes the same first choice as ResolveShared, but through a plain pointer, so finding a
        // temporary here needs no shared pointer copy.
        if (auto* t = TemporaryTextures::Find(id.nameId)) {
            return t;
        }
    }
    // The shared pointer dies at the end of this statement. The raw result stays valid only while
    // the identifier or the global table still holds the texture.
    return ResolveShared(id).get();
}

namespace {

std::string Describe(const RenderTargetIdentifier& id) {
    switch (id.kind) {
        case RenderTargetIdentifier::Kind::CameraTarget:
            return "the camera target";
        case RenderTargetIdentifier::Kind::PropertyId:
            return "'" + ShaderProperty::Name(id.nameId) + "'";
        case RenderTargetIdentifier::Kind::Texture:
            return "texture '" + (id.texture ? id.texture->name() : std::string()) + "'";
        default:
            return "no target";
    }
}

}  // namespace

// Runs the commands in recorded order. An exception drops the rest but keeps what has been done,
// including a changed target. The buffer is not emptied, so running it again repeats it; callers
// clear it before recording anew.
void ScriptableRenderContext::ExecuteCommandBuffer(CommandBuffer& buffer) {
    // For commands that cannot go on without a texture: turns a name that resolves to nothing into
    // an error with the buffer's name and the target's description.
    auto need = [&](const RenderTargetIdentifier& id) -> RenderTexture& {
        RenderTexture* t = Resolve(id);
        if (t == nullptr) {
            throw std::runtime_error("Failed to run command buffer '" + buffer.name() + "': " + Describe(id) +
                                     " names no texture");
        }
        return *t;
    };
    for (const auto& c : buffer.commands_) {
        switch (c.op) {
            case CommandBuffer::Op::GetTemporary:
                TemporaryTextures::Get(c.id, c.descriptor);
                break;
            case CommandBuffer::Op::ReleaseTemporary:
                TemporaryTextures::Release(c.id);
                break;
            case CommandBuffer::Op::Blit: {
                RenderTexture& src = need(c.a);
                RenderTexture& dst = need(c.b);
                render::Blit(src.view(), dst, c.material, c.pass);
                break;
            }
            case CommandBuffer::Op::SetGlobalTexture:
                // ResolveShared answers null for the camera target, so without this check the
                // global would be set to nothing instead of reporting the mistake.
                if (c.a.kind == RenderTargetIdentifier::Kind::CameraTarget) {
                    throw std::runtime_error("Failed to run command buffer '" + buffer.name() +
                                             "': the camera target cannot be a global texture");
                }
                // Unlike the blit and target commands, a name that finds no texture is no error
                // here; Set is then handed null.
                GlobalTextures::Set(c.id, ResolveShared(c.a));
                break;
            case CommandBuffer::Op::SetGlobalFloat:
                GlobalTextures::SetFloat(c.id, c.value);
                break;
            case CommandBuffer::Op::SetTarget:
                // Both identifiers must name a texture. The choice outlasts the buffer: later
                // buffers and DrawRenderers calls on this context keep it until the next
                // SetRenderTarget.
                color_ = &need(c.a);
                depth_ = &need(c.b);
                break;
            case CommandBuffer::Op::Clear:
                if (color_ != nullptr && c.flagB) {
                    color_->Clear(c.color);
                }
                if (depth_ != nullptr && c.flagA) {
                    depth_->ClearDepth(c.value);
                }
                break;
            case CommandBuffer::Op::Draw:
                if (c.mesh != nullptr && color_ != nullptr) {
                    // With a camera the recorded matrix goes from object to world space; without
                    // one it must already lead to clip space. `mvp` is a local because DrawParams
                    // only points at it.
                    glm::mat4 mvp = camera_ != nullptr ? camera_->worldToClipMatrix() * c.matrix : c.matrix;
                    render::DrawParams p;
                    p.material = c.material;
                    p.pass = c.pass;
                    p.objectToClip = &mvp;
                    render::DrawMesh(*color_, *c.mesh, p);
                }
                break;
        }
    }
}

// Collects every matching pair of renderer and shader pass, sorts the pairs and draws them to the
// current colour target. The result counts draws, not renderers: one renderer with two matching
// passes adds 2.
int ScriptableRenderContext::DrawRenderers(const DrawingSettings& drawing,
                                           const FilteringSettings& filtering) {
    if (camera_ == nullptr || color_ == nullptr) {
        return 0;
    }
    struct Item {
        Renderer* renderer;
        const Material* material;
        const Mesh* mesh;
        int queue;
        float distance;
        int pass;
        int order;  // collection order: the last tie-breaker, so sorting needs no stable buffer
    };
    // Kept per thread so its capacity is reused from call to call. Pointers left over from the
    // last call are cleared before anything reads them.
    thread_local std::vector<Item> items;
    items.clear();
    const Vector3 eye = camera_->transform().position();
    const Vector3 forward = camera_->transform().rotation() * Vector3{0, 0, 1};
    const std::uint32_t culling = static_cast<std::uint32_t>(camera_->cullingMask);
    thread_local std::vector<Renderer*> renderers;
    Renderer::GetAll(renderers);
    for (Renderer* r : renderers) {
        const Material* material = r->sharedMaterial().get();
        const Mesh* mesh = r->mesh();
        if (material == nullptr || material->destroyed() || mesh == nullptr || !material->shader()) {
            continue;
        }
        int layer = r->gameObject()->layer();
        // The camera's own mask comes first and the filter's layerMask is tested later in Accepts,
        // so a renderer must be allowed by both. The range check again protects the shift.
        if (layer < 0 || layer > 31 || (culling & (1u << layer)) == 0) {
            continue;
        }
        int queue = ShaderPasses::RenderQueueOf(*material);
        if (!filtering.Accepts(*r, queue)) {
            continue;
        }
        const std::string& shader = material->shader()->name();
        // Depth along the view direction, as the sorting of draws wants it.
        const Vector3 to = r->transform().position() - eye;
        // A dot product with the view direction, not the straight-line distance: from an eye at
        // the origin looking along +z, an object at (3, 0, 4) has distance 4, not 5. Objects
        // behind the eye come out negative.
        float distance = to.x * forward.x + to.y * forward.y + to.z * forward.z;
        int passes = ShaderPasses::PassCount(shader);
        for (int p = 0; p < passes; ++p) {
            const ShaderPass* pass = ShaderPasses::Find(shader, p);
            // A pass without a fragment kernel, such as one made for blits only, has nothing to
            // draw a mesh with and is left out even when its tag matches.
            if (pass != nullptr && pass->fragment &&
                std::find(drawing.shaderTags.begin(), drawing.shaderTags.end(), pass->tag) !=
                    drawing.shaderTags.end()) {
                items.push_back({r, material, mesh, queue, distance, p, static_cast<int>(items.size())});
            }
        }
    }
    switch (drawing.sorting) {
        case SortingCriteria::CommonOpaque:
            // Lower queues first, then near to far, so that with a depth test near surfaces can
            // hide the pixels of those behind them.
            std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                if (a.queue != b.queue) {
                    return a.queue < b.queue;
                }
                return a.distance != b.distance ? a.distance < b.distance : a.order < b.order;
            });
            break;
        case SortingCriteria::CommonTransparent:
            // Sorting layer and order outrank queue and distance. What remains equal goes far to
            // near, since blending needs the background in place first: of distances 4 and 9, the
            // 9 is drawn first here and the 4 in the opaque order.
            std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
                if (a.renderer->sortingLayerID != b.renderer->sortingLayerID) {
                    return a.renderer->sortingLayerID < b.renderer->sortingLayerID;
                }
                if (a.renderer->sortingOrder != b.renderer->sortingOrder) {
                    return a.renderer->sortingOrder < b.renderer->sortingOrder;
                }
                if (a.queue != b.queue) {
                    return a.queue < b.queue;
                }
                return a.distance != b.distance ? a.distance > b.distance : a.order < b.order;
            });
            break;
        case SortingCriteria::None:
            break;
    }
    const glm::mat4 worldToClip = camera_->worldToClipMatrix();
    for (const Item& item : items) {
        glm::mat4 mvp = worldToClip * item.renderer->localToWorldMatrix();
        render::DrawParams p;
        p.material = item.material;
        p.pass = item.pass;
        p.objectToClip = &mvp;
        render::DrawMesh(*color_, *item.mesh, p);
    }
    return static_cast<int>(items.size());
}

// Keeps a plain pointer, so the pass's owner must keep it alive until RenderCamera has finished
// its cleanup. Null is ignored.
void ScriptableRenderer::EnqueuePass(ScriptableRenderPass* pass) {
    if (pass != nullptr) {
        passes_.push_back(pass);
    }
}

// ---- the pipeline -------------------------------------------------------------------------

namespace {

struct Callback {
    int id;
    RenderPassEvent event;
    RenderPipeline::CameraCallback fn;
};

// Callbacks, outputs and consumers take their ids from the one `nextId`, so an id means one
// registration throughout. An output has an entry in both maps under its id. As ids grow and the
// maps are ordered, outputs and consumers run in the order they were added.
struct PipelineState {
    std::vector<std::shared_ptr<ScriptableRendererFeature>> features;
    std::vector<Callback> cameraCallbacks;
    std::map<int, std::function<void()>> outputs;
    std::map<int, std::function<bool()>> consumers;
    int nextId = 1;
    long long frames = 0;
    bool screenDrawn = false;
    bool screenCleared = false;  // by a camera or ClearScreenOnce, this frame
    bool onDemand = false;
    bool requested = false;
    bool drawing = true;
    ScriptableRenderer renderer;
};

PipelineState& State() {
    static PipelineState state;
    return state;
}

// Runs fn, logging an exception with what describe() answers (built only then).
template <class Describe, class Fn>
void Guard(Describe&& describe, Fn&& fn) {
    // Keeps one failing feature, pass or output from stopping the rest of the frame. Only
    // std::exception and types derived from it are caught; anything else travels on to the caller.
    try {
        fn();
    } catch (const std::exception& e) {
        Log::Exception("[Render] Failed to " + describe() + ": " + e.what() + "\n" + CaptureStackTrace(1));
    }
}

// One step of a camera's frame: a built-in draw, a callback or an enqueued pass.
struct Step {
    int event;
    int kind;  // 0 callback or pass, 1 built-in draw (after the others of its event)
    int order;
    int builtin;  // 0 opaque, 1 transparent
    // Exactly one of `callback` and `pass` is set for kind 0, and neither for kind 1. `callback`
    // points into cameraCallbacks, so that list must not change while the steps run.
    const Callback* callback;
    ScriptableRenderPass* pass;
};

// All passes are configured before the first step and cleaned up after the last one. A temporary
// texture requested in one pass's Configure is therefore there for the other steps of this camera
// too, until something releases it.
void RenderCamera(Camera& camera) {
    auto& s = State();
    RenderTexture& target = camera.colorTarget();
    // SolidColor clears colour and depth, Depth clears depth alone, and Nothing keeps both, so
    // that such a camera draws over what is already in its target.
    if (camera.clearFlags == CameraClearFlags::SolidColor) {
        target.Clear(camera.backgroundColor);
    }
    if (camera.clearFlags != CameraClearFlags::Nothing) {
        target.ClearDepth();
    }
    RenderingData data;
    data.cameraData.camera = &camera;
    data.cameraData.cameraTargetDescriptor = camera.targetDescriptor();
    // Features enqueue anew for each camera, so the list starts empty and a feature may add
    // different passes for different cameras.
    s.renderer.Clear();
    for (auto& f : s.features) {
        if (f->isActive) {
            Guard(
                [&] {
                    return "add the passes of feature '" + f->name + "' for camera '" + camera.name() + "'";
                },
                [&] { f->AddRenderPasses(s.renderer, data); });
        }
    }
    thread_local std::vector<Step> steps;
    steps.clear();
    int order = 0;
    // The built-in draws take orders 0 and 1, yet their kind of 1 still places them after the
    // callbacks and passes of the same event.
    steps.push_back(
        {static_cast<int>(RenderPassEvent::BeforeRenderingOpaques), 1, order++, 0, nullptr, nullptr});
    steps.push_back(
        {static_cast<int>(RenderPassEvent::BeforeRenderingTransparents), 1, order++, 1, nullptr, nullptr});
    for (const auto& cb : s.cameraCallbacks) {
        steps.push_back({static_cast<int>(cb.event), 0, order++, 0, &cb, nullptr});
    }
    for (ScriptableRenderPass* p : s.renderer.passes()) {
        steps.push_back({static_cast<int>(p->renderPassEvent), 0, order++, 0, nullptr, p});
    }
    // Keys are unique (order breaks ties), so an unstable sort keeps the order and allocates nothing.
    std::sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
        // A callback at BeforeRenderingOpaques has kind 0 and order 2, the opaque draw kind 1 and
        // order 0. Kind is compared before order, so the callback runs first. Within one event
        // callbacks also precede passes, having been numbered earlier.
        if (a.event != b.event) {
            return a.event < b.event;
        }
        return a.kind != b.kind ? a.kind < b.kind : a.order < b.order;
    });

    ScriptableRenderContext context(&camera);
    CommandBuffer* cmd = CommandBufferPool::Get("Configure");
    for (ScriptableRenderPass* p : s.renderer.passes()) {
        Guard([&] { return "configure pass '" + p->name() + "'"; },
              [&] {
                  p->Configure(*cmd, data.cameraData.cameraTargetDescriptor);
                  // Runs on the context that the steps use, so a render target set in Configure
                  // stays in force for them until another command changes it.
                  context.ExecuteCommandBuffer(*cmd);
              });
        // Outside the guard on purpose: a pass that threw halfway leaves its recorded commands
        // behind, and they must not run with those of the next pass.
        cmd->Clear();
    }
    for (const Step& step : steps) {
        if (step.kind == 1) {
            Guard([&] { return "draw the renderers of camera '" + camera.name() + "'"; },
                  [&] {
                      // Built once, as the settings hold a list of tag strings that would
                      // otherwise be made anew for each camera and frame.
                      static const DrawingSettings opaque =
                          DefaultDrawingSettings(SortingCriteria::CommonOpaque);
                      static const DrawingSettings transparent =
                          DefaultDrawingSettings(SortingCriteria::CommonTransparent);
                      FilteringSettings filter;
                      filter.renderQueueRange =
                          step.builtin == 0 ? RenderQueueRange::opaque() : RenderQueueRange::transparent();
                      context.DrawRenderers(step.builtin == 0 ? opaque : transparent, filter);
                  });
        } else if (step.callback != nullptr) {
            Guard([&] { return "draw for camera '" + camera.name() + "'"; },
                  [&] { step.callback->fn(camera, context); });
        } else {
            Guard([&] { return "run pass '" + step.pass->name() + "' for camera '" + camera.name() + "'"; },
                  [&] { step.pass->Execute(context, data); });
        }
    }
    for (ScriptableRenderPass* p : s.renderer.passes()) {
        Guard([&] { return "clean up pass '" + p->name() + "'"; },
              [&] {
                  // The buffer is empty again at this point; what the pass records, such as
                  // releasing its temporary textures, is executed right after.
                  p->FrameCleanup(cmd);
                  context.ExecuteCommandBuffer(*cmd);
              });
        cmd->Clear();
    }
    CommandBufferPool::Release(cmd);
    // Drops the pass pointers before returning, because a feature and the passes it owns may be
    // removed before the next camera is drawn.
    s.renderer.Clear();
}

}  // namespace

void RenderPipeline::AddFeature(std::shared_ptr<ScriptableRendererFeature> feature) {
    if (!feature) {
        return;
    }
    // Runs before the feature is stored, so one whose Create throws is not added and the exception
    // reaches the caller.
    feature->Create();
    State().features.push_back(std::move(feature));
}

// Compares by address and removes every entry of that feature; an unknown pointer changes nothing.
void RenderPipeline::RemoveFeature(const ScriptableRendererFeature* feature) {
    auto& f = State().features;
    f.erase(std::remove_if(f.begin(), f.end(), [feature](auto& p) { return p.get() == feature; }), f.end());
}

const std::vector<std::shared_ptr<ScriptableRendererFeature>>& RenderPipeline::features() {
    return State().features;
}

// Callbacks of the same event run in the order they were added. The id returned is what
// RemoveCallback takes.
int RenderPipeline::AddCameraCallback(RenderPassEvent event, CameraCallback callback) {
    auto& s = State();
    int id = s.nextId++;
    s.cameraCallbacks.push_back({id, event, std::move(callback)});
    return id;
}

// An output is also a consumer. Without `wantsFrame` it counts as wanting every frame, so a single
// such output keeps frames drawn even in on-demand mode.
int RenderPipeline::AddFrameOutput(std::function<void()> output, std::function<bool()> wantsFrame) {
    auto& s = State();
    int id = s.nextId++;
    s.outputs.emplace(id, std::move(output));
    s.consumers.emplace(
        id, wantsFrame ? std::move(wantsFrame) : [] { return true; });
    return id;
}

// Has a say in whether a frame is drawn but is not called when it is finished, unlike an output.
int RenderPipeline::AddFrameConsumer(std::function<bool()> wantsFrame) {
    auto& s = State();
    int id = s.nextId++;
    s.consumers.emplace(id, std::move(wantsFrame));
    return id;
}

void RenderPipeline::SetDrawOnDemand(bool onDemand) {
    State().onDemand = onDemand;
}

// Several requests before the next on-demand frame make one drawn frame, since they only set a
// flag.
void RenderPipeline::RequestFrame() {
    State().requested = true;
}

bool RenderPipeline::drawingThisFrame() {
    return State().drawing;
}

// An output has to leave both maps, or its wish for frames would outlive it. An id that is not
// registered is harmless here.
void RenderPipeline::RemoveCallback(int id) {
    auto& s = State();
    s.outputs.erase(id);
    s.consumers.erase(id);
    auto& c = s.cameraCallbacks;
    c.erase(std::remove_if(c.begin(), c.end(), [id](auto& cb) { return cb.id == id; }), c.end());
}

// Looks through outputs and camera callbacks; an id from AddFrameConsumer answers false.
bool RenderPipeline::HasCallback(int id) {
    auto& s = State();
    return s.outputs.count(id) > 0 || std::any_of(s.cameraCallbacks.begin(), s.cameraCallbacks.end(),
                                                  [id](auto& cb) { return cb.id == id; });
}

void RenderPipeline::RenderFrame() {
    static std::vector<Camera*> cameras;
    auto& s = State();
    s.screenDrawn = false;
    s.screenCleared = false;
    // The exchange takes the request and resets it in one step, so it pays for one frame. It is
    // evaluated only in on-demand mode; otherwise a pending request stays set.
    s.drawing = !s.onDemand || std::exchange(s.requested, false);
    // Asks until the first yes, so a consumer is not asked in every frame and must not count
    // frames by its calls. One that throws leaves `drawing` false and the next is asked.
    for (auto& consumer : s.consumers) {
        if (s.drawing) {
            break;
        }
        // Not a structured binding: clang before 16 cannot capture one.
        auto& wants = consumer.second;
        Guard([] { return std::string("ask whether the frame's picture is wanted"); },
              [&] { s.drawing = wants(); });
    }
    if (!s.drawing) {
        return;
    }
    Camera::GetAllCameras(cameras);
    // The frame is not counted, but `drawing` stays true, so ClearScreenOnce can still clear the
    // screen image.
    if (cameras.empty()) {
        return;
    }
    ++s.frames;
    for (Camera* camera : cameras) {
        if (!camera->targetTexture()) {
            // The first camera on the screen must not show the last frame's picture. If it does
            // not clear the colour itself, the image is made black here; later screen cameras draw
            // over what is there.
            if (!s.screenDrawn && camera->clearFlags != CameraClearFlags::SolidColor) {
                ScreenImage().Clear({0, 0, 0, 1});
            }
            s.screenDrawn = true;
            s.screenCleared = true;
        }
        RenderCamera(*camera);
    }
}

bool RenderPipeline::screenDrawnThisFrame() {
    return State().screenDrawn;
}

// Covers frames in which no camera has drawn to the screen, for instance when all of them render
// into textures. RenderFrame resets the flag, so at most one clear happens per frame.
void RenderPipeline::ClearScreenOnce() {
    auto& s = State();
    if (s.screenCleared || !s.drawing) {
        return;  // cleared already, or a frame nobody takes: the image stays as it was
    }
    s.screenCleared = true;
    Color background{0, 0, 0, 1};
    // The first camera without a target texture decides alone, hence the break outside the inner
    // test: if it does not clear to a solid colour, the background stays black.
    for (Camera* c : Camera::allCameras()) {
        if (!c->targetTexture()) {
            if (c->clearFlags == CameraClearFlags::SolidColor) {
                background = c->backgroundColor;
            }
            break;
        }
    }
    ScreenImage().Clear(background);
}

// Outputs are called for frames that were not drawn as well; drawingThisFrame tells them apart.
// Each is guarded, so a failed write still lets the others run and the temporary textures end
// their frame.
void RenderPipeline::FinishFrame() {
    for (auto& [id, output] : State().outputs) {
        Guard([] { return std::string("write the frame's pictures"); }, output);
    }
    TemporaryTextures::EndFrame();
}

long long RenderPipeline::framesRendered() {
    return State().frames;
}

// Drops all registrations and returns the flags to their starting values. `nextId` is left
// running, so an id handed out before the reset cannot match a later registration.
void RenderPipeline::Reset() {
    auto& s = State();
    s.features.clear();
    s.cameraCallbacks.clear();
    s.outputs.clear();
    s.consumers.clear();
    s.frames = 0;
    s.screenDrawn = false;
    s.screenCleared = false;
    s.onDemand = false;
    s.requested = false;
    s.drawing = true;
    s.renderer.Clear();
    TemporaryTextures::Reset();
    GlobalTextures::Reset();
}

}  // namespace engine
