#pragma once

namespace zelvor {

// The desktop's alert sound, for a refused command.
class SystemSound {
public:
    virtual ~SystemSound() = default;
    virtual void beep() = 0;
};

} // namespace zelvor
