#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/atspi_bus.h"
#include "platform/x11/atspi_links.h"
#include "platform/x11/atspi_switch.h"
#include "platform/x11/x11_connection.h"

namespace ch::platform::x11 {

// The accessibility interface over AT-SPI. Elements are AT-SPI accessibles named by their
// application's bus name and object path. What a request reads of an element is read once,
// in one batch of calls, and kept only until the main loop's next turn: the next request
// sees the application as it is then.
//
// The services are in their own files: the switch (atspi_switch), the bus, direct links and
// process registry (atspi_links), this turn's reads and the walk's read-ahead (atspi_reads),
// the focus and the hit test (atspi_focus), element actions (atspi_element_actions) and the
// translation into the seam's node records (here).
class AtspiAccessibility final : public Accessibility, public ElementActions, public BulkReads {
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
    NodeRecord read(const Element& element, Fields fields) override;
    std::optional<Element> focusedElement(const Element& application) override;
    std::optional<HitOwner> hitTest(float x, float y) override;
    bool secureEventInputEnabled() override;
    bool showing(const Element& element) override;
    bool offersAccessibility(const Element& application) override;
    // Takes what the application's cache says of the elements (the cache read once a turn,
    // when the application keeps one), and asks in one batch what it lacks of the fields
    // named: extents, the children of elements whose children the cache leaves out, and
    // values. Elements the cache lacks are read whole, in one batch more.
    void readAhead(std::span<const ReadRequest> requests) override;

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
        // Role, states, name and interfaces (and the children, where it lists them whole)
        // came from the application's cache.
        bool fromCache = false;
        // Of a record from the cache: what was asked (or needs no asking) beyond it. It is
        // `fetched` once both are.
        bool extentsAsked = false;
        bool childrenAsked = false;
        std::optional<uint32_t> role;
        std::optional<uint64_t> states;
        std::optional<std::string> name;
        std::optional<std::vector<std::string>> interfaces;
        std::optional<std::array<int32_t, 4>> extents;  // root coordinates
        std::optional<std::vector<BusObject>> children;
        bool valueFetched = false;
        NodeValue value;  // a text or a number
    };

  private:
    // ---- This turn's reads (atspi_reads.cpp)
    Record& record(const BusObject& object);
    // The record with at least its role; read whole unless it is marked `roleFirst`.
    Record& roleRecord(const BusObject& object);
    // The record of that object for this main-loop turn, made empty when new.
    Record& emptyRecord(const BusObject& object);
    // Reads the records that are not read yet, all in one batch.
    void fetch(const std::vector<Record*>& records);
    // Reads the values (a number or a text) of the records, all in one batch.
    void fetchValues(const std::vector<Record*>& records);
    // The calls of `fetchValues`, for a batch that carries other calls too.
    struct ValueAsk {
        Record* r;
        bool number;
        std::size_t call;
    };
    std::vector<ValueAsk> askValues(CallBatch& batch, const std::vector<Record*>& records);
    void takeValues(const CallBatch& batch, const std::vector<ValueAsk>& asks);
    // An application's cache as read this turn.
    struct AppCache {
        std::vector<CacheItem> items;
        std::unordered_map<BusObject, std::vector<BusObject>, BusObjectHash> lists;
        std::unordered_map<BusObject, const CacheItem*, BusObjectHash> byObject;
    };
    // The cache of the application on that bus, read at its first use this turn; null when
    // the application keeps none or does not answer.
    const AppCache* cacheOf(const std::string& bus);
    // Fills the record from the cache; false when the cache does not describe it.
    bool fillFromCache(Record& r);
    // Asks in one batch what the cache left out of each record of the fields given: its
    // extents, children and value.
    struct Completion {
        Record* r;
        Fields fields;
    };
    void completeCached(const std::vector<Completion>& records);
    // The record with its extents (`frames`) and children (`lists`): what was read of it
    // from the cache completed, or else read whole.
    Record& recordFor(const BusObject& object, bool frames, bool lists);
    // The record with at least its states, from the cache when it came from there.
    Record& stateRecord(const BusObject& object);
    // Reads again the texts that came back empty, as far as each one's length.
    void readShortTexts(const std::vector<Record*>& records);
    bool shows(const Record& r);
    // Notes `r` as the parent of its children, so that an element's window can be found.
    void noteChildren(const Record& r);
    // Where the window holding that element is on screen, for toolkits whose extents are
    // relative to their window; none when the window cannot be told.
    std::optional<Point> windowOrigin(const Record& r);
    std::optional<Rect> frameOf(const Record& r);
    // Everything read this turn is forgotten at the next.
    void forgetSoon();

    // ---- The focus (atspi_focus.cpp)
    std::optional<Element> focusOf(const BusObject& app);
    std::optional<Element> findFocus(const BusObject& app);

    X11Connection* connection_;
    MainLoop& loop_;
    AtspiSwitch switch_;
    AtspiLinks links_;
    // False when COMPUTER_HELPER_ACCESSIBILITY_CACHE=0 asks for the per-element reads only.
    bool useCache_ = true;
    std::unordered_map<std::string, Record> records_;                // this main-loop turn's reads
    std::unordered_map<std::string, std::string> parents_;           // this turn's, by record key
    std::unordered_map<std::string, std::optional<Point>> origins_;  // this turn's, per window
    std::unordered_map<std::string, std::optional<AppCache>> caches_;  // this turn's, per bus
    // The last focus search was answered, and named no element: asking again may help.
    bool focusAnswered_ = false;
    bool forgetScheduled_ = false;
    // This main-loop turn's keyboard grab probe.
    std::optional<bool> keyboardGrabbed_;
    Lifeline<AtspiAccessibility> lifeline_{this};
};

}  // namespace ch::platform::x11
