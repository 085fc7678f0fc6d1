#pragma once

#include "shell/shell.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

namespace vokara {

/// The image as a QIcon (an empty icon for none).
QIcon icon_from_image(const std::optional<IconImage>& image);

/// One notification-area icon with its menu.
///
/// On an XEmbed notification area the icon's own widget is watched, so the left button
/// is reported as it happens: a Click of the left button in state Down on the press and
/// in state Up on the release (Qt itself would report the press as the activation).
/// Elsewhere QSystemTrayIcon reports only activations, not raw button presses: a left click
/// (Trigger) is reported as a left-button Click in state Up, a double click as a
/// DoubleClick of the left button, a middle click as a middle-button Click in state Up;
/// a right click opens the menu and is reported as a right-button Click in state Up.
class QtTray : public QObject {
    Q_OBJECT
public:
    QtTray(const TraySettings& settings, std::function<void(const std::string&)> on_menu_item,
           std::function<void(const TrayPointerEvent&)> on_pointer);
    ~QtTray() override;

    void set_picture(const std::optional<IconImage>& icon);
    QSystemTrayIcon* icon() const { return icon_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Whether `widget` is the XEmbed widget that shows this icon (claiming an unclaimed
    /// one when Qt made it anew, e.g. after the notification area restarted).
    bool is_own_icon_widget(QWidget* widget);

    std::string id_;
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* icon_;
    bool menu_on_left_click_;
    std::function<void(const TrayPointerEvent&)> on_pointer_;
    QPointer<QWidget> icon_widget_;
};

} // namespace vokara
