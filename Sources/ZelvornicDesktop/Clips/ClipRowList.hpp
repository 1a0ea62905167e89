#pragma once
#include "ZelvornicDesktop/Clips/ClipRowView.hpp"

#include <QScrollArea>

#include <functional>
#include <map>
#include <string>
#include <vector>

class QVBoxLayout;

namespace zelvor {

// The scrolling list of clip rows. It takes keyboard focus and passes the
// arrow keys and Return to its Keys, the Menu key opens the selected row's
// context menu, and Tab goes on through the rows' buttons; rows whose clips stay in the same
// order are updated in place, otherwise the rows are made anew (the old
// ones deleted later, since one may be running the click that changed them).
class ClipRowList final : public QScrollArea {
public:
    struct Keys {
        // Up or down: the capture id to scroll to, none when not handled.
        std::function<std::optional<std::string>(bool down)> arrow;
        // Return: false when not handled.
        std::function<bool()> confirm;
    };

    ClipRowList(ClipRowView::Handlers rowHandlers, Keys keys, QWidget* parent = nullptr);

    void show(const std::vector<ClipList::Row>& rows);
    // Scrolls just enough to show the row, or so that it is centred.
    void scrollToRow(const std::string& captureID, bool centred);

    ClipRowView* row(const std::string& captureID) const;
    std::vector<ClipRowView*> rows() const;

    static constexpr const char* kListName = "clipList";

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ClipRowView::Handlers rowHandlers_;
    Keys keys_;
    QWidget* contents_ = nullptr;
    QVBoxLayout* column_ = nullptr;
    std::vector<ClipRowView*> rows_;
};

} // namespace zelvor
