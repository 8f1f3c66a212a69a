/*
 * Checks that messages posted to an object by name reach a component on it at the next frame, on
 * the main thread and in posting order, and that undeliverable ones are dropped with a warning.
 * SceneMessages::Post queues, and Frame delivers the queue before Update runs.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/bridge/SceneMessages.h"
#include "engine/core/Component.h"
#include "engine/core/GameObject.h"
#include "support/EngineFixture.h"

namespace moonport {
namespace {

using engine::SceneMessages;

struct Receiver : engine::Component, engine::MessageReceiver {
    bool OnSceneMessage(std::string_view method, const std::string& text) override {
        // Returning false declines the message; when no component takes it, the warning checked in
        // the second test is logged.
        if (method != "OnMessage") {
            return false;
        }
        got.emplace_back(text, std::this_thread::get_id());
        return true;
    }
    // Records how many messages had arrived by Update, which tells delivery before Update from
    // delivery after it.
    void Update() override { seenAtUpdate = got.size(); }
    std::vector<std::pair<std::string, std::thread::id>> got;
    size_t seenAtUpdate = 0;
};

class SceneMessagesTest : public test::EngineTest {};

TEST_F(SceneMessagesTest, MessagesFromAnotherThreadArriveOnTheMainThreadInOrderAtTheNextFrame) {
    auto* r = engine::GameObject::Create("GameManager")->AddComponent<Receiver>();
    Frame();
    std::thread poster([] {
        for (int i = 0; i < 500; ++i) {
            SceneMessages::Post("GameManager", "OnMessage", std::to_string(i));
        }
    });
    // Joining first puts all 500 messages in the queue before the frame and leaves no second
    // thread running during the checks.
    poster.join();
    EXPECT_TRUE(r->got.empty());  // nothing before the frame
    Frame();
    ASSERT_EQ(r->got.size(), 500u);
    EXPECT_EQ(r->seenAtUpdate, 500u);  // delivered at the start of the frame
    for (int i = 0; i < 500; ++i) {
        EXPECT_EQ(r->got[static_cast<size_t>(i)].first, std::to_string(i));
        EXPECT_EQ(r->got[static_cast<size_t>(i)].second, std::this_thread::get_id());
    }
}

TEST_F(SceneMessagesTest, AMessageWithoutObjectOrReceiverIsDroppedWithAWarning) {
    engine::GameObject::Create("GameManager")->AddComponent<Receiver>();
    test::LogCapture log;
    SceneMessages::Post("Nobody", "OnMessage", "x");
    SceneMessages::Post("GameManager", "OnOther", "y");
    Frame();
    EXPECT_EQ(
        log.Count("[Engine] Failed to deliver the message 'OnMessage' to 'Nobody': no active object of that "
                  "name.",
                  engine::LogLevel::Warning),
        1);
    EXPECT_EQ(log.Count("'OnOther' to 'GameManager': no component takes it.", engine::LogLevel::Warning), 1);
    // Undeliverable messages leave the queue as well, so they are not tried again.
    EXPECT_EQ(SceneMessages::PendingCount(), 0u);
}

}  // namespace
}  // namespace moonport
