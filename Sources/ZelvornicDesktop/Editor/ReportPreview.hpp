#pragma once
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace zelvor {

class ClipPlayer;
class PageOpener;

// A report's Markdown as native text blocks: headings, paragraphs, bullet
// and numbered lists and code, with emphasis, code spans and links inside
// them. Report text never reaches a rich-text widget unescaped; a link keeps
// only its position in the preview, and its destination is looked up and
// checked (ReportLink) when it is clicked:
// - the clip's time: the player seeks there and the recording comes into view;
// - an evidence image: opened with the desktop's handler of its file;
// - a web page: opened through the report browser;
// - anything else: nothing.
// Rebuilt only when the text or the capture directory changes.
class ReportPreview final : public QWidget {
public:
    explicit ReportPreview(PageOpener& pages, QWidget* parent = nullptr);

    void setReport(const std::string& markdown, const std::filesystem::path& directory);
    void setPlayer(std::shared_ptr<ClipPlayer> player) { player_ = std::move(player); }
    // Brings the editor's recording into view.
    void setShowRecording(std::function<void()> showRecording) { showRecording_ = std::move(showRecording); }

    // What a link given its preview address does, as a click does it.
    void openLink(const QString& address);

    // One widget per block, in order.
    const std::vector<QWidget*>& blockWidgets() const { return blocks_; }

    // The inline rendering of one line: escaped rich text with links
    // addressed "#<index>" into `destinations`; none when the line cannot be read
    // as inline Markdown (the line is then shown as plain text).
    static std::optional<QString> inlineHtml(const std::string& text, std::vector<std::string>& destinations);

    static constexpr const char* kBlockName = "previewBlock";

private:
    void rebuild();
    QLabel* inlineLabel(const std::string& text, QWidget* parent);
    QWidget* list(const std::vector<std::string>& items, const std::function<QString(std::size_t)>& marker);

    PageOpener& pages_;
    std::string markdown_;
    std::filesystem::path directory_;
    bool built_ = false;
    std::shared_ptr<ClipPlayer> player_;
    std::function<void()> showRecording_;
    std::vector<std::string> destinations_;
    std::vector<QWidget*> blocks_;
    QVBoxLayout* layout_ = nullptr;
};

} // namespace zelvor
