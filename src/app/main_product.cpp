// computer-helper: the helper on this machine's desktop. Until a desktop backend for this
// platform exists it serves an empty desktop on which no permission is granted.

#include <cstdlib>

#include "app/envelope.h"
#include "app/request_loop.h"
#include "platform/main_loop.h"
#include "platform/posix/posix_io.h"
#include "platform/sim/sim_desktop.h"

using namespace ch;
using namespace ch::platform;

int main() {
    posix::ensureStandardDescriptors();
    posix::ignoreBrokenPipe();
    StdMainLoop loop;
    sim::SimDesktop desktop(sim::Scenario{}, loop);
    posix::FdLineSource input(0, kMaxLineBytes);
    runHelper(desktop.desktop(), input, posix::writeStdout);
    std::_Exit(0);
}
