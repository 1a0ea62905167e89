#include "ZelvorApp/Inventory/CaptureInventory.hpp"

#include "ZelvorHosted/Records/HostedCaptureFailure.hpp"
#include "ZelvorPlatform/Files/FileSystem.hpp"

namespace zelvor {

namespace {

bool isPlainDirectory(const std::filesystem::path& directory) {
    try {
        return itemTypeNoFollow(directory) == ItemType::directory;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

void CaptureInventory::readHostedState(Snapshot& snapshot, const SavedCapture& capture,
                                       const HostedServiceConfiguration& configuration) {
    // Nothing of a clip is read through a link, the hosted records neither.
    if (!isPlainDirectory(capture.directory)) return;
    const std::string id = capture.id();
    std::optional<HostedCaptureLink> link;
    try {
        link = HostedCaptureLink::load(capture.directory, configuration);
    } catch (const std::exception&) {
        // A record that fails its checks counts as absent.
    }
    if (link) snapshot.links.emplace(id, *link);
    std::optional<HostedCaptureFailure> failure;
    try {
        failure = HostedCaptureFailure::load(capture.directory, configuration.baseURL());
    } catch (const std::exception&) {
        // As absent: the link's own status decides.
    }
    const bool linkNeedsAttention = link && (link->status == "uploading" || link->status == "failed");
    if (failure || linkNeedsAttention) snapshot.failures.insert(id);
}

} // namespace zelvor
