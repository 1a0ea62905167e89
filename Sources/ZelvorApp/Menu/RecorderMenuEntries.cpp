/*
 * Builds the menus as plain rows from the current state and carries out the command behind a
 * chosen row. Construction subscribes to the values the rows depend on; a later change goes
 * through notify() to the owner's callback, after which the rows can be asked for again. The open
 * review has subscriptions and a progress object of its own, which followReview() swaps as reviews
 * come and go. Rows carry no reference to a clip or report, so perform() looks its target up in
 * the state when it runs.
 */
#include "ZelvorApp/Menu/RecorderMenuEntries.hpp"

#include "ZelvorApp/Screens/RecorderDisplayChoice.hpp"
#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorApp/Updates/MacUpdater.hpp"

#include <utility>

namespace zelvor {

using Entry = RecorderMenuEntry;
using Command = RecorderMenuCommand;

// The defaults do the rest: the kind is text and the command is none, which perform() ignores.
Entry Entry::text(std::string title) {
    Entry entry;
    entry.title = std::move(title);
    return entry;
}

Entry Entry::divider() {
    Entry entry;
    entry.kind = Kind::divider;
    return entry;
}

Entry Entry::button(std::string title, Command command, bool enabled, std::string help) {
    Entry entry;
    entry.kind = Kind::command;
    entry.title = std::move(title);
    entry.command = command;
    entry.enabled = enabled;
    entry.help = std::move(help);
    return entry;
}

namespace {

// Titles, help, keys, the enabled flag and the check mark are left out on purpose of the
// comparison: "Pause rewind" turning into "Resume rewind" is still the same toggleRecording row,
// and moving the mark from 30 to 60 seconds keeps the same option values.
bool sameRow(const Entry& drawn, const Entry& next) {
    if (drawn.kind != next.kind || drawn.command != next.command || drawn.options.size() != next.options.size())
        return false;
    for (std::size_t i = 0; i < drawn.options.size(); ++i)
        if (drawn.options[i].value != next.options[i].value) return false;
    return true;
}

} // namespace

// The sizes must match before the loop, which indexes both lists with the same i. A draft row that
// appears or goes therefore counts as a different menu at once.
bool sameRows(const std::vector<Entry>& drawn, const std::vector<Entry>& next) {
    if (drawn.size() != next.size()) return false;
    for (std::size_t i = 0; i < drawn.size(); ++i)
        if (!sameRow(drawn[i], next[i])) return false;
    return true;
}

// dates_ is initialised from options_, which works because options_ is declared before it in the
// class; keep that order.
RecorderMenuEntries::RecorderMenuEntries(AppState& state, MacUpdater& updater, Options options)
    : state_(state), updater_(updater), options_(std::move(options)),
      dates_(options_.dates ? *options_.dates : ClipDateFormat::current()) {
    // subscribing_ starts out true, so a callback that fires while follow() is still subscribing
    // is not passed on to the owner. Clearing it afterwards lets notify() through.
    follow();
    subscribing_ = false;
}

// Every published value a row reads, or a rule behind a row reads (the
// activity flags behind canCapture, busy and canInstallUpdate among them).
void RecorderMenuEntries::follow() {
    // The callbacks hold this, so the object has to stay at one address while it is subscribed;
    // the deleted copy operations see to that.
    auto changed = [this](const auto&) { notify(); };
    auto add = [&](const auto& published) { subscriptions_.push_back(published.subscribe(changed)); };
    const CaptureController& recorder = state_.recorder();
    add(recorder.isRecording());
    add(recorder.desiredRecording());
    add(recorder.phase());
    add(recorder.status());
    add(recorder.bufferedSeconds());
    add(recorder.lastFailure());
    add(recorder.selectedDisplayID());
    const GlobalHotKey& hotKey = state_.hotKey();
    add(hotKey.shortcut());
    add(hotKey.registrationStatus());
    add(hotKey.lastError());
    add(updater_.installationDeferred());
    add(updater_.canCheck());
    add(updater_.isRelaunching());
    add(updater_.availableVersion());
    add(state_.lookback());
    add(state_.message);
    add(state_.practiceChanges);
    const ClipInventoryState& inventory = state_.inventory();
    add(inventory.captures);
    add(inventory.initialInventoryRestored);
    const RecordingCommands& recording = state_.recording();
    add(recording.capturing);
    add(recording.startRequested);
    const ReportEditing& editing = state_.editing();
    add(editing.generating);
    add(editing.cancelling);
    const ReportSharing& sharing = state_.sharing();
    add(sharing.sharing);
    add(sharing.exportingVideo);
    const HostedWorkflow& hosted = state_.hosted();
    add(hosted.hostedSignedIn);
    add(hosted.hostedSigningIn);
    add(hosted.hostedSessionPending);
    add(hosted.hostedJobs);
    add(hosted.hostedLinks);
    add(hosted.hostedUploads);
    add(hosted.latestHostedReportCaptureID());
    const ReviewCoordination& review = state_.review();
    add(review.captureReviewTask);
    subscriptions_.push_back(review.captureReview.subscribe([this](const std::shared_ptr<CaptureReview>& open) {
        // The switch comes before notify(), so rows built inside the owner's callback already see
        // the new review_ and progress_. Being told of the same review again keeps its progress
        // object.
        if (open != review_) followReview(open);
        notify();
    }));
}

// A null review leaves review_, progress_ and the review's subscriptions empty, which is the state
// with no open review.
void RecorderMenuEntries::followReview(const std::shared_ptr<CaptureReview>& review) {
    // The old flag is saved and put back, not simply cleared: a call made during follow() must
    // leave notifications held back, while a later call must let them through again.
    const bool wasSubscribing = std::exchange(subscribing_, true);
    // The progress object was built on *review_, so it goes first; assigning review_ may release
    // the last reference to the old review.
    progress_.reset();
    reviewSubscriptions_.clear();
    review_ = review;
    if (review_) {
        auto changed = [this](const auto&) { notify(); };
        reviewSubscriptions_.push_back(review_->capture().subscribe(changed));
        // The progress entry follows submitting and progress itself.
        progress_ = std::make_unique<CaptureReviewProgressMenu>(
            *review_, [this] { call(state_.openCaptureReview); },
            [this] { notify(); });
    }
    subscribing_ = wasSubscribing;
}

void RecorderMenuEntries::notify() const {
    if (!subscribing_ && options_.changed) options_.changed();
}

// Calling an empty std::function throws, so an opener that was not set does nothing instead.
void RecorderMenuEntries::call(const std::function<void()>& callback) {
    if (callback) callback();
}

bool RecorderMenuEntries::shortcutInForce() const { return state_.hotKey().isInForce(); }

std::string RecorderMenuEntries::saveTitle(bool withShortcut) const {
    // The cast drops the fraction; std::to_string on the double itself would give "30.000000" for
    // 30.
    std::string title = "Save last " + std::to_string(static_cast<long long>(state_.lookback().value())) + " seconds";
    if (!withShortcut) return title;
    title += "  ";
    const auto& shortcut = state_.hotKey().shortcut().value();
    if (shortcut && shortcutInForce()) title += state_.hotKey().displayName(*shortcut);
    return title;
}

// Tells what is wanted, not whether frames are being recorded now: a start already requested
// counts too. The menu's title and perform() both use it, so label and action follow one rule.
bool RecorderMenuEntries::recordingWanted() const {
    return state_.recording().startRequested.value() || state_.recorder().desiredRecording().value();
}

std::vector<Entry> RecorderMenuEntries::menu(const DisplayList& displays) const {
    std::vector<Entry> entries;
    const CaptureController& recorder = state_.recorder();
    const bool hostedService = state_.hostedConfiguration().has_value();
    entries.push_back(Entry::text(recorder.status().value()));
    // Counts the displays that can be chosen, not all those attached; with a single one the row
    // would tell nothing.
    if (RecorderDisplayChoice::available(displays).size() >= 2)
        entries.push_back(
            Entry::text("Screen: " + RecorderDisplayChoice::currentName(recorder.selectedDisplayID().value(), displays)));
    entries.push_back(Entry::button(saveTitle(true), Command::saveClip, state_.canCapture()));
    // Shown only for a shortcut that is set but not in force; with none set there is nothing to
    // report.
    if (state_.hotKey().shortcut().value() && !shortcutInForce()) entries.push_back(Entry::text(shortcutUnavailableText));
    entries.push_back(Entry::button("Save video only", Command::saveVideoOnly, state_.canCapture()));
    appendDraft(entries, true);
    appendProgress(entries);
    if (hostedService) appendLatestReport(entries);
    entries.push_back(Entry::divider());
    entries.push_back(windowEntry());
    entries.push_back(Entry::button("Open Clips Folder", Command::openClipsFolder));
    if (hostedService) appendAccount(entries);
    entries.push_back(Entry::divider());
    // Made as a button and then turned into a choice, so it keeps the setLookback command; the
    // chosen option's value reaches perform() as its second argument.
    Entry length = Entry::button("Clip length", Command::setLookback);
    length.kind = Entry::Kind::choice;
    // Both lengths are exact as doubles, so the comparison with == is reliable. A lookback of any
    // other length leaves both options unmarked.
    for (const double seconds : {30.0, 60.0})
        length.options.push_back({std::to_string(static_cast<int>(seconds)) + " seconds", seconds,
                                  state_.lookback().value() == seconds});
    entries.push_back(std::move(length));
    entries.push_back(Entry::button(recordingWanted() ? "Pause rewind" : "Resume rewind", Command::toggleRecording));
    // Offered only while recording is wanted, since otherwise "Resume rewind" above already leads
    // to the same start().
    if (recordingWanted() && state_.canRetryRecording())
        entries.push_back(Entry::button("Try recording again", Command::retryRecording));
    entries.push_back(Entry::divider());
    Entry settings = Entry::button("Settings…", Command::openSettings);
    settings.keyEquivalent = settingsKey;
    entries.push_back(std::move(settings));
    entries.push_back(tryRewindEntry());
    if (auto restart = restartEntry()) entries.push_back(std::move(*restart));
    entries.push_back(Entry::button("Quit Zelvornic", Command::quit));
    return entries;
}

std::vector<Entry> RecorderMenuEntries::recorderCommands() const {
    std::vector<Entry> entries;
    entries.push_back(Entry::button(saveTitle(false), Command::saveClip, state_.canCapture()));
    // The draft entry has its help text only while a review is open. Without one, progress_ is
    // null and there are no progress rows to add.
    if (review_) {
        appendDraft(entries, true);
        appendProgress(entries);
    } else {
        appendDraft(entries, false);
    }
    entries.push_back(windowEntry());
    entries.push_back(tryRewindEntry());
    return entries;
}

std::vector<Entry> RecorderMenuEntries::updateCommands() const {
    std::vector<Entry> entries;
    // The update row, when there is one, comes before the check, which is listed in either case
    // and merely disabled when checking is not possible.
    if (auto restart = restartEntry()) entries.push_back(std::move(*restart));
    entries.push_back(Entry::button("Check for Updates…", Command::checkForUpdates, updater_.canCheck().value()));
    return entries;
}

// Same title and key as the tray menu's entry but another command, so perform() calls the opener
// from options_ and not the state's.
Entry RecorderMenuEntries::settingsCommand() const {
    Entry settings = Entry::button("Settings…", Command::showPreferences);
    settings.keyEquivalent = settingsKey;
    return settings;
}

// Nothing while the open review is submitting: its progress lines stand in.
void RecorderMenuEntries::appendDraft(std::vector<Entry>& entries, bool withHelp) const {
    if (review_ && review_->submitting().value()) return;
    const std::optional<SavedCapture> resumable = state_.resumableReviewCapture();
    if (!resumable) return;
    // The date in the help is that of the clip, not the time the draft was last changed.
    entries.push_back(Entry::button("Continue draft", Command::continueDraft, true,
                                    withHelp ? continueDraftHelpPrefix + dates_.format(resumable->date) : ""));
}

// The progress text and its button come as a pair or not at all: no open review or no content adds
// neither.
void RecorderMenuEntries::appendProgress(std::vector<Entry>& entries) const {
    if (!progress_) return;
    const auto content = progress_->content();
    if (!content) return;
    entries.push_back(Entry::text(content->progress));
    entries.push_back(Entry::button(content->command, Command::showProgress));
}

void RecorderMenuEntries::appendLatestReport(std::vector<Entry>& entries) const {
    const HostedWorkflow& hosted = state_.hosted();
    const std::optional<SavedCapture> latest = hosted.latestHostedReportCapture();
    if (!latest) return;
    const std::string id = latest->id();
    entries.push_back(Entry::divider());
    const auto& jobs = hosted.hostedJobs.value();
    // The job text is looked up by the latest report's own clip id, so work on another clip does
    // not show here. find() leaves the map untouched when there is no entry.
    if (const auto job = jobs.find(id); job != jobs.end()) entries.push_back(Entry::text(job->second));
    entries.push_back(Entry::button("Open latest report ↗", Command::openLatestReport));
    const auto& links = hosted.hostedLinks.value();
    const auto link = links.find(id);
    // Copying needs a signed-in session and a link for this very clip whose status is "ready";
    // opening the report, above, needs neither.
    if (hosted.hostedSignedIn.value() && link != links.end() && link->second.status == "ready")
        entries.push_back(Entry::button("Copy latest report for agent", Command::copyLatestReportForAgent, true,
                                        copyForAgentHelp));
}

// Being signed in wins over a pending session. The two remaining titles share the signIn command,
// so going from one to the other is only a change of text for sameRows().
void RecorderMenuEntries::appendAccount(std::vector<Entry>& entries) const {
    const HostedWorkflow& hosted = state_.hosted();
    if (hosted.hostedSignedIn.value()) {
        entries.push_back(Entry::button("Reports ↗", Command::openReports));
        return;
    }
    entries.push_back(Entry::button(hosted.hostedSessionPending.value() ? "Check connection…" : "Sign in for reports…",
                                    Command::signIn));
}

// Only the title depends on the hosted service; the command stays the same.
Entry RecorderMenuEntries::windowEntry() const {
    return Entry::button(state_.hostedConfiguration() ? "Clips" : "Open Zelvornic", Command::showWindow);
}

Entry RecorderMenuEntries::tryRewindEntry() const {
    return Entry::button("Try rewind…", Command::tryRewind, state_.canStartRewindPractice());
}

std::optional<Entry> RecorderMenuEntries::restartEntry() const {
    // A deferred installation is tested first, so when a version is also available only the
    // restart is offered. With neither, the result is empty and the callers leave the row out.
    if (updater_.installationDeferred().value())
        return Entry::button("Restart to Update", Command::restartToUpdate, state_.canInstallUpdate());
    if (const auto& version = updater_.availableVersion().value())
        return Entry::button("Install Update " + *version + "…", Command::offerUpdate);
    return std::nullopt;
}

// Only setLookback uses value; the other commands ignore it.
void RecorderMenuEntries::perform(Command command, double value) {
    // There is no default case, so compilers that check switches over enums can warn when a new
    // command is not handled here.
    switch (command) {
    case Command::none: return;
    case Command::saveClip: state_.capture(true); return;
    case Command::saveVideoOnly: state_.capture(false); return;
    case Command::continueDraft:
        // The draft may have gone since the menu was drawn.
        if (const auto resumable = state_.resumableReviewCapture()) state_.reviewCapture(*resumable);
        return;
    case Command::showProgress:
        // The review may have closed while the menu was on screen, which leaves progress_ null.
        if (progress_) progress_->showProgress();
        return;
    case Command::openLatestReport:
        // Looked up at the moment of choosing, so a report that became the latest after the menu
        // was drawn is the one opened; if none is left, nothing happens.
        if (const auto latest = state_.hosted().latestHostedReportCapture()) state_.services().openHostedReport(*latest);
        return;
    case Command::copyLatestReportForAgent:
        if (const auto latest = state_.hosted().latestHostedReportCapture())
            state_.hosted().copyHostedReportForAgent(*latest, false);
        return;
    case Command::showWindow: state_.showWindow(); return;
    case Command::openClipsFolder: state_.openClipsFolder(); return;
    case Command::openReports: state_.hosted().openHostedLibrary(); return;
    // The window is asked for first, before the sign-in begins.
    case Command::signIn:
        state_.showWindow();
        state_.services().signInToService(false);
        return;
    case Command::setLookback: state_.setLookback(value); return;
    case Command::toggleRecording:
        // Read again: the intent may have changed since the menu was drawn.
        if (recordingWanted())
            state_.pause();
        else
            state_.start();
        return;
    // Goes straight to start() without asking recordingWanted(), as this row appears while
    // recording is already wanted and a toggle would pause it.
    case Command::retryRecording: state_.start(); return;
    case Command::openSettings: call(state_.openPreferences); return;
    case Command::showPreferences: call(options_.showPreferences); return;
    case Command::tryRewind: state_.beginRewindPractice(false); return;
    case Command::restartToUpdate: updater_.installNow(); return;
    case Command::offerUpdate: updater_.offerAvailableUpdate(); return;
    case Command::checkForUpdates: updater_.checkForUpdates(); return;
    case Command::quit: call(options_.quit); return;
    }
}

} // namespace zelvor
