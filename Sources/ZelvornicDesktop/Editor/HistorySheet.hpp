#pragma once
#include "ZelvornicDesktop/Editor/StateObservation.hpp"
#include "ZelvorApp/Captures/ClipDateFormat.hpp"
#include "ZelvorApp/Editor/EditorPresentation.hpp"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QListWidget;

namespace zelvor {

class AppState;

// "Your captures": every saved clip, newest first, by name (or "Untitled
// capture") and date. Choosing one selects it in the editor and closes the
// sheet; a refused selection keeps the sheet open with the reason in its
// error line. "Done" and Escape close it.
class HistorySheet final : public QDialog {
public:
    HistorySheet(AppState& state, ClipDateFormat dates, QWidget* parent = nullptr);

    // Selects the clip of a row, as a click on it does.
    void choose(int row);

    static constexpr const char* kListName = "historyList";
    static constexpr const char* kErrorName = "historyError";
    static constexpr const char* kEmptyName = "historyEmpty";
    static constexpr const char* kDoneName = "historyDone";

private:
    void refresh();

    AppState& state_;
    ClipDateFormat dates_;
    QLabel* error_ = nullptr;
    QLabel* empty_ = nullptr;
    QListWidget* list_ = nullptr;
    std::vector<EditorPresentation::HistoryRow> rows_;
    StateObservation observation_;
};

} // namespace zelvor
