// The tray application, for now only its frame: one process per user, where a later start asks the
// first to show itself and leaves; a tray icon with a way out, or a small window where no tray is
// available. The application itself comes to live inside this frame.
#include "ui/Icons.hpp"
#include "ui/SingleInstance.hpp"
#include "ui/SystemLog.hpp"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QVBoxLayout>
#include <QWidget>

#include <cstdio>
#include <memory>

int main(int argc, char** argv) {
    using twn::ui::Icons;
    using twn::ui::SingleInstance;

    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tarnwick"));
    QApplication::setDesktopFileName(QStringLiteral("tarnwick"));
    QApplication::setWindowIcon(Icons::tray());

    SingleInstance instance(SingleInstance::defaultFolder());
    switch (instance.claim()) {
        case SingleInstance::Claim::AlreadyRunning:
            if (!instance.tell(SingleInstance::Word::Activate)) {
                std::fputs("Tarnwick is already running but did not answer.\n", stderr);
            }
            return 0;
        case SingleInstance::Claim::Unavailable:
            // Starting matters more than being alone: run, and leave the reason for an administrator.
            twn::ui::systemLog().write("running without the single-instance check: " +
                                       instance.failure().toStdString());
            break;
        case SingleInstance::Claim::First:
            break;
    }

    QMenu menu;
    QSystemTrayIcon tray;
    std::unique_ptr<QWidget> window;
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        // The tray, not a window, keeps the application alive.
        QApplication::setQuitOnLastWindowClosed(false);
        menu.addAction(QStringLiteral("Quit Tarnwick"), &application, &QApplication::quit);
        tray.setIcon(Icons::tray());
        tray.setToolTip(QStringLiteral("Tarnwick"));
        tray.setContextMenu(&menu);
        tray.show();
    } else {
        window = std::make_unique<QWidget>();
        window->setWindowTitle(QStringLiteral("Tarnwick"));
        // Wide enough that the window manager's title bar shows the whole title.
        window->setMinimumWidth(240);
        auto* layout = new QVBoxLayout(window.get());
        auto* icon = new QLabel;
        icon->setPixmap(Icons::tray().pixmap(48, 48));
        icon->setAlignment(Qt::AlignCenter);
        layout->addWidget(icon);
        layout->addWidget(new QLabel(QStringLiteral("Tarnwick is starting\u2026")));
        window->show();
    }
    QObject::connect(&instance, &SingleInstance::activateRequested, &application, [&window] {
        if (!window) return;
        window->show();
        window->raise();
        window->activateWindow();
    });
    return QApplication::exec();
}
