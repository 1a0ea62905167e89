/*
 * Answers what the clip window as a whole should show and moves its selection, reading the state
 * on each call. Search, arrow keys and Return all go through visibleClips, so keys act on the
 * clips the query leaves in view, while attentionClips and firstActedOn walk the whole inventory.
 * The selection itself lives in the state: selectFromList, moveSelection and showAttention ask the
 * state to change it and keep no copy. connectionNotice and signedInError split the hosted error
 * between them by whether the user is signed in.
 */
#include "ZelvorApp/Hosted/ClipList.hpp"

#include "ZelvorApp/State/AppState.hpp"
#include "ZelvorHosted/Records/DisplayTitle.hpp"

#include <unicode/unistr.h>

#include <algorithm>

namespace zelvor {

namespace {

// Full case folding may change a string's length: "Straße" and "STRASSE" both become "strasse".
// Accents are kept, so a plain "e" does not find the single character "é".
icu::UnicodeString folded(std::string_view utf8) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    text.foldCase();
    return text;
}

bool containsIgnoringCase(std::string_view text, const icu::UnicodeString& foldedNeedle) {
    return folded(text).indexOf(foldedNeedle) >= 0;
}

} // namespace

// The state is held by reference and must outlive this object.
ClipList::ClipList(AppState& state, ClipDateFormat dates) : state_(state), dates_(std::move(dates)) {}

ClipList::MainArea ClipList::mainArea() const {
    // Asked before the empty test, since a list not loaded yet could otherwise be reported as
    // having no clips.
    if (!state_.inventory().initialInventoryRestored.value()) return MainArea::loading;
    if (state_.inventory().captures.value().empty()) return MainArea::empty;
    return MainArea::list;
}

std::vector<SavedCapture> ClipList::visibleClips(std::string_view query) const {
    const std::string trimmed = hostedrecords::trimmedText(query);
    const auto& captures = state_.inventory().captures.value();
    if (trimmed.empty()) return captures;
    std::vector<SavedCapture> visible;
    for (const SavedCapture& capture : captures)
        if (matches(capture, trimmed)) visible.push_back(capture);
    return visible;
}

// visibleClips handles the blank query itself, so the needle here has text in it. A hit in either
// the title or the date is enough, but one query is not split across the two.
bool ClipList::matches(const SavedCapture& capture, std::string_view trimmedQuery) const {
    // The status line is not searched: only what names the clip.
    const icu::UnicodeString needle = folded(trimmedQuery);
    return containsIgnoringCase(title(capture), needle) || containsIgnoringCase(dateText(capture), needle);
}

std::vector<SavedCapture> ClipList::attentionClips() const {
    std::vector<SavedCapture> clips;
    for (const SavedCapture& capture : state_.inventory().captures.value())
        if (presentation(capture).needsAttention) clips.push_back(capture);
    return clips;
}

std::string ClipList::attentionBannerText(std::size_t count) {
    return std::to_string(count) + " report" + (count == 1 ? " needs" : "s need") + " attention";
}

std::string ClipList::emptyClipGuidance() const {
    const std::string seconds = std::to_string(static_cast<int>(state_.lookback().value()));
    const GlobalHotKey& hotKey = state_.hotKey();
    // The shortcut is dereferenced without its own test, so isInForce must be true only when one
    // is set.
    if (hotKey.isInForce())
        return "After something goes wrong, press " + hotKey.displayName(*hotKey.shortcut().value()) +
               " to save the last " + seconds + " seconds.";
    return "After something goes wrong, choose Save last " + seconds + " seconds above.";
}

std::optional<ClipList::ConnectionNotice> ClipList::connectionNotice() const {
    const HostedWorkflow& hosted = state_.hosted();
    if (hosted.hostedSignedIn.value()) return std::nullopt;
    const bool restoring = hosted.hostedRestoringSession.value();
    const bool signingIn = hosted.hostedSigningIn.value();
    const bool offline = hosted.hostedSessionOffline.value();
    const bool pending = hosted.hostedSessionPending.value();

    ConnectionNotice notice;
    // The first true flag decides, in the order restoring, offline, pending. The button below puts
    // signing in ahead of offline: offline while signing in gives "Connection unavailable" over a
    // disabled "Waiting…".
    notice.title = restoring ? "Checking connection…"
                   : offline ? "Connection unavailable"
                   : pending ? "Finish connecting this computer"
                             : "Connect your account";
    notice.buttonTitle = restoring   ? "Checking…"
                         : signingIn ? "Waiting…"
                         : offline   ? "Try again"
                         : pending   ? "Check connection"
                                     : "Sign in";
    // A hosted error replaces the stock sentence even when offline, while the title still follows
    // the flags.
    if (const auto& error = hosted.hostedError.value())
        notice.detail = *error;
    else if (offline)
        notice.detail = "Your clips are safe on this computer. Try again when you’re online.";
    else
        notice.detail = "Sign in to create reports. Your saved clips stay on this computer.";
    notice.buttonEnabled = !signingIn && !restoring;
    notice.pairingCode = hosted.hostedPairingCode.value();
    notice.offersNewSignIn = pending && !signingIn && !restoring;
    return notice;
}

std::optional<std::string> ClipList::signedInError() const {
    const HostedWorkflow& hosted = state_.hosted();
    if (!hosted.hostedSignedIn.value()) return std::nullopt;
    return hosted.hostedError.value();
}

bool ClipList::showsSearchField() const { return !state_.inventory().captures.value().empty(); }

bool ClipList::connectionSectionIsEmpty() const {
    return state_.inventory().captures.value().empty() && state_.hosted().hostedSignedIn.value() &&
           !state_.hosted().hostedError.value();
}

void ClipList::signIn() { state_.hosted().signInToService(false); }
void ClipList::startNewSignIn() { state_.hosted().signInToService(true); }
void ClipList::openLibrary() { state_.hosted().openHostedLibrary(); }

void ClipList::openPreferences() {
    if (state_.openPreferences) state_.openPreferences();
}

void ClipList::tryRewind() { state_.beginRewindPractice(false); }
bool ClipList::canTryRewind() const { return state_.canStartRewindPractice(); }

std::optional<std::string> ClipList::selectedID() const { return state_.editing().selectedID.value(); }

void ClipList::selectFromList(const std::optional<std::string>& captureID) {
    if (!captureID || captureID == selectedID()) return;
    state_.select(*captureID);
}

std::optional<SavedCapture> ClipList::arrowTarget(std::string_view query, bool down) const {
    const std::vector<SavedCapture> visible = visibleClips(query);
    if (visible.empty()) return std::nullopt;
    const auto selected = selectedID();
    const auto found = std::find_if(visible.begin(), visible.end(),
                                    [&](const SavedCapture& capture) { return capture.id() == selected; });
    if (!selected || found == visible.end()) return visible.front();
    const auto position = found - visible.begin();
    const auto last = static_cast<std::ptrdiff_t>(visible.size()) - 1;
    // Signed arithmetic lets the step leave the range before it is clamped: with three clips, up
    // from 0 gives -1 and then 0, down from 2 gives 3 and then 2. At an end the same clip is
    // returned, so the key still counts as handled.
    return visible[static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(position + (down ? 1 : -1), 0, last))];
}

std::optional<SavedCapture> ClipList::moveSelection(std::string_view query, bool down) {
    auto target = arrowTarget(query, down);
    // Unlike selectFromList, this selects even when the target is already current. The target is
    // returned whatever the state does with the request.
    if (target) state_.select(target->id());
    return target;
}

bool ClipList::activateSelection(std::string_view query) {
    const auto selected = selectedID();
    if (!selected) return false;
    // visibleClips returns copies, so activate may change the inventory without disturbing this
    // loop. A selected clip hidden by the query falls through to false.
    for (const SavedCapture& capture : visibleClips(query)) {
        if (capture.id() != *selected) continue;
        activate(capture);
        return true;
    }
    return false;
}

// The inventory's order decides, not the set's: ids {a, b} with b listed first give b.
std::optional<SavedCapture> ClipList::firstActedOn(const std::set<std::string>& captureIDs) const {
    for (const SavedCapture& capture : state_.inventory().captures.value())
        if (captureIDs.contains(capture.id())) return capture;
    return std::nullopt;
}

std::optional<SavedCapture> ClipList::showAttention() {
    const auto clips = attentionClips();
    if (clips.empty()) return std::nullopt;
    state_.select(clips.front().id());
    return clips.front();
}

} // namespace zelvor
