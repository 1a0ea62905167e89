/*
 * GoogleTest finds these PrintTo overloads by argument-dependent lookup, so they sit in the
 * namespace of the types they print.
 */
#pragma once
// Readable failure messages for the application's value types.
#include "ZelvorApp/Editing/ProcessingMode.hpp"
#include "ZelvorApp/Practice/RewindPractice.hpp"
#include "ZelvorApp/Shortcut/CaptureShortcut.hpp"

#include <ostream>

namespace zelvor {

// The hex setting sticks to the stream, so dec is restored for whatever is printed next; modifiers
// of 256 show as 0x100.
inline void PrintTo(const CaptureShortcut& shortcut, std::ostream* out) {
    *out << "{keyCode " << shortcut.keyCode << ", modifiers 0x" << std::hex << shortcut.modifiers << std::dec << "}";
}

inline void PrintTo(const KeyCombination& combination, std::ostream* out) {
    *out << "{" << combination.keyName << ", X modifiers 0x" << std::hex << combination.modifiers << std::dec << "}";
}

inline void PrintTo(RewindPractice::Phase phase, std::ostream* out) {
    // Indexed by the phase's numeric value, so the names must keep the enumerators' order.
    constexpr const char* names[] = {"inactive", "trying", "saving", "saved"};
    *out << names[static_cast<int>(phase)];
}

inline void PrintTo(ProcessingMode mode, std::ostream* out) { *out << rawValue(mode); }

inline void PrintTo(const Uuid& id, std::ostream* out) { *out << id.string(); }

} // namespace zelvor
