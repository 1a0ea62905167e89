/*
 * Checks that a saved capture's id is taken from its directory path.
 */
#include "ZelvorApp/Captures/SavedCapture.hpp"

#include <gtest/gtest.h>

namespace zelvor::testing {
namespace {

TEST(SavedCaptureTest, ItsIdIsTheNameOfItsDirectory) {
    SavedCapture capture;
    capture.directory = "/captures/0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90";
    EXPECT_EQ(capture.id(), "0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90");
    // A path ending in a slash has an empty filename(), so the id has to come from the component
    // before it.
    capture.directory = "/captures/0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90/";
    EXPECT_EQ(capture.id(), "0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90");
    EXPECT_EQ(capture.clip(), std::filesystem::path("/captures/0b7c2a64-3d1e-4f61-9a0e-5c4b1f2e8d90/clip.mp4"));
}

} // namespace
} // namespace zelvor::testing
