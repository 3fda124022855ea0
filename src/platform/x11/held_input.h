#pragma once

// What a helper holds down and binds on the X server, recorded on the server itself so that it
// can be undone after the helper has died, however it died. XTest presses outlive their client:
// a key or button left down stays down (and the key autorepeats) until someone releases it, and
// key codes bound for typing stay bound. Each helper keeps one property on the root window,
// named after its process id, which its guardian (input_guardian.h) and any later helper read
// once the helper is gone:
//
//   helper PID START BOOT CLIENT    who wrote it: the process, its start time (clock ticks since
//                                   boot), the machine's boot id, the X client's resource base
//   key CODE                        the key code may be down (pressed, not yet released)
//   button N                        the pointer button may be down
//   repeat CODE WAS_ON              the key's autorepeat was turned off; 1 when it was on before
//   bind CODE KEYSYM GROUPS T0 T1 T2 T3 SYM...
//                                   the code was bound to KEYSYM; before, it had GROUPS groups of
//                                   the key types T0..T3 and the keysyms SYM... (hexadecimal)
//
// An entry is written before the event it protects goes out (on the same connection, so that
// the server has it first) and cleared after the event that undoes it.

#include <X11/Xlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The root window property prefix; the helper's process id follows.
inline constexpr const char* kHeldInputPropertyPrefix = "_COMPUTER_HELPER_INPUT_";

// A key code's XKB description before it was bound.
struct BoundKey {
    KeySym keysym = NoSymbol;  // what the helper bound it to
    int groups = 0;
    int types[4] = {0, 0, 0, 0};
    std::vector<KeySym> syms;
    bool operator==(const BoundKey& other) const;
};

struct HeldInput {
    int pid = 0;
    unsigned long long startTime = 0;
    std::string bootId;
    uint32_t client = 0;
    std::set<int> keys;
    std::set<int> buttons;
    std::map<int, bool> repeats;
    std::map<int, BoundKey> binds;

    bool empty() const {
        return keys.empty() && buttons.empty() && repeats.empty() && binds.empty();
    }
    bool operator==(const HeldInput&) const = default;
};

std::string formatHeldInput(const HeldInput& record);
// None when the text is not a record (a property of someone else's that shares the name).
std::optional<HeldInput> parseHeldInput(std::string_view text);

// This process's identity as a record names it.
HeldInput ownIdentity(Display* dpy);

// Releases what the record says may be down (only keys and buttons that are down), turns the
// recorded keys' autorepeat back on and puts back the bound codes that still carry the keysym
// the record bound (a code changed since is someone else's). Returns the bindings it could not
// put back because another helper held the keyboard lock for longer than `lockWaitMs`.
std::map<int, BoundKey> undoHeldInput(Display* dpy, const HeldInput& record, int lockWaitMs);

// Whether the record's writer is gone: its X client has left the server, or (on this machine)
// its process has ended.
bool writerGone(Display* dpy, const HeldInput& record);

// Undoes every record on the display whose writer is gone; how many were undone. The property
// is read and deleted in one request, so that two repairers never both undo one record.
int repairDeadHelpers(Display* dpy, int lockWaitMs);

// Puts back, under the saved key types and keysyms, the codes whose first keysym is still the
// bound one; a code changed since is someone else's now and is left as it is.
void restoreBindings(Display* dpy, const std::map<int, BoundKey>& binds);

// Reads and deletes the record of `pid`, undoes it and writes back what could not be undone;
// the record it undid, none when there was none.
std::optional<HeldInput> repairRecordOf(Display* dpy, int pid, int lockWaitMs);

// The record of this helper, kept on the root window. The keyboard and pointer code call it
// around every event that leaves something down or bound: a set-style call (down, bind,
// autorepeatOff) before the event goes out, writing the record at once unless it already
// names the entry; a clearing call after the undoing event, written with the next `flush`
// (which the callers make right after sending it) or the next write. A key pressed and
// released many times while typing is so written once. One per process: the property is named
// after the process.
//
// The hold code turning a key's autorepeat off calls autorepeatOff(code, wasOn) before its
// XChangeKeyboardControl, and autorepeatRestored(code) and flush() after the one that turns
// it back.
class HeldInputRecord {
  public:
    explicit HeldInputRecord(X11Connection& connection);
    ~HeldInputRecord();
    HeldInputRecord(const HeldInputRecord&) = delete;
    HeldInputRecord& operator=(const HeldInputRecord&) = delete;

    // The product's start: undoes what dead helpers left, and names the program (the helper's
    // own executable) whose guardian mode is started before the first entry is written.
    void start(const std::string& guardianProgram);

    void keyDown(int code);
    void keyUp(int code);
    void buttonDown(unsigned button);
    void buttonUp(unsigned button);
    void bind(int code, const BoundKey& previous);
    void bind(const std::map<int, BoundKey>& codes);
    void unbind(int code);
    void autorepeatOff(int code, bool wasOn);
    void autorepeatRestored(int code);
    // Writes the clearing calls made since the last write.
    void flush();

    // What the server has been told last.
    const HeldInput& written() const { return written_; }
    // The guardian's process id (0 when none runs), for tests.
    int guardianPid() const { return guardianPid_; }

  private:
    void write();
    void startGuardian();

    X11Connection& connection_;
    HeldInput now_;      // what is held and bound now
    HeldInput written_;  // what the property says: always at least `now_`
    Atom property_ = None;
    bool onServer_ = false;
    std::string guardianProgram_;
    int guardianPid_ = 0;
    posix::UniqueFd guardianPipe_;  // the write end; the guardian reads end of file when it closes
};

}  // namespace ch::platform::x11
