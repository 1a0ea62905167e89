/*
 * Renders a report's Markdown as a column of widgets and acts on clicks on its links. setReport
 * stores the text and its directory, and rebuild turns each parsed block into a label or list.
 * Link targets stay out of the HTML: they are collected in destinations_, and each anchor carries
 * only an index into it. openLink turns that index back into a target, resolves it against the
 * directory, then seeks the player or opens a page.
 */
#include "ZelvornicDesktop/Editor/ReportPreview.hpp"

#include "ZelvornicDesktop/Editor/EditorText.hpp"
#include "ZelvornicDesktop/Theme/NativeTheme.hpp"
#include "ZelvorApp/Desktop/PageOpener.hpp"
#include "ZelvorPlatform/Media/ClipPlayer.hpp"
#include "ZelvorReports/ReportInline.hpp"
#include "ZelvorReports/ReportLink.hpp"
#include "ZelvorReports/ReportPresentation.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include <type_traits>

namespace zelvor {

namespace {

QString escaped(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// Turns one run into escaped HTML. A link also appends its target to destinations and refers to it
// by position: with two targets already stored, the third gets href "#2". The number is filled in
// before the link text is joined on, so a "%1" in that text stays as written.
QString styled(const ReportInline::Run& run, std::vector<std::string>& destinations) {
    using Style = ReportInline::Style;
    switch (run.style) {
    case Style::plain: return escaped(run.text);
    case Style::strong: return QStringLiteral("<b>") + escaped(run.text) + QStringLiteral("</b>");
    case Style::emphasis: return QStringLiteral("<i>") + escaped(run.text) + QStringLiteral("</i>");
    case Style::code: return QStringLiteral("<code>") + escaped(run.text) + QStringLiteral("</code>");
    case Style::link: break;
    }
    destinations.push_back(run.destination);
    return QStringLiteral("<a href=\"#%1\">").arg(destinations.size() - 1) + escaped(run.text) + QStringLiteral("</a>");
}

QFont monospaced(const QFont& base) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(base.pointSizeF() * 0.95);
    return font;
}

} // namespace

ReportPreview::ReportPreview(PageOpener& pages, QWidget* parent) : QWidget(parent), pages_(pages) {
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(15);
    layout_->setAlignment(Qt::AlignTop);
}

void ReportPreview::setReport(const std::string& markdown, const std::filesystem::path& directory) {
    // built_ lets the first call through even when the report is empty and equals the initial
    // markdown_. Later calls with the same text and directory keep the existing widgets, and with
    // them any text selection.
    if (built_ && markdown == markdown_ && directory == directory_) return;
    markdown_ = markdown;
    directory_ = directory;
    built_ = true;
    rebuild();
}

// Returns nothing when the text cannot be split into runs, and inlineLabel then shows it as plain
// text. New link targets are appended to destinations, so the caller decides how far the numbering
// is shared.
std::optional<QString> ReportPreview::inlineHtml(const std::string& text, std::vector<std::string>& destinations) {
    const auto runs = ReportInline::runs(text);
    if (!runs) return std::nullopt;
    // HTML would otherwise collapse repeated spaces into one.
    QString html = QStringLiteral("<span style=\"white-space: pre-wrap;\">");
    for (const ReportInline::Run& run : *runs) html += styled(run, destinations);
    // Done after the runs are escaped; a break inserted earlier would be escaped too and appear as
    // literal text.
    html.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    return html + QStringLiteral("</span>");
}

QLabel* ReportPreview::inlineLabel(const std::string& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    // With this on, QLabel would try to open "#2" itself instead of emitting linkActivated, and
    // openLink would never run.
    label->setOpenExternalLinks(false);
    if (const auto html = inlineHtml(text, destinations_)) {
        label->setTextFormat(Qt::RichText);
        QPalette palette = label->palette();
        palette.setColor(QPalette::Link, NativeTheme::accent(palette));
        label->setPalette(palette);
        label->setText(*html);
        // Makes links work by mouse and keyboard while the text stays selectable.
        label->setTextInteractionFlags(Qt::TextBrowserInteraction);
        connect(label, &QLabel::linkActivated, this, &ReportPreview::openLink);
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    return label;
}

// Lays out one row per item, with the marker in its own column so that wrapped lines align with
// the text and not under the marker. The marker function receives the zero-based item index.
QWidget* ReportPreview::list(const std::vector<std::string>& items, const std::function<QString(std::size_t)>& marker) {
    auto* box = new QWidget(this);
    auto* rows = new QVBoxLayout(box);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(8);
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* row = new QHBoxLayout;
        QLabel* mark = EditorText::plainLabel(box);
        mark->setText(marker(i));
        row->addWidget(mark, 0, Qt::AlignTop);
        row->addWidget(inlineLabel(items[i], box), 1, Qt::AlignTop);
        rows->addLayout(row);
    }
    return box;
}

void ReportPreview::rebuild() {
    // Old blocks may be mid-signal (a link being clicked): let the event loop remove them.
    for (QWidget* block : blocks_) {
        layout_->removeWidget(block);
        block->hide();
        block->deleteLater();
    }
    blocks_.clear();
    // Indexes are shared by all blocks of one build, so the targets are emptied before the first
    // new label is made. If a first paragraph holds two links, they are 0 and 1, and the next
    // block's first link is 2.
    destinations_.clear();

    for (const ReportPresentation::Block& block : ReportPresentation::blocks(markdown_)) {
        QWidget* widget = std::visit(
            [&](const auto& value) -> QWidget* {
                using T = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<T, ReportPresentation::Heading>) {
                    QLabel* label = inlineLabel(value.text, this);
                    // Level 1 is the title; every other level shares one smaller style, whose 8
                    // pixels of top margin add to the layout's spacing of 15.
                    if (value.level == 1) {
                        EditorText::scaleFont(*label, 1.6, QFont::DemiBold);
                    } else {
                        EditorText::scaleFont(*label, 1.1, QFont::DemiBold);
                        label->setContentsMargins(0, 8, 0, 0);
                    }
                    return label;
                } else if constexpr (std::is_same_v<T, ReportPresentation::Paragraph>) {
                    return inlineLabel(value.text, this);
                } else if constexpr (std::is_same_v<T, ReportPresentation::BulletList>) {
                    return list(value.items, [](std::size_t) { return QStringLiteral("•"); });
                } else if constexpr (std::is_same_v<T, ReportPresentation::NumberedList>) {
                    const std::int64_t start = value.start;
                    return list(value.items, [start](std::size_t i) {
                        // The cast keeps the sum signed. A list starting at 3 labels its second
                        // item, index 1, "4.".
                        return QString::number(start + static_cast<std::int64_t>(i)) + QLatin1Char('.');
                    });
                } else {
                    QLabel* code = EditorText::plainLabel(this);
                    code->setText(QString::fromStdString(value.text));
                    code->setFont(monospaced(font()));
                    code->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    code->setMargin(12);
                    QColor fill = palette().color(QPalette::WindowText);
                    // A faint tint of the text colour gives a background that suits light and dark
                    // palettes alike. HexArgb below is needed to carry the alpha into the style
                    // sheet.
                    fill.setAlphaF(0.07f);
                    code->setStyleSheet(QStringLiteral("QLabel { background-color: %1; border-radius: 8px; }")
                                            .arg(fill.name(QColor::HexArgb)));
                    return code;
                }
            },
            block);
        widget->setObjectName(kBlockName);
        layout_->addWidget(widget);
        blocks_.push_back(widget);
    }
}

// Takes the "#n" written by styled: "#2" opens destinations_[2]. An address without "#", with no
// valid number after it, or with an index out of range is ignored.
void ReportPreview::openLink(const QString& address) {
    bool ok = false;
    const qsizetype index = address.startsWith(QLatin1Char('#')) ? address.mid(1).toLongLong(&ok) : -1;
    if (!ok || index < 0 || static_cast<std::size_t>(index) >= destinations_.size()) return;
    const ReportLink link = ReportLink::resolve(destinations_[static_cast<std::size_t>(index)], directory_);
    switch (link.kind) {
    case ReportLink::Kind::clip:
        // A clip link without a time does nothing at all. With one, the player seeks before the
        // recording is brought into view, and either step is skipped when its player or callback
        // is not set.
        if (!link.seconds) return;
        if (player_) player_->seek(*link.seconds);
        if (showRecording_) showRecording_();
        return;
    case ReportLink::Kind::evidence:
        // The file path becomes a fully encoded file URL, so a space in it is passed on as %20.
        pages_.openPage(QUrl::fromLocalFile(QString::fromStdString(link.file.string())).toString(QUrl::FullyEncoded).toStdString());
        return;
    case ReportLink::Kind::web:
        try {
            pages_.openReportPage(link.address);
        } catch (const std::exception&) {
            // The browser's failure has nowhere to be shown in the preview.
        }
        return;
    case ReportLink::Kind::ignored: return;
    }
}

} // namespace zelvor
