// click and type on the virtual desktop, side by side with xdotool, in one run. Each sample
// runs from the start of the request (or of the xdotool process) until the GTK window of
// this program has received the click or the whole text. The helper's commands go through
// the whole helper and X11 backend; only the target guard reads a simulated desktop whose
// frontmost application is allowed. Prints medians and ratios.
//
//   scripts/virtual-desktop build/x11_input_bench [samples]

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/computer_helper.h"
#include "app/envelope.h"
#include "platform/sim/sim_desktop.h"
#include "platform/x11/glib_main_loop.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_events.h"

namespace {

using namespace ch;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const char* kAscii = "The quick brown fox ";                       // 20 characters
const char* kKorean = "안녕하세요반갑습니다오늘날씨가좋네요정말";  // 20 syllables

// Runs the GLib main context until the condition holds or the limit passes, and returns false only
// for the latter. The iterations do not block, so the deadline is noticed even when no event
// arrives and a finished condition is seen without a wake-up delay.
bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

// Waits while still handling events, which a plain sleep would leave queued for the next sample.
// The limit is 100 ms longer than the wait, so normally the condition ends it and not the timeout.
void settle(std::chrono::milliseconds time) {
    auto until = Clock::now() + time;
    pumpUntil([&] { return Clock::now() >= until; }, time + 100ms);
}

// Works on its own copy, so the caller's samples keep their order. For an even count it takes the
// upper of the two middle values: index 2 of 4 samples.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

struct Bench {
    GtkWidget* window = nullptr;
    GtkWidget* entry = nullptr;
    GtkWidget* button = nullptr;
    int clicks = 0;
    platform::x11::X11Connection* connection = nullptr;
    ComputerHelper* helper = nullptr;
    bool responded = false;

    // The line is owned by the coroutine, because the string that request() passes in is gone
    // before a suspended request finishes.
    static platform::Task<void> serveOne(std::string line, ComputerHelper& helper) {
        RequestLine request{std::move(line), false};
        co_await serveRequest(std::move(request), helper);
    }

    // Starts the request and returns without waiting; the caller pumps until responded is set. The
    // flag is cleared before the spawn, since the answer could already arrive during it. The id is
    // the same each time, so only one request may be in flight.
    void request(Json r) {
        r["id"] = 1;
        r["apps"] = {"org.example.bench"};
        responded = false;
        platform::spawn(serveOne(r.dump(), *helper));
    }

    // Runs a program found through PATH and returns true once it has ended, whatever its exit
    // status.
    bool runProcess(const std::vector<std::string>& args) {
        std::vector<char*> argv;
        // The argument pointers borrow from args, which stays alive for the whole call; the list
        // must end with a null pointer.
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        GPid pid = 0;
        bool exited = false;
        if (!g_spawn_async(nullptr, argv.data(), nullptr,
                           GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
                           nullptr, &pid, nullptr)) {
            return false;
        }
        g_child_watch_add(
            pid,
            [](GPid p, gint, gpointer data) {
                *static_cast<bool*>(data) = true;
                g_spawn_close_pid(p);
            },
            &exited);
        return pumpUntil([&] { return exited; });
    }

    // Adds the window's origin on the screen, the button's offset in the window and half the
    // button's size. With an origin of (100, 50), an offset of (0, 40) and a 500x30 button the
    // result is (350, 105).
    std::pair<double, double> buttonCentre() {
        int ox = 0, oy = 0, wx = 0, wy = 0;
        gdk_window_get_origin(gtk_widget_get_window(window), &ox, &oy);
        gtk_widget_translate_coordinates(button, window, 0, 0, &wx, &wy);
        GtkAllocation a;
        gtk_widget_get_allocation(button, &a);
        return {ox + wx + a.width / 2.0, oy + wy + a.height / 2.0};
    }

    std::string entryText() { return gtk_entry_get_text(GTK_ENTRY(entry)); }
};

// The X11 events as they are, except that text goes in batches of 20 as on a desktop that
// takes a whole batch as one event: the figure that checking every character is weighed
// against.
class BatchEvents final : public platform::Events {
  public:
    explicit BatchEvents(platform::Events& events) : e_(events) {}
    std::shared_ptr<platform::EventSourceHandle> createSource() override {
        return e_.createSource();
    }
    std::optional<platform::MadeEvent> make(platform::EventSourceHandle* s,
                                            const platform::Input& input) override {
        return e_.make(s, input);
    }
    platform::Delivery post(int pid, const platform::MadeEvent& event) override {
        return e_.post(pid, event);
    }
    std::optional<platform::Point> pointerLocation() override { return e_.pointerLocation(); }
    std::optional<platform::KeyRepeat> keyRepeat() override { return std::nullopt; }
    platform::KeyRouting keyRouting() override { return platform::KeyRouting::toProcess; }

  private:
    platform::Events& e_;
};

}  // namespace

int main(int argc, char** argv) {
    int samples = argc > 1 ? std::atoi(argv[1]) : 101;
    int gtkArgc = 0;
    char** gtkArgv = nullptr;
    if (!gtk_init_check(&gtkArgc, &gtkArgv)) {
        std::fprintf(stderr, "no display: run under scripts/virtual-desktop\n");
        return 1;
    }
    auto connection = platform::x11::X11Connection::open();
    if (!connection || !connection->extensions().xtest) return 1;
    platform::x11::GlibMainLoop loop;
    platform::x11::X11Events events(connection.get(), loop);
    // The application is this process: the X11 events check that the window under a click
    // belongs to the target's process.
    const int self = static_cast<int>(getpid());
    Json scenario = {
        {"permissions", {{"accessibility", true}}},
        {"frontmost", self},
        {"apps",
         {{{"pid", self}, {"bundleId", "org.example.bench"}, {"name", "Bench"}, {"focus", "f"}}}},
        {"windows", {{{"pid", self}, {"frame", {0, 0, 1920, 1080}}}}},
        {"elements", {{"f", {{"AXRole", "AXTextField"}}}}},
    };
    platform::sim::SimDesktop sim(platform::sim::Scenario::fromJson(scenario), loop);
    platform::Desktop desktop = sim.desktop();
    desktop.loop = &loop;
    events.plugInto(desktop);
    Bench b;
    ComputerHelper helper(desktop, [&](std::string_view line) {
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("id")) b.responded = true;
    });
    b.helper = &helper;
    b.connection = connection.get();
    BatchEvents batchEvents(events);
    platform::Desktop batchDesktop = desktop;
    batchDesktop.events = &batchEvents;
    batchDesktop.reservedCombinations = nullptr;
    ComputerHelper batchHelper(batchDesktop, [&](std::string_view line) {
        Json parsed = Json::parse(line, nullptr, false);
        if (parsed.is_object() && parsed.contains("id")) b.responded = true;
    });

    b.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(b.window), 500, 200);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_add(GTK_CONTAINER(b.window), box);
    b.entry = gtk_entry_new();
    b.button = gtk_button_new_with_label("Press");
    gtk_box_pack_start(GTK_BOX(box), b.entry, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), b.button, FALSE, FALSE, 0);
    g_signal_connect(b.button, "clicked",
                     G_CALLBACK(+[](GtkButton*, gpointer d) { static_cast<Bench*>(d)->clicks++; }),
                     &b);
    gtk_widget_show_all(b.window);
    gtk_window_present(GTK_WINDOW(b.window));
    if (!pumpUntil([&] { return gtk_window_has_toplevel_focus(GTK_WINDOW(b.window)); })) return 1;
    settle(300ms);

    // ---- click: request (or process start) until the button's "clicked" arrives.
    auto [cx, cy] = b.buttonCentre();
    platform::Point at = connection->toGlobal(cx, cy);
    std::vector<double> helperClick, xdotoolClick;
    // xdotool clicks where the pointer is; park it on the button once.
    b.runProcess({"xdotool", "mousemove", std::to_string(int(cx)), std::to_string(int(cy))});
    for (int i = 0; i < samples; ++i) {
        // Apart by more than the double-click time, so that no click pairs with the last.
        settle(i == 0 ? 0ms : 5ms);
        int before = b.clicks;
        auto t0 = Clock::now();
        b.request({{"op", "click"}, {"x", at.x}, {"y", at.y}});
        pumpUntil([&] { return b.responded && b.clicks > before; });
        helperClick.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        before = b.clicks;
        t0 = Clock::now();
        b.runProcess({"xdotool", "click", "--delay", "0", "1"});
        pumpUntil([&] { return b.clicks > before; });
        xdotoolClick.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }

    // ---- type: 20 ASCII and 20 Korean characters, until the entry holds the whole text.
    std::string text = std::string(kAscii) + kKorean;
    int typeSamples = std::max(5, samples / 10);
    std::vector<double> helperType, xdotoolAscii, xdotoolMixed;
    std::string xdotoolMixedResult;
    const double pauses = 40 * 12.0;  // two batches of 20 characters, 12 ms each
    for (int i = 0; i < typeSamples; ++i) {
        gtk_entry_set_text(GTK_ENTRY(b.entry), "");
        gtk_widget_grab_focus(b.entry);
        settle(50ms);
        auto t0 = Clock::now();
        b.request({{"op", "type"}, {"text", text}});
        bool ok = pumpUntil([&] { return b.responded && b.entryText() == text; });
        helperType.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) std::fprintf(stderr, "helper typed: %s\n", b.entryText().c_str());

        // xdotool pauses 12 ms after each character too, with --delay 12.
        gtk_entry_set_text(GTK_ENTRY(b.entry), "");
        settle(50ms);
        t0 = Clock::now();
        b.runProcess({"xdotool", "type", "--delay", "12", kAscii});
        pumpUntil([&] { return b.entryText() == kAscii; });
        xdotoolAscii.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());

        gtk_entry_set_text(GTK_ENTRY(b.entry), "");
        settle(50ms);
        t0 = Clock::now();
        b.runProcess({"xdotool", "type", "--delay", "12", text});
        settle(200ms);
        xdotoolMixed.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        xdotoolMixedResult = b.entryText();
    }

    // ---- type: 200 distinct Hangul syllables, far more than the spare key codes (Xvfb has
    // 19), so the bindings change about ten times within the request.
    std::string hangul;
    for (int i = 0; i < 200; ++i) {
        char32_t c = 0xAC00 + static_cast<char32_t>(i * 28);
        hangul += static_cast<char>(0xE0 | (c >> 12));
        hangul += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        hangul += static_cast<char>(0x80 | (c & 0x3F));
    }
    std::vector<double> helperHangul;
    const double hangulPauses = 200 * 12.0;
    for (int i = 0; i < std::max(3, samples / 20); ++i) {
        gtk_entry_set_text(GTK_ENTRY(b.entry), "");
        gtk_widget_grab_focus(b.entry);
        settle(50ms);
        auto t0 = Clock::now();
        b.request({{"op", "type"}, {"text", hangul}});
        bool ok = pumpUntil([&] { return b.responded && b.entryText() == hangul; }, 20000ms);
        helperHangul.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        if (!ok) std::fprintf(stderr, "helper typed %zu bytes of Hangul\n", b.entryText().size());
    }

    // ---- type: 200 ASCII characters, each one sent after the application handled the one
    // before and checked (the helper as it is), beside the same text in batches of 20.
    std::string ascii;
    for (int i = 0; i < 10; ++i) ascii += kAscii;
    std::vector<double> checkedAscii, batchAscii;
    for (int i = 0; i < std::max(3, samples / 20); ++i) {
        for (ComputerHelper* h : {&helper, &batchHelper}) {
            gtk_entry_set_text(GTK_ENTRY(b.entry), "");
            gtk_widget_grab_focus(b.entry);
            settle(50ms);
            b.helper = h;
            auto t0 = Clock::now();
            b.request({{"op", "type"}, {"text", ascii}});
            bool ok = pumpUntil([&] { return b.responded && b.entryText() == ascii; }, 20000ms);
            (h == &helper ? checkedAscii : batchAscii)
                .push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
            if (!ok) std::fprintf(stderr, "typed %zu of 200 ASCII\n", b.entryText().size());
        }
    }
    b.helper = &helper;

    double hc = median(helperClick), xc = median(xdotoolClick);
    std::printf(
        "click round trip, %d samples: helper median %.2f ms, xdotool click --delay 0 "
        "median %.2f ms, ratio %.2f\n",
        samples, hc, xc, hc / xc);
    double ht = median(helperType), xa = median(xdotoolAscii);
    std::printf(
        "type 20 ASCII + 20 Korean, %d samples: helper median %.1f ms, pauses %.0f ms, "
        "above the pauses %.1f ms = %.1f%%\n",
        typeSamples, ht, pauses, ht - pauses, 100 * (ht - pauses) / pauses);
    std::printf(
        "xdotool type --delay 12 of the 20 ASCII characters: median %.1f ms, pauses "
        "240 ms, above %.1f ms = %.1f%%\n",
        xa, xa - 240, 100 * (xa - 240) / 240);
    double hh = median(helperHangul);
    std::printf(
        "type 200 distinct Hangul, %zu samples: helper median %.1f ms, pauses %.0f ms, above "
        "the pauses %.1f ms = %.1f%%\n",
        helperHangul.size(), hh, hangulPauses, hh - hangulPauses,
        100 * (hh - hangulPauses) / hangulPauses);
    const double asciiPauses = 200 * 12.0;
    double ca = median(checkedAscii), ba = median(batchAscii);
    std::printf(
        "type 200 ASCII, %zu samples: each character checked after the one before was handled: "
        "median %.1f ms, above the pauses %.1f%%; in batches of 20: median %.1f ms, above the "
        "pauses %.1f%%\n",
        checkedAscii.size(), ca, 100 * (ca - asciiPauses) / asciiPauses, ba,
        100 * (ba - asciiPauses) / asciiPauses);
    std::printf("xdotool type of the whole text typed: \"%s\" (%s)\n", xdotoolMixedResult.c_str(),
                xdotoolMixedResult == text ? "complete" : "NOT the text");
    std::fflush(stdout);
    // As the helper does: end without unwinding GTK and the X connections.
    std::_Exit(0);
}
