#pragma once
// The editor's views over the real application state on a manual queue (see
// EditingFixture): clips listed in a captures root made by the test, each
// with a real movie, and screenshots in the light and the dark palette.

#include "ZelvornicDesktop/DesktopTestSupport.hpp"
#include "ZelvorApp/EditingFixture.hpp"
#include "Support/ClipFixture.hpp"

#include <QApplication>
#include <QLabel>
#include <QTextDocument>

#include <functional>
#include <memory>
#include <string>

namespace zelvor::testing {

class EditorViewFixture : public EditingFixture {
protected:
    EditorViewFixture() {
        FixtureClip clip;
        clip.width = 320;
        clip.height = 180;
        clip.times = steadyTimes(2.0, 10);
        clip.end = 2.0;
        const std::filesystem::path movie = home / "movie.mp4";
        writeFixtureClip(movie, clip);
        movieBytes = readFile(movie);
    }

    // Makes a view with `make` in every look, sized and shown, and saves and
    // checks its screenshot as <name>-<look>.
    void screenshotsInBothPalettes(const std::string& name, const std::function<std::unique_ptr<QWidget>()>& make,
                                   QSize size) {
        for (const Look& look : everyLook()) {
            const LookScope scope(look);
            std::unique_ptr<QWidget> view = make();
            view->resize(size);
            view->show();
            settle();
            saveScreenshot(*view, name + "-" + look.name());
        }
    }

    // Runs what the state queued and what Qt posted, until both are quiet.
    void settle() {
        for (int round = 0; round < 5; ++round) {
            queue.runUntilIdle();
            QCoreApplication::processEvents();
        }
    }

    // A widget of the view by object name; fails the test when missing.
    template <class W>
    static W& child(const QWidget& view, const char* name) {
        W* found = view.findChild<W*>(QString::fromUtf8(name));
        if (!found) throw std::runtime_error(std::string("no child named ") + name);
        return *found;
    }

    // Shown as part of the view (hidden ancestors count).
    static bool shows(const QWidget& view, const QWidget& widget) { return widget.isVisibleTo(&view); }

    // What a reader sees of a label, markup resolved.
    static QString readerText(const QLabel& label) {
        if (label.textFormat() == Qt::PlainText) return label.text();
        QTextDocument document;
        document.setHtml(label.text());
        return document.toPlainText().replace(QChar::LineSeparator, QLatin1Char('\n'));
    }
};

} // namespace zelvor::testing
