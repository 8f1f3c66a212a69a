// A multicast callback for interface elements (a button's click, a slider's value change):
// listeners are called in the order they were added, each by the id AddListener returned.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace engine {

template <class... Args>
class UiEvent {
  public:
    using Listener = std::function<void(Args...)>;

    int AddListener(Listener listener) {
        int id = nextId_++;
        listeners_.push_back({id, std::move(listener)});
        return id;
    }
    void RemoveListener(int id) {
        std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
    }
    void RemoveAllListeners() { listeners_.clear(); }
    bool empty() const { return listeners_.empty(); }
    std::size_t size() const { return listeners_.size(); }

    // A listener may add or remove listeners while it runs: the call works on a snapshot, and
    // one removed during the call is not called any more.
    void Invoke(Args... args) const {
        std::vector<Entry> snapshot = listeners_;
        for (auto& entry : snapshot) {
            if (Contains(entry.id)) {
                entry.fn(args...);
            }
        }
    }

  private:
    struct Entry {
        int id;
        Listener fn;
    };
    bool Contains(int id) const {
        for (auto& e : listeners_) {
            if (e.id == id) {
                return true;
            }
        }
        return false;
    }

    std::vector<Entry> listeners_;
    int nextId_ = 1;
};

}  // namespace engine
