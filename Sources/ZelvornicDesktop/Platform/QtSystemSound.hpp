#pragma once
#include "ZelvorApp/Desktop/SystemSound.hpp"

namespace zelvor {

// The desktop's bell (QApplication::beep).
class QtSystemSound final : public SystemSound {
public:
    void beep() override;
};

} // namespace zelvor
