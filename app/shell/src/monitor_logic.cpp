/*
 * Holds the monitor controller's rules and the geometry helpers they use. Every effect goes
 * through the attached ports, the settings store and the two timers. The hover popup follows a
 * small state machine: the mouse_in flags set by enter and leave events, the open and close
 * timers, the watchdog, and the two deadlines (hover suppression and tray grace) compared against
 * the desktop clock. Placing, clamping and dragging work in frame coordinates. A place is saved to
 * "x" and "y" only when a drag ends.
 */
#include "vyr/shell/monitor_logic.hpp"

#include <algorithm>
#include <climits>

#include "vyr/numfmt.hpp"
#include "vyr/settings_defaults.hpp"

namespace vyr::shell {

namespace {

// The screen area used when the system reports no screen at all.
const QRect kFallbackArea(0, 0, 1920, 1080);

// Saturates rather than wraps, so a stored x of 5000000000 becomes INT_MAX, not a negative
// position.
int to_int(long long v) {
    return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX));
}

// Python's a // b for b > 0.
int floor_half(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

// How far `v` lies outside [low, high]; 0 inside.
double gap_to(int v, int low, int high) {
    // Distance along one axis to the closed range. For example, v = 2000 with range [0, 1919]
    // gives 81, and any v inside the range gives 0.
    if (v < low) return static_cast<double>(low) - v;
    if (v > high) return static_cast<double>(v) - high;
    return 0.0;
}

// The pixels that the popup and the capsule's window keep inside the available area.
constexpr int kPopupMargin = 6;
constexpr int kWindowMargin = 4;

}  // namespace

// to_int() gives nothing for a value without a whole number, and kRefreshMsDefault takes its
// place.
long long refresh_interval_from(const SettingValue& refresh_ms) {
    return refresh_ms.to_int().value_or(vyr::settings::kRefreshMsDefault);
}

std::string tray_tooltip(const SystemMetricsSnapshot& snap) {
    using vyr::numfmt::fixed;
    // Each percentage is rounded to no decimals, and the percent sign comes before the number.
    return "Vyr Linux Monitor — \nGenel Yük: %" + fixed(snap.overall_workload_percent, 0) +
           " | CPU: %" + fixed(snap.cpu_percent, 0) + " | RAM: %" + fixed(snap.ram_percent, 0) +
           " | Disk: %" + fixed(snap.disk_percent, 0) + " | Swap: %" +
           fixed(snap.swap_percent, 0);
}

// Uses the squared distance from the window's centre to each screen's full geometry. For example,
// a centre at (2000, 500) with screen A spanning 0..1919 and B spanning 1920..3839 gives A a
// distance of 81² and B 0, so B's available area is returned.
std::optional<QRect> available_area_for(const std::vector<ScreenArea>& screens, const QRect& window) {
    const QPoint centre = window.center();
    const ScreenArea* nearest = nullptr;
    double best = 0.0;
    for (const ScreenArea& s : screens) {
        const double dx = gap_to(centre.x(), s.geometry.left(), s.geometry.right());
        const double dy = gap_to(centre.y(), s.geometry.top(), s.geometry.bottom());
        const double d = dx * dx + dy * dy;
        if (!nearest || d < best) {
            nearest = &s;
            best = d;
        }
        // A screen holding the centre cannot be beaten, so the search stops. The strict < above
        // keeps the first of screens at an equal distance.
        if (d == 0.0) break;
    }
    if (!nearest) return std::nullopt;
    return nearest->available;
}

QPoint clamped_top_left(const QRect& rect, const QRect& area, int margin) {
    // The min pulls the rect in from the right or bottom, and the max then wins over it, so an
    // oversized rect sits at the left or top margin. Example: area 0..1919 wide, a rect 200 wide
    // at x=1800 and margin 4 give min(1715, 1800) = 1715.
    const int x = std::max(std::min(area.right() - rect.width() - margin, rect.x()), area.left() + margin);
    const int y = std::max(std::min(area.bottom() - rect.height() - margin, rect.y()), area.top() + margin);
    return {x, y};
}

QSize inspector_size_within(const QSize& size, const QRect& area) {
    // Example: a 900x800 inspector in a 1366x768 area becomes min(max(1342,640),900) by
    // min(max(744,420),800), which is 900x744. An area narrower than 664 still yields width 640.
    return {std::min(std::max(area.width() - 24, 640), size.width()),
            std::min(std::max(area.height() - 24, 420), size.height())};
}

// Trailing slashes are stripped before the parent folder is taken. "/opt/vyr/assets/" gives
// "/opt/vyr", a bare "assets" gives ".", and "/assets" gives "/" with no extra separator.
std::vector<std::string> icon_candidates(const std::string& assets_dir) {
    std::string parent = assets_dir;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const auto slash = parent.find_last_of('/');
    if (slash == std::string::npos) {
        parent = ".";
    } else {
        parent = slash == 0 ? "/" : parent.substr(0, slash);
    }
    const std::string sep = parent.back() == '/' ? "" : "/";
    std::string assets = assets_dir;
    if (assets.empty() || assets.back() != '/') assets += '/';
    return {
        parent + sep + "vyr-linux-monitor_icon.ico",
        parent + sep + "vyr-linux-monitor_icon.png",
        parent + sep + "icon.ico",
        parent + sep + "icon.png",
        assets + "icon_512.png",
    };
}

MonitorLogic::MonitorLogic(SettingsStore& settings, WindowPort& window, DesktopPort& desktop,
                           TimerPort& hover_open_timer, TimerPort& hide_popup_timer)
    : settings_(settings),
      window_(window),
      desktop_(desktop),
      hover_open_timer_(hover_open_timer),
      hide_popup_timer_(hide_popup_timer) {}

// The fallback is passed as the default, so a missing key reads as the fallback. truthy() then
// applies the store's notion of truth to whatever value is stored.
bool MonitorLogic::truth_of(const char* key, bool fallback) {
    return settings_.get(key, SettingValue(fallback)).truthy();
}

// ---- window flags, showing, refresh ---------------------------------------

void MonitorLogic::apply_window_flags(bool initial) {
    // Only the initial call leaves the window unshown. Every later call shows it again after the
    // flags change.
    window_.setWindowFlags(always_on_top_enabled());
    if (!initial) window_.show();
}

void MonitorLogic::toggle_always_on_top() {
    const bool cur = always_on_top_enabled();
    settings_.set("always_on_top", SettingValue(!cur));
    apply_window_flags(false);
}

void MonitorLogic::show_normal() {
    // Read before baseShowNormal, which would make the window visible and turn every restore into
    // an inspector open.
    const bool was_visible = window_.isVisible();
    window_.baseShowNormal();
    if (was_visible && inspector_) open_inspector("workload");
}

void MonitorLogic::on_telemetry_ready(const TelemetryFramePtr& frame) {
    // A null frame leaves the previous frame as last_snapshot.
    if (!frame) return;
    last_frame_ = frame;
    const SystemMetricsSnapshot& snap = frame->snapshot;
    if (capsule_) capsule_->updateMain(snap.overall_workload_percent, snap.workload_color);
    if (popup_) popup_->updateSnapshot(snap);
    if (tray_ && tray_->isVisible()) tray_->setToolTip(tray_tooltip(snap));
    // inspector_visible also counts a minimised inspector, so its data stays current for when it
    // is restored.
    if (inspector_visible()) inspector_->updateData(snap, frame->processes);
}

// ---- summary popup visibility ---------------------------------------------

bool MonitorLogic::is_really_inside_capsule_or_popup() const {
    const QPoint pos = desktop_.pointerPos();
    bool in_capsule = false;
    if (capsule_) {
        // Both conditions are required: an enter flag (or underMouse) and the pointer within 10 px
        // of the capsule. A stale flag after the pointer has left therefore counts as outside.
        const QRect rect = QRect(capsule_->globalTopLeft(), capsule_->size()).adjusted(-10, -10, 10, 10);
        in_capsule = (mouse_in_capsule_ || capsule_->underMouse()) && rect.contains(pos);
    }
    bool in_popup = false;
    if (popup_) {
        const QRect rect = popup_->frameGeometry().adjusted(-12, -12, 12, 12);
        in_popup = (mouse_in_popup_ || popup_->underMouse()) && rect.contains(pos);
    }
    return in_capsule || in_popup;
}

// The checks run in order. A shown inspector closes the popup outright. A pinned popup, the tray
// grace period, a pointer inside, or a close already pending each leave the popup alone. Otherwise
// a 180 ms close is started. An active timer is not restarted, so an earlier deadline stands.
void MonitorLogic::check_popup_watchdog() {
    if (!popup_ || !popup_->isVisible()) return;
    if (inspector_shown()) {
        close_vertical_popup(1.0);
        return;
    }
    if (popup_->isPinned()) return;
    if (desktop_.now() < popup_opened_from_tray_until_) return;
    if (is_really_inside_capsule_or_popup()) return;
    if (hide_popup_timer_.isActive()) return;
    hide_popup_timer_.start(timing::kCloseFromWatchdogMs);
}

void MonitorLogic::on_capsule_entered() {
    mouse_in_capsule_ = true;
    hide_popup_timer_.stop();
    // The entered flag and the stopped close are kept even when hover opening is off, so a popup
    // opened another way stays open while the pointer is on the capsule.
    if (!hover_popup_enabled()) return;
    if (drag_under_way() || inspector_shown()) return;
    if (desktop_.now() < suppress_hover_until_) return;
    if (popup_ && !popup_->isVisible()) hover_open_timer_.start(timing::kHoverOpenMs);
}

void MonitorLogic::on_capsule_left() {
    mouse_in_capsule_ = false;
    hover_open_timer_.stop();
    if (popup_ && popup_->isVisible() && !popup_->isPinned())
        hide_popup_timer_.start(timing::kCloseAfterCapsuleMs);
}

void MonitorLogic::on_popup_entered() {
    mouse_in_popup_ = true;
    // Entering the popup ends the tray grace period, so leaving it later closes it as usual.
    popup_opened_from_tray_until_ = 0.0;
    hide_popup_timer_.stop();
}

void MonitorLogic::on_popup_left() {
    mouse_in_popup_ = false;
    if (popup_ && popup_->isVisible() && !popup_->isPinned())
        hide_popup_timer_.start(timing::kCloseAfterPopupMs);
}

void MonitorLogic::on_popup_manual_closed() {
    mouse_in_popup_ = false;
    mouse_in_capsule_ = false;
    hover_open_timer_.stop();
    hide_popup_timer_.stop();
    // A manual close blocks hover reopening for 1.5 s, so the pointer resting on the capsule does
    // not reopen it at once.
    suppress_hover_until_ = desktop_.now() + 1.5;
}

// Conditions are checked again because the pointer, a drag or the inspector may have changed
// during the 160 ms wait.
void MonitorLogic::on_hover_open_timeout() {
    if (!mouse_in_capsule_) return;
    if (drag_under_way()) return;
    if (inspector_shown()) return;
    if (desktop_.now() >= suppress_hover_until_) show_vertical_popup();
}

void MonitorLogic::on_hide_popup_timeout() {
    if (!popup_ || popup_->isPinned()) return;
    // The close is abandoned if the pointer came back within the grace rectangles during the
    // delay.
    if (is_really_inside_capsule_or_popup()) return;
    mouse_in_popup_ = false;
    popup_->clearRowHovers();
    popup_->hide();
}

// Closing always unpins. A suppress_sec of 0 or less leaves any earlier suppression deadline as it
// was.
void MonitorLogic::close_vertical_popup(double suppress_sec) {
    hover_open_timer_.stop();
    hide_popup_timer_.stop();
    mouse_in_popup_ = false;
    if (popup_) {
        popup_->setPinned(false);
        popup_->updatePinStyle();
        popup_->clearRowHovers();
        popup_->hide();
    }
    if (suppress_sec > 0) suppress_hover_until_ = desktop_.now() + suppress_sec;
}

void MonitorLogic::show_vertical_popup() {
    // The popup is anchored to the capsule, so it needs a visible window and no drag under way.
    if (drag_under_way() || !window_.isVisible()) return;
    if (!popup_ || !capsule_) return;
    popup_->showNear(QRect(capsule_->globalTopLeft(), capsule_->size()));
}

void MonitorLogic::toggle_hover_popup(bool checked) {
    settings_.set("hover_popup", SettingValue(checked));
    if (!checked && popup_ && popup_->isVisible() && !popup_->isPinned()) close_vertical_popup(0.5);
}

// ---- capsule click and close, tray -----------------------------------------

void MonitorLogic::on_main_capsule_clicked() {
    // A click cycles through these cases in order: it hides a shown inspector, restores a
    // minimised one, closes an open popup, and otherwise opens the popup at once, clearing any
    // hover suppression.
    if (inspector_shown()) {
        inspector_->hideInspector();
        close_vertical_popup(1.2);
        return;
    }
    if (inspector_minimised()) {
        close_vertical_popup(1.2);
        bring_inspector_up();
        return;
    }
    if (popup_ && popup_->isVisible()) {
        close_vertical_popup(1.5);
        return;
    }
    suppress_hover_until_ = 0.0;
    show_vertical_popup();
}

void MonitorLogic::on_capsule_close_btn() {
    // With the popup or the inspector open, the first press closes them only. A second press then
    // hides the window itself.
    if ((popup_ && popup_->isVisible()) || inspector_visible()) {
        close_vertical_popup(2.0);
        if (inspector_visible()) inspector_->hideInspector();
        return;
    }
    close_vertical_popup(2.0);
    window_.hide();
}

void MonitorLogic::toggle_desktop_capsule() {
    if (window_.isVisible()) {
        close_vertical_popup(1.5);
        window_.hide();
    } else {
        window_.show();
        window_.raise();
    }
}

void MonitorLogic::on_tray_activated(bool is_trigger) {
    if (is_trigger) toggle_tray_popup();
}

void MonitorLogic::toggle_tray_popup() {
    if (popup_ && popup_->isVisible()) {
        close_vertical_popup(1.5);
        return;
    }
    // The grace deadline is set before the popup check, so the watchdog leaves a tray-opened popup
    // alone for 3.5 s even while the pointer is away.
    popup_opened_from_tray_until_ = desktop_.now() + timing::kTrayGraceSec;
    if (!popup_) return;
    const QRect tray_rect = tray_ ? tray_->geometry() : QRect();
    // A tray that reports no usable geometry falls back to the capsule, and when the window is
    // hidden, to a 32x32 box around the pointer.
    if (!tray_rect.isNull() && tray_rect.width() > 0) {
        popup_->showNear(tray_rect);
        return;
    }
    if (window_.isVisible()) {
        show_vertical_popup();
        return;
    }
    const QPoint p = desktop_.pointerPos();
    popup_->showNear(QRect(p.x() - 16, p.y() - 16, 32, 32));
}

void MonitorLogic::on_popup_metric_clicked(const std::string& metric_key) {
    close_vertical_popup(1.5);
    // Choosing the metric of the tab already shown toggles the inspector off instead of reopening
    // it.
    if (inspector_shown() && inspector_->activeMetric() == metric_key) {
        inspector_->hideInspector();
        return;
    }
    open_inspector(metric_key);
}

// ---- inspector and worker ----------------------------------------------------

void MonitorLogic::open_inspector(const std::string& metric_key) {
    close_vertical_popup(1.5);
    if (!inspector_) return;
    inspector_->selectMetricTab(metric_key);
    // Only a closed inspector is placed anew. One already open, including a minimised one, keeps
    // the place the user gave it.
    if (!inspector_->isVisible()) position_inspector();
    bring_inspector_up();
}

void MonitorLogic::bring_inspector_up() {
    inspector_->showNormal();
    inspector_->raise();
    inspector_->activateWindow();
    sync_worker_params();
}

void MonitorLogic::sync_worker_params() {
    if (!worker_) return;
    WorkerParams p;
    if (inspector_) {
        // Processes are requested only while the inspector is visible and not paused. Without an
        // inspector the worker gets default-constructed WorkerParams.
        p.need_processes = inspector_->isVisible() ? !inspector_->isPaused() : false;
        p.sort_by = inspector_->activeMetric();
        p.search_query = inspector_->searchText();
        p.group_by_app = inspector_->groupChecked();
    }
    worker_->setParams(p);
}

std::optional<QRect> MonitorLogic::available_area_near(const QRect& window) const {
    return available_area_for(desktop_.screens(), window);
}

QRect MonitorLogic::screen_area_for_window() const {
    if (auto area = available_area_near(window_.geometry())) return *area;
    return kFallbackArea;
}

// Centred on the window's screen and fitted into its available area, as the
// clamp would fit it later, so that no part of it opens under a panel.
void MonitorLogic::position_inspector() {
    if (!inspector_) return;
    const QRect avail = screen_area_for_window();
    const QRect r = inspector_->frameRect();
    const QSize size = inspector_size_within(r.size(), avail);
    // Example: an available area of 0,0 1920x1080 has centre (959, 539), so a 900x600 inspector
    // starts at (509, 239) before the clamp.
    const int x = avail.center().x() - floor_half(size.width());
    const int y = avail.center().y() - floor_half(size.height());
    const QPoint at = clamped_top_left(QRect(QPoint(x, y), size), avail, 12);
    // setGeometry is used only when the size had to shrink. Otherwise a move keeps the dialog's
    // own size handling.
    if (size == r.size()) {
        inspector_->move(at);
    } else {
        inspector_->setGeometry(QRect(at, size));
    }
}

// ---- position and dragging ------------------------------------------------------

void MonitorLogic::restore_position() {
    const QRect avail = desktop_.primaryAvailable().value_or(kFallbackArea);
    const std::optional<long long> x = settings_.get("x", SettingValue()).as_integer();
    const std::optional<long long> y = settings_.get("y", SettingValue()).as_integer();
    // Both coordinates must read as integers. One missing or malformed value falls back to the
    // default corner.
    if (x && y) {
        window_.move(QPoint(to_int(*x), to_int(*y)));
        clamp_to_screen();
        return;
    }
    const QSize size = window_.size();
    // Default corner, 18 px in from the bottom right of the primary area. For 1920x1080 and a
    // 200x60 window this gives (1701, 1001), and never less than (20, 48).
    window_.move(QPoint(std::max(20, avail.right() - size.width() - 18),
                        std::max(48, avail.bottom() - size.height() - 18)));
}

// Each window keeps to the screen it is on, or to the nearest one when its
// screen is gone, so a screen that comes or goes pulls no window off another.
void MonitorLogic::clamp_to_screen() {
    const std::optional<QRect> area = available_area_near(window_.geometry());
    if (!area) return;
    move_window_inside(*area);

    if (inspector_visible()) {
        const QRect r = inspector_->frameRect();
        // The inspector is clamped to its own nearest screen, else the window's area, with an 8 px
        // margin. Its size may shrink in the process.
        const QRect avail = available_area_near(r).value_or(*area);
        const QSize size = inspector_size_within(r.size(), avail);
        inspector_->setGeometry(QRect(clamped_top_left(QRect(r.topLeft(), size), avail, 8), size));
    }
}

void MonitorLogic::move_window_inside(const QRect& area) {
    const QPoint pos = window_.pos();
    const QPoint to = clamped_top_left(QRect(pos, window_.size()), area, kWindowMargin);
    // A move is made only when the clamp changes the position, so a window already inside is not
    // moved again.
    if (to != pos) window_.move(to);
}

// The popup keeps to the screen it is nearest to, as it does when it opens.
void MonitorLogic::clamp_popup() {
    if (!popup_ || !popup_->isVisible()) return;
    const QRect frame = popup_->frameGeometry();
    const std::optional<QRect> area = available_area_near(frame);
    if (!area) return;
    const QPoint to = clamped_top_left(frame, *area, kPopupMargin);
    if (to != frame.topLeft()) popup_->move(to);
}

// The saved place stays the one the user chose: a screen that shrinks for a
// moment, or a monitor unplugged and plugged back, moves the windows but
// leaves the next start to put the capsule back where the user dropped it.
void MonitorLogic::on_screens_changed() {
    clamp_to_screen();
    clamp_popup();
}

void MonitorLogic::save_position() {
    settings_.set("x", SettingValue(window_.pos().x()));
    settings_.set("y", SettingValue(window_.pos().y()));
}

void MonitorLogic::begin_drag(const QPoint& global_pos) {
    dragged_ = false;
    // A locked window records no offset, which makes perform_drag and end_drag do nothing for this
    // press.
    if (locked_enabled()) {
        drag_offset_.reset();
        return;
    }
    drag_offset_ = global_pos - window_.pos();
}

void MonitorLogic::perform_drag(const QPoint& global_pos) {
    if (locked_enabled() || !drag_offset_) return;
    // On Wayland a client cannot position itself, so the compositor takes the move over. The
    // offset is dropped, so end_drag saves nothing.
    if (desktop_.platformName() == "wayland" && window_.hasNativeWindow()) {
        window_.startSystemMove();
        drag_offset_.reset();
        return;
    }
    window_.move(global_pos - *drag_offset_);
    dragged_ = true;
}

// A drop over no screen, or partly past a screen's edge, lands inside the
// available area of the nearest screen, and that place is the one saved.
// A press released without a drag saves nothing: the window may stand where
// a screen change put it, which is not a place the user chose.
void MonitorLogic::end_drag() {
    if (!drag_offset_) return;
    drag_offset_.reset();
    // A press without movement clears the offset but neither clamps nor saves.
    if (!dragged_) return;
    if (const std::optional<QRect> area = available_area_near(window_.geometry())) move_window_inside(*area);
    save_position();
}

// ---- menu actions -----------------------------------------------------------------

void MonitorLogic::set_locked(bool checked) { settings_.set("locked", SettingValue(checked)); }

void MonitorLogic::set_bg_alpha(int alpha_val) {
    // The capsule is repainted right after the value is stored.
    settings_.set("bg_alpha", SettingValue(alpha_val));
    if (capsule_) capsule_->repaint();
}

void MonitorLogic::hide_desktop_icon() {
    close_vertical_popup(1.5);
    window_.hide();
}

// The one reader of each of these settings, with the default a missing key reads as.
bool MonitorLogic::hover_popup_enabled() { return truth_of("hover_popup", vyr::settings::kHoverPopupDefault); }
bool MonitorLogic::always_on_top_enabled() {
    return truth_of("always_on_top", vyr::settings::kAlwaysOnTopDefault);
}
bool MonitorLogic::locked_enabled() { return truth_of("locked", vyr::settings::kLockedDefault); }

}  // namespace vyr::shell
