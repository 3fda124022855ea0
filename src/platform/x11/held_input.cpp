#include "platform/x11/held_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XTest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/res.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <utility>

#include "platform/diagnostics.h"
#include "platform/x11/input_guardian.h"
#include "platform/x11/x11_owners.h"

extern char** environ;

namespace ch::platform::x11 {
namespace {

// Another helper's keyboard lock (x11_keyboard.cpp): the guardian waits for it before putting
// back codes, so that it never unbinds a code a live helper is typing with.
constexpr const char* kLockSelection = "_COMPUTER_HELPER_KEYBOARD_LOCK";

std::string bootId() {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id.empty() ? "-" : id;
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks after boot; 0 when the
// process does not exist.
unsigned long long processStartTime(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22 && fields >> field; ++i) {
        if (i == 22) return std::strtoull(field.c_str(), nullptr, 10);
    }
    return 0;
}

// The resource bases of the clients connected now; none when X-Resource cannot say.
std::optional<std::set<uint32_t>> connectedClients(Display* dpy) {
    xcb_connection_t* xc = XGetXCBConnection(dpy);
    const XcbOwned<xcb_res_query_clients_reply_t> owned(
        xcb_res_query_clients_reply(xc, xcb_res_query_clients(xc), nullptr));
    const auto* reply = owned.get();
    if (reply == nullptr) return std::nullopt;
    std::set<uint32_t> bases;
    for (auto it = xcb_res_query_clients_clients_iterator(reply); it.rem;
         xcb_res_client_next(&it)) {
        bases.insert(it.data->resource_base);
    }
    return bases;
}

std::string propertyName(int pid) {
    return std::string(kHeldInputPropertyPrefix) + std::to_string(pid);
}

// Reads the property, deleting it in the same request when `take`.
std::optional<std::string> readProperty(Display* dpy, Atom property, bool take) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 1 << 20, take ? True : False,
                           XA_STRING, &type, &format, &count, &after, &data) != Success) {
        return std::nullopt;
    }
    const XOwned<unsigned char> owned(data);
    std::optional<std::string> text;
    if (type == XA_STRING && format == 8 && data != nullptr) {
        text = std::string(reinterpret_cast<char*>(data), count);
    }
    return text;
}

void writeProperty(Display* dpy, Atom property, const HeldInput& record) {
    std::string text = formatHeldInput(record);
    XChangeProperty(dpy, DefaultRootWindow(dpy), property, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
}

// Takes the keyboard lock with a window of its own; the window while held, 0 when another
// helper kept it for the whole wait.
Window takeLock(Display* dpy, int waitMs) {
    Atom lock = XInternAtom(dpy, kLockSelection, False);
    XSetWindowAttributes attributes{};
    Window mine = XCreateWindow(dpy, DefaultRootWindow(dpy), -1, -1, 1, 1, 0, 0, InputOnly,
                                CopyFromParent, 0, &attributes);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        XGrabServer(dpy);
        Window owner = XGetSelectionOwner(dpy, lock);
        if (owner == None) XSetSelectionOwner(dpy, lock, mine, CurrentTime);
        XUngrabServer(dpy);
        XSync(dpy, False);
        if (owner == None) return mine;
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XDestroyWindow(dpy, mine);
    return 0;
}

void releaseLock(Display* dpy, Window mine) {
    // The selection is let go with its window.
    XDestroyWindow(dpy, mine);
}

}  // namespace

void restoreBindings(Display* dpy, const std::map<int, BoundKey>& binds) {
    const XkbDescOwner owner(XkbGetMap(dpy, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
    if (!owner) return;
    XkbDescPtr xkb = owner.get();
    XkbMapChangesRec changes{};
    int lo = INT_MAX, hi = INT_MIN;
    for (const auto& [code, saved] : binds) {
        if (code < xkb->min_key_code || code > xkb->max_key_code) continue;
        if (XkbKeyNumSyms(xkb, code) < 1 || XkbKeySymsPtr(xkb, code)[0] != saved.keysym) continue;
        int groups = std::clamp(saved.groups, 0, 4);
        int types[XkbNumKbdGroups] = {saved.types[0], saved.types[1], saved.types[2],
                                      saved.types[3]};
        unsigned mask = groups == 0 ? XkbGroup1Mask : (1u << groups) - 1;
        if (XkbChangeTypesOfKey(xkb, code, groups, mask, types, &changes) != Success) continue;
        if (groups > 0) {
            KeySym* syms = XkbResizeKeySyms(xkb, code, static_cast<int>(saved.syms.size()));
            if (syms == nullptr) continue;
            std::copy(saved.syms.begin(), saved.syms.end(), syms);
        }
        lo = std::min(lo, code);
        hi = std::max(hi, code);
    }
    if (lo <= hi) {
        changes.changed |= XkbKeySymsMask;
        changes.first_key_sym = static_cast<KeyCode>(lo);
        changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
        XkbChangeMap(dpy, xkb, &changes);
    }
}

bool BoundKey::operator==(const BoundKey& other) const {
    return keysym == other.keysym && groups == other.groups &&
           std::equal(types, types + 4, other.types) && syms == other.syms;
}

std::string formatHeldInput(const HeldInput& r) {
    std::string text = "helper " + std::to_string(r.pid) + " " + std::to_string(r.startTime) + " " +
                       (r.bootId.empty() ? std::string("-") : r.bootId) + " " +
                       std::to_string(r.client) + "\n";
    char hex[32];
    for (int code : r.keys) text += "key " + std::to_string(code) + "\n";
    for (unsigned button : r.buttons) text += "button " + std::to_string(button) + "\n";
    for (const auto& [code, wasOn] : r.repeats) {
        text += "repeat " + std::to_string(code) + (wasOn ? " 1\n" : " 0\n");
    }
    for (const auto& [code, b] : r.binds) {
        std::snprintf(hex, sizeof hex, "%lx", b.keysym);
        text += "bind " + std::to_string(code) + " " + hex + " " + std::to_string(b.groups);
        for (int t : b.types) text += " " + std::to_string(t);
        for (KeySym s : b.syms) {
            std::snprintf(hex, sizeof hex, " %lx", s);
            text += hex;
        }
        text += "\n";
    }
    return text;
}

std::optional<HeldInput> parseHeldInput(std::string_view text) {
    HeldInput r;
    std::istringstream lines{std::string(text)};
    std::string line;
    bool header = false;
    // Every number must parse whole and be in range, or the record is not one.
    auto number = [](const std::string& word, long long lo, long long hi,
                     int base = 10) -> std::optional<long long> {
        if (word.empty()) return std::nullopt;
        errno = 0;
        char* end = nullptr;
        long long v = std::strtoll(word.c_str(), &end, base);
        if (errno != 0 || *end != '\0' || v < lo || v > hi || word[0] == '-' || word[0] == '+') {
            return std::nullopt;
        }
        return v;
    };
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::vector<std::string> w;
        for (std::string word; in >> word;) w.push_back(word);
        if (w.empty()) continue;
        if (!header) {
            if (w.size() != 5 || w[0] != "helper") return std::nullopt;
            auto pid = number(w[1], 1, INT_MAX);
            auto start = number(w[2], 0, LLONG_MAX);
            auto client = number(w[4], 0, UINT32_MAX);
            if (!pid || !start || !client) return std::nullopt;
            r.pid = int(*pid);
            r.startTime = static_cast<unsigned long long>(*start);
            r.bootId = w[3];
            r.client = uint32_t(*client);
            header = true;
            continue;
        }
        if (w[0] == "key" && w.size() == 2) {
            auto code = number(w[1], 8, 255);
            if (!code) return std::nullopt;
            r.keys.insert(int(*code));
        } else if (w[0] == "button" && w.size() == 2) {
            auto button = number(w[1], 1, 255);
            if (!button) return std::nullopt;
            r.buttons.insert(int(*button));
        } else if (w[0] == "repeat" && w.size() == 3) {
            auto code = number(w[1], 8, 255);
            auto wasOn = number(w[2], 0, 1);
            if (!code || !wasOn) return std::nullopt;
            r.repeats[int(*code)] = *wasOn == 1;
        } else if (w[0] == "bind" && w.size() >= 8) {
            auto code = number(w[1], 8, 255);
            auto keysym = number(w[2], 0, 0x1fffffff, 16);
            auto groups = number(w[3], 0, 4);
            if (!code || !keysym || !groups) return std::nullopt;
            BoundKey b;
            b.keysym = KeySym(*keysym);
            b.groups = int(*groups);
            for (int i = 0; i < 4; ++i) {
                auto t = number(w[4 + i], 0, 255);
                if (!t) return std::nullopt;
                b.types[i] = int(*t);
            }
            for (std::size_t i = 8; i < w.size(); ++i) {
                auto s = number(w[i], 0, 0x1fffffff, 16);
                if (!s) return std::nullopt;
                b.syms.push_back(KeySym(*s));
            }
            r.binds[int(*code)] = std::move(b);
        } else {
            return std::nullopt;
        }
    }
    if (!header) return std::nullopt;
    return r;
}

HeldInput ownIdentity(Display* dpy) {
    HeldInput r;
    r.pid = getpid();
    r.startTime = processStartTime(r.pid);
    r.bootId = bootId();
    r.client = xcb_get_setup(XGetXCBConnection(dpy))->resource_id_base;
    return r;
}

bool writerGone(Display* dpy, const HeldInput& record) {
    if (auto clients = connectedClients(dpy); clients && !clients->contains(record.client)) {
        return true;
    }
    // Another machine's process cannot be looked up here; its client is still connected.
    if (record.bootId != bootId()) return false;
    // A process of that id that started at another time is another process.
    return processStartTime(record.pid) != record.startTime;
}

std::map<int, BoundKey> undoHeldInput(Display* dpy, const HeldInput& record, int lockWaitMs) {
    char keys[32] = {};
    XQueryKeymap(dpy, keys);
    for (int code : record.keys) {
        if (keys[code / 8] & (1 << (code % 8))) {
            XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), False, CurrentTime);
        }
    }
    Window root = None, child = None;
    int rootX = 0, rootY = 0, x = 0, y = 0;
    unsigned mask = 0;
    XQueryPointer(dpy, DefaultRootWindow(dpy), &root, &child, &rootX, &rootY, &x, &y, &mask);
    for (int button : record.buttons) {
        // The core mask has bits for buttons 1 to 5 only; other buttons are released anyway.
        bool down = button > 5 || (mask & (Button1Mask << (button - 1))) != 0;
        if (down) XTestFakeButtonEvent(dpy, static_cast<unsigned>(button), False, CurrentTime);
    }
    for (const auto& [code, wasOn] : record.repeats) {
        XKeyboardControl control{};
        control.key = code;
        control.auto_repeat_mode = wasOn ? AutoRepeatModeOn : AutoRepeatModeOff;
        XChangeKeyboardControl(dpy, KBKey | KBAutoRepeatMode, &control);
    }
    XSync(dpy, False);
    if (record.binds.empty()) return {};
    Window lock = takeLock(dpy, lockWaitMs);
    if (lock == 0) return record.binds;
    restoreBindings(dpy, record.binds);
    releaseLock(dpy, lock);
    XSync(dpy, False);
    return {};
}

std::optional<HeldInput> repairRecordOf(Display* dpy, int pid, int lockWaitMs) {
    Atom property = XInternAtom(dpy, propertyName(pid).c_str(), False);
    auto text = readProperty(dpy, property, /*take=*/true);
    if (!text) return std::nullopt;
    auto record = parseHeldInput(*text);
    if (!record) return std::nullopt;
    HeldInput left = *record;
    left.keys.clear();
    left.buttons.clear();
    left.repeats.clear();
    left.binds = undoHeldInput(dpy, *record, lockWaitMs);
    // What waits for the lock stays for the next helper to put back.
    if (!left.binds.empty()) writeProperty(dpy, property, left);
    XSync(dpy, False);
    return record;
}

int repairDeadHelpers(Display* dpy, int lockWaitMs) {
    int count = 0;
    const XOwned<Atom> owned(XListProperties(dpy, DefaultRootWindow(dpy), &count));
    Atom* properties = owned.get();
    if (properties == nullptr || count == 0) return 0;
    std::vector<char*> names(static_cast<std::size_t>(count), nullptr);
    int repaired = 0;
    if (XGetAtomNames(dpy, properties, count, names.data())) {
        const std::size_t prefix = std::strlen(kHeldInputPropertyPrefix);
        for (int i = 0; i < count; ++i) {
            const XOwned<char> ownedName(names[i]);
            if (names[i] == nullptr) continue;
            std::string_view name(names[i]);
            if (name.size() > prefix && name.substr(0, prefix) == kHeldInputPropertyPrefix) {
                auto text = readProperty(dpy, properties[i], /*take=*/false);
                auto record = text ? parseHeldInput(*text) : std::nullopt;
                if (record && writerGone(dpy, *record) &&
                    repairRecordOf(dpy, record->pid, lockWaitMs).has_value()) {
                    ++repaired;
                }
            }
        }
    }
    return repaired;
}

// ---- The helper's own record --------------------------------------------------------------

HeldInputRecord::HeldInputRecord(X11Connection& connection) : connection_(connection) {}

HeldInputRecord::~HeldInputRecord() {
    if (onServer_ && connection_.alive()) {
        ErrorTrap trap(connection_);
        XDeleteProperty(connection_.display(), connection_.root(), property_);
        trap.sync();
    }
    // End of file tells the guardian that the helper is gone (guardianPipe_ closes after
    // this): it finds no record and ends.
}

void HeldInputRecord::start(const std::string& guardianProgram) {
    guardianProgram_ = guardianProgram;
    if (!connection_.alive()) return;
    ErrorTrap trap(connection_);
    // A helper starting must not wait for another to finish typing: what waits for the lock
    // is written back for the next one.
    if (int n = repairDeadHelpers(connection_.display(), 0)) {
        diag("input: undid what %d helper(s) that died left held or bound", n);
    }
    trap.sync();
}

void HeldInputRecord::startGuardian() {
    // A guardian that has ended (killed, or its display gone) is waited for and replaced.
    if (guardianPid_ > 0 && waitpid(guardianPid_, nullptr, WNOHANG) == guardianPid_) {
        diag("input: the guardian ended; another is started");
        guardianPipe_.reset();
        connection_.removeOwnProcess(guardianPid_);
        guardianPid_ = 0;
    }
    if (guardianPid_ != 0 || guardianProgram_.empty()) return;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    posix::UniqueFd ends[2] = {posix::UniqueFd(fds[0]), posix::UniqueFd(fds[1])};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[0].get(), 0);
    // The helper's standard output is the controller's pipe: the controller must see it end
    // with the helper.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A session of its own, so that a signal to the helper's process group (a terminal's
    // Ctrl+C, a controller killing the group) leaves it to do its work; the helper's blocked
    // and ignored signals are not its.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string pid = std::to_string(getpid());
    std::vector<char*> argv = {guardianProgram_.data(), const_cast<char*>(kGuardianArgument),
                               pid.data(), nullptr};
    pid_t child = 0;
    int failed =
        posix_spawn(&child, guardianProgram_.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ends[0].reset();
    if (failed != 0) {
        diag("input: the guardian could not be started: %s", std::strerror(failed));
        guardianProgram_.clear();  // tried once; a later helper repairs instead
        return;
    }
    guardianPid_ = child;
    guardianPipe_ = std::move(ends[1]);
    connection_.addOwnProcess(child);
}

void HeldInputRecord::write() {
    if (!connection_.alive()) return;
    Display* dpy = connection_.display();
    if (property_ == None) {
        HeldInput identity = ownIdentity(dpy);
        now_.pid = identity.pid;
        now_.startTime = identity.startTime;
        now_.bootId = identity.bootId;
        now_.client = identity.client;
        property_ = connection_.atom(propertyName(now_.pid).c_str());
    }
    startGuardian();
    written_ = now_;
    if (now_.empty()) {
        if (onServer_) XDeleteProperty(dpy, connection_.root(), property_);
        onServer_ = false;
        return;
    }
    writeProperty(dpy, property_, now_);
    onServer_ = true;
}

void HeldInputRecord::keyDown(int code) {
    now_.keys.insert(code);
    if (!written_.keys.contains(code)) write();
}

void HeldInputRecord::keyUp(int code) {
    now_.keys.erase(code);
}

void HeldInputRecord::buttonDown(unsigned button) {
    now_.buttons.insert(int(button));
    if (!written_.buttons.contains(int(button))) write();
}

void HeldInputRecord::buttonUp(unsigned button) {
    now_.buttons.erase(int(button));
}

void HeldInputRecord::bind(int code, const BoundKey& previous) {
    bind(std::map<int, BoundKey>{{code, previous}});
}

void HeldInputRecord::bind(const std::map<int, BoundKey>& codes) {
    bool news = false;
    for (const auto& [code, previous] : codes) {
        now_.binds[code] = previous;
        auto it = written_.binds.find(code);
        news = news || it == written_.binds.end() || !(it->second == previous);
    }
    if (news) write();
}

void HeldInputRecord::unbind(int code) {
    now_.binds.erase(code);
}

void HeldInputRecord::autorepeatOff(int code, bool wasOn) {
    // The first setting seen is the one to put back.
    now_.repeats.emplace(code, wasOn);
    if (!written_.repeats.contains(code)) write();
}

void HeldInputRecord::autorepeatRestored(int code) {
    now_.repeats.erase(code);
}

void HeldInputRecord::flush() {
    if (!(now_ == written_)) write();
}

}  // namespace ch::platform::x11
