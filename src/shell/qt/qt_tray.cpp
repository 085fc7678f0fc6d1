#include "shell/qt/qt_tray.h"

#include <QCursor>
#include <QImage>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace vokara {

QIcon icon_from_image(const std::optional<IconImage>& image) {
    if (!image || image->width == 0 || image->height == 0 ||
        image->rgba.size() != std::size_t(image->width) * image->height * 4)
        return QIcon();
    QImage frame(image->rgba.data(), int(image->width), int(image->height), int(image->width * 4),
                 QImage::Format_RGBA8888);
    return QIcon(QPixmap::fromImage(frame.copy()));
}

QtTray::QtTray(const TraySettings& settings, std::function<void(const std::string&)> on_menu_item,
               std::function<void(const TrayPointerEvent&)> on_pointer)
    : id_(settings.id), icon_(new QSystemTrayIcon(this)), menu_on_left_click_(settings.menu_on_left_click) {
    if (settings.menu) {
        menu_ = std::make_unique<QMenu>();
        for (const MenuItem& item : settings.menu->items) {
            QAction* action = menu_->addAction(QString::fromStdString(item.text));
            action->setEnabled(item.enabled);
            if (item.accelerator) action->setShortcut(QKeySequence(QString::fromStdString(*item.accelerator)));
            connect(action, &QAction::triggered, this, [on_menu_item, id = item.id] { on_menu_item(id); });
        }
        icon_->setContextMenu(menu_.get());
    }
    icon_->setIcon(icon_from_image(settings.icon));
    icon_->setToolTip(QString::fromStdString(settings.tooltip));
    connect(icon_, &QSystemTrayIcon::activated, this, [this, on_pointer](QSystemTrayIcon::ActivationReason reason) {
        TrayPointerEvent event;
        event.tray_id = id_;
        event.kind = TrayPointerEvent::Kind::Click;
        event.button_state = MouseButtonState::Up;
        const QPoint at = QCursor::pos();
        event.x = at.x();
        event.y = at.y();
        switch (reason) {
        case QSystemTrayIcon::Trigger:
            event.button = MouseButton::Left;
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
        default:
            return;
        }
        on_pointer(event);
    });
    icon_->show();
}

QtTray::~QtTray() {
    icon_->hide();
    icon_->setContextMenu(nullptr);
}

void QtTray::set_picture(const std::optional<IconImage>& icon) { icon_->setIcon(icon_from_image(icon)); }

} // namespace vokara
