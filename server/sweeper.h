#pragma once
// Removes expired items every interval on a thread of its own.
#include <chrono>
#include <functional>
#include <thread>

#include "common/time_format.h"
#include "server/store.h"

namespace zt::server {

using Clock = std::function<UtcTime()>;

// One pass, logged; failures are logged and the next pass tries again.
void sweep_once(Store& store, UtcTime now);

class Sweeper {
public:
    Sweeper(Store& store, Clock clock, std::chrono::seconds interval);
    ~Sweeper();  // stops and joins
    Sweeper(const Sweeper&) = delete;
    Sweeper& operator=(const Sweeper&) = delete;

private:
    std::jthread thread_;
};

}  // namespace zt::server
