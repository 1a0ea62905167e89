#pragma once
#include "ZelvorApp/Hosted/ClipList.hpp"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPushButton;
class QToolButton;

namespace zelvor {

// One row of the clip list: the title, the date with the hosted status, the
// button of the clip's state, the more-actions menu and, under the selected
// row, the reason it needs attention. It shows a ClipList::Row and hands
// every click back through its Handlers; it decides nothing itself.
//
// To assistive technology the row is one element named by the row's spoken
// label, whose named actions are the model's.
class ClipRowView final : public QWidget {
    Q_OBJECT

public:
    struct Handlers {
        std::function<void(const std::string& captureID)> clicked;
        std::function<void(const std::string& captureID)> activated;
        std::function<void(const std::string& captureID, ClipList::Command command)> run;
        // The items of the more-actions menu, read as it opens.
        std::function<std::vector<ClipList::Item>(const std::string& captureID)> moreActions;
        // The context menu's items (the video actions), none for no menu.
        std::function<std::vector<ClipList::Item>(const std::string& captureID)> contextActions;
        // The row's named accessibility actions.
        std::function<std::vector<ClipList::Item>(const std::string& captureID)> accessibilityActions;
    };

    ClipRowView(ClipList::Row row, Handlers handlers, QWidget* parent = nullptr);

    void show(const ClipList::Row& row);
    const ClipList::Row& row() const { return row_; }
    const std::string& captureID() const { return row_.captureID; }

    // The named accessibility actions, and running one by its title.
    std::vector<std::string> accessibilityActionNames() const;
    void runAccessibilityAction(const std::string& name);
    void activate();
    // The context menu (the video actions) at a point of the screen, and
    // where it opens when asked for from the keyboard.
    void showContextMenu(const QPoint& globalPosition);
    QPoint keyboardMenuPosition() const;

    QPushButton* actionButton() const { return button_; }
    QToolButton* moreButton() const { return more_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    QLabel* attentionLabel() const { return attention_; }

    static constexpr const char* kRowName = "clipRow";
    static constexpr const char* kContextMenuName = "clipRowContextMenu";

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void fillMenu(QMenu& menu, const std::vector<ClipList::Item>& items);

    ClipList::Row row_;
    Handlers handlers_;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QPushButton* button_ = nullptr;
    QToolButton* more_ = nullptr;
    QMenu* moreMenu_ = nullptr;
    QLabel* attention_ = nullptr;
};

} // namespace zelvor
