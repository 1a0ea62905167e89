#include "ZelvorReports/ReportStore.hpp"

namespace zelvor {

namespace {

// Removes the temporary name on every way out; the report keeps its content
// through the hard link.
class TemporaryName {
public:
    TemporaryName(int directoryFd, std::string name) : directoryFd_(directoryFd), name_(std::move(name)) {}
    ~TemporaryName() { removeFileAt(directoryFd_, name_); }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    const std::string& name() const { return name_; }

private:
    int directoryFd_;
    std::string name_;
};

} // namespace

ReportDocument ReportStore::createManual(const std::string& text) const {
    ensureWorking();
    const std::string id = "report-manual-" + options_.makeUuid().lowercaseString() + ".md";
    const UniqueFd capture = assertCapture();
    const TemporaryName temporary(capture.get(), ".report-" + options_.makeUuid().string() + ".tmp");
    writeFileAtomicallyAt(capture.get(), temporary.name(), text, 0600);
    // A hard link never replaces an existing name, so no report is overwritten.
    linkNoReplaceAt(capture.get(), temporary.name(), capture.get(), id);
    try {
        return select(id);
    } catch (...) {
        removeFileAt(capture.get(), id);
        throw;
    }
}

} // namespace zelvor
