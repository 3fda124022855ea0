#pragma once

// The guardian: a small process of the helper's own executable, started before the helper's
// first input event, that outlives the helper and undoes what it held or bound
// (held_input.h) the moment it is gone, however it died. It reads its standard input, a pipe
// whose only writer is the helper: end of file comes when the kernel closes the helper's
// descriptors, SIGKILL included, with no polling. It then waits until the server has dropped
// the helper's connection (so that nothing the helper sent is still on its way), and undoes
// the helper's record.
//
// It is a process of its own rather than the Stop panel's: the panel is started only when a
// request shows it and is replaced when it stops answering, while the guardian must be there
// from the first event and must not depend on GTK keeping its display.

namespace ch::platform::x11 {

// The argument that makes the helper's executable run as the guardian; the helper's process
// id follows.
inline constexpr const char* kGuardianArgument = "--input-guardian";

// The guardian's whole life; returns its exit status.
int runInputGuardian(const char* helperPid);

}  // namespace ch::platform::x11
