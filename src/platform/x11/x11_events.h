#pragma once

#include <memory>
#include <set>

#include "platform/main_loop.h"
#include "platform/platform.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_keyboard.h"
#include "platform/x11/x11_owners.h"
#include "platform/x11/x11_wheel.h"

namespace ch::platform::x11 {

// Synthetic input over XTest. Events are not sent to a process: XTest feeds the server's
// input stream as if a device had produced them, and the server delivers them to the window
// under the pointer (buttons, wheel) or with the keyboard focus (keys).
class X11Events final : public Events,
                        public TypingSessions,
                        public Settling,
                        public ReservedCombinations,
                        public InputReset {
  public:
    // `connection` is null when there is no display.
    X11Events(X11Connection* connection, MainLoop& loop);
    ~X11Events() override;

    // Sets the desktop's events and every input capability this backend has to this object.
    void plugInto(Desktop& desktop);

    std::shared_ptr<EventSourceHandle> createSource() override;
    std::optional<MadeEvent> make(EventSourceHandle* source, const Input& input) override;
    // Pointer events other than releases are sent only after the window at the point, as the
    // server's window stack and the window's real maker show it under a server grab, is found
    // to be `pid`'s; the events follow within the same grab. Key presses and text are sent
    // only after the client that would take them, the focus window's real maker (or the
    // application's own menu holding the keyboard), is found to be `pid`'s under a server
    // grab; the keys follow within the same grab.
    Delivery post(int pid, const MadeEvent& event) override;
    std::optional<Point> pointerLocation() override;
    // The server's own repeat of a held key is off while the helper holds it (X11Keyboard),
    // and the helper repeats it at the desktop's rate instead.
    std::optional<KeyRepeat> keyRepeat() override;
    KeyRouting keyRouting() override { return KeyRouting::toFocus; }

    // Lets go of every button pressed through XTest and not released yet.
    void releaseButtons();
    // TypingSessions
    bool beginTyping(std::u16string_view text) override;
    std::size_t typingRoom(std::u16string_view text) override;
    bool typesExactly(std::u16string_view text) override;
    void prepareTyping(std::u16string_view rest) override;
    void endTyping() override;
    // Settling
    void settle(int pid, std::function<void()> done) override;
    // ReservedCombinations
    bool combinationReserved(Key key, Modifiers modifiers) override;
    // InputReset
    void releaseAll() override;

    // The keyboard side, for tests (mapping restore, spare-code limit); null without XTest.
    X11Keyboard* keyboard() { return keyboard_.get(); }

  private:
    bool usable() const;
    Delivery postPointer(int pid, const PointerInput& event);
    Delivery postScroll(int pid, const ScrollInput& event);
    Delivery postKey(int pid, const Input& event, bool down);
    // True when the window at the global point belongs to `pid`; to be asked under a grab.
    bool pointIsPids(int pid, Point global);
    // Sends the key event or text as it is; false when the server refused it.
    bool sendKey(const Input& event);
    void movePointer(Point global);
    // Returns once the window manager has handled the events sent so far (a request it
    // answers in turn), or after a short while; at once without a window manager that answers.
    void waitForWindowManager();

    X11Connection* connection_;
    std::unique_ptr<X11Keyboard> keyboard_;
    std::set<unsigned> pressedButtons_;
    WheelAxis vertical_;
    WheelAxis horizontal_;
    // A connection of its own for the window manager's answers, and the window they are for.
    bool barrierChecked_ = false;
    DisplayOwner barrier_;
    Window barrierWindow_ = None;
};

}  // namespace ch::platform::x11
