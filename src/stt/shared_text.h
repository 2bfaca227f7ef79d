#pragma once
// A text cell one thread writes and the user interface copies each frame.
#include <memory>
#include <mutex>
#include <string>

namespace zt {

class SharedText {
public:
    explicit SharedText(std::string initial = {}) : text_(std::move(initial)) {}
    std::string get() const {
        std::lock_guard lock(mutex_);
        return text_;
    }
    void set(std::string text) {
        std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
};

using SharedTextPtr = std::shared_ptr<SharedText>;

}  // namespace zt
