// The controller's rules, driven through fakes of the widgets, timers,
// screens, pointer and clock.
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "vyr/settings_defaults.hpp"
#include "vyr/shell/monitor_logic.hpp"

using namespace vyr::shell;

namespace {

// Reads look in stored first, then builtin, then the caller's fallback. A test can override one
// key through stored, or clear builtin to see what the controller falls back to on its own. Every
// set lands in both stored and the ordered writes log.
struct FakeSettings : SettingsStore {
    std::map<std::string, SettingValue> stored;
    // Seeds four keys; x and y hold an empty SettingValue, which RestoreFromSettings expects to
    // behave like a place never saved.
    std::map<std::string, SettingValue> builtin{{"always_on_top", SettingValue(true)},
                                                {"locked", SettingValue(false)},
                                                {"x", SettingValue()},
                                                {"y", SettingValue()}};
    // Kept in call order, so tests can check that a finished drag writes x before y, and that
    // clicks, screen changes and no-screen cases write nothing at all.
    std::vector<std::pair<std::string, SettingValue>> writes;
    SettingValue get(const std::string& k, const SettingValue& fallback) const override {
        if (auto it = stored.find(k); it != stored.end()) return it->second;
        if (auto it = builtin.find(k); it != builtin.end()) return it->second;
        return fallback;
    }
    void set(const std::string& k, const SettingValue& v) override {
        stored[k] = v;
        writes.emplace_back(k, v);
    }
    // Only the key of each write, in order, for comparisons that ignore the values.
    std::vector<std::string> written_keys() const {
        std::vector<std::string> keys;
        for (auto& w : writes) keys.push_back(w.first);
        return keys;
    }
};

// Never fires by itself: a test plays a timeout by clearing active and calling the matching
// on_..._timeout method. stop leaves interval alone, so the last started length stays readable,
// and starts counts every start, including restarts of a running timer.
struct FakeTimer : TimerPort {
    bool active = false;
    int interval = -1;
    int starts = 0;
    void start(int ms) override {
        active = true;
        interval = ms;
        ++starts;
    }
    void stop() override { active = false; }
    bool isActive() const override { return active; }
};

struct FakeWindow : WindowPort {
    bool visible = true;
    // Default place and size; a first start in RestoreFromSettings must land exactly here, and the
    // capsule's global rectangle in most popup tests is derived from it.
    QPoint at{1815, 969};
    QSize sz{86, 52};
    std::optional<bool> on_top;
    // Call counters that tests compare against exact numbers, such as two shows after two on-top
    // toggles or one raise when the tray brings the window back.
    int shows = 0, hides = 0, raises = 0, base_show_normal = 0, system_moves = 0;
    bool native = true;
    std::vector<QPoint> moves;
    bool isVisible() const override { return visible; }
    QPoint pos() const override { return at; }
    QSize size() const override { return sz; }
    QRect geometry() const override { return QRect(at, sz); }
    void move(const QPoint& p) override {
        at = p;
        moves.push_back(p);
    }
    void show() override {
        visible = true;
        ++shows;
    }
    void hide() override {
        visible = false;
        ++hides;
    }
    void raise() override { ++raises; }
    void baseShowNormal() override {
        visible = true;
        ++base_show_normal;
    }
    // Records the on-top choice and, through the hide below, lets AlwaysOnTopToggle check that the
    // controller shows the window again after each change of flags.
    void setWindowFlags(bool top) override {
        on_top = top;
        visible = false;  // the toolkit hides a window whose flags change
    }
    bool hasNativeWindow() const override { return native; }
    void startSystemMove() override { ++system_moves; }
};

// The capsule sits 2 px inside the window on each side: for the default window it covers (1817,
// 971) with size 82 x 48, the anchor rectangle the hover tests expect showNear to receive.
struct FakeCapsule : CapsulePort {
    FakeWindow* window;
    bool under = false;
    int repaints = 0;
    std::vector<std::pair<double, std::string>> updates;
    explicit FakeCapsule(FakeWindow* w) : window(w) {}
    QPoint globalTopLeft() const override { return window->at + QPoint(2, 2); }
    QSize size() const override { return QSize(82, 48); }
    bool underMouse() const override { return under; }
    void updateMain(double p, const std::string& c) override { updates.emplace_back(p, c); }
    void repaint() override { ++repaints; }
};

// Starts hidden with frame (1600, 700, 260, 250). showNear records the anchor rectangle the
// controller passes rather than placing the frame, so tests check what it was anchored to.
struct FakePopup : PopupPort {
    bool visible = false, pinned = false, under = false;
    QRect frame{1600, 700, 260, 250};
    std::vector<QRect> shown_near;
    int pin_styles = 0, row_clears = 0, hides = 0, snapshots = 0;
    bool isVisible() const override { return visible; }
    void hide() override {
        visible = false;
        ++hides;
    }
    bool isPinned() const override { return pinned; }
    // Changes only the flag; the controller's own paths decide whether a pin change also hides the
    // popup or restyles it.
    void setPinned(bool p) override { pinned = p; }
    void updatePinStyle() override { ++pin_styles; }
    void clearRowHovers() override { ++row_clears; }
    bool underMouse() const override { return under; }
    QRect frameGeometry() const override { return frame; }
    void move(const QPoint& p) override { frame.moveTopLeft(p); }
    void showNear(const QRect& a) override {
        shown_near.push_back(a);
        visible = true;
    }
    void updateSnapshot(const vyr::SystemMetricsSnapshot&) override { ++snapshots; }
};

// Every call the controller makes that changes state is appended to calls in order, so tests can
// compare the exact sequence of select, move, show, raise and activate.
struct FakeInspector : InspectorPort {
    bool visible = false, minimized = false, paused = false, group = false;
    std::string active = "workload", search;
    QRect rect{100, 100, 780, 530};
    std::vector<std::string> calls;
    std::function<void()> sync;  // the real inspector calls the controller back
    int updates = 0;
    bool isVisible() const override { return visible; }
    bool isMinimized() const override { return minimized; }
    std::string activeMetric() const override { return active; }
    bool isPaused() const override { return paused; }
    std::string searchText() const override { return search; }
    bool groupChecked() const override { return group; }
    // sync runs after active is changed, so the worker sync it triggers already reads the new tab.
    void selectMetricTab(const std::string& k) override {
        active = k;
        calls.push_back("select " + k);
        if (sync) sync();
    }
    // visible is cleared before sync runs, so a hide through this path lets the sync turn
    // need_processes off, which ClickBranches checks.
    void hideInspector() override {
        visible = false;
        calls.push_back("hide");
        if (sync) sync();
    }
    void showNormal() override {
        visible = true;
        minimized = false;
        calls.push_back("showNormal");
    }
    void raise() override { calls.push_back("raise"); }
    void activateWindow() override { calls.push_back("activate"); }
    QRect frameRect() const override { return rect; }
    void move(const QPoint& p) override {
        rect.moveTopLeft(p);
        calls.push_back("move");
    }
    void setGeometry(const QRect& r) override {
        rect = r;
        calls.push_back("setGeometry");
    }
    void updateData(const vyr::SystemMetricsSnapshot&, const std::vector<vyr::ProcessEntry>&) override {
        ++updates;
    }
};

// The tooltip starts as "unset" so a test can tell an update from a skipped one.
struct FakeTray : TrayPort {
    bool visible = true;
    QRect geo{1880, 1050, 24, 24};
    std::string tooltip = "unset";
    bool isVisible() const override { return visible; }
    QRect geometry() const override { return geo; }
    void setToolTip(const std::string& t) override { tooltip = t; }
};

// One screen of 1920 x 1080 whose available area is 1920 x 1040, the pointer at the origin,
// platform xcb and the clock at 1000 s. A nonzero clock keeps a deadline of now plus some seconds
// apart from 0, which the tests read as no deadline.
struct FakeDesktop : DesktopPort {
    std::vector<ScreenArea> attached{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)}};
    QPoint pointer{0, 0};
    std::string platform = "xcb";
    double t = 1000.0;
    std::vector<ScreenArea> screens() const override { return attached; }
    // An empty screen list yields no primary area, which the no-screen cases of ClampToScreen
    // depend on.
    std::optional<QRect> primaryAvailable() const override {
        if (attached.empty()) return std::nullopt;
        return attached.front().available;
    }
    QPoint pointerPos() const override { return pointer; }
    std::string platformName() const override { return platform; }
    double now() const override { return t; }
};

// Keeps only the last parameters and a count of calls, so tests see what the controller last
// pushed and whether it pushed at all.
struct FakeWorker : WorkerPort {
    WorkerParams params;
    int sets = 0;
    void setParams(const WorkerParams& p) override {
        params = p;
        ++sets;
    }
};

// Members are built in declaration order, so settings, window, desktop and both timers exist
// before logic takes them, and window exists before capsule takes its address; moving logic or
// capsule higher would hand them objects not yet built.
struct Rig {
    FakeSettings settings;
    FakeWindow window;
    FakeDesktop desktop;
    FakeTimer hover_open, hide_popup;
    FakePopup popup;
    FakeCapsule capsule{&window};
    FakeInspector inspector;
    FakeTray tray;
    FakeWorker worker;
    MonitorLogic logic{settings, window, desktop, hover_open, hide_popup};
    // Attaches each view and the worker, then wires the inspector's callback to the controller's
    // worker sync, so tab changes and hides made through the fake reach the worker as they do in
    // the program.
    Rig() {
        logic.attach_popup(&popup);
        logic.attach_capsule(&capsule);
        logic.attach_inspector(&inspector);
        logic.attach_tray(&tray);
        logic.attach_worker(&worker);
        inspector.sync = [this] { logic.sync_worker_params(); };
    }
    // For the default window this is QRect(1817, 971, 82, 48).center(), which is (1857, 994).
    QPoint capsule_centre() const { return QRect(capsule.globalTopLeft(), capsule.size()).center(); }
    // The pointer rests on the capsule and the capsule reports it.
    void enter_capsule() {
        // The pointer is placed before the entry event so any geometric check made during
        // on_capsule_entered already finds it on the capsule.
        desktop.pointer = capsule_centre();
        capsule.under = true;
        logic.on_capsule_entered();
    }
    // Moves the pointer to (10, 10), far from the capsule and popup, and clears both underMouse
    // reports but not the controller's own flags, which is how several tests model a leave event
    // that never arrived.
    void leave_everything() {
        desktop.pointer = QPoint(10, 10);
        capsule.under = false;
        popup.under = false;
    }
    // Plays the 160 ms open delay by hand. A failing ASSERT returns from this helper only; the
    // calling test keeps running and fails on its later expectations.
    void open_by_hover() {
        enter_capsule();
        ASSERT_TRUE(hover_open.active);
        hover_open.active = false;
        logic.on_hover_open_timeout();
        ASSERT_TRUE(popup.visible);
    }
};

}  // namespace

// ---- summary popup visibility -------------------------------------------------

TEST(PopupVisibility, HoverOpensAfterTheDelayAndLeavingClosesIt) {
    // Walks one full hover cycle: entry arms the 160 ms open delay, its timeout anchors the popup
    // to the capsule rectangle itself, and the close delays are 200 ms after leaving the capsule
    // and 160 ms after leaving the popup.
    Rig r;
    r.enter_capsule();
    EXPECT_TRUE(r.hover_open.active);
    EXPECT_EQ(r.hover_open.interval, 160);
    r.hover_open.active = false;
    r.logic.on_hover_open_timeout();
    ASSERT_EQ(r.popup.shown_near.size(), 1u);
    EXPECT_EQ(r.popup.shown_near[0], QRect(1817, 971, 82, 48));  // the capsule, not grown

    // Entering the capsule again while open starts nothing and stops a close delay.
    r.hide_popup.start(200);
    // With the popup already shown, re-entry must stop the pending close and must not arm another
    // open delay.
    r.logic.on_capsule_entered();
    EXPECT_FALSE(r.hide_popup.active);
    EXPECT_FALSE(r.hover_open.active);

    // Capsule to popup: the capsule's leave starts 200 ms, the popup's entry stops it.
    r.capsule.under = false;
    r.logic.on_capsule_left();
    EXPECT_TRUE(r.hide_popup.active);
    EXPECT_EQ(r.hide_popup.interval, 200);
    r.popup.under = true;
    r.logic.on_popup_entered();
    EXPECT_FALSE(r.hide_popup.active);
    EXPECT_TRUE(r.popup.visible);

    // Leaving the popup: 160 ms, then the timeout closes it without a block.
    r.leave_everything();
    r.logic.on_popup_left();
    EXPECT_EQ(r.hide_popup.interval, 160);
    r.hide_popup.active = false;
    // A close driven by the timeout must leave the hover block where it was, unlike the manual and
    // click closes, which set one.
    const double block_before = r.logic.suppress_hover_until();
    r.logic.on_hide_popup_timeout();
    EXPECT_FALSE(r.popup.visible);
    EXPECT_EQ(r.popup.row_clears, 1);
    EXPECT_FALSE(r.logic.mouse_in_popup());
    EXPECT_EQ(r.logic.suppress_hover_until(), block_before);
}

// A close delay ending while Qt again reports the pointer under the capsule must not hide the
// popup, so the timeout rechecks before closing.
TEST(PopupVisibility, CloseDelayEndsWithThePointerStillInside) {
    Rig r;
    r.open_by_hover();
    r.logic.on_capsule_left();  // a leave that Qt reports while the pointer is back
    r.capsule.under = true;
    r.hide_popup.active = false;
    r.logic.on_hide_popup_timeout();
    EXPECT_TRUE(r.popup.visible);
}

TEST(PopupVisibility, WhatKeepsHoverFromOpening) {
    // Every case first starts a 200 ms close delay and then enters: entry must always stop that
    // delay and set the capsule flag, and arms the open delay only when nothing blocks it. A
    // stored 0 for hover_popup counts as off, and a block whose deadline equals now no longer
    // blocks: close_vertical_popup(1.0) followed by a 1.0 s step lets the delay start.
    struct Case {
        const char* name;
        std::function<void(Rig&)> prepare;
        bool timer_started;
    } cases[] = {
        {"hover setting off", [](Rig& r) { r.settings.stored["hover_popup"] = SettingValue(false); }, false},
        {"hover setting stored as 0", [](Rig& r) { r.settings.stored["hover_popup"] = SettingValue(0); }, false},
        {"drag under way", [](Rig& r) { r.logic.begin_drag(QPoint(1830, 990)); }, false},
        {"inspector visible", [](Rig& r) { r.inspector.visible = true; }, false},
        {"block running", [](Rig& r) { r.logic.close_vertical_popup(1.0); }, false},
        {"block ends exactly now", [](Rig& r) { r.logic.close_vertical_popup(1.0); r.desktop.t += 1.0; }, true},
        {"popup already visible", [](Rig& r) { r.popup.visible = true; }, false},
        {"nothing in the way", [](Rig&) {}, true},
    };
    for (auto& c : cases) {
        Rig r;
        c.prepare(r);
        r.hide_popup.start(200);
        r.enter_capsule();
        EXPECT_EQ(r.hover_open.active, c.timer_started) << c.name;
        EXPECT_FALSE(r.hide_popup.active) << c.name;  // stopped whatever follows
        EXPECT_TRUE(r.logic.mouse_in_capsule()) << c.name;
    }
}

// Conditions are checked again when the 160 ms delay fires, except the hover setting, which the
// timeout does not read again. A block of 0.16 s with the clock advanced by 0.16 s ends exactly at
// the timeout and the popup still opens.
TEST(PopupVisibility, OpenDelayTimeout) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> after_delay_started;
        bool opens;
    } cases[] = {
        {"pointer still there", [](Rig&) {}, true},
        {"capsule left meanwhile", [](Rig& r) { r.logic.on_capsule_left(); }, false},
        {"drag began", [](Rig& r) { r.logic.begin_drag(QPoint(1830, 990)); }, false},
        {"inspector opened", [](Rig& r) { r.inspector.visible = true; }, false},
        {"window hidden", [](Rig& r) { r.window.visible = false; }, false},
        {"block set meanwhile", [](Rig& r) { r.logic.close_vertical_popup(0.5); r.logic.on_capsule_entered(); }, false},
        {"block ends exactly at the timeout",
         [](Rig& r) { r.logic.close_vertical_popup(0.16); r.desktop.t += 0.16; }, true},
        {"hover switched off meanwhile (not read again)",
         [](Rig& r) { r.settings.stored["hover_popup"] = SettingValue(false); }, true},
    };
    for (auto& c : cases) {
        Rig r;
        r.enter_capsule();
        c.after_delay_started(r);
        r.logic.on_hover_open_timeout();
        EXPECT_EQ(r.popup.visible, c.opens) << c.name;
    }
}

// A manual close sets a 1.5 s block and clears both pointer flags, so an open delay firing 5 s
// later finds no pointer to act on, while a fresh entry arms the delay again.
TEST(PopupVisibility, ManualCloseBlocksAndForgetsTheRestingPointer) {
    Rig r;
    r.open_by_hover();
    r.popup.visible = false;  // the popup hid and unpinned itself
    r.logic.on_popup_manual_closed();
    EXPECT_FALSE(r.logic.mouse_in_capsule());
    EXPECT_FALSE(r.logic.mouse_in_popup());
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.5);
    // Long after the block, a pointer that never left does not reopen it.
    r.desktop.t += 5;
    r.logic.on_hover_open_timeout();
    EXPECT_FALSE(r.popup.visible);
    // A new entry does.
    r.logic.on_capsule_entered();
    EXPECT_TRUE(r.hover_open.active);
}

TEST(PopupVisibility, CloseVerticalPopupAndItsBlock) {
    // Cases pair an earlier block with a new suppress value. Zero or a negative value keeps the
    // earlier deadline; any positive value replaces it even when shorter, as {2.0, 0.5} ending at
    // now plus 0.5 shows.
    struct Case {
        double previous_block;  // seconds from now, 0 = none
        double suppress;
        double expected_block;  // seconds from now, or the old deadline
    } cases[] = {
        {0, 1.2, 1.2}, {0, 0, 0}, {2.0, 0, 2.0}, {2.0, -1, 2.0}, {2.0, 0.5, 0.5}, {0.1, 1.5, 1.5},
    };
    for (const auto& c : cases) {
        // Each case starts from a pinned, visible popup with both timers running and the popup
        // flag set, so the test can check that one call stops and clears all of them.
        Rig r;
        if (c.previous_block > 0) r.logic.close_vertical_popup(c.previous_block);
        const double t0 = r.desktop.t;
        r.popup.visible = true;
        r.popup.pinned = true;
        r.hover_open.start(160);
        r.hide_popup.start(200);
        r.logic.on_popup_entered();
        r.logic.close_vertical_popup(c.suppress);
        EXPECT_FALSE(r.popup.visible);
        EXPECT_FALSE(r.popup.pinned);
        EXPECT_GE(r.popup.pin_styles, 1);
        EXPECT_FALSE(r.hover_open.active);
        EXPECT_FALSE(r.hide_popup.active);
        EXPECT_FALSE(r.logic.mouse_in_popup());
        // An expected_block of 0 means no deadline, which the controller reports as 0.0, not as
        // the current time.
        const double expected = c.expected_block == 0 ? 0.0 : t0 + c.expected_block;
        EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), expected) << c.suppress;
    }
    // Called on a hidden popup, the close still calls hide once, keeps the capsule flag, and its
    // default suppress gives a 1.2 s block.
    Rig r;  // harmless on a hidden popup, and the capsule flag stays
    r.enter_capsule();
    r.logic.close_vertical_popup();
    EXPECT_EQ(r.popup.hides, 1);
    EXPECT_TRUE(r.logic.mouse_in_capsule());
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.2);
}

// A pinned popup gets no close delay, and neither the timeout nor ten watchdog ticks with the
// pointer away close it; only a visible inspector makes the watchdog close and unpin it, with a
// 1.0 s block.
TEST(PopupVisibility, PinnedPopupStaysUntilTheInspectorShows) {
    Rig r;
    r.open_by_hover();
    r.popup.pinned = true;
    r.leave_everything();
    r.logic.on_capsule_left();
    EXPECT_FALSE(r.hide_popup.active);  // no close delay for a pinned popup
    r.logic.on_hide_popup_timeout();
    for (int i = 0; i < 10; ++i) r.logic.check_popup_watchdog();
    EXPECT_TRUE(r.popup.visible);
    EXPECT_FALSE(r.hide_popup.active);

    r.inspector.visible = true;
    r.logic.check_popup_watchdog();
    EXPECT_FALSE(r.popup.visible);
    EXPECT_FALSE(r.popup.pinned);
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.0);
}

// The watchdog starts a close only once the pointer is really gone while the flags remain set: one
// 180 ms delay that later ticks leave running, while a real leave restarts it at 160 ms.
TEST(PopupVisibility, WatchdogStartsOneCloseDelay) {
    Rig r;
    r.open_by_hover();
    r.logic.check_popup_watchdog();  // pointer still on the capsule
    EXPECT_FALSE(r.hide_popup.active);

    r.leave_everything();  // a lost leave event: the flag is still set
    r.logic.check_popup_watchdog();
    EXPECT_TRUE(r.hide_popup.active);
    EXPECT_EQ(r.hide_popup.interval, 180);
    r.logic.check_popup_watchdog();
    EXPECT_EQ(r.hide_popup.starts, 1);  // a running delay keeps its deadline
    r.logic.on_popup_left();
    EXPECT_EQ(r.hide_popup.interval, 160);  // a leave restarts it with its own length
    EXPECT_EQ(r.hide_popup.starts, 2);

    // With the popup hidden the watchdog has nothing to watch and must start no close delay.
    r.popup.visible = false;
    r.hide_popup.active = false;
    r.logic.check_popup_watchdog();  // hidden popup: nothing
    EXPECT_FALSE(r.hide_popup.active);
}

TEST(PopupVisibility, GeometricTestMarginsAndFlags) {
    // Capsule at global (1817, 971), 82 x 48: right edge 1898, bottom 1018.
    struct Case {
        const char* name;
        bool flag, under;
        QPoint pointer;
        bool inside;
    } cases[] = {
        {"flag, 10 px right", true, false, QPoint(1898 + 10, 990), true},
        {"flag, 11 px right", true, false, QPoint(1898 + 11, 990), false},
        {"flag, 10 px above", true, false, QPoint(1850, 971 - 10), true},
        {"flag, 11 px above", true, false, QPoint(1850, 971 - 11), false},
        {"no flag, Qt says under, 10 px out", false, true, QPoint(1898 + 10, 990), true},
        {"neither, pointer on the capsule", false, false, QPoint(1850, 990), false},
        {"neither, 5 px out", false, false, QPoint(1898 + 5, 990), false},
    };
    for (const auto& c : cases) {
        Rig r;
        if (c.flag) r.logic.on_capsule_entered();
        r.capsule.under = c.under;
        r.desktop.pointer = c.pointer;
        EXPECT_EQ(r.logic.is_really_inside_capsule_or_popup(), c.inside) << c.name;
    }
    // The popup's frame grows by 12 px, with its own flag.
    Rig r;
    r.logic.on_popup_entered();
    r.desktop.pointer = QPoint(1600 + 260 - 1 + 12, 800);
    EXPECT_TRUE(r.logic.is_really_inside_capsule_or_popup());
    r.desktop.pointer = QPoint(1600 + 260 - 1 + 13, 800);
    EXPECT_FALSE(r.logic.is_really_inside_capsule_or_popup());
}

// A popup opened from the tray ignores a far pointer for 3.5 s, and the close it then gets still
// lands within 3.9 s of opening.
TEST(PopupVisibility, TrayGracePeriod) {
    Rig r;
    r.window.visible = true;
    r.leave_everything();
    const double t0 = r.desktop.t;
    r.logic.toggle_tray_popup();
    ASSERT_TRUE(r.popup.visible);
    EXPECT_EQ(r.popup.shown_near.back(), r.tray.geo);
    EXPECT_DOUBLE_EQ(r.logic.popup_opened_from_tray_until(), t0 + 3.5);

    // Watchdog ticks every 200 ms with the pointer far away: nothing for 3.5 s.
    int tick = 0;
    // With 0.2 s ticks, 3.4 s is still inside the grace period, so the first tick to start the 180
    // ms close is the 18th, at 3.6 s, and the close lands at 3.78 s. The 100-tick cap ends the
    // loop if the grace period never runs out.
    while (!r.hide_popup.active && tick < 100) {
        ++tick;
        r.desktop.t = t0 + 0.2 * tick;
        r.logic.check_popup_watchdog();
    }
    EXPECT_GE(r.desktop.t, t0 + 3.5);
    EXPECT_LT(r.desktop.t + 0.18, t0 + 3.9);  // the close lands under 3.9 s after opening
    r.hide_popup.active = false;
    r.logic.on_hide_popup_timeout();
    EXPECT_FALSE(r.popup.visible);

    // Entering the popup ends the grace period; leaving then closes in 160 ms.
    Rig q;
    q.logic.toggle_tray_popup();
    // Entering the popup drops the grace deadline to 0, so the usual 160 ms leave delay applies
    // from then on.
    q.logic.on_popup_entered();
    EXPECT_EQ(q.logic.popup_opened_from_tray_until(), 0.0);
    q.leave_everything();
    q.logic.on_popup_left();
    EXPECT_EQ(q.hide_popup.interval, 160);

    // A visible inspector closes it despite the grace period.
    Rig s;
    s.logic.toggle_tray_popup();
    // A visible inspector wins over the grace period on the very next watchdog tick.
    s.inspector.visible = true;
    s.logic.check_popup_watchdog();
    EXPECT_FALSE(s.popup.visible);
}

TEST(PopupVisibility, SwitchingHoverOff) {
    // A visible, unpinned popup closes with a 0.5 s block, a pinned one stays open, and a hidden
    // one is not hidden again; in each case the setting is stored as off.
    struct Case {
        bool visible, pinned, closes;
    } cases[] = {{true, false, true}, {true, true, false}, {false, false, false}};
    for (const auto& c : cases) {
        Rig r;
        r.popup.visible = c.visible;
        r.popup.pinned = c.pinned;
        r.logic.toggle_hover_popup(false);
        EXPECT_FALSE(r.settings.stored["hover_popup"].truthy());
        EXPECT_EQ(r.popup.hides, c.closes ? 1 : 0);
        if (c.closes) {
            EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 0.5);
        }
    }
    Rig r;
    r.logic.toggle_hover_popup(true);  // on opens nothing
    EXPECT_TRUE(r.settings.stored["hover_popup"].truthy());
    EXPECT_FALSE(r.popup.visible);
}

// ---- capsule click and close, tray ----------------------------------------------

TEST(CapsuleActions, ClickBranches) {
    // Each case starts under a 1.5 s block from an earlier close. Closing the inspector, alone or
    // with the popup, leaves a 1.2 s block, and closing the popup alone sets 1.5 s. When nothing
    // is open the click opens the popup and clears the block to 0; with the window hidden nothing
    // opens, but the block is cleared all the same.
    struct Case {
        const char* name;
        bool inspector, popup, window;
        bool expect_inspector, expect_popup;
        double expect_block;  // seconds from now; 0 = cleared
    } cases[] = {
        {"both open", true, true, true, false, false, 1.2},
        {"inspector only", true, false, true, false, false, 1.2},
        {"popup only", false, true, true, false, false, 1.5},
        {"nothing open", false, false, true, false, true, 0.0},
        {"nothing open, window hidden", false, false, false, false, false, 0.0},
    };
    for (const auto& c : cases) {
        Rig r;
        r.logic.close_vertical_popup(1.5);  // the block left by an earlier click
        r.inspector.visible = c.inspector;
        r.popup.visible = c.popup;
        r.window.visible = c.window;
        r.logic.on_main_capsule_clicked();
        EXPECT_EQ(r.inspector.visible, c.expect_inspector) << c.name;
        EXPECT_EQ(r.popup.visible, c.expect_popup) << c.name;
        const double expected = c.expect_block == 0 ? 0.0 : r.desktop.t + c.expect_block;
        EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), expected) << c.name;
    }
    // Hiding the inspector by a click goes through hideInspector, whose callback resyncs the
    // worker with need_processes off.
    Rig r;  // hiding the inspector stops process collection
    r.logic.open_inspector("cpu");
    EXPECT_TRUE(r.worker.params.need_processes);
    r.logic.on_main_capsule_clicked();
    EXPECT_FALSE(r.worker.params.need_processes);
}

// A minimised inspector is out of sight: the capsule and the popup treat it
// as closed, and the ways that would open it bring it back where it was.
TEST(CapsuleActions, MinimisedInspectorCountsAsClosed) {
    // What the controller must call on a minimised inspector to bring it back where the user left
    // it: no move and no setGeometry.
    const std::vector<std::string> restored{"showNormal", "raise", "activate"};
    struct Case {
        const char* name;
        std::function<void(Rig&)> act;
        std::vector<std::string> calls;  // made on the inspector
        bool popup_visible;
        std::string active;
    } cases[] = {
        {"capsule click", [](Rig& r) { r.logic.on_main_capsule_clicked(); }, restored, false, "cpu"},
        {"capsule click with the popup open",
         [](Rig& r) {
             r.popup.visible = true;
             r.logic.on_main_capsule_clicked();
         },
         restored, false, "cpu"},
        {"row of its own metric", [](Rig& r) { r.logic.on_popup_metric_clicked("cpu"); },
         {"select cpu", "showNormal", "raise", "activate"}, false, "cpu"},
        {"row of another metric", [](Rig& r) { r.logic.on_popup_metric_clicked("ram"); },
         {"select ram", "showNormal", "raise", "activate"}, false, "ram"},
        {"hover", [](Rig& r) { r.open_by_hover(); }, {}, true, "cpu"},
        {"watchdog over an open popup",
         [](Rig& r) {
             // Hover still opens the popup over a minimised inspector, and a watchdog tick with
             // the pointer on the capsule keeps it open, since neither treats a minimised
             // inspector as shown.
             r.open_by_hover();
             r.desktop.pointer = r.capsule_centre();
             r.logic.check_popup_watchdog();
         },
         {}, true, "cpu"},
    };
    // Each case opens the inspector on cpu, moves it to (40, 50) as a user would and minimises it,
    // then steps the clock 2 s. Every path must keep it visible at (40, 50), and the paths that
    // restore it must also resync the worker with the tab shown and with processes wanted.
    for (const auto& c : cases) {
        Rig r;
        r.logic.open_inspector("cpu");
        r.inspector.rect.moveTopLeft(QPoint(40, 50));  // where the user left it
        r.inspector.minimized = true;
        r.inspector.calls.clear();
        r.desktop.t += 2.0;  // past the hover block of the opening
        c.act(r);
        EXPECT_EQ(r.inspector.calls, c.calls) << c.name;
        EXPECT_EQ(r.popup.visible, c.popup_visible) << c.name;
        EXPECT_EQ(r.inspector.active, c.active) << c.name;
        EXPECT_TRUE(r.inspector.visible) << c.name;
        EXPECT_EQ(r.inspector.rect.topLeft(), QPoint(40, 50)) << c.name;
        if (!c.calls.empty()) {
            EXPECT_FALSE(r.inspector.minimized) << c.name;
            EXPECT_EQ(r.worker.params.sort_by, c.active) << c.name;
            EXPECT_TRUE(r.worker.params.need_processes) << c.name;
        }
    }
    // Once restored it is shown again: the next click dismisses it.
    Rig r;
    r.logic.open_inspector("cpu");
    r.inspector.minimized = true;
    r.logic.on_main_capsule_clicked();
    r.logic.on_main_capsule_clicked();
    EXPECT_FALSE(r.inspector.visible);
    EXPECT_FALSE(r.popup.visible);
}

// The close button hides the inspector and the popup, unpins, and sets a 2.0 s block in every
// case; it hides the capsule window itself only when neither the inspector nor the popup was open.
TEST(CapsuleActions, CloseButtonBranches) {
    struct Case {
        const char* name;
        bool inspector, popup, pinned;
        bool expect_window;
    } cases[] = {
        {"inspector only", true, false, false, true},
        {"popup pinned", false, true, true, true},
        {"both", true, true, false, true},
        {"nothing", false, false, false, false},
    };
    for (const auto& c : cases) {
        Rig r;
        r.inspector.visible = c.inspector;
        r.popup.visible = c.popup;
        r.popup.pinned = c.pinned;
        r.logic.on_capsule_close_btn();
        EXPECT_FALSE(r.inspector.visible) << c.name;
        EXPECT_FALSE(r.popup.visible) << c.name;
        EXPECT_FALSE(r.popup.pinned) << c.name;
        EXPECT_EQ(r.window.visible, c.expect_window) << c.name;
        EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 2.0) << c.name;
    }
    // The tray entry brings the window back at the same place, the block still on.
    Rig r;
    r.logic.on_capsule_close_btn();
    r.desktop.t += 1.0;
    // One second into the 2.0 s block the window comes back at its old place with one raise, and
    // since 1 s of the block remains, an entry right away arms no open delay.
    r.logic.toggle_desktop_capsule();
    EXPECT_TRUE(r.window.visible);
    EXPECT_EQ(r.window.raises, 1);
    EXPECT_EQ(r.window.at, QPoint(1815, 969));
    r.enter_capsule();
    EXPECT_FALSE(r.hover_open.active);
}

// Hiding the capsule from the tray hides the window and the popup, leaves the inspector shown, and
// sets a 1.5 s block.
TEST(CapsuleActions, DesktopCapsuleToggleLeavesTheInspector) {
    Rig r;
    r.inspector.visible = true;
    r.popup.visible = true;
    r.logic.toggle_desktop_capsule();
    EXPECT_FALSE(r.window.visible);
    EXPECT_FALSE(r.popup.visible);
    EXPECT_TRUE(r.inspector.visible);
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.5);
}

TEST(Tray, ToggleAnchorsAndGrace) {
    // The anchor is the tray geometry unless it is null or has no width; then the capsule
    // rectangle when the window is visible; otherwise a 32 x 32 square around the pointer, (1000,
    // 700) - (16, 16) = (984, 684). During a drag nothing is shown, though the 3.5 s grace
    // deadline is still set.
    struct Case {
        const char* name;
        QRect tray_geo;
        bool window_visible, dragging;
        std::optional<QRect> expected_anchor;
    } cases[] = {
        {"tray geometry usable", QRect(1880, 1050, 24, 24), true, false, QRect(1880, 1050, 24, 24)},
        {"null geometry, window visible", QRect(), true, false, QRect(1817, 971, 82, 48)},
        {"zero width, window hidden", QRect(5, 5, 0, 10), false, false, QRect(984, 684, 32, 32)},
        {"null geometry, drag under way", QRect(), true, true, std::nullopt},
    };
    for (const auto& c : cases) {
        Rig r;
        r.tray.geo = c.tray_geo;
        r.window.visible = c.window_visible;
        r.desktop.pointer = QPoint(1000, 700);
        if (c.dragging) r.logic.begin_drag(QPoint(1830, 990));
        r.logic.toggle_tray_popup();
        EXPECT_DOUBLE_EQ(r.logic.popup_opened_from_tray_until(), r.desktop.t + 3.5) << c.name;
        if (c.expected_anchor) {
            ASSERT_EQ(r.popup.shown_near.size(), 1u) << c.name;
            EXPECT_EQ(r.popup.shown_near[0], *c.expected_anchor) << c.name;
        } else {
            EXPECT_TRUE(r.popup.shown_near.empty()) << c.name;
        }
    }
    // Toggling an open popup closes it with a 1.5 s block and leaves the grace deadline from the
    // opening untouched.
    Rig r;  // on an open popup it closes it and keeps the old grace time
    r.logic.toggle_tray_popup();
    const double grace = r.logic.popup_opened_from_tray_until();
    r.desktop.t += 1;
    r.logic.toggle_tray_popup();
    EXPECT_FALSE(r.popup.visible);
    EXPECT_DOUBLE_EQ(r.logic.popup_opened_from_tray_until(), grace);
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.5);

    // Only an activation flagged true toggles the popup; any other leaves it as it was.
    Rig q;  // only a plain click toggles
    q.logic.on_tray_activated(false);
    EXPECT_FALSE(q.popup.visible);
    q.logic.on_tray_activated(true);
    EXPECT_TRUE(q.popup.visible);
}

// A row click opens the inspector on that metric, the same row again hides it, and another row
// switches the tab and the worker's sort key; the test ends under a 1.5 s block.
TEST(Tray, PopupRowRouting) {
    Rig r;
    r.logic.on_popup_metric_clicked("cpu");
    EXPECT_TRUE(r.inspector.visible);
    EXPECT_EQ(r.inspector.active, "cpu");
    r.logic.on_popup_metric_clicked("cpu");  // the same row again hides it
    EXPECT_FALSE(r.inspector.visible);
    r.logic.on_popup_metric_clicked("cpu");
    r.logic.on_popup_metric_clicked("ram");  // another row switches it
    EXPECT_TRUE(r.inspector.visible);
    EXPECT_EQ(r.inspector.active, "ram");
    EXPECT_EQ(r.worker.params.sort_by, "ram");
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.5);
}

// ---- inspector and worker ----------------------------------------------------------

TEST(Inspector, OpeningPlacesShowsAndSynchronises) {
    // With no screens, placement centres on a 1920 x 1080 area: its centre (959, 539) minus half
    // of 780 x 530 gives (569, 274). The popup is hidden first, and the search text reaches the
    // worker untrimmed.
    Rig r;
    r.desktop.attached.clear();  // no screen: the 1920 x 1080 stand-in
    r.inspector.rect = QRect(3000, 3000, 780, 530);
    r.inspector.search = "  fire ";
    r.inspector.group = true;
    r.popup.visible = true;
    r.logic.open_inspector("disk");
    EXPECT_FALSE(r.popup.visible);
    EXPECT_EQ(r.inspector.rect.topLeft(), QPoint(569, 274));
    // The tab is selected before the move and show, so the sync it triggers runs before the
    // inspector is shown.
    EXPECT_EQ(r.inspector.calls,
              (std::vector<std::string>{"select disk", "move", "showNormal", "raise", "activate"}));
    EXPECT_TRUE(r.worker.params.need_processes);
    EXPECT_EQ(r.worker.params.sort_by, "disk");
    EXPECT_EQ(r.worker.params.search_query, "  fire ");
    EXPECT_TRUE(r.worker.params.group_by_app);

    // Already visible: the tab switches, the place stays.
    r.inspector.calls.clear();
    r.inspector.rect.moveTopLeft(QPoint(40, 50));
    // On an inspector already shown, the tab changes but there is no move, so the user's place is
    // kept.
    r.logic.open_inspector("ram");
    EXPECT_EQ(r.inspector.rect.topLeft(), QPoint(40, 50));
    EXPECT_EQ(r.inspector.calls,
              (std::vector<std::string>{"select ram", "showNormal", "raise", "activate"}));

    // Paused: shown, but the worker collects no processes.
    Rig p;
    // A paused inspector is shown, but the worker is told to collect no processes.
    p.inspector.paused = true;
    p.logic.open_inspector("workload");
    EXPECT_TRUE(p.inspector.visible);
    EXPECT_FALSE(p.worker.params.need_processes);
}

TEST(Inspector, PlacementOnTheWindowsScreen) {
    // A second screen of 1280 x 1024 to the right, and a third at scale 2 on
    // 1920 x 1080 (960 x 540) with a 20 px panel at its bottom.
    struct Case {
        const char* name;
        QPoint window_at;
        QSize inspector;
        QRect expected;
    } cases[] = {
        {"centred on the first screen", QPoint(1815, 969), QSize(780, 530), QRect(569, 254, 780, 530)},
        {"window on the second screen", QPoint(2500, 500), QSize(780, 530), QRect(2169, 246, 780, 530)},
        {"window off every screen: nearest", QPoint(-900, -900), QSize(780, 530), QRect(569, 254, 780, 530)},
        {"too wide: fitted, 12 px each side", QPoint(1815, 969), QSize(1900, 530), QRect(12, 254, 1896, 530)},
        {"exactly avail - 24 wide", QPoint(1815, 969), QSize(1896, 530), QRect(12, 254, 1896, 530)},
        {"too tall: fitted, 12 px each side", QPoint(1815, 969), QSize(780, 1030), QRect(569, 12, 780, 1016)},
        {"taller than the area above a panel", QPoint(3300, 400), QSize(780, 530), QRect(3289, 12, 780, 496)},
    };
    for (const auto& c : cases) {
        Rig r;
        r.desktop.attached.push_back({QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)});
        r.desktop.attached.push_back({QRect(3200, 0, 960, 540), QRect(3200, 0, 960, 520)});
        r.window.at = c.window_at;
        r.inspector.rect = QRect(QPoint(0, 0), c.inspector);
        r.logic.position_inspector();
        EXPECT_EQ(r.inspector.rect, c.expected) << c.name;
    }
    // The floors of the later clamp hold here too: on a 600 x 400 area the
    // window keeps 640 x 420 and its left and top margins.
    Rig small;
    small.desktop.attached = {{QRect(0, 0, 600, 400), QRect(0, 0, 600, 400)}};
    small.window.at = QPoint(10, 10);
    small.logic.position_inspector();
    EXPECT_EQ(small.inspector.rect, QRect(12, 12, 640, 420));
}

// Attaching a worker pushes no parameters by itself; the single set comes from the sync made after
// reattaching, and with no worker attached the sync does nothing.
TEST(Inspector, SyncBeforeTheWorkerExistsDoesNothing) {
    Rig r;
    r.logic.attach_worker(nullptr);
    r.inspector.visible = true;
    r.logic.sync_worker_params();
    EXPECT_EQ(r.worker.sets, 0);
    r.logic.attach_worker(&r.worker);
    r.logic.sync_worker_params();
    EXPECT_EQ(r.worker.sets, 1);
    EXPECT_TRUE(r.worker.params.need_processes);
}

// The first show_normal only brings back the hidden window; the second, with the window already
// visible, also opens the inspector on workload.
TEST(Inspector, ShowNormalOfTheController) {
    Rig r;
    r.window.visible = false;
    r.logic.show_normal();
    EXPECT_TRUE(r.window.visible);
    EXPECT_FALSE(r.inspector.visible);
    r.logic.show_normal();
    EXPECT_EQ(r.window.base_show_normal, 2);
    EXPECT_TRUE(r.inspector.visible);
    EXPECT_EQ(r.inspector.active, "workload");
}

// ---- refresh -------------------------------------------------------------------------

TEST(Refresh, FeedsTheViewsAndTheTrayTip) {
    // One frame feeds the capsule and the popup, which gets it even while hidden, and the tray
    // tooltip rounds halves to the even neighbour: 12.5 becomes 12, 13.5 becomes 14, and 99.6
    // becomes 100. A hidden inspector gets nothing, and last_snapshot points at the frame's own
    // snapshot, not a copy.
    Rig r;
    auto frame = std::make_shared<TelemetryFrame>();
    frame->snapshot.overall_workload_percent = 12.5;
    frame->snapshot.workload_color = "#15803D";
    frame->snapshot.cpu_percent = 13.5;
    frame->snapshot.ram_percent = 99.6;
    frame->snapshot.disk_percent = 0.0;
    frame->snapshot.swap_percent = 71.0;
    frame->processes.resize(2);
    r.logic.on_telemetry_ready(frame);
    ASSERT_EQ(r.capsule.updates.size(), 1u);
    EXPECT_EQ(r.capsule.updates[0], std::make_pair(12.5, std::string("#15803D")));
    EXPECT_EQ(r.popup.snapshots, 1);  // hidden popup updated too
    EXPECT_EQ(r.tray.tooltip,
              "Vyr Linux Monitor — \nGenel Yük: %12 | CPU: %14 | RAM: %100 | Disk: %0 | Swap: %71");
    EXPECT_EQ(r.inspector.updates, 0);  // hidden inspector: dropped
    EXPECT_EQ(r.logic.last_snapshot(), &frame->snapshot);

    r.inspector.visible = true;
    r.tray.visible = false;
    auto next = std::make_shared<TelemetryFrame>();
    next->snapshot.overall_workload_percent = 42;
    r.logic.on_telemetry_ready(next);
    EXPECT_EQ(r.inspector.updates, 1);
    // A hidden tray keeps its earlier text, so the tooltip still shows the first frame's 12.
    EXPECT_EQ(r.tray.tooltip.find("%12 |") != std::string::npos, true);  // hidden tray keeps its text
}

TEST(Refresh, WorkerIntervalFromTheSetting) {
    // A fraction is cut, not rounded (1200.7 gives 1200); text is read when it holds a number;
    // unreadable text and an empty value give 1500; and 500 is returned as it is.
    struct Case {
        const char* name;
        SettingValue value;
        long long expected;
    } cases[] = {
        {"default", SettingValue(1500), 1500},
        {"fraction cut", SettingValue(1200.7), 1200},
        {"text holding a number", SettingValue("2000"), 2000},
        {"unreadable text", SettingValue("fast"), 1500},
        {"none", SettingValue(), 1500},
        {"small", SettingValue(500), 500},  // the worker raises it to 800
    };
    for (const auto& c : cases) EXPECT_EQ(refresh_interval_from(c.value), c.expected) << c.name;
}

// ---- position and dragging -------------------------------------------------------------

TEST(Position, RestoreFromSettings) {
    // Only an integer pair restores a place. A float, text or missing half falls back to the
    // default (1815, 969) in one move. An off-screen pair is moved and then clamped, two moves in
    // all: x = 1919 - 86 - 4 = 1829 and y = 4.
    struct Case {
        const char* name;
        std::optional<SettingValue> x, y;
        QPoint expected;
        int moves;
    } cases[] = {
        {"first start", std::nullopt, std::nullopt, QPoint(1815, 969), 1},
        {"saved pair", SettingValue(300), SettingValue(400), QPoint(300, 400), 1},
        {"saved off screen: clamped", SettingValue(5000), SettingValue(-50),
         QPoint(1919 - 86 - 4, 4), 2},
        {"float x", SettingValue(100.0), SettingValue(400), QPoint(1815, 969), 1},
        {"y missing", SettingValue(100), std::nullopt, QPoint(1815, 969), 1},
        {"text x", SettingValue("100"), SettingValue(400), QPoint(1815, 969), 1},
    };
    for (const auto& c : cases) {
        Rig r;
        r.window.at = QPoint(0, 0);
        r.window.moves.clear();
        if (c.x) r.settings.stored["x"] = *c.x;
        if (c.y) r.settings.stored["y"] = *c.y;
        r.logic.restore_position();
        EXPECT_EQ(r.window.at, c.expected) << c.name;
        EXPECT_EQ(static_cast<int>(r.window.moves.size()), c.moves) << c.name;
    }
    // The floors are absolute coordinates.
    Rig r;
    // On a 100 x 100 screen the result (20, 48) stays at the default's floors, which the test
    // treats as absolute coordinates and not as values derived from that screen.
    r.desktop.attached = {{QRect(0, 0, 100, 100), QRect(0, 0, 100, 100)}};
    r.logic.restore_position();
    EXPECT_EQ(r.window.at, QPoint(20, 48));
}

TEST(Position, ClampToScreen) {
    // Available area 1920 x 1040 at the origin: right 1919, bottom 1039.
    struct Case {
        const char* name;
        QPoint at;
        QPoint expected;
        bool moved;
    } cases[] = {
        {"inside, top-left limit", QPoint(4, 4), QPoint(4, 4), false},
        {"inside, bottom-right limit", QPoint(1919 - 86 - 4, 1039 - 52 - 4), QPoint(1829, 983), false},
        {"past the right edge", QPoint(1900, 500), QPoint(1829, 500), true},
        {"past the top-left", QPoint(-30, 2), QPoint(4, 4), true},
        {"centre on no screen: primary", QPoint(5000, 5000), QPoint(1829, 983), true},
    };
    for (const auto& c : cases) {
        Rig r;
        r.window.at = c.at;
        r.logic.clamp_to_screen();
        EXPECT_EQ(r.window.at, c.expected) << c.name;
        EXPECT_EQ(!r.window.moves.empty(), c.moved) << c.name;
    }
    // With no screen at all, neither the clamp nor a screen change moves the capsule, the
    // inspector or the popup, and nothing is saved.
    Rig none;  // no screen at all: nothing moves, nothing is saved
    none.desktop.attached.clear();
    none.window.at = QPoint(5000, 5000);
    none.inspector.visible = true;
    none.popup.visible = true;
    none.logic.clamp_to_screen();
    none.logic.on_screens_changed();
    EXPECT_TRUE(none.window.moves.empty());
    EXPECT_TRUE(none.inspector.calls.empty());
    EXPECT_EQ(none.popup.frame, QRect(1600, 700, 260, 250));
    EXPECT_TRUE(none.settings.writes.empty());
}

TEST(Position, ClampTheVisibleInspector) {
    // A visible inspector is kept 8 px inside: y = 1039 - 530 - 8 = 501 and x = 1919 - 780 - 8 =
    // 1131. On a small area the 640 x 420 floors win at (8, 8), and a smaller inspector is never
    // grown. There is exactly one setGeometry call even when nothing changes.
    struct Case {
        const char* name;
        QRect avail;
        QRect inspector;
        QRect expected;
    } cases[] = {
        {"partly off the bottom", QRect(0, 0, 1920, 1040), QRect(300, 800, 780, 530),
         QRect(300, 501, 780, 530)},
        {"small area: floors win", QRect(0, 0, 600, 400), QRect(300, 300, 780, 530),
         QRect(8, 8, 640, 420)},
        {"on another screen: pulled over", QRect(0, 0, 1920, 1040), QRect(2500, 100, 780, 530),
         QRect(1131, 100, 780, 530)},
        {"never enlarged", QRect(0, 0, 1920, 1040), QRect(100, 100, 500, 300),
         QRect(100, 100, 500, 300)},
    };
    for (const auto& c : cases) {
        Rig r;
        // The screen geometry is the available area grown 40 px downward, so only the available
        // area sets the limits.
        r.desktop.attached = {{QRect(c.avail.topLeft(), c.avail.size() + QSize(0, 40)), c.avail}};
        r.window.at = QPoint(10, 10);
        r.inspector.visible = true;
        r.inspector.rect = c.inspector;
        r.logic.clamp_to_screen();
        EXPECT_EQ(r.inspector.rect, c.expected) << c.name;
        EXPECT_EQ(r.inspector.calls, std::vector<std::string>{"setGeometry"}) << c.name;
    }
    // A hidden inspector is neither clamped nor touched, even far off screen.
    Rig hidden;  // a hidden inspector is left alone
    hidden.inspector.rect = QRect(5000, 5000, 780, 530);
    hidden.logic.clamp_to_screen();
    EXPECT_TRUE(hidden.inspector.calls.empty());
}

// 1920 x 1080 with a 40 px panel at its bottom, and 1366 x 768 to its right.
const std::vector<ScreenArea> kTwoMonitors{{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)},
                                           {QRect(1920, 0, 1366, 768), QRect(1920, 0, 1366, 768)}};

TEST(Screens, AvailableAreaForAWindow) {
    // The two screens span x 0..99 and 201..300; the window's centre (150, 24) lies 51 px from
    // each, so the tie goes to whichever screen is listed first.
    const std::vector<ScreenArea> apart{{QRect(0, 0, 100, 100), QRect(0, 0, 100, 90)},
                                        {QRect(201, 0, 100, 100), QRect(201, 0, 100, 90)}};
    const std::vector<ScreenArea> apart_swapped{apart[1], apart[0]};
    struct Case {
        // The screen containing the window's centre wins; otherwise the nearest one does. Below
        // both screens, the centre (2043, 926) is 124 px right of the first screen and 159 px
        // below the second, so the first wins.
        const char* name;
        std::vector<ScreenArea> screens;
        QRect window;
        std::optional<QRect> expected;
    } cases[] = {
        {"on the first", kTwoMonitors, QRect(100, 100, 86, 52), kTwoMonitors[0].available},
        {"on the second", kTwoMonitors, QRect(2500, 300, 86, 52), kTwoMonitors[1].available},
        {"centre on the first, straddling", kTwoMonitors, QRect(1850, 300, 86, 52), kTwoMonitors[0].available},
        {"below the smaller one", kTwoMonitors, QRect(2400, 780, 86, 52), kTwoMonitors[1].available},
        {"below both, nearer the larger", kTwoMonitors, QRect(2000, 900, 86, 52), kTwoMonitors[0].available},
        {"past the right end", kTwoMonitors, QRect(3500, 300, 86, 52), kTwoMonitors[1].available},
        {"up and left of everything", kTwoMonitors, QRect(-400, -500, 86, 52), kTwoMonitors[0].available},
        {"equally near: the first listed", apart, QRect(146, 20, 10, 10), apart[0].available},
        {"equally near, other order", apart_swapped, QRect(146, 20, 10, 10), apart[1].available},
        {"no screen", {}, QRect(0, 0, 86, 52), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(available_area_for(c.screens, c.window), c.expected) << c.name;
}

// After a screen change the capsule is clamped to its area, and a visible inspector and popup are
// brought back onto a remaining screen even during a drag, while hidden ones stay where they were.
// Without the right monitor the popup lands with its right edge at 1653 + 259 = 1912. A taller
// panel moves the capsule up to 999 - 52 - 4 = 943, and the right-hand windows keep their places
// because their screen is still there.
TEST(Screens, ChangesBringEveryVisibleWindowBack) {
    const QRect inspector_on_right(2200, 150, 780, 530);
    const QRect popup_on_right(2900, 400, 260, 250);
    struct Case {
        const char* name;
        std::vector<ScreenArea> screens;  // after the change
        QPoint capsule;
        bool shown, dragging;             // inspector and popup shown; a drag under way
        QPoint capsule_after;
        QRect inspector_after, popup_after;
    } cases[] = {
        {"right monitor removed", {kTwoMonitors[0]}, QPoint(3100, 600), true, false, QPoint(1829, 600),
         QRect(1131, 150, 780, 530), QRect(1653, 400, 260, 250)},
        {"hidden windows are left alone", {kTwoMonitors[0]}, QPoint(3100, 600), false, false,
         QPoint(1829, 600), inspector_on_right, popup_on_right},
        {"a drag under way", {kTwoMonitors[0]}, QPoint(3100, 600), true, true, QPoint(1829, 600),
         QRect(1131, 150, 780, 530), QRect(1653, 400, 260, 250)},
        {"a screen added: nothing moves",
         {kTwoMonitors[0], kTwoMonitors[1], {QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1024)}},
         QPoint(3100, 600), true, false, QPoint(3100, 600), inspector_on_right, popup_on_right},
        {"windows on another screen than the capsule stay there", kTwoMonitors, QPoint(1000, 500), true,
         false, QPoint(1000, 500), inspector_on_right, popup_on_right},
        {"a taller panel", {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1000)}, kTwoMonitors[1]},
         QPoint(1815, 969), true, false, QPoint(1815, 943), inspector_on_right, popup_on_right},
    };
    for (const auto& c : cases) {
        Rig r;
        r.window.at = c.capsule;
        r.inspector.rect = inspector_on_right;
        r.inspector.visible = c.shown;
        r.popup.frame = popup_on_right;
        r.popup.visible = c.shown;
        if (c.dragging) r.logic.begin_drag(c.capsule + QPoint(10, 10));
        r.desktop.attached = c.screens;
        r.logic.on_screens_changed();
        EXPECT_EQ(r.window.at, c.capsule_after) << c.name;
        EXPECT_EQ(r.inspector.rect, c.inspector_after) << c.name;
        EXPECT_EQ(r.popup.frame, c.popup_after) << c.name;
        // The saved place changes only when the user ends a drag.
        EXPECT_TRUE(r.settings.writes.empty()) << c.name;
    }
}

// Dragged to 1107,674 on 1280 x 800; the screen shrinks to 1000 x 700 for a
// while and grows back. The capsule is kept on screen, and the place saved
// stays the one the user dropped it at, also through later presses.
TEST(Screens, AShrinkForAWhileKeepsTheSavedPlace) {
    // The helper reads the saved pair back through the store's own lookup, giving -1 for a half
    // not held as an integer.
    const std::vector<ScreenArea> wide{{QRect(0, 0, 1280, 800), QRect(0, 0, 1280, 800)}};
    const std::vector<ScreenArea> small{{QRect(0, 0, 1000, 700), QRect(0, 0, 1000, 700)}};
    auto saved = [](const Rig& r) {
        return QPoint(static_cast<int>(r.settings.get("x", SettingValue()).as_integer().value_or(-1)),
                      static_cast<int>(r.settings.get("y", SettingValue()).as_integer().value_or(-1)));
    };
    Rig r;
    r.desktop.attached = wide;
    r.window.at = QPoint(1175, 729);
    // The press at (1218, 755) on the window at (1175, 729) gives an offset of (43, 26), so the
    // motion to (1150, 700) puts the window at (1107, 674), the place that is saved.
    r.logic.begin_drag(QPoint(1218, 755));
    r.logic.perform_drag(QPoint(1150, 700));
    r.logic.end_drag();
    ASSERT_EQ(saved(r), QPoint(1107, 674));
    const size_t writes = r.settings.writes.size();

    r.desktop.attached = small;
    // On 1000 x 700 the capsule is clamped to 999 - 86 - 4 = 909 and 699 - 52 - 4 = 643. Growing
    // the screen back does not return it to the saved place.
    r.logic.on_screens_changed();
    EXPECT_EQ(r.window.at, QPoint(909, 643));
    r.desktop.attached = wide;
    r.logic.on_screens_changed();
    EXPECT_EQ(r.window.at, QPoint(909, 643));

    // A click, and a press held while the screen shrinks again, save nothing.
    r.logic.begin_drag(QPoint(950, 660));
    r.logic.end_drag();
    r.logic.begin_drag(QPoint(950, 660));
    r.desktop.attached = small;
    r.logic.on_screens_changed();
    r.logic.end_drag();
    EXPECT_EQ(r.settings.writes.size(), writes);
    EXPECT_EQ(saved(r), QPoint(1107, 674));

    // A drag that goes on over a screen change is dropped inside the screen and saved.
    r.desktop.attached = wide;
    // The press gives an offset of (41, 17) from (909, 643), and the motion to (1200, 770) puts
    // the window at (1159, 753). The shrink clamps it back to (909, 643), and end_drag saves that
    // clamped place.
    r.logic.begin_drag(QPoint(950, 660));
    r.logic.perform_drag(QPoint(1200, 770));
    r.desktop.attached = small;
    r.logic.on_screens_changed();
    r.logic.end_drag();
    EXPECT_EQ(r.window.at, QPoint(909, 643));
    EXPECT_EQ(saved(r), QPoint(909, 643));
}

TEST(Drag, DropLandsInsideTheNearestScreen) {
    // Worked drops on the two monitors. Below the smaller one, y = 767 - 52 - 4 = 711. Past the
    // right edge, x = 3285 - 86 - 4 = 3195. Over the panel, y = 1039 - 52 - 4 = 983. Straddling at
    // 1880, the centre x 1923 lies on the second screen, so the left limit is 1920 + 4 = 1924.
    struct Case {
        const char* name;
        QPoint dropped_at;
        QPoint expected;
    } cases[] = {
        {"inside: kept", QPoint(1000, 600), QPoint(1000, 600)},
        {"below the smaller monitor", QPoint(2400, 760), QPoint(2400, 711)},
        {"partly past the right edge", QPoint(3250, 300), QPoint(3195, 300)},
        {"over the panel", QPoint(500, 1030), QPoint(500, 983)},
        {"off every screen, up and left", QPoint(-500, -300), QPoint(4, 4)},
        {"straddling both, centre on the smaller", QPoint(1880, 300), QPoint(1924, 300)},
    };
    for (const auto& c : cases) {
        Rig r;
        r.desktop.attached = kTwoMonitors;
        r.window.at = QPoint(1000, 600);
        r.logic.begin_drag(QPoint(1030, 620));
        // The pointer moves to the intended top-left plus the press offset of (30, 20), so an
        // unclamped drop lands exactly on dropped_at.
        r.logic.perform_drag(c.dropped_at + QPoint(30, 20));
        r.logic.end_drag();
        EXPECT_EQ(r.window.at, c.expected) << c.name;
        EXPECT_EQ(r.settings.written_keys(), (std::vector<std::string>{"x", "y"})) << c.name;
        EXPECT_EQ(r.settings.stored["x"].as_integer(), c.expected.x()) << c.name;
        EXPECT_EQ(r.settings.stored["y"].as_integer(), c.expected.y()) << c.name;
    }
}

// The drag offset is the press minus the window's place, (1030, 620) - (1000, 600) = (30, 20), and
// it is cleared at the end of the drag. Ending writes x and then y, stored as integers.
TEST(Drag, MovesAndSavesXThenY) {
    Rig r;
    r.window.at = QPoint(1000, 600);
    r.logic.begin_drag(QPoint(1030, 620));
    EXPECT_EQ(r.logic.drag_offset(), QPoint(30, 20));
    r.logic.perform_drag(QPoint(1130, 520));
    EXPECT_EQ(r.window.at, QPoint(1100, 500));
    r.logic.perform_drag(QPoint(1230, 420));
    EXPECT_EQ(r.window.at, QPoint(1200, 400));
    r.logic.end_drag();
    EXPECT_FALSE(r.logic.drag_offset());
    EXPECT_EQ(r.settings.written_keys(), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(r.settings.stored["x"].as_integer(), 1200);
    EXPECT_EQ(r.settings.stored["y"].as_integer(), 400);
    EXPECT_TRUE(std::holds_alternative<long long>(r.settings.stored["x"].storage()));

    // A plain click writes nothing.
    r.logic.begin_drag(QPoint(1210, 410));
    r.logic.end_drag();
    EXPECT_EQ(r.settings.written_keys(), (std::vector<std::string>{"x", "y"}));
}

TEST(Drag, LockedAndWayland) {
    // A locked setting, whether true or a stored 1, stops all motion and saving. On the platform
    // named exactly wayland with a native window the move is handed to the system once and nothing
    // is saved. Without a native window, or under any other spelling such as Wayland, the window
    // follows the pointer and both keys are written.
    struct Case {
        const char* name;
        SettingValue locked;
        std::string platform;
        bool native;
        QPoint expected_at;
        int system_moves;
        size_t writes;
    } cases[] = {
        {"locked", SettingValue(true), "xcb", true, QPoint(1000, 600), 0, 0},
        {"locked stored as 1", SettingValue(1), "xcb", true, QPoint(1000, 600), 0, 0},
        {"wayland hands over", SettingValue(false), "wayland", true, QPoint(1000, 600), 1, 0},
        {"wayland without a native window", SettingValue(false), "wayland", false,
         QPoint(1200, 400), 0, 2},
        {"other name moves", SettingValue(false), "Wayland", true, QPoint(1200, 400), 0, 2},
    };
    for (const auto& c : cases) {
        Rig r;
        r.settings.stored["locked"] = c.locked;
        r.desktop.platform = c.platform;
        r.window.native = c.native;
        r.window.at = QPoint(1000, 600);
        r.logic.begin_drag(QPoint(1030, 620));
        r.logic.perform_drag(QPoint(1130, 520));
        r.logic.perform_drag(QPoint(1230, 420));
        r.logic.end_drag();
        EXPECT_EQ(r.window.at, c.expected_at) << c.name;
        EXPECT_EQ(r.window.system_moves, c.system_moves) << c.name;
        EXPECT_EQ(r.settings.writes.size(), c.writes) << c.name;
    }
    // set_locked stores a bool, and after unlocking, a new press drags again.
    Rig r;  // a press after unlocking drags again
    r.logic.set_locked(true);
    r.logic.set_locked(false);
    EXPECT_FALSE(r.settings.stored["locked"].truthy());
    EXPECT_TRUE(std::holds_alternative<bool>(r.settings.stored["locked"].storage()));
    r.window.at = QPoint(1000, 600);
    r.logic.begin_drag(QPoint(1030, 620));
    r.logic.perform_drag(QPoint(1130, 620));
    EXPECT_EQ(r.window.at, QPoint(1100, 600));
}

// ---- menu actions and window flags ------------------------------------------------------

TEST(MenuActions, AppearanceAndHiding) {
    // Each alpha level is written and repaints the capsule, and the test expects the last level to
    // be 240. Writing the level already in force still adds a write.
    Rig r;
    for (const auto& level : kAlphaLevels) r.logic.set_bg_alpha(level.value);
    EXPECT_EQ(r.capsule.repaints, 4);
    EXPECT_EQ(r.settings.stored["bg_alpha"].as_integer(), 240);
    r.logic.set_bg_alpha(240);  // the level in force is written again
    EXPECT_EQ(r.settings.writes.size(), 5u);

    r.popup.visible = true;
    // Hiding the desktop icon hides the window and the popup and sets a 1.5 s block.
    r.logic.hide_desktop_icon();
    EXPECT_FALSE(r.window.visible);
    EXPECT_FALSE(r.popup.visible);
    EXPECT_DOUBLE_EQ(r.logic.suppress_hover_until(), r.desktop.t + 1.5);

    // Check marks: fresh settings.
    EXPECT_TRUE(r.logic.hover_popup_enabled());
    EXPECT_TRUE(r.logic.always_on_top_enabled());
    EXPECT_FALSE(r.logic.locked_enabled());
    // A stored integer 1 reads as locked.
    r.settings.stored["locked"] = SettingValue(1);
    EXPECT_TRUE(r.logic.locked_enabled());
}

// A key the store does not hold reads as the settings file's default: the
// logic over a store with nothing in it reads what it reads over a store that
// holds the file's defaults.
TEST(MenuActions, MissingKeysReadAsTheFilesDefaults) {
    // bare holds no entries at all, while from_file is filled from the shared defaults, so any
    // difference in what the controller reads would show a fallback that departs from the file.
    Rig bare, from_file;
    bare.settings.builtin.clear();
    from_file.settings.builtin.clear();
    // Each default's variant alternative is wrapped in a SettingValue of the same type.
    for (const auto& entry : vyr::settings::kDefaults)
        from_file.settings.builtin[entry.key] = std::visit([](auto v) { return SettingValue(v); }, entry.value);
    // Guards the comparison: without these two entries both rigs would fall back alike and the
    // test would prove nothing.
    ASSERT_TRUE(from_file.settings.builtin.count("always_on_top") && from_file.settings.builtin.count("locked"));
    EXPECT_EQ(bare.logic.always_on_top_enabled(), from_file.logic.always_on_top_enabled());
    EXPECT_EQ(bare.logic.locked_enabled(), from_file.logic.locked_enabled());
    bare.logic.apply_window_flags(true);
    from_file.logic.apply_window_flags(true);
    EXPECT_EQ(bare.window.on_top, from_file.window.on_top);
}

TEST(MenuActions, AlwaysOnTopToggle) {
    // Changing the flags hides the window. The first application with initial set to true leaves
    // it hidden, but each toggle shows it again, so there are two shows and two writes of
    // always_on_top.
    Rig r;
    r.window.visible = false;
    r.logic.apply_window_flags(true);
    EXPECT_EQ(r.window.on_top, true);  // missing entry: on top
    EXPECT_FALSE(r.window.visible);    // initial: not shown
    r.logic.toggle_always_on_top();
    EXPECT_EQ(r.window.on_top, false);
    EXPECT_TRUE(r.window.visible);
    r.logic.toggle_always_on_top();
    EXPECT_EQ(r.window.on_top, true);
    EXPECT_EQ(r.window.shows, 2);
    EXPECT_EQ(r.settings.written_keys(), (std::vector<std::string>{"always_on_top", "always_on_top"}));
    EXPECT_TRUE(r.settings.stored["always_on_top"].truthy());
}

TEST(Icons, CandidatesInOrder) {
    // The candidates come from the parent of the assets directory, the named .ico and .png first
    // and then the generic icon.ico and icon.png, and finally icon_512.png inside assets; with
    // /assets the parent is the root.
    EXPECT_EQ(icon_candidates("/opt/vyr/assets"),
              (std::vector<std::string>{"/opt/vyr/vyr-linux-monitor_icon.ico",
                                        "/opt/vyr/vyr-linux-monitor_icon.png", "/opt/vyr/icon.ico",
                                        "/opt/vyr/icon.png", "/opt/vyr/assets/icon_512.png"}));
    EXPECT_EQ(icon_candidates("/assets").front(), "/vyr-linux-monitor_icon.ico");
}
