// The program: the application's views in the delegate's windows.
#include "ZelvornicDesktop/App/ApplicationMain.hpp"
#include "ZelvornicDesktop/App/ApplicationViews.hpp"

// The lambda builds the delegate's options when runApplication calls it, not before; the run's
// second member stays empty, and the result becomes the exit code.
int main(int argc, char** argv) {
    return zelvor::runApplication(argc, argv, zelvor::ApplicationRun{[] {
                                      zelvor::AppDelegate::Options options;
                                      options.contents = zelvor::applicationViews();
                                      return options;
                                  },
                                  {}});
}
