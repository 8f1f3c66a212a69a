// The scriptable render pipeline of the engine stand-in: command buffers and their pool, the
// render context that executes them and draws filtered renderers, render passes scheduled at
// render-pass events, render features that add passes per camera, and the pipeline that renders
// every camera once a frame (the frame loop calls RenderFrame before the immediate-mode layer).
//
// Per camera, in drawing order (Camera::allCameras):
//   1. the camera's colour target is cleared by its clear flags;
//   2. every active feature's AddRenderPasses may enqueue passes;
//   3. Configure of each enqueued pass, with the camera's texture descriptor;
//   4. by render-pass event: the opaque renderers at BeforeRenderingOpaques, the transparent
//      ones at BeforeRenderingTransparents, camera callbacks and enqueued passes at theirs (at
//      one event, callbacks run first, then passes, then the built-in draw);
//   5. FrameCleanup of each enqueued pass.
// Interface canvases of a camera draw in its frame through a camera callback; overlay canvases
// draw over the finished camera images (end-of-frame hooks).
// After the last camera and the immediate-mode layer, the frame outputs run (captures, the
// window) and temporary textures still held are released with a warning.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <glm/mat4x4.hpp>

#include "engine/core/Math.h"
#include "engine/gfx/Mesh.h"
#include "engine/gfx/RenderTexture.h"

namespace engine {

class Camera;
class Material;
class Renderer;

enum class RenderPassEvent : int {
    BeforeRendering = 0,
    BeforeRenderingOpaques = 250,
    AfterRenderingOpaques = 300,
    BeforeRenderingTransparents = 450,
    AfterRenderingTransparents = 500,
    BeforeRenderingPostProcessing = 550,
    AfterRenderingPostProcessing = 600,
    AfterRendering = 1000,
};

struct RenderQueueRange {
    int lowerBound = 0;
    int upperBound = 5000;
    static RenderQueueRange all() { return {0, 5000}; }
    static RenderQueueRange opaque() { return {0, 2500}; }
    static RenderQueueRange transparent() { return {2501, 5000}; }
    bool Contains(int queue) const { return queue >= lowerBound && queue <= upperBound; }
};

struct FilteringSettings {
    RenderQueueRange renderQueueRange = RenderQueueRange::all();
    int layerMask = -1;
    std::uint32_t renderingLayerMask = 0xffffffffu;
    bool excludeMotionVectorObjects = false;
    // Whether `renderer` passes every filter.
    bool Accepts(const Renderer& renderer, int queue) const;
};

enum class SortingCriteria {
    None,
    CommonOpaque,       // render queue, then front to back
    CommonTransparent,  // sorting layer, sorting order, render queue, then back to front
};

struct DrawingSettings {
    std::vector<std::string> shaderTags;  // pass light-mode tags, in order
    SortingCriteria sorting = SortingCriteria::CommonOpaque;
};

// A render target as commands name it: the current camera's target, a texture held by a
// temporary or global property id, or a texture directly.
struct RenderTargetIdentifier {
    enum class Kind { None, CameraTarget, PropertyId, Texture };
    Kind kind = Kind::None;
    int nameId = -1;
    std::shared_ptr<RenderTexture> texture;

    RenderTargetIdentifier() = default;
    static RenderTargetIdentifier CameraTarget() {
        RenderTargetIdentifier r;
        r.kind = Kind::CameraTarget;
        return r;
    }
    static RenderTargetIdentifier Property(int id) {
        RenderTargetIdentifier r;
        r.kind = Kind::PropertyId;
        r.nameId = id;
        return r;
    }
    static RenderTargetIdentifier Of(std::shared_ptr<RenderTexture> t) {
        RenderTargetIdentifier r;
        r.kind = Kind::Texture;
        r.texture = std::move(t);
        return r;
    }
    bool operator==(const RenderTargetIdentifier& o) const {
        return kind == o.kind && nameId == o.nameId && texture == o.texture;
    }
};

// A render-target handle named by a shader property ("tempTexture" -> its id).
struct RenderTargetHandle {
    int id = -1;
    void Init(std::string_view name);
    RenderTargetIdentifier Identifier() const { return RenderTargetIdentifier::Property(id); }
};

class ScriptableRenderContext;

// A list of recorded commands, run by ScriptableRenderContext::ExecuteCommandBuffer. Recording
// allocates only while the list grows beyond what it held before.
class CommandBuffer {
  public:
    explicit CommandBuffer(std::string name = {}) : name_(std::move(name)) {}
    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }

    void GetTemporaryRT(int nameId, const RenderTextureDescriptor& descriptor);
    void GetTemporaryRT(int nameId, int width, int height, int depthBits, FilterMode filter);
    void ReleaseTemporaryRT(int nameId);
    // Copies `source` into `dest` through the material's pass (a plain copy without one).
    void Blit(const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest,
              const Material* material = nullptr, int pass = 0);
    void SetGlobalTexture(int nameId, const RenderTargetIdentifier& texture);
    void SetGlobalFloat(int nameId, float value);
    void SetRenderTarget(const RenderTargetIdentifier& color, const RenderTargetIdentifier& depth);
    void SetRenderTarget(const RenderTargetIdentifier& color) { SetRenderTarget(color, color); }
    void ClearRenderTarget(bool clearDepth, bool clearColor, Color background, float depth = 1.0f);
    // Draws `mesh` with object-to-world `matrix` into the active target through the camera.
    void DrawMesh(const Mesh* mesh, const glm::mat4& matrix, const Material* material, int pass = 0);
    void Clear() { commands_.clear(); }
    int commandCount() const { return static_cast<int>(commands_.size()); }

  private:
    friend class ScriptableRenderContext;
    enum class Op {
        GetTemporary,
        ReleaseTemporary,
        Blit,
        SetGlobalTexture,
        SetGlobalFloat,
        SetTarget,
        Clear,
        Draw
    };
    struct Command {
        Op op = Op::Clear;
        int id = -1;
        RenderTextureDescriptor descriptor;
        RenderTargetIdentifier a, b;
        const Material* material = nullptr;
        const Mesh* mesh = nullptr;
        int pass = 0;
        Color color;
        float value = 0;
        bool flagA = false, flagB = false;
        glm::mat4 matrix{1.0f};
    };
    Command& Push(Op op) {
        Command& c = commands_.emplace_back();
        c.op = op;
        return c;
    }
    std::string name_;
    std::vector<Command> commands_;
};

// Command buffers for reuse: Get hands one out (cleared, renamed), Release takes it back.
class CommandBufferPool {
  public:
    static CommandBuffer* Get(std::string_view name = {});
    static void Release(CommandBuffer* buffer);
    static int outstanding();
    static int pooled();
};

// What a pass sees of the camera being rendered.
struct CameraData {
    Camera* camera = nullptr;
    RenderTextureDescriptor cameraTargetDescriptor;
    bool isSceneViewCamera = false;
};
struct RenderingData {
    CameraData cameraData;
};

class ScriptableRenderContext {
  public:
    explicit ScriptableRenderContext(Camera* camera);
    Camera* camera() const { return camera_; }

    // Runs the buffer's commands now, in order. Throws std::runtime_error for a target that
    // names nothing (the caller's boundary logs it).
    void ExecuteCommandBuffer(CommandBuffer& buffer);
    // Draws the enabled renderers that the camera's culling mask and `filtering` accept, with
    // their shader passes whose tag is in `drawing`, sorted by `drawing.sorting`. Answers how
    // many renderer passes were drawn.
    int DrawRenderers(const DrawingSettings& drawing, const FilteringSettings& filtering);

    RenderTexture* activeColor() const { return color_; }
    RenderTexture* activeDepth() const { return depth_; }
    // Resolves an identifier to a texture; null when it names nothing.
    RenderTexture* Resolve(const RenderTargetIdentifier& id) const;
    std::shared_ptr<RenderTexture> ResolveShared(const RenderTargetIdentifier& id) const;

  private:
    Camera* camera_;
    RenderTexture* color_ = nullptr;
    RenderTexture* depth_ = nullptr;
};

class ScriptableRenderPass {
  public:
    virtual ~ScriptableRenderPass() = default;
    RenderPassEvent renderPassEvent = RenderPassEvent::AfterRenderingOpaques;

    virtual void Configure(CommandBuffer& cmd, const RenderTextureDescriptor& cameraTextureDescriptor) {
        (void)cmd;
        (void)cameraTextureDescriptor;
    }
    virtual void Execute(ScriptableRenderContext& context, RenderingData& renderingData) = 0;
    // After the camera; `cmd` is never null when the pipeline calls it.
    virtual void FrameCleanup(CommandBuffer* cmd) { (void)cmd; }
    virtual std::string name() const { return "RenderPass"; }

  protected:
    // Records a blit into `cmd` (what passes use for their last copy).
    void Blit(CommandBuffer& cmd, const RenderTargetIdentifier& source, const RenderTargetIdentifier& dest,
              const Material* material = nullptr, int pass = 0) {
        cmd.Blit(source, dest, material, pass);
    }
};

// The per-camera renderer that features add their passes to.
class ScriptableRenderer {
  public:
    RenderTargetIdentifier cameraColorTarget() const { return RenderTargetIdentifier::CameraTarget(); }
    RenderTargetIdentifier cameraDepthTarget() const { return RenderTargetIdentifier::CameraTarget(); }
    void EnqueuePass(ScriptableRenderPass* pass);
    const std::vector<ScriptableRenderPass*>& passes() const { return passes_; }
    void Clear() { passes_.clear(); }

  private:
    std::vector<ScriptableRenderPass*> passes_;
};

class ScriptableRendererFeature {
  public:
    virtual ~ScriptableRendererFeature() = default;
    std::string name;
    bool isActive = true;
    virtual void Create() = 0;
    virtual void AddRenderPasses(ScriptableRenderer& renderer, RenderingData& renderingData) = 0;
};

class RenderPipeline {
  public:
    // Adds a feature (calling its Create) to the pipeline.
    static void AddFeature(std::shared_ptr<ScriptableRendererFeature> feature);
    static void RemoveFeature(const ScriptableRendererFeature* feature);
    static const std::vector<std::shared_ptr<ScriptableRendererFeature>>& features();

    // Runs for every camera at `event` (interface canvases draw this way). Answers an id.
    using CameraCallback = std::function<void(Camera& camera, ScriptableRenderContext& context)>;
    static int AddCameraCallback(RenderPassEvent event, CameraCallback callback);
    // Runs once a frame after everything is drawn (captures, the window). `wantsFrame` tells
    // whether the output takes this frame's picture (without it: every frame's).
    static int AddFrameOutput(std::function<void()> output, std::function<bool()> wantsFrame = {});
    // Something besides the outputs that takes a frame's picture when `wantsFrame` answers true.
    static int AddFrameConsumer(std::function<bool()> wantsFrame);
    static void RemoveCallback(int id);
    // Whether a camera callback or frame output of that id is installed (Reset drops them all).
    static bool HasCallback(int id);

    // Off (the default): every frame draws. On: a frame draws (cameras, interface canvases, the
    // immediate-mode layer) only when an output or a consumer wants its picture, or after
    // RequestFrame; the other frames keep the images as they were and rasterise nothing, while
    // scene updates, layout and mesh rebuilds go on as usual.
    static void SetDrawOnDemand(bool onDemand);
    // The next frame draws, whoever else wants it (a reader of a render texture asks for it).
    static void RequestFrame();
    // Whether this frame draws (decided when RenderFrame starts; true outside frames).
    static bool drawingThisFrame();

    // Renders every camera (the frame loop calls this) when the frame draws. The screen image is
    // cleared once, by the first camera that draws to it (to black when that camera does not
    // clear colour).
    static void RenderFrame();
    // Whether a camera drew to the screen image in this frame's RenderFrame (interface canvases
    // then draw over it instead of clearing it).
    static bool screenDrawnThisFrame();
    // Clears the screen image to what a screen shows where nothing is drawn (the background of
    // the first camera that draws to the screen, else opaque black) unless a camera or an earlier
    // call already did in this frame, or the frame does not draw (drawingThisFrame). Whatever
    // draws to the screen calls this first.
    static void ClearScreenOnce();
    // Frame outputs, then the temporary pool's end-of-frame release.
    static void FinishFrame();
    // Frames rendered since the last reset.
    static long long framesRendered();

    // Drops features, callbacks, the pools and global textures (FrameLoop::Reset).
    static void Reset();
};

// The settings the built-in draws use: tags "SRPDefaultUnlit" and "UniversalForward".
DrawingSettings DefaultDrawingSettings(SortingCriteria sorting);

}  // namespace engine
