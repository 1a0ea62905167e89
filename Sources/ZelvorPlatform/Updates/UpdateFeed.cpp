/*
 * Turns signed feed bytes into a list of update items and picks the newest. The signature is
 * checked over the raw bytes before the JSON parser sees them. Each entry must then pass itemFrom,
 * and a single unusable one rejects the whole feed.
 */
#include "ZelvorPlatform/Updates/UpdateFeed.hpp"

#include "ZelvorPlatform/Files/Base64.hpp"
#include "ZelvorPlatform/Files/Json.hpp"
#include "ZelvorPlatform/Updates/UpdateAddress.hpp"
#include "ZelvorPlatform/Updates/UpdateError.hpp"

namespace zelvor {

namespace {

// Lets a signature text end in a newline, as text files often do; space before or inside it is
// left for the base64 decoder to judge.
std::string_view withoutTrailingSpace(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::optional<UpdateItem> itemFrom(const Json& entry) {
    if (!entry.is_object()) return std::nullopt;
    const auto version = entry.find("version");
    const auto build = entry.find("build");
    const auto url = entry.find("url");
    const auto size = entry.find("size");
    const auto signature = entry.find("signature");
    // Presence is tested before type, since end() must not be dereferenced, and the get calls
    // below rely on both.
    if (version == entry.end() || !version->is_string() || build == entry.end() || !build->is_number_integer() ||
        url == entry.end() || !url->is_string() || size == entry.end() || !size->is_number_integer() ||
        signature == entry.end() || !signature->is_string())
        return std::nullopt;
    UpdateItem item;
    item.version = version->get<std::string>();
    item.build = build->get<std::int64_t>();
    item.url = url->get<std::string>();
    item.size = size->get<std::int64_t>();
    const auto address = UpdateAddress::parse(item.url);
    const auto signatureBytes = decodeBase64(signature->get<std::string>());
    // A size of at least 1 matters later: UpdateArchive::verify casts it to size_t and maps that
    // many bytes, and mmap rejects a length of zero.
    if (item.version.empty() || item.build < 1 || !address || !address->isSecureDownload() || item.size < 1 ||
        item.size > UpdateFeed::kMaximumArchiveBytes || !signatureBytes ||
        signatureBytes->size() != UpdatePublicKey::kSignatureBytes)
        return std::nullopt;
    item.signature = *signatureBytes;
    return item;
}

} // namespace

// The suffix would land in a query or fragment if the address had one; isSecureFeed rules out
// both.
std::string UpdateFeed::signatureAddress(std::string_view feedAddress) { return std::string(feedAddress) + ".sig"; }

UpdateFeed UpdateFeed::verified(std::string_view feed, std::string_view signatureText, const UpdatePublicKey& key) {
    const std::optional<std::string> signature = decodeBase64(withoutTrailingSpace(signatureText));
    if (!signature || !key.verifies(*signature, feed)) throw UpdateError(UpdateError::Code::feedSignatureInvalid);

    Json document;
    try {
        document = decodeJson(feed);
    } catch (const JsonError&) {
        throw UpdateError(UpdateError::Code::feedInvalid);
    }
    const auto updates = document.is_object() ? document.find("updates") : document.end();
    // The object test comes first because value() needs an object; a missing "v" becomes null,
    // which differs from 1 and is refused.
    if (!document.is_object() || document.value("v", Json()) != Json(1) || updates == document.end() ||
        !updates->is_array())
        throw UpdateError(UpdateError::Code::feedInvalid);
    UpdateFeed parsed;
    for (const Json& entry : *updates) {
        std::optional<UpdateItem> item = itemFrom(entry);
        if (!item) throw UpdateError(UpdateError::Code::feedInvalid);
        parsed.updates.push_back(std::move(*item));
    }
    return parsed;
}

std::optional<UpdateItem> UpdateFeed::newestAbove(std::int64_t installedBuild) const {
    std::optional<UpdateItem> newest;
    // Both comparisons are strict: with build 5 installed and 5, 7, 7 listed, the first 7 wins.
    for (const UpdateItem& item : updates)
        if (item.build > installedBuild && (!newest || item.build > newest->build)) newest = item;
    return newest;
}

} // namespace zelvor
