/*
 * Starts a movie export and returns the task that will carry its outcome. Both overloads meet in
 * startExport, which builds the run and posts its begin to the queue; they differ in whether the
 * run owns that queue.
 */
#include "ZelvorCore/Saving/MP4Exporter.hpp"

#include "ZelvorCore/Saving/MovieExport.hpp"
#include "ZelvorPlatform/Async/Promise.hpp"
#include "ZelvorPlatform/Async/SerialQueue.hpp"

#include <memory>
#include <utility>

namespace zelvor {

namespace {

Task<void> startExport(std::vector<ReplayFrame<EncodedSample>> frames, double end, std::filesystem::path path,
                       std::unique_ptr<Executor> ownedQueue, Executor& queue, double timeout) {
    Promise<void> promise;
    // Taken before the promise is moved into the run, after which this local can no longer supply
    // it.
    Task<void> task = promise.task();
    auto run = std::make_shared<MovieExport>(std::move(frames), end, std::move(path), std::move(promise),
                                             std::move(ownedQueue), queue, timeout);
    // Everything, the writer's creation included, happens on the export queue.
    queue.post([run] { run->begin(); });
    return task;
}

} // namespace

Task<void> MP4Exporter::exportMovie(std::vector<ReplayFrame<EncodedSample>> frames, double end,
                                    std::filesystem::path path) {
    auto queue = std::make_unique<SerialQueue>(kQueueLabel, QueuePriority::userInitiated);
    // Bound before the move: inside the call below, *queue could be evaluated after the pointer
    // had been emptied. The executor itself stays at the same address.
    Executor& executor = *queue;
    return startExport(std::move(frames), end, std::move(path), std::move(queue), executor, kTimeout);
}

Task<void> MP4Exporter::exportMovie(std::vector<ReplayFrame<EncodedSample>> frames, double end,
                                    std::filesystem::path path, Executor& queue, double timeout) {
    // The null owner leaves the queue's lifetime with the caller.
    return startExport(std::move(frames), end, std::move(path), nullptr, queue, timeout);
}

} // namespace zelvor
