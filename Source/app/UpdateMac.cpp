#include "app/UpdateMac.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
std::atomic<int> checks { 0 };

// Bridges stay alive until the process ends, as the framework expects of its
// updater; they are kept here only so leak checkers see them as reachable.
std::vector<std::unique_ptr<UpdateHandlerObjC>>& liveBridges()
{
    static std::vector<std::unique_ptr<UpdateHandlerObjC>> bridges;
    return bridges;
}
} // namespace

UpdateHandlerObjC* UpdateHandlerObjC::init()
{
    static std::mutex m;
    std::lock_guard<std::mutex> lock(m);
    liveBridges().emplace_back(new UpdateHandlerObjC());
    return liveBridges().back().get();
}

void UpdateHandlerObjC::checkForUpdates()
{
    // No update framework on this platform: count the request and do nothing.
    checks.fetch_add(1);
}

int UpdateHandlerObjC::checksIssued()
{
    return checks.load();
}
