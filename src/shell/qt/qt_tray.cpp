/*
 * Turns raw RGBA images into QIcons and wraps one QSystemTrayIcon with an optional menu.
 * Activations from QSystemTrayIcon become TrayPointerEvents at the cursor position. In addition,
 * an application-wide event filter watches left presses and releases on Qt's XEmbed icon widget,
 * claims one such widget per tray through a dynamic property, reports them as Down and Up clicks,
 * and consumes them. The destructor removes the filter and detaches the menu before the members
 * and child icon are destroyed.
 */
#include "shell/qt/qt_tray.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vokara {

QIcon icon_from_image(const std::optional<IconImage>& image) {
    // Rejects a missing image, a zero width or height, and a buffer whose length is not
    // width*height*4; for example, a 16x16 image needs exactly 1024 bytes.
    if (!image || image->width == 0 || image->height == 0 ||
        image->rgba.size() != std::size_t(image->width) * image->height * 4)
        return QIcon();
    // This QImage wraps the caller's buffer without copying it, so copy() makes the pixmap
    // independent of that buffer.
    QImage frame(image->rgba.data(), int(image->width), int(image->height), int(image->width * 4),
                 QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(frame.copy()));
}

QtTray::QtTray(const TraySettings& settings, std::function<void(const std::string&)> on_menu_item,
               std::function<void(const TrayPointerEvent&)> on_pointer)
    : id_(settings.id), icon_(new QSystemTrayIcon(this)), menu_on_left_click_(settings.menu_on_left_click),
      on_pointer_(on_pointer) {
    // Menu items keep their configured order, and each triggered action reports its own id.
    if (settings.menu) {
        menu_ = std::make_unique<QMenu>();
        for (const MenuItem& item : settings.menu->items) {
            QAction* action = menu_->addAction(QString::fromStdString(item.text));
            action->setEnabled(item.enabled);
            if (item.accelerator) action->setShortcut(QKeySequence(QString::fromStdString(*item.accelerator)));
            // The id is copied into the lambda so it outlives settings.
            connect(action, &QAction::triggered, this, [on_menu_item, id = item.id] { on_menu_item(id); });
        }
        // The icon only borrows the menu; menu_ keeps ownership.
        icon_->setContextMenu(menu_.get());
    }
    icon_->setIcon(icon_from_image(settings.icon));
    icon_->setToolTip(QString::fromStdString(settings.tooltip));
    connect(icon_, &QSystemTrayIcon::activated, this, [this, on_pointer](QSystemTrayIcon::ActivationReason reason) {
        TrayPointerEvent event;
        event.tray_id = id_;
        event.kind = TrayPointerEvent::Kind::Click;
        event.button_state = MouseButtonState::Up;
        // An activation carries no position, so the current cursor position is used.
        const QPoint at = QCursor::pos();
        event.x = at.x();
        event.y = at.y();
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            event.button = MouseButton::Left;
            // With menu_on_left_click_ set, a plain left click also pops the menu up at the
            // cursor.
            if (menu_on_left_click_ && menu_) menu_->popup(at);
            break;
        case QSystemTrayIcon::DoubleClick:
            event.kind = TrayPointerEvent::Kind::DoubleClick;
            event.button = MouseButton::Left;
            break;
        case QSystemTrayIcon::MiddleClick:
            event.button = MouseButton::Middle;
            break;
        case QSystemTrayIcon::Context:
            event.button = MouseButton::Right;
            break;
        // Any other activation reason reports nothing.
        default:
            return;
        }
        on_pointer(event);
    });
    icon_->show();
    // The filter is installed application-wide because Qt creates the XEmbed widget, not this
    // object.
    qApp->installEventFilter(this);
}

namespace {
// Qt's XEmbed tray widget; it reports a left press as the activation.
constexpr const char* XEMBED_ICON_CLASS = "QSystemTrayIconSys";
constexpr const char* CLAIM_PROPERTY = "vokaraTrayId";
} // namespace

bool QtTray::is_own_icon_widget(QWidget* widget) {
    // Only the XEmbed class qualifies. Once a widget is claimed, only that widget matches; while
    // icon_widget_ is null (never claimed, or cleared by the QPointer when the widget was
    // deleted), the first unclaimed widget is taken.
    if (!widget || !widget->inherits(XEMBED_ICON_CLASS)) return false;
    if (icon_widget_) return widget == icon_widget_;
    // A widget that already carries the property belongs to another tray, so it is left alone.
    if (widget->property(CLAIM_PROPERTY).isValid()) return false;
    widget->setProperty(CLAIM_PROPERTY, QString::fromStdString(id_));
    icon_widget_ = widget;
    return true;
}

bool QtTray::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // Events other than mouse presses and releases pass through untouched.
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease) return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Right and middle buttons keep Qt's own handling (the menu opens on the right press).
    if (mouse->button() != Qt::LeftButton || !watched->isWidgetType()) return false;
    if (!is_own_icon_widget(static_cast<QWidget*>(watched))) return false;

    TrayPointerEvent pointer;
    pointer.tray_id = id_;
    pointer.kind = TrayPointerEvent::Kind::Click;
    pointer.button = MouseButton::Left;
    pointer.button_state = type == QEvent::MouseButtonPress ? MouseButtonState::Down : MouseButtonState::Up;
    const QPoint at = mouse->globalPosition().toPoint();
    pointer.x = at.x();
    pointer.y = at.y();
    // The menu pops up on the release, not on the press.
    if (pointer.button_state == MouseButtonState::Up && menu_on_left_click_ && menu_) menu_->popup(at);
    on_pointer_(pointer);
    // Returning true consumes the event, so Qt's own handling of the press never runs.
    return true;
}

QtTray::~QtTray() {
    // Guarded because qApp is null once the QApplication is gone.
    if (qApp) qApp->removeEventFilter(this);
    icon_->hide();
    // Detaches the borrowed menu, since menu_ is destroyed before the child icon that still points
    // at it.
    icon_->setContextMenu(nullptr);
}

void QtTray::set_picture(const std::optional<IconImage>& icon) { icon_->setIcon(icon_from_image(icon)); }

} // namespace vokara
