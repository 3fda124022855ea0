#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/atspi_bus.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The accessibility interface over AT-SPI. Elements are AT-SPI accessibles named by their
// application's bus name and object path. What a request reads of an element is read once,
// in one batch of calls, and kept only until the main loop's next turn: the next request
// sees the application as it is then.
class AtspiAccessibility final : public Accessibility, public ElementActions {
  public:
    // `connection` is null when there is no display.
    AtspiAccessibility(X11Connection* connection, MainLoop& loop);
    ~AtspiAccessibility() override;

    // True when the accessibility bus is connected and accessibility is enabled.
    bool granted();
    // Switches accessibility on for the session (org.a11y.Status IsEnabled).
    void requestEnable();
    // Meets the application of that process ahead of the requests for it: its bus name, and
    // its direct connection, which comes up on the main loop's later turns.
    void meetApplication(int pid);

    Element applicationElement(int pid) override;
    void setMessagingTimeout(const Element& element, float seconds) override;
    AttrValue attribute(const Element& element, const std::string& name) override;
    std::optional<Element> elementAtPosition(float x, float y) override;
    std::optional<int> elementPid(const Element& element) override;
    bool secureEventInputEnabled() override;
    bool showing(const Element& element) override;
    bool offersAccessibility(const Element& application) override;
    // Reads the application's whole cache in one call (when it keeps one) and then, in one
    // batch, what the cache lacks for the elements the walk will come to: extents, the
    // children of elements whose children the cache leaves out, and values.
    void prepareWalk(const Element& root, int64_t depth, int64_t maxNodes) override;

    // ElementActions (atspi_element_actions.cpp): the Action, Component, EditableText and
    // Value interfaces.
    bool exists(const Element& element) override;
    bool actionable(const Element& element) override;
    ActionResult perform(const Element& element, ElementAction action,
                         const std::string& value) override;
    // The bus object of an element of this backend; none for any other element.
    static std::optional<BusObject> objectOf(const Element& element);

    // What one batch of reads learnt of an element (public for the helpers in the .cpp).
    struct Record {
        BusObject object;
        bool fetched = false;
        // The focused element: the password guard reads only its role, so that alone is
        // asked first.
        bool roleFirst = false;
        bool roleAsked = false;
        std::optional<uint32_t> role;
        std::optional<uint64_t> states;
        std::optional<std::string> name;
        std::optional<std::vector<std::string>> interfaces;
        std::optional<std::array<int32_t, 4>> extents;  // root coordinates
        std::optional<std::vector<BusObject>> children;
        bool valueFetched = false;
        AttrValue value;
    };

  private:
    // The accessibility bus, connected on first use; null when there is none.
    DBusConnection* bus();
    // org.a11y.Status IsEnabled: read once, then kept up to date by its change signal.
    bool enabled();
    void switchChanged(GVariant* parameters);
    int timeoutFor(const std::string& busName) const;
    // The application's direct connection once it has one, else the accessibility bus.
    DBusConnection* connectionFor(const std::string& busName);
    Record& record(const BusObject& object);
    // The record with at least its role; read whole unless it is marked `roleFirst`.
    Record& roleRecord(const BusObject& object);
    // Reads the records that are not read yet, all in one batch; with `values`, a batch of
    // several is followed by one for their values.
    void fetch(const std::vector<Record*>& records, bool values = true);
    // Reads the values (a number or a text) of the records, all in one batch.
    void fetchValues(const std::vector<Record*>& records);
    // Reads again the texts that came back empty, as far as each one's length.
    void readShortTexts(const std::vector<Record*>& records);
    std::optional<Element> focusedElement(const BusObject& app);
    std::optional<Element> findFocus(const BusObject& app);
    std::optional<BusObject> applicationOf(int pid);
    // After a call to an application met through the pid cache failed: the application that
    // the registry names for the same process now, when that is another one.
    std::optional<BusObject> replacedApplication(const BusObject& app);
    // A bus name that left the bus no longer stands for its process.
    static DBusHandlerResult busSignal(DBusConnection*, DBusMessage* message, void* self);
    std::optional<int> pidOfBus(const std::string& busName);
    // What the application's toolkit is, asked once per application; the first contact also
    // wakes a browser whose accessibility waits for an assistive technology.
    struct Toolkit {
        // GTK 4 marks only its windows as showing and their descendants as visible, and
        // reports extents relative to the window.
        bool gtk4 = false;
        bool chromium = false;
    };
    const Toolkit& toolkitOf(const std::string& busName);
    bool shows(const Record& r);
    // Notes `r` as the parent of its children, so that an element's window can be found.
    void noteChildren(const Record& r);
    // Where the window holding that element is on screen, for toolkits whose extents are
    // relative to their window; none when the window cannot be told.
    std::optional<Point> windowOrigin(const Record& r);
    std::optional<Rect> frameOf(const Record& r);
    void forgetSoon();

    // The record of that object for this main-loop turn, made empty when new.
    Record& emptyRecord(const BusObject& object);

    X11Connection* connection_;
    MainLoop& loop_;
    // False when COMPUTER_HELPER_ACCESSIBILITY_CACHE=0 asks for the per-element reads only.
    bool useCache_ = true;
    bool initTried_ = false;
    DBusConnection* bus_ = nullptr;
    std::unordered_map<std::string, int> timeouts_;  // per application bus name, in ms
    std::unordered_map<std::string, int> pids_;      // unique bus names are never reused
    // Each process's application bus name as last found in the registry, kept while that
    // name stays on the bus: the registry is asked again only for processes not met yet.
    std::unordered_map<int, std::string> applications_;
    bool filtering_ = false;
    std::unordered_map<std::string, Record> records_;                // this main-loop turn's reads
    std::unordered_map<std::string, std::string> parents_;           // this turn's, by record key
    std::unordered_map<std::string, std::optional<Point>> origins_;  // this turn's, per window
    std::unordered_map<std::string, Toolkit> toolkits_;              // per application bus name
    // When a browser's accessibility was woken, per application bus name: its tree fills in
    // over the next moments.
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> woken_;
    // The last focus search was answered, and named no element: asking again may help.
    bool focusAnswered_ = false;
    struct DirectLink {
        bool asking = false;
        DBusConnection* connection = nullptr;  // private; closed when it breaks
        std::chrono::steady_clock::time_point retryAt;
    };
    // Gives up the application's direct connection after a call on it timed out.
    void dropDirectAfter(const CallBatch& batch, const std::string& busName);
    std::unordered_map<std::string, DirectLink> direct_;  // per application bus name
    bool forgetScheduled_ = false;
    // The session bus, where the accessibility switch lives; null when there is none.
    GDBusConnection* session_ = nullptr;
    bool sessionTried_ = false;
    unsigned propertiesWatch_ = 0, ownerWatch_ = 0;
    std::optional<bool> enabled_;
    // This main-loop turn's keyboard grab probe.
    std::optional<bool> keyboardGrabbed_;
};

}  // namespace ch::platform::x11
