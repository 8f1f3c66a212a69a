/*
 * Checks the object model through what a frame does to it: callback order, activation, lookup,
 * destruction, transforms, physics steps and the wake-up of the pacing sleep. Most tests build
 * objects, advance a controlled clock with Frame(dt) and compare the callbacks that Recorder
 * components wrote to one shared list. Frame lengths are chosen against the 0.02 s physics step,
 * so 0.02 gives one FixedUpdate and 0.001 gives none. The sleep test needs no objects and works on
 * process-wide wake state, which it drains first.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/core/Application.h"
#include "engine/core/FrameWake.h"
#include "engine/core/GameObject.h"
#include "engine/core/Scene.h"
#include "engine/core/Time.h"
#include "engine/loop/FrameLoop.h"
#include "support/EngineFixture.h"

using namespace engine;
using moonport::test::EngineTest;
using moonport::test::LogCapture;

namespace {

// Shared by all Recorders, so the order between objects is kept as well. It outlives a single
// test, which is why the fixture clears it after the base SetUp.
std::vector<std::string> g_events;

// Writes "tag.Callback" for each lifecycle call. It changes nothing else, so the list is exactly
// what the engine called, in order.
struct Recorder : Component {
    explicit Recorder(std::string tag = "r") : tag(std::move(tag)) {}
    std::string tag;
    void Awake() override { g_events.push_back(tag + ".Awake"); }
    void OnEnable() override { g_events.push_back(tag + ".OnEnable"); }
    void Start() override { g_events.push_back(tag + ".Start"); }
    void FixedUpdate() override { g_events.push_back(tag + ".FixedUpdate"); }
    void Update() override { g_events.push_back(tag + ".Update"); }
    void LateUpdate() override { g_events.push_back(tag + ".LateUpdate"); }
    void OnDisable() override { g_events.push_back(tag + ".OnDisable"); }
    void OnDestroy() override { g_events.push_back(tag + ".OnDestroy"); }
};

// A second component type without behaviour, used where a lookup must tell types apart or a handle
// needs a component.
struct Other : Component {};

class CoreTest : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        g_events.clear();
    }
};

}  // namespace

TEST_F(CoreTest, LifecycleRunsInFrameOrder) {
    auto* go = GameObject::Create("A");
    go->AddComponent<Recorder>("a");
    // On an active object Awake and OnEnable run inside AddComponent. Start waits for the next
    // frame and there comes before the first FixedUpdate.
    EXPECT_EQ(g_events, (std::vector<std::string>{"a.Awake", "a.OnEnable"}));
    g_events.clear();
    Frame(0.02);  // exactly one physics step
    EXPECT_EQ(g_events, (std::vector<std::string>{"a.Start", "a.FixedUpdate", "a.Update", "a.LateUpdate"}));
    g_events.clear();
    Destroy(go);
    EXPECT_TRUE(g_events.empty()) << "Destroy waits for the end of the frame";
    // The destroyed object still gets a full Update and LateUpdate before OnDisable and OnDestroy.
    // The frame is far shorter than a physics step, so no FixedUpdate appears.
    Frame(0.001);
    EXPECT_EQ(g_events, (std::vector<std::string>{"a.Update", "a.LateUpdate", "a.OnDisable", "a.OnDestroy"}));
    EXPECT_EQ(GameObject::Find("A"), nullptr);
}

TEST_F(CoreTest, InactiveObjectsAwakeOnActivationAndSkipUpdates) {
    auto* parent = GameObject::Create("P");
    auto* child = GameObject::Create("C", parent);
    // Deactivating the parent before the component is added puts Awake off. The child's own flag
    // stays true; only its state in the hierarchy is inactive.
    parent->SetActive(false);
    child->AddComponent<Recorder>("c");
    EXPECT_TRUE(g_events.empty());
    EXPECT_FALSE(child->activeInHierarchy());
    EXPECT_TRUE(child->activeSelf());
    Frame();
    EXPECT_TRUE(g_events.empty());
    parent->SetActive(true);
    EXPECT_EQ(g_events, (std::vector<std::string>{"c.Awake", "c.OnEnable"}));
    g_events.clear();
    auto* rec = child->GetComponent<Recorder>();
    rec->SetEnabled(false);
    // The repeated call must change nothing, so just one OnDisable is expected.
    rec->SetEnabled(false);
    EXPECT_EQ(g_events, (std::vector<std::string>{"c.OnDisable"}));
    g_events.clear();
    Frame();
    EXPECT_TRUE(g_events.empty()) << "a disabled component neither starts nor updates";
    // OnEnable fires at once and Start follows in the next frame, because the component was
    // disabled before it ever started. Awake isn't repeated.
    rec->SetEnabled(true);
    Frame(0.001);
    EXPECT_EQ(g_events, (std::vector<std::string>{"c.OnEnable", "c.Start", "c.Update", "c.LateUpdate"}));
}

TEST_F(CoreTest, FindsByPathAndNameAndComponentsInHierarchy) {
    auto* root = GameObject::Create("UIRoot");
    auto* canvas = GameObject::Create("RootCanvas", root);
    auto* show = GameObject::Create("ShowArea", canvas);
    auto* hidden = GameObject::Create("Hidden", canvas);
    hidden->AddComponent<Other>();
    hidden->SetActive(false);
    show->AddComponent<Recorder>();

    EXPECT_EQ(GameObject::Find("UIRoot/RootCanvas/ShowArea"), show);
    EXPECT_EQ(GameObject::Find("ShowArea"), show);
    // The full path is correct, so only the inactive state can make this lookup fail.
    EXPECT_EQ(GameObject::Find("UIRoot/RootCanvas/Hidden"), nullptr) << "Find only returns active objects";
    EXPECT_EQ(canvas->FindChild("Hidden"), hidden) << "a child lookup includes inactive ones";
    // Without the argument the search skips inactive objects; passing true includes them.
    EXPECT_EQ(root->GetComponentInChildren<Other>(), nullptr);
    EXPECT_NE(root->GetComponentInChildren<Other>(true), nullptr);
    // The search begins at the object itself, and show carries the Recorder. It never goes
    // downwards, so canvas finds nothing although its child has one.
    EXPECT_NE(show->GetComponentInParent<Recorder>(), nullptr);
    EXPECT_EQ(canvas->GetComponentInParent<Recorder>(), nullptr);
}

TEST_F(CoreTest, HandlesDetectDestructionAndSurvivorsOutliveSceneLoads) {
    auto* keep = GameObject::Create("GameManager");
    DontDestroyOnLoad(keep);
    auto* gone = GameObject::Create("Temp");
    Handle<GameObject> keepHandle(keep);
    Handle<GameObject> goneHandle(gone);
    // Destroying an object must also end handles to its components, here through a handle to the
    // base type.
    Handle<Component> compHandle(static_cast<Component*>(gone->AddComponent<Other>()));

    // A Single scene destroys the old scene's objects during this call, with no frame in between.
    // Only keep, marked beforehand, survives.
    SceneManager::CreateScene("Next", LoadSceneMode::Single);
    EXPECT_FALSE(goneHandle.alive());
    EXPECT_FALSE(compHandle.alive());
    ASSERT_TRUE(keepHandle.alive());
    EXPECT_EQ(GameObject::Find("GameManager"), keep);

    auto* comp = keep->AddComponent<Recorder>("k");
    // OnDestroy has run by the time this returns, unlike with Destroy. The comp pointer must not
    // be used afterwards.
    DestroyImmediate(comp);
    EXPECT_EQ(keep->GetComponent<Recorder>(), nullptr);
    EXPECT_EQ(g_events.back(), "k.OnDestroy");
}

TEST_F(CoreTest, WorldTransformFollowsParent) {
    auto* parent = GameObject::Create("P");
    parent->transform().SetLocalPosition({10, 0, 0});
    parent->transform().SetLocalScale({2, 2, 2});
    parent->transform().SetLocalEulerAngles({0, 90, 0});
    auto* child = GameObject::Create("C", parent);
    child->transform().SetLocalPosition({1, 0, 0});
    // Scale applies first, then rotation, then translation: (1, 0, 0) doubles to (2, 0, 0), 90
    // degrees about y turns it to (0, 0, -2), and the parent's position gives (10, 0, -2).
    Vector3 p = child->transform().position();
    EXPECT_NEAR(p.x, 10, 1e-4);
    EXPECT_NEAR(p.z, -2, 1e-4);
    // Passing true keeps the world transform, so without a parent the local values take over the
    // world ones: z stays -2 and the parent's scale of 2 moves into the child.
    child->SetParent(nullptr, true);
    EXPECT_NEAR(child->transform().localPosition().z, -2, 1e-4);
    EXPECT_NEAR(child->transform().localScale().x, 2, 1e-4);
}

TEST_F(CoreTest, ExceptionsInCallbacksAreLoggedAndTheFrameGoesOn) {
    struct Thrower : Component {
        void Update() override { throw std::runtime_error("boom"); }
    };
    GameObject::Create("T")->AddComponent<Thrower>();
    // A second object whose Update must still run in the frame in which the first one throws.
    GameObject::Create("R")->AddComponent<Recorder>("r");
    LogCapture log;
    Frame(0.001);
    EXPECT_TRUE(log.Contains("Failed to run Update of 'T': boom", LogLevel::Exception));
    EXPECT_NE(std::find(g_events.begin(), g_events.end(), "r.Update"), g_events.end());
}

TEST_F(CoreTest, PhysicsStepsAccumulateScaledTime) {
    struct Fixed : Component {
        int steps = 0;
        void FixedUpdate() override { ++steps; }
    };
    auto* f = GameObject::Create("F")->AddComponent<Fixed>();
    struct Case {
        double dt;
        float scale;
        int frames;
        int expectedTotal;
    };
    // 50 frames of 1/60 s = 0.8333 s -> 41 steps; at half speed 1 s of frames -> 25 steps.
    const Case cases[] = {
        {1.0 / 60, 1.0f, 50, 41}, {0.01, 1.0f, 10, 5}, {0.02, 0.5f, 50, 25}, {0.05, 0.0f, 10, 0}};
    for (const auto& c : cases) {
        // Each case starts from a reset loop, so the clock is installed again and a new component
        // counts from zero. The third case, for example, feeds 50 * 0.02 * 0.5 = 0.5 s into the
        // steps, which makes 25.
        engine::FrameLoop::Reset();
        app().SetClock(clock_);
        f = GameObject::Create("F")->AddComponent<Fixed>();
        Time::SetTimeScale(c.scale);
        Frames(c.frames, c.dt);
        EXPECT_EQ(f->steps, c.expectedTotal) << "dt " << c.dt << " scale " << c.scale;
    }
    // A long frame is clamped to the maximum frame time before it feeds the physics steps.
    engine::FrameLoop::Reset();
    app().SetClock(clock_);
    f = GameObject::Create("F")->AddComponent<Fixed>();
    // 16 steps cover 0.32 s of the 2 s frame, while unscaledDeltaTime still reports all of it. The
    // last case left the time scale at 0, so this count also relies on Reset restoring it.
    Frame(2.0);
    EXPECT_EQ(f->steps, 16);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), 2.0f);
}

// The pacing sleep ends at news: a signal from any thread, or data on a descriptor watched for
// that one sleep. A look (0 s) reports news without waiting, and news is used up once seen.
TEST(FrameWakeTest, SignalsAndWatchedDataEndTheSleepOnce) {
    FrameWake::Sleep(0);  // whatever earlier tests left
    EXPECT_FALSE(FrameWake::Sleep(0));
    // join() makes sure the signal comes before the sleep begins. A signal with nobody sleeping
    // must be kept for the next sleep and not be lost.
    std::thread([] { FrameWake::Signal(); }).join();
    // 60 s is only the upper limit. A lost signal would show as a long stall followed by a false
    // result.
    EXPECT_TRUE(FrameWake::Sleep(60));
    EXPECT_FALSE(FrameWake::Sleep(0));

    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    const char byte = 1;
    FrameWake::WatchNextSleep(pair[0]);
    // The byte is never read, so pair[0] stays readable for the rest of the test. The later sleeps
    // that report nothing therefore depend on the watch alone, not on missing data.
    ASSERT_EQ(::write(pair[1], &byte, 1), 1);
    EXPECT_TRUE(FrameWake::Sleep(60));
    // Still readable, but nobody asked again: nothing wakes the next sleep.
    EXPECT_FALSE(FrameWake::Sleep(0));
    // A descriptor forgotten before it is closed is not looked at.
    FrameWake::WatchNextSleep(pair[0]);
    FrameWake::Forget(pair[0]);
    EXPECT_FALSE(FrameWake::Sleep(0));
    ::close(pair[0]);
    ::close(pair[1]);
}
