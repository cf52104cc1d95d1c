/*
 * Keeps a window fitted to its screen: attach_screen_fit sets the minimum size, applies the widget
 * rules and makes a ScreenFit as the window's child. ScreenFit listens to the window's resizes and
 * to changes of the screens present when it is installed; each time it sets the sidebar widths and
 * the dense button style for the current width, and fits or maximizes the window to the screen's
 * available area unless the no-auto-maximize property is set. The guard marker property tells
 * whether this was done already.
 */
#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVariant>

#include <algorithm>

#include "vyr/desk_guard/screen_fit.hpp"
#include "vyr/desk_guard/texts.hpp"

namespace vyr::desk_guard {

// A property counts as set by its value: unset gives false, a number must be nonzero, a string,
// byte array, list or map must be non-empty, and any other type counts as set; so 0 or "" count as
// unset.
bool property_is_set(const QWidget* win, const char* name) {
    const QVariant value = win->property(name);
    if (!value.isValid()) return false;
    switch (static_cast<QMetaType::Type>(value.userType())) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Float:
    case QMetaType::Double:
        return value.toDouble() != 0.0;
    case QMetaType::QString:
        return !value.toString().isEmpty();
    case QMetaType::QByteArray:
        return !value.toByteArray().isEmpty();
    case QMetaType::QStringList:
    case QMetaType::QVariantList:
        return !value.toList().isEmpty();
    case QMetaType::QVariantMap:
        return !value.toMap().isEmpty();
    case QMetaType::QVariantHash:
        return !value.toHash().isEmpty();
    default:
        return true;
    }
}

bool guard_attached(const QWidget* win) {
    return property_is_set(win, texts::kGuardMarkerProperty);
}

void mark_guard_attached(QWidget* win) { win->setProperty(texts::kGuardMarkerProperty, true); }

int responsive_width(int base_w, int cur_w) {
    // Below a window width of 1160 the sidebar narrows by 42 but never under 195: base 260 gives
    // 218, base 220 gives 195; from 1160 on, the base width stands.
    return cur_w < 1160 ? std::max(195, base_w - 42) : base_w;
}

ScreenFit::ScreenFit(QWidget* win, std::vector<SidebarRecord> sidebars)
    : QObject(win), win_(win), sidebars_(std::move(sidebars)) {}

void ScreenFit::apply_responsive_widths(int cur_w) {
    for (const SidebarRecord& record : sidebars_) {
        QWidget* sb = record.widget.data();
        if (!sb) continue;
        const int target = responsive_width(record.base_width, cur_w);
        // A sidebar named "SidebarCard" may grow up to 60 beyond the target; any other is held at
        // exactly the target.
        if (sb->objectName() == QLatin1String("SidebarCard")) {
            sb->setMinimumWidth(target);
            sb->setMaximumWidth(target + 60);
        } else {
            sb->setFixedWidth(target);
        }
    }
    const bool compact_buttons = cur_w < 1280;
    const QString dense = QString::fromUtf8(texts::kDenseButtonStyle);
    for (const DenseButton& entry : dense_buttons_) {
        QWidget* button = entry.button.data();
        if (!button) continue;
        // The dense style is always added to the stored base style, never to the current one, so
        // repeated calls do not pile it up.
        button->setStyleSheet(compact_buttons ? entry.base_style + dense : entry.base_style);
    }
}

std::optional<QRect> ScreenFit::available_area() const {
    // A set available_area_ callable replaces the screen lookup; without an application object
    // there is no screen to ask.
    if (available_area_) return available_area_();
    if (!QCoreApplication::instance()) return std::nullopt;
    QScreen* screen = win_ ? win_->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return std::nullopt;
    return screen->availableGeometry();
}

void ScreenFit::sync_to_screen() {
    QWidget* win = win_.data();
    if (!win) return;
    const auto avail = available_area();
    if (!avail) return;
    // On a screen smaller than 1024 by 680 nothing is changed, not even the sidebar widths.
    if (avail->width() < 1024 || avail->height() < 680) return;
    // A width of 0 means the window has none yet, so the screen's width is used instead.
    apply_responsive_widths(win->width() != 0 ? win->width() : avail->width());
    if (property_is_set(win, texts::kNoAutoMaximizeProperty)) return;
    // Only a maximized window or one larger than the area is fitted to it; a smaller window keeps
    // its geometry.
    if (win->isMaximized() || win->width() > avail->width() || win->height() > avail->height())
        win->setGeometry(*avail);
}

void ScreenFit::initial_fit() {
    QWidget* win = win_.data();
    if (!win) return;
    apply_responsive_widths(win->width());
    if (property_is_set(win, texts::kNoAutoMaximizeProperty)) return;
    const auto avail = available_area();
    if (!avail) return;
    // The geometry is set before showMaximized, so the window has the area's size even where
    // maximizing does not take effect.
    if (avail->width() >= 1024 && avail->height() >= 680) {
        win->setGeometry(*avail);
        win->showMaximized();
    }
}

void ScreenFit::install() {
    if (!win_) return;
    win_->installEventFilter(this);
    if (QCoreApplication::instance()) {
        const auto screens = QGuiApplication::screens();
        for (QScreen* screen : screens) {
            connect(screen, &QScreen::availableGeometryChanged, this, &ScreenFit::sync_to_screen);
            connect(screen, &QScreen::geometryChanged, this, &ScreenFit::sync_to_screen);
            connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenFit::sync_to_screen);
        }
    }
    // Queued with a delay of 0, the first fit runs only once control returns to the event loop,
    // not inside this call.
    QTimer::singleShot(0, this, &ScreenFit::initial_fit);
}

bool attach_screen_fit(QWidget* win) {
    win->setMinimumSize(760, 480);
    std::vector<SidebarRecord> sidebars;
    // The rules fill the sidebar records; when they fail, no ScreenFit is made and false is
    // returned, while the minimum size stays set.
    if (!apply_widget_rules(win, sidebars)) return false;
    // A child of the window: it goes with it.
    auto* fit = new ScreenFit(win, std::move(sidebars));
    fit->install();
    return true;
}

bool ScreenFit::eventFilter(QObject* watched, QEvent* event) {
    // Runs before the window's own resize handling, which still follows.
    if (watched == win_ && event->type() == QEvent::Resize) apply_responsive_widths(win_->width());
    // Returning false lets the resize reach the window as usual.
    return false;
}

}  // namespace vyr::desk_guard
