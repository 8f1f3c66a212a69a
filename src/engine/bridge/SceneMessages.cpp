#include "engine/bridge/SceneMessages.h"

#include <exception>
#include <mutex>
#include <vector>

#include "engine/core/GameObject.h"
#include "engine/core/Log.h"

namespace engine {
namespace {

struct Message {
    std::string object;
    std::string method;
    std::string text;
};

struct Queue {
    std::mutex mutex;
    std::vector<Message> messages;
};

Queue& TheQueue() {
    static Queue queue;
    return queue;
}

void Deliver(const Message& m) {
    GameObject* target = GameObject::Find(m.object);
    if (target != nullptr) {
        const auto components = target->components();  // a receiver may add components
        for (auto& c : components) {
            auto* receiver = dynamic_cast<MessageReceiver*>(c.get());
            if (receiver == nullptr || c->destroyed()) {
                continue;
            }
            try {
                if (receiver->OnSceneMessage(m.method, m.text)) {
                    return;
                }
            } catch (const std::exception& e) {
                Log::Exception("[Engine] Failed to deliver the message '" + m.method + "' to '" + m.object +
                               "': " + e.what() + "\n" + CaptureStackTrace(1));
                return;
            }
        }
    }
    Log::Warning("[Engine] Failed to deliver the message '" + m.method + "' to '" + m.object +
                 "': " + (target == nullptr ? "no active object of that name." : "no component takes it."));
}

}  // namespace

void SceneMessages::Post(std::string objectName, std::string method, std::string text) {
    auto& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.messages.push_back({std::move(objectName), std::move(method), std::move(text)});
}

void SceneMessages::DeliverPending() {
    auto& q = TheQueue();
    std::vector<Message> batch;
    {
        std::lock_guard lock(q.mutex);
        batch.swap(q.messages);
    }
    for (auto& m : batch) {
        Deliver(m);
    }
}

std::size_t SceneMessages::PendingCount() {
    auto& q = TheQueue();
    std::lock_guard lock(q.mutex);
    return q.messages.size();
}

void SceneMessages::Clear() {
    auto& q = TheQueue();
    std::lock_guard lock(q.mutex);
    q.messages.clear();
}

}  // namespace engine
